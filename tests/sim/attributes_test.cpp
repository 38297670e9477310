// The attributes a lab tool reads of the simulated VISA (who answers which,
// with what value and width), and viSetAttribute's refusal of values outside
// an attribute's range.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "sim/visa_extra.h"
#include "tests/sim/mainframe_fixture.h"

namespace {

// The three sessions cover the module at logical address 128, the MEMACC resource and the
// controller at address 0; the fixture supplies `mainframe` and the resource manager session `rm`.
TEST_F(MainframeTest, DescriptiveAttributes) {
  ViSession module = openSession("VXI0::128");
  ViSession memAcc = openSession("VXI0::MEMACC");
  ViSession controller = openSession("VXI0::0");
  // Each row pairs a session and a string attribute with the exact text it must read back; the
  // text also labels a failed call.
  struct Text {
    ViSession vi;
    ViAttr attribute;
    std::string value;
  } texts[] = {
      {module, VI_ATTR_RSRC_CLASS, "INSTR"},
      {memAcc, VI_ATTR_RSRC_CLASS, "MEMACC"},
      {module, VI_ATTR_MODEL_NAME, "Q7340"},
      {module, VI_ATTR_MANF_NAME, "VXI manufacturer 0xE7A"},
      {controller, VI_ATTR_MODEL_NAME, "Slot-0 controller"},
      {controller, VI_ATTR_MANF_NAME, "VXI manufacturer 0xFF6"},
  };
  for (const Text& t : texts) {
    // The zeroed buffer leaves the string terminated, and EXPECT_EQ then compares it as text
    // against the expected std::string.
    char value[256] = {};
    ASSERT_EQ(mainframe.viGetAttribute(t.vi, t.attribute, value), VI_SUCCESS) << t.value;
    EXPECT_EQ(value, t.value);
  }
  // The resource manufacturer name has no fixed text here: it must be non-empty and the same
  // through a MEMACC session as through the resource manager.
  char maker[256] = {}, makerOfRm[256] = {};
  ASSERT_EQ(mainframe.viGetAttribute(memAcc, VI_ATTR_RSRC_MANF_NAME, maker), VI_SUCCESS);
  ASSERT_EQ(mainframe.viGetAttribute(rm, VI_ATTR_RSRC_MANF_NAME, makerOfRm), VI_SUCCESS);
  EXPECT_GT(strlen(maker), 0u);
  EXPECT_STREQ(maker, makerOfRm);

  // `width` is how many bytes the attribute must write; the test fails if it writes fewer or more.
  struct Number {
    ViSession vi;
    ViAttr attribute;
    size_t width;
    uint64_t value;
  } numbers[] = {
      {module, VI_ATTR_INTF_TYPE, 2, VI_INTF_VXI},
      {memAcc, VI_ATTR_INTF_NUM, 2, 0},
      {rm, VI_ATTR_RSRC_SPEC_VERSION, 4, 0x00500400},
      {module, VI_ATTR_VXI_LA, 2, 128},
      {memAcc, VI_ATTR_RSRC_LOCK_STATE, 4, VI_NO_LOCK},
  };
  for (const Number& n : numbers) {
    unsigned char buffer[16];
    // Filling with 0xAA first shows any write past the width: a 2-byte attribute such as
    // VI_ATTR_VXI_LA must leave bytes 2 to 15 at 0xAA.
    memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(mainframe.viGetAttribute(n.vi, n.attribute, buffer), VI_SUCCESS) << n.attribute;
    uint64_t value = 0;
    // On a little-endian host, copying `width` bytes into the zeroed value gives the integer
    // written; for example 128 stored as the two bytes 0x80 0x00 reads back as 128.
    memcpy(&value, buffer, n.width);
    EXPECT_EQ(value, n.value) << std::hex << n.attribute;
    for (size_t i = n.width; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xAA) << n.attribute;
  }
  // Only a non-zero implementation version is required; no particular number is expected.
  ViVersion implementation = 0;
  ASSERT_EQ(mainframe.viGetAttribute(module, VI_ATTR_RSRC_IMPL_VERSION, &implementation),
            VI_SUCCESS);
  EXPECT_NE(implementation, 0u);

  // The lock state is the resource's, whichever session asks.
  ViSession other = openSession("VXI0::MEMACC");
  // The exclusive lock is taken through `memAcc` but read through `other`, a second session on the
  // same resource.
  ASSERT_EQ(mainframe.viLock(memAcc, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_SUCCESS);
  ViAccessMode state = VI_NO_LOCK;
  ASSERT_EQ(mainframe.viGetAttribute(other, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
  EXPECT_EQ(state, VI_EXCLUSIVE_LOCK);

  // Who answers what.
  ViFindList list = 0;
  ViUInt32 count = 0;
  char descriptor[VI_FIND_BUFLEN];
  // The find list is made only to have a find-list object to query; the pattern "?*" matches any
  // resource.
  ASSERT_EQ(mainframe.viFindRsrc(rm, "?*", &list, &count, descriptor), VI_SUCCESS);
  char buffer[256];
  // Each row is an object and an attribute it must refuse with VI_ERROR_NSUP_ATTR rather than
  // answer with a default. The find list refuses the manufacturer name that `rm` and `memAcc` do
  // answer above.
  struct Refusal {
    ViObject object;
    ViAttr attribute;
  } unanswered[] = {{rm, VI_ATTR_INTF_TYPE},
                    {rm, VI_ATTR_RSRC_CLASS},
                    {memAcc, VI_ATTR_MODEL_NAME},
                    {memAcc, VI_ATTR_MANF_NAME},
                    {list, VI_ATTR_RSRC_MANF_NAME}};
  for (const Refusal& r : unanswered)
    EXPECT_EQ(mainframe.viGetAttribute(r.object, r.attribute, buffer), VI_ERROR_NSUP_ATTR)
        << std::hex << r.attribute;
  // All five attributes are readable above, but writing any of them on the module session must
  // fail as read-only; the value 1 is arbitrary.
  for (ViAttr readOnly : {VI_ATTR_INTF_TYPE, VI_ATTR_RSRC_CLASS, VI_ATTR_RSRC_LOCK_STATE,
                          VI_ATTR_MODEL_NAME, VI_ATTR_RSRC_SPEC_VERSION})
    EXPECT_EQ(mainframe.viSetAttribute(module, readOnly, 1), VI_ERROR_ATTR_READONLY)
        << std::hex << readOnly;
}

// A value is never cut to the attribute's width: 0x100000000 is not the
// increment 0 (which would turn a block move into a FIFO move), nor the
// time-out 0. Where ViAttrState has 32 bits (32-bit Windows) only the values
// it can carry are tried.
TEST_F(MainframeTest, ValuesOutsideAnAttributesRangeAreRefused) {
  // A fresh MEMACC session starts with a time-out of 2000 and both increments at 1, which the
  // read-back below relies on.
  ViSession vi = openSession("VXI0::MEMACC");
  struct Case {
    ViAttr attribute;
    uint64_t value;
  } cases[] = {
      {VI_ATTR_TMO_VALUE, 0x100000000},
      {VI_ATTR_TMO_VALUE, UINT64_MAX},
      {VI_ATTR_SRC_INCREMENT, 0x100000000},
      {VI_ATTR_DEST_INCREMENT, 0x100000001},
      {VI_ATTR_DEST_INCREMENT, 0xFFFFFFFF},
      {VI_ATTR_SRC_INCREMENT, UINT64_MAX},  // -1, sign-extended
      {VI_ATTR_SRC_INCREMENT, 2},
  };
  for (const Case& c : cases) {
    // A value that ViAttrState cannot hold is skipped instead of cast, because the cast would cut
    // it to exactly the small value the test must not see accepted.
    if (c.value > std::numeric_limits<ViAttrState>::max()) continue;
    EXPECT_EQ(mainframe.viSetAttribute(vi, c.attribute, static_cast<ViAttrState>(c.value)),
              VI_ERROR_NSUP_ATTR_STATE)
        << std::hex << c.attribute << " " << c.value;
    // Every case is refused, so reading back as ViUInt32 must still give the session's starting
    // value; a refused set leaves the attribute unchanged.
    ViUInt32 kept = 0;
    ASSERT_EQ(mainframe.viGetAttribute(vi, c.attribute, &kept), VI_SUCCESS);
    EXPECT_EQ(kept, c.attribute == VI_ATTR_TMO_VALUE ? 2000u : 1u) << std::hex << c.attribute;
  }
  // The in-range values are set only after the loop, because changing them earlier would break the
  // starting values the loop checks.
  EXPECT_EQ(mainframe.viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
  EXPECT_EQ(mainframe.viSetAttribute(vi, VI_ATTR_SRC_INCREMENT, 0), VI_SUCCESS);
}

}  // namespace
