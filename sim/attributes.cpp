// The attributes of the simulated mainframe's sessions: which object answers
// which attribute, each value written with the attribute's own width, and
// the checks of viSetAttribute (read-only, out of the type's range, not a
// state the attribute has).
#include "sim/attributes.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "sim/traced.h"
#include "sim/visa_extra.h"

namespace sim {
namespace {

// VISA's event-type attribute of an event object.
constexpr ViAttr attrEventType = 0x3FFF4010;

// What the simulator reports as its VISA: the standard's version it follows
// and its own version (major << 20 | minor << 8 | patch).
constexpr ViVersion specVersion = 0x00500400;  // VISA 5.4
// Reported as VI_ATTR_RSRC_IMPL_VERSION alongside the spec version; both are U32 rows, so
// getAttribute writes each as 4 bytes.
constexpr ViVersion implVersion = Q7_SIM_IMPL_VERSION;
constexpr const char* visaManufacturer = "q7340romupdate simulated VXI mainframe";

// Bus: ViBusAddress or ViBusSize, as wide as a pointer (4 bytes on 32-bit
// Windows, whose attribute IDs are the 32-bit ones).
enum class Type { U16, I16, U32, I32, Bus, Text };
// Who answers: the resource manager and both kinds of resource; a MEMACC or
// an instrument session; an instrument only; an event.
enum class Scope { Any, Resource, Instrument, Event };

// One row per attribute. The type sets both the width getAttribute writes and the range fitsType
// allows on a set. The scope is tested through inScope before anything else, and writable gates
// setAttribute.
struct AttributeInfo {
  ViAttr id;
  const char* name;
  Type type;
  Scope scope;
  bool writable;
};

// Each row needs a case in getAttribute's switch, and each writable row a case in setAttribute's,
// or it answers VI_ERROR_NSUP_ATTR though listed. Only the timeout and the two increments are
// writable. A repeated id would only ever use its first row.
constexpr AttributeInfo table[] = {
    {VI_ATTR_TMO_VALUE, "VI_ATTR_TMO_VALUE", Type::U32, Scope::Any, true},
    {VI_ATTR_RSRC_MANF_NAME, "VI_ATTR_RSRC_MANF_NAME", Type::Text, Scope::Any, false},
    {VI_ATTR_RSRC_SPEC_VERSION, "VI_ATTR_RSRC_SPEC_VERSION", Type::U32, Scope::Any, false},
    {VI_ATTR_RSRC_IMPL_VERSION, "VI_ATTR_RSRC_IMPL_VERSION", Type::U32, Scope::Any, false},
    {VI_ATTR_RSRC_NAME, "VI_ATTR_RSRC_NAME", Type::Text, Scope::Resource, false},
    {VI_ATTR_RSRC_CLASS, "VI_ATTR_RSRC_CLASS", Type::Text, Scope::Resource, false},
    {VI_ATTR_RSRC_LOCK_STATE, "VI_ATTR_RSRC_LOCK_STATE", Type::U32, Scope::Resource, false},
    {VI_ATTR_INTF_TYPE, "VI_ATTR_INTF_TYPE", Type::U16, Scope::Resource, false},
    {VI_ATTR_INTF_NUM, "VI_ATTR_INTF_NUM", Type::U16, Scope::Resource, false},
    {VI_ATTR_SRC_INCREMENT, "VI_ATTR_SRC_INCREMENT", Type::I32, Scope::Resource, true},
    {VI_ATTR_DEST_INCREMENT, "VI_ATTR_DEST_INCREMENT", Type::I32, Scope::Resource, true},
    {VI_ATTR_MANF_NAME, "VI_ATTR_MANF_NAME", Type::Text, Scope::Instrument, false},
    {VI_ATTR_MODEL_NAME, "VI_ATTR_MODEL_NAME", Type::Text, Scope::Instrument, false},
    {VI_ATTR_MANF_ID, "VI_ATTR_MANF_ID", Type::U16, Scope::Instrument, false},
    {VI_ATTR_MODEL_CODE, "VI_ATTR_MODEL_CODE", Type::U16, Scope::Instrument, false},
    {VI_ATTR_SLOT, "VI_ATTR_SLOT", Type::I16, Scope::Instrument, false},
    {VI_ATTR_VXI_LA, "VI_ATTR_VXI_LA", Type::I16, Scope::Instrument, false},
    {VI_ATTR_MEM_SPACE, "VI_ATTR_MEM_SPACE", Type::U16, Scope::Instrument, false},
    {VI_ATTR_MEM_SIZE, "VI_ATTR_MEM_SIZE", Type::Bus, Scope::Instrument, false},
    {VI_ATTR_MEM_BASE, "VI_ATTR_MEM_BASE", Type::Bus, Scope::Instrument, false},
    {VI_ATTR_SIGP_STATUS_ID, "VI_ATTR_SIGP_STATUS_ID", Type::U16, Scope::Event, false},
    {attrEventType, "VI_ATTR_EVENT_TYPE", Type::U32, Scope::Event, false},
};

// Linear search for the first row with the id. It gives null for an unknown attribute, which the
// callers turn into VI_ERROR_NSUP_ATTR, a null name or 0 bytes.
const AttributeInfo* infoOf(ViAttr attribute) {
  for (const AttributeInfo& info : table)
    if (info.id == attribute) return &info;
  return nullptr;
}

// A value of the type's width, passed as ViAttrState: an unsigned type takes
// it zero-extended, a signed one sign-extended (from ViAttrState's own width,
// 32 bits on 32-bit Windows), and nothing wider.
bool fitsType(Type type, ViAttrState value) {
  // Reads the bits as ViAttrState's signed counterpart before widening. With a 64-bit ViAttrState,
  // -5 sent as 0xFFFFFFFFFFFFFFFB stays -5 and fits I32, while 0x80000000 stays 2147483648 and
  // does not. With a 32-bit ViAttrState the same 0x80000000 is INT32_MIN and fits.
  auto fitsSigned = [value](int64_t low, int64_t high) {
    auto v = static_cast<int64_t>(static_cast<std::make_signed_t<ViAttrState>>(value));
    return v >= low && v <= high;
  };
  switch (type) {
    case Type::U16: return value <= 0xFFFF;
    case Type::I16: return fitsSigned(INT16_MIN, INT16_MAX);
    case Type::U32: return value <= 0xFFFFFFFF;
    case Type::I32: return fitsSigned(INT32_MIN, INT32_MAX);
    case Type::Bus: return true;  // ViAttrState is the bus types' width
    // A text cannot come as a number; no text row is writable, so setAttribute refuses it as
    // read-only before this.
    case Type::Text: return false;
  }
  return false;
}

// Truncates to T and copies its bytes, so the caller's buffer gets exactly sizeof(T) bytes and
// needs no alignment: 0x12345 stored as ViUInt16 writes 0x2345.
template <typename T>
void store(void* destination, uint64_t value) {
  T narrowed = static_cast<T>(value);
  memcpy(destination, &narrowed, sizeof narrowed);  // exactly the attribute's own width
}

// Fallback name for an identity without one: ("VXI model", 0x1A) gives "VXI model 0x01A"; four hex
// digits at most fit easily in 48 bytes.
std::string numbered(const char* what, uint16_t number) {
  char text[48];
  snprintf(text, sizeof text, "%s 0x%03X", what, number);
  return text;
}

}  // namespace

// CallRecord::describe shows the attribute by this name, or in hex when it is null.
const char* attributeName(ViAttr attribute) {
  const AttributeInfo* info = infoOf(attribute);
  return info != nullptr ? info->name : nullptr;
}

// crate_calls sends back this many bytes of a read value; Bus follows ViBusSize, so 8 bytes on a
// 64-bit build and 4 on 32-bit Windows.
int attributeBytes(ViAttr attribute) {
  const AttributeInfo* info = infoOf(attribute);
  if (info == nullptr) return 0;
  switch (info->type) {
    case Type::U16: case Type::I16: return 2;
    case Type::U32: case Type::I32: return 4;
    case Type::Bus: return sizeof(ViBusSize);
    case Type::Text: return -1;
  }
  return 0;
}

// {attribute} is the argument list CallRecord::describe reads for viGetAttribute, index 0 being
// the attribute id.
ViStatus Mainframe::viGetAttribute(ViObject object, ViAttr attribute, void* value) {
  return traced("viGetAttribute", object, {attribute}, "", attribute,
                [&] { return getAttribute(object, attribute, value); });
}

ViStatus Mainframe::viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
  return traced("viSetAttribute", object, {attribute, value}, "", attribute,
                [&] { return setAttribute(object, attribute, value); });
}

// The scope arrives as an int and is cast back. The resource manager answers only Scope::Any rows,
// an event only Scope::Event rows, and any other kind nothing.
bool Mainframe::inScope(int scope, Kind kind) {
  switch (static_cast<Scope>(scope)) {
    case Scope::Any:
      return kind == Kind::ResourceManager || kind == Kind::MemAcc || kind == Kind::Instrument;
    case Scope::Resource: return kind == Kind::MemAcc || kind == Kind::Instrument;
    case Scope::Instrument: return kind == Kind::Instrument;
    case Scope::Event: return kind == Kind::Event;
  }
  return false;
}

// Checks run in order: unknown object, then null buffer, then unknown or out-of-scope attribute,
// so a bad object wins over a null buffer. The value is then gathered as a number or a text and
// written at the row's width.
ViStatus Mainframe::getAttribute(ViObject object, ViAttr attribute, void* value) {
  auto it = sessions.find(object);
  if (it == sessions.end()) return VI_ERROR_INV_OBJECT;
  const Session& session = it->second;
  if (value == nullptr) return VI_ERROR_USER_BUF;
  const AttributeInfo* info = infoOf(attribute);
  if (info == nullptr || !inScope(static_cast<int>(info->scope), session.kind))
    return VI_ERROR_NSUP_ATTR;

  uint64_t number = 0;
  std::string text;
  DeviceIdentity id;
  // Only an instrument session has a device at its logical address; other kinds keep a default id,
  // unused because every identity row is Scope::Instrument and was refused above.
  if (session.kind == Kind::Instrument) id = devices[session.la]->identity();
  switch (attribute) {
    case VI_ATTR_TMO_VALUE: number = session.timeoutMs; break;
    case VI_ATTR_RSRC_MANF_NAME: text = visaManufacturer; break;
    case VI_ATTR_RSRC_SPEC_VERSION: number = specVersion; break;
    case VI_ATTR_RSRC_IMPL_VERSION: number = implVersion; break;
    case VI_ATTR_RSRC_NAME: text = session.name; break;
    case VI_ATTR_RSRC_CLASS: text = session.kind == Kind::MemAcc ? "MEMACC" : "INSTR"; break;
    case VI_ATTR_RSRC_LOCK_STATE:
      // Exclusive whenever any lock is held on the session's resource name, whichever session
      // holds it.
      number = lockOwners.count(session.name) ? VI_EXCLUSIVE_LOCK : VI_NO_LOCK;
      break;
    case VI_ATTR_INTF_TYPE: number = VI_INTF_VXI; break;
    case VI_ATTR_INTF_NUM: number = 0; break;  // the one interface, VXI0
    case VI_ATTR_SRC_INCREMENT: number = static_cast<uint32_t>(session.srcIncrement); break;
    case VI_ATTR_DEST_INCREMENT: number = static_cast<uint32_t>(session.destIncrement); break;
    case VI_ATTR_MANF_NAME:
      text = id.manfName.empty() ? numbered("VXI manufacturer", id.manfId) : id.manfName;
      break;
    case VI_ATTR_MODEL_NAME:
      text = id.modelName.empty() ? numbered("VXI model", id.modelCode) : id.modelName;
      break;
    case VI_ATTR_MANF_ID: number = id.manfId; break;
    case VI_ATTR_MODEL_CODE: number = id.modelCode; break;
    // The cast keeps a negative slot's two's-complement bits, so -1 is written as 0xFFFF and reads
    // back as ViInt16 -1.
    case VI_ATTR_SLOT: number = static_cast<uint16_t>(id.slot); break;
    case VI_ATTR_VXI_LA: number = static_cast<uint16_t>(session.la); break;
    case VI_ATTR_MEM_SPACE: number = id.memSpace; break;
    case VI_ATTR_MEM_SIZE: number = id.memSize; break;
    case VI_ATTR_MEM_BASE: number = id.memBase; break;
    case VI_ATTR_SIGP_STATUS_ID: number = session.sigpStatusId; break;
    case attrEventType: number = VI_EVENT_VXI_SIGP; break;
    default: return VI_ERROR_NSUP_ATTR;
  }
  switch (info->type) {
    case Type::U16:
    case Type::I16: store<ViUInt16>(value, number); break;
    case Type::U32:
    case Type::I32: store<ViUInt32>(value, number); break;
    case Type::Bus: store<ViBusSize>(value, number); break;
    // The caller's buffer must hold 256 bytes; a longer text is cut there and still ends in a NUL.
    case Type::Text: snprintf(static_cast<char*>(value), 256, "%s", text.c_str()); break;
  }
  return VI_SUCCESS;
}

// Order: object, known and in scope, writable, fits the type, then the attribute's own values; a
// read-only attribute answers VI_ERROR_ATTR_READONLY whatever value comes.
ViStatus Mainframe::setAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
  auto it = sessions.find(object);
  if (it == sessions.end()) return VI_ERROR_INV_OBJECT;
  Session& session = it->second;
  const AttributeInfo* info = infoOf(attribute);
  if (info == nullptr || !inScope(static_cast<int>(info->scope), session.kind))
    return VI_ERROR_NSUP_ATTR;
  if (!info->writable) return VI_ERROR_ATTR_READONLY;
  // Never cut to the attribute's width: 0x100000000 is not an increment of 0.
  if (!fitsType(info->type, value)) return VI_ERROR_NSUP_ATTR_STATE;
  switch (attribute) {
    case VI_ATTR_TMO_VALUE:
      session.timeoutMs = static_cast<ViUInt32>(value);
      return VI_SUCCESS;
    case VI_ATTR_SRC_INCREMENT:
    case VI_ATTR_DEST_INCREMENT:
      // 2 or -1 pass fitsType for I32 but are refused here; only 0 and 1 are ever stored.
      if (value != 0 && value != 1) return VI_ERROR_NSUP_ATTR_STATE;
      (attribute == VI_ATTR_SRC_INCREMENT ? session.srcIncrement : session.destIncrement) =
          static_cast<ViInt32>(value);
      return VI_SUCCESS;
    default: return VI_ERROR_NSUP_ATTR;
  }
}

}  // namespace sim
