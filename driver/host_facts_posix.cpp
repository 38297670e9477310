/*
 * Host name comes from gethostname, given one byte less so that the last byte always ends the
 * string; UTC time comes from gmtime_r.
 */
#include "driver/host_facts.h"

#include <unistd.h>

void hostName(char* name, size_t size) {
  if (size == 0) return;
  if (gethostname(name, size - 1) != 0) name[0] = '\0';
  name[size - 1] = '\0';
}

bool utcTime(std::time_t when, std::tm* parts) { return gmtime_r(&when, parts) != nullptr; }
