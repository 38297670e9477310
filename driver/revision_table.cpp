// Revision tables over the ROM segment table of the payload.
#include "driver/revision_table.h"

#include "common/console.h"
#include "payload/payload.h"

// Rows pair romSegments[number] with revisions[number], so `revisions` must hold ROM_SEGMENT_COUNT
// entries.
void printRevisionTable(FILE* out, const int32_t revisions[]) {
  printRevisionHead(out);
  for (int32_t number = 0; number < ROM_SEGMENT_COUNT; ++number)
    printRevisionRow(out, romSegments[number], revisions[number]);
}

void printUpdateRevisions(FILE* out) {
  // The revisions this program carries, read from each segment's efile, are framed by a heading
  // and a blank line.
  int32_t carried[ROM_SEGMENT_COUNT];
  for (int32_t number = 0; number < ROM_SEGMENT_COUNT; ++number)
    carried[number] = romSegments[number].efile->revision;
  consolePuts("ROM segment revisions in this update:\n", out);
  printRevisionTable(out, carried);
  consolePuts("\n", out);
}
