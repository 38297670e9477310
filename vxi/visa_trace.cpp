// Every member of the tracing table calls the provider's function, then
// writes one line: the time, the function, its arguments, its status, what it
// gave back, and the data of block moves in hexadecimal.
#include "vxi/visa_trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "vxi/visa.h"

namespace {

// Read only by writeHeader, once per trace, on the resource manager's session; a failed read
// leaves implVersion null in the header.
constexpr ViAttr VI_ATTR_RSRC_IMPL_VERSION = 0x3FFF0003;

// Non-null only between visaTraceStart and visaTraceClose; while null, writeLine and writeHeader
// do nothing.
const VisaTraceSink* traceSink = nullptr;
// The pointer is kept, not the text, so the caller's version string must outlive the trace:
// writeHeader reads it at the first successful viOpenDefaultRM.
const char* traceVersion = "";
// Cleared by visaTraceStart so each trace gets one header, and set before the header is built so a
// later resource-manager open in the same trace writes none.
bool headerWritten = false;
// Set only by writeLine; visaTraceClose turns it into errno and clears it, and visaTraceStart
// clears it too.
int traceError = 0;  // errno of the first write that failed; 0 while all went well

// One whole line, flushed; after a failure nothing more is written, so that
// the trace is cut at a line's end and the failure is reported when it closes.
void writeLine(const std::string& line) {
  // The sink is not retried after a failure, so the file ends on its last whole line.
  if (traceSink == nullptr || traceError != 0) return;
  // A zero return lets writing go on; any errno value stops it and is kept for visaTraceClose.
  traceError = traceSink->writeLine(line.data(), line.size());
}

// One line of the trace, built field by field.
struct Line {
  // The JSON object without its closing brace, which the destructor adds.
  std::string text;

  Line(const char* function) {
    // Example: viOpen returning 1.5 s after the clock's start gives {"t":1.500000,"fn":"viOpen",
    // and each field method then appends ,"key":value.
    char start[96];
    std::snprintf(start, sizeof start, "{\"t\":%.6f,\"fn\":\"%s\"", elapsedSeconds(), function);
    text = start;
  }
  // Decimal JSON number, signed, so negative statuses stay negative: number("vi", 5) appends
  // ,"vi":5.
  Line& number(const char* name, int64_t value) {
    text += ",\"" + std::string(name) + "\":" + std::to_string(value);
    return *this;
  }
  // Quoted because JSON has no hexadecimal literal: hexNumber("attr", 255) appends ,"attr":"0xff".
  Line& hexNumber(const char* name, uint64_t value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "\"0x%" PRIx64 "\"", value);
    text += ",\"" + std::string(name) + "\":" + digits;
    return *this;
  }
  Line& string(const char* name, const char* value) {
    text += ",\"" + std::string(name) + "\":\"";
    for (const char* c = value != nullptr ? value : ""; *c != '\0'; ++c) {
      // Taken unsigned so bytes of 0x80 and above are not negative and do not pass the
      // control-character test below.
      unsigned char byte = static_cast<unsigned char>(*c);
      if (byte == '"' || byte == '\\') {
        text += '\\';
        text += *c;
      } else if (byte < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
        text += escaped;
      } else {
        text += *c;
      }
    }
    text += '"';
    return *this;
  }
  // Elements of `width` bytes as hexadecimal numbers, one after the other.
  Line& data(const void* elements, uint64_t count, int width) {
    // The key is fixed, so a line holds at most one block.
    text += ",\"data\":\"";
    const uint8_t* bytes = static_cast<const uint8_t*>(elements);
    char digits[12];
    // A null buffer or a count of 0 leaves the data string empty.
    for (uint64_t i = 0; elements != nullptr && i < count; ++i) {
      uint32_t value = 0;
      std::memcpy(&value, bytes + i * width, width);  // little-endian host: the low bytes
      // Width 2 gives four digits and any other width eight, so a byte 0x41 from viWrite shows as
      // 00000041; the digits run on with no separator, so a reader splits them by width.
      std::snprintf(digits, sizeof digits, width == 2 ? "%04x" : "%08x", value);
      text += digits;
    }
    text += '"';
    return *this;
  }
  // Written when the Line leaves scope in traced, after the note has filled it; a header written
  // during the note therefore lands ahead of this line.
  ~Line() { writeLine(text + "}\n"); }
};

// Trace functions forward through the provider's table from visaProvider(), not through the table
// in force.
const VisaFunctions& inner() { return visaProvider(); }

// The first line: the program, the library and its implementation version,
// known once the resource manager is open.
void writeHeader(ViSession rm) {
  // One header per trace, and none while no trace is open.
  if (headerWritten || traceSink == nullptr) return;
  headerWritten = true;
  ViUInt32 implementation = 0;
  // Called on the provider directly, so this read does not appear in the trace.
  bool known = inner().viGetAttribute(rm, VI_ATTR_RSRC_IMPL_VERSION, &implementation) == VI_SUCCESS;
  // Null means no library was loaded, which the header reports as a provider in the process.
  const char* library = visaLibraryLoaded();
  std::string header = "{\"trace\":\"q7340romupdate VISA calls\",\"version\":\"";
  header += traceVersion;
  header += "\",\"library\":\"";
  header += library != nullptr ? library : "(provider in the process)";
  header += "\",\"implVersion\":";
  if (known) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "\"0x%08x\"", implementation);
    header += digits;
  } else {
    header += "null";
  }
  // Written directly, not through Line, so the header has no time or fn field.
  writeLine(header + "}\n");
}

// The width of an attribute's value, for the attributes the program reads;
// 0 for others, whose value is not recorded.
int attributeWidth(ViAttr attribute) {
  // Widths must match what the caller's value holds, since note_viGetAttribute copies exactly that
  // many bytes from the value pointer.
  switch (attribute) {
    case VI_ATTR_MANF_ID:
    case VI_ATTR_MODEL_CODE:
    case VI_ATTR_SLOT:
    case VI_ATTR_MEM_SPACE:
    case VI_ATTR_VXI_LA: return 2;
    case VI_ATTR_TMO_VALUE:
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT: return 4;
    case VI_ATTR_MEM_BASE:
    case VI_ATTR_MEM_SIZE: return sizeof(ViBusSize);
    default: return 0;
  }
}

// What each call's line holds beyond the time and the function: a note per
// function of the list, given the call's status (none for the peeks and
// pokes) and its arguments after the call.

// The trace's header goes before the first line, once the resource manager
// is open (a line is written when it is complete).
void note_viOpenDefaultRM(Line& line, ViStatus status, ViSession* rm) {
  if (status == VI_SUCCESS) writeHeader(*rm);
  // On failure *rm is not read and rm is recorded as 0.
  line.number("status", status).number("rm", status == VI_SUCCESS ? *rm : 0);
}
void note_viOpen(Line& line, ViStatus status, ViSession rm, ViConstRsrc name, ViAccessMode mode,
                 ViUInt32 ms, ViSession* vi) {
  // Zero and positive statuses count as success here, so *vi is read for completion codes too; a
  // negative status records vi 0.
  line.number("rm", rm).string("name", name).number("mode", mode).number("timeout", ms)
      .number("status", status).number("vi", status >= VI_SUCCESS ? *vi : 0);
}
void note_viClose(Line& line, ViStatus status, ViObject object) {
  line.number("vi", object).number("status", status);
}
void note_viFindRsrc(Line& line, ViStatus status, ViSession rm, ViConstString expression,
                     ViFindList* list, ViUInt32* count, ViChar* descriptor) {
  line.number("rm", rm).string("expr", expression).number("status", status);
  if (status >= VI_SUCCESS) {
    // The list and count pointers may be null and are then left out; desc is read only on success.
    if (list != nullptr) line.number("list", *list);
    if (count != nullptr) line.number("count", *count);
    line.string("desc", descriptor);
  }
}
void note_viFindNext(Line& line, ViStatus status, ViFindList list, ViChar* descriptor) {
  // On failure the descriptor buffer is not read, and desc is empty.
  line.number("list", list).number("status", status)
      .string("desc", status >= VI_SUCCESS ? descriptor : "");
}
void note_viClear(Line& line, ViStatus status, ViSession vi) {
  line.number("vi", vi).number("status", status);
}
void note_viStatusDesc(Line& line, ViStatus status, ViObject object, ViStatus described,
                       ViChar* description) {
  // "of" is the status being described; "status" is viStatusDesc's own.
  line.number("vi", object).number("of", described).number("status", status)
      .string("desc", status >= VI_SUCCESS ? description : "");
}
void note_viGetAttribute(Line& line, ViStatus status, ViObject object, ViAttr attribute,
                         void* value) {
  line.number("vi", object).hexNumber("attr", attribute).number("status", status);
  int width = attributeWidth(attribute);
  // The value is recorded only for a successful read of an attribute attributeWidth knows and a
  // non-null value pointer.
  if (status >= VI_SUCCESS && width > 0 && value != nullptr) {
    uint64_t read = 0;
    std::memcpy(&read, value, static_cast<size_t>(width));
    // read starts at 0 and takes the low width bytes, so a 2-byte 0x0010 records 16; only the slot
    // is sign-extended, so VISA's -1 records -1 rather than 65535.
    line.number("value", width == 2 && attribute == VI_ATTR_SLOT ? static_cast<int16_t>(read)
                                                                 : static_cast<int64_t>(read));
  }
}
void note_viSetAttribute(Line& line, ViStatus status, ViObject object, ViAttr attribute,
                         ViAttrState value) {
  line.number("vi", object).hexNumber("attr", attribute)
      .number("value", static_cast<int64_t>(value)).number("status", status);
}
void note_viMapAddress(Line& line, ViStatus status, ViSession vi, ViUInt16 space,
                       ViBusAddress offset, ViBusSize size, ViBoolean, ViAddr,
                       ViAddr* address) {
  // The mapped address is read only on success with a non-null out-pointer; otherwise it shows as
  // "0x0".
  line.number("vi", vi).number("space", space).hexNumber("offset", offset)
      .number("size", static_cast<int64_t>(size)).number("status", status)
      .hexNumber("address", status >= VI_SUCCESS && address != nullptr
                                ? reinterpret_cast<uintptr_t>(*address) : 0);
}
void note_viUnmapAddress(Line& line, ViStatus status, ViSession vi) {
  line.number("vi", vi).number("status", status);
}

// Peeks show the value read, pokes the value written.
template <typename Value>
void noteAccess(Line& line, ViSession vi, ViAddr address, Value value) {
  // Every width is widened to int64_t, so 8-, 16- and 32-bit values all appear as unsigned
  // decimals.
  line.number("vi", vi).hexNumber("address", reinterpret_cast<uintptr_t>(address))
      .number("value", static_cast<int64_t>(value));
}
void note_viPeek8(Line& line, ViSession vi, ViAddr address, ViUInt8* value) {
  // Peeks have no status; the value is read from *value after the provider filled it.
  noteAccess(line, vi, address, *value);
}
void note_viPeek16(Line& line, ViSession vi, ViAddr address, ViUInt16* value) {
  noteAccess(line, vi, address, *value);
}
void note_viPeek32(Line& line, ViSession vi, ViAddr address, ViUInt32* value) {
  noteAccess(line, vi, address, *value);
}
void note_viPoke16(Line& line, ViSession vi, ViAddr address, ViUInt16 value) {
  noteAccess(line, vi, address, value);
}
void note_viPoke32(Line& line, ViSession vi, ViAddr address, ViUInt32 value) {
  noteAccess(line, vi, address, value);
}

// Block moves show the data moved: what came in when the move worked, what
// was sent in any case.
template <typename Element>
void noteMove(Line& line, ViStatus status, ViSession vi, ViUInt16 space, ViBusAddress offset,
              ViBusSize count, const Element* buffer, bool dataValid) {
  line.number("vi", vi).number("space", space).hexNumber("offset", offset)
      .number("count", static_cast<int64_t>(count)).number("status", status);
  // Each element takes sizeof(Element) bytes, 2 or 4, matching the digit widths in Line::data.
  if (dataValid) line.data(buffer, count, sizeof(Element));
}
void note_viMoveIn16(Line& line, ViStatus status, ViSession vi, ViUInt16 space,
                     ViBusAddress offset, ViBusSize count, ViUInt16* buffer) {
  // Data that came in is shown only on success, since the buffer may hold nothing on failure.
  noteMove(line, status, vi, space, offset, count, buffer, status >= VI_SUCCESS);
}
void note_viMoveIn32(Line& line, ViStatus status, ViSession vi, ViUInt16 space,
                     ViBusAddress offset, ViBusSize count, ViUInt32* buffer) {
  noteMove(line, status, vi, space, offset, count, buffer, status >= VI_SUCCESS);
}
void note_viMoveOut16(Line& line, ViStatus status, ViSession vi, ViUInt16 space,
                      ViBusAddress offset, ViBusSize count, ViUInt16* buffer) {
  // Outgoing data is shown whatever the status, since the buffer held it before the call.
  noteMove(line, status, vi, space, offset, count, buffer, true);
}
void note_viMoveOut32(Line& line, ViStatus status, ViSession vi, ViUInt16 space,
                      ViBusAddress offset, ViBusSize count, ViUInt32* buffer) {
  noteMove(line, status, vi, space, offset, count, buffer, true);
}
void note_viWrite(Line& line, ViStatus status, ViSession vi, ViConstBuf buffer, ViUInt32 count,
                  ViUInt32*) {
  // Bytes are recorded as width 1 whatever the status; the count of bytes written is not recorded.
  line.number("vi", vi).number("count", count).number("status", status).data(buffer, count, 1);
}
void note_viIn16(Line& line, ViStatus status, ViSession vi, ViUInt16 space, ViBusAddress offset,
                 ViUInt16* value) {
  // value is read only on success and is 0 otherwise.
  line.number("vi", vi).number("space", space).hexNumber("offset", offset)
      .number("status", status).number("value", status >= VI_SUCCESS ? *value : 0);
}
void note_viOut16(Line& line, ViStatus status, ViSession vi, ViUInt16 space, ViBusAddress offset,
                  ViUInt16 value) {
  line.number("vi", vi).number("space", space).hexNumber("offset", offset)
      .number("value", value).number("status", status);
}
void note_viVxiCommandQuery(Line& line, ViStatus status, ViSession vi, ViUInt16 mode,
                            ViUInt32 command, ViUInt32* response) {
  line.number("vi", vi).number("mode", mode).hexNumber("command", command)
      .number("status", status).hexNumber("response", status >= VI_SUCCESS ? *response : 0);
}
void note_viInstallHandler(Line& line, ViStatus status, ViSession vi, ViEventType type, ViHndlr,
                           ViAddr) {
  // The handler and its user data are not recorded, since they are host pointers.
  line.number("vi", vi).hexNumber("event", type).number("status", status);
}
void note_viUninstallHandler(Line& line, ViStatus status, ViSession vi, ViEventType type,
                             ViHndlr, ViAddr) {
  line.number("vi", vi).hexNumber("event", type).number("status", status);
}
void note_viEnableEvent(Line& line, ViStatus status, ViSession vi, ViEventType type,
                        ViUInt16 mechanism, ViEventFilter) {
  line.number("vi", vi).hexNumber("event", type).number("mechanism", mechanism)
      .number("status", status);
}
void note_viDisableEvent(Line& line, ViStatus status, ViSession vi, ViEventType type,
                         ViUInt16 mechanism) {
  line.number("vi", vi).hexNumber("event", type).number("mechanism", mechanism)
      .number("status", status);
}
void note_viLock(Line& line, ViStatus status, ViSession vi, ViAccessMode type, ViUInt32 ms,
                 ViConstKeyId, ViChar*) {
  // The requested and returned key ids are not recorded.
  line.number("vi", vi).number("type", type).number("timeout", ms).number("status", status);
}
void note_viUnlock(Line& line, ViStatus status, ViSession vi) {
  line.number("vi", vi).number("status", status);
}

// Calls the provider's function of that name and writes its line.
template <typename Note, typename... Parameters, typename... Arguments>
ViStatus traced(const char* name, ViStatus(VISA_CALL* function)(Parameters...), Note note,
                Arguments... arguments) {
  // The provider runs before the Line is built, so the time field is taken after the call returns.
  ViStatus status = function(arguments...);
  Line line(name);
  // The note sees the arguments after the call, so the targets of out-pointers hold the results.
  note(line, status, arguments...);
  return status;
}
template <typename Note, typename... Parameters, typename... Arguments>
void traced(const char* name, void(VISA_CALL* function)(Parameters...), Note note,
            Arguments... arguments) {
  // The overload for functions without a status, the peeks and pokes; their notes take no status.
  function(arguments...);
  Line line(name);
  note(line, arguments...);
}

// For each entry of VISA_FUNCTIONS this defines trace_<name> with the function's own parameters,
// calling traced with the provider's function and note_<name>; each function of the list therefore
// needs a note_ function here, or this file does not compile.
#define VISA_TRACED(result, name, ordinal, parameters, arguments)                              \
  result VISA_CALL trace_##name parameters {                                                   \
    return traced(#name, inner().name, note_##name VISA_MORE_ARGUMENTS arguments);             \
  }
VISA_FUNCTIONS(VISA_TRACED)
#undef VISA_TRACED

constexpr VisaFunctions traceFunctions() {
  // Value-initialised, so any member not filled below is null.
  VisaFunctions table{};
#define VISA_FILL(result, name, ordinal, parameters, arguments) table.name = trace_##name;
  VISA_FUNCTIONS(VISA_FILL)
#undef VISA_FILL
  return table;
}

// Built at compile time with static storage, so the pointer given to visaUseTable stays valid for
// the whole program.
constexpr VisaFunctions traceTable = traceFunctions();

}  // namespace

// Any open trace is closed first, and its failure is not reported.
void visaTraceStart(const VisaTraceSink* sink, const char* programVersion) {
  (void)visaTraceClose();
  traceSink = sink;
  traceVersion = programVersion;
  headerWritten = false;
  traceError = 0;
  // Installed last, so the first traced call already sees the new sink and the cleared state.
  visaUseTable(&traceTable);
}

int32_t visaTraceClose() {
  // With no trace open, the table is left alone and 0 is returned.
  if (traceSink == nullptr) return 0;
  // The provider's table is restored before the sink closes, so no call can write to a closed
  // sink.
  visaUseTable(nullptr);
  int32_t closed = traceSink->close();
  // The first failed write takes precedence over the close's own error.
  if (traceError == 0) traceError = closed;
  traceSink = nullptr;
  if (traceError == 0) return 0;
  errno = traceError;
  // Cleared so the next trace starts without the old error.
  traceError = 0;
  return -1;
}
