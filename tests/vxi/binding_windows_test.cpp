// The Windows binding, run under Wine: functions bound by the standard's
// export ordinals, never by name; a library whose names disagree with its
// ordinals refused with the reason; the default search confined to the
// system directory, so that a visa64.dll or VISA32.dll planted beside the
// program or in the current directory (ctest plants both, copies of the
// simulator) is never loaded; Windows' own text for a loader failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_system.h"
#include "vxi/vxi.h"

namespace {

std::string openFailure() {
  VxiDevice* device = nullptr;
  EXPECT_EQ(vxiOpen("VXI0", -1, &device), VI_ERROR_LIBRARY_NFOUND);
  EXPECT_EQ(device, nullptr);
  return vxiStatusText(VI_ERROR_LIBRARY_NFOUND);
}

TEST(WindowsBinding, SimulatorDllNamedByPathReachesTheModule) {
  _putenv_s("Q7SIM_Q7340_LA", "77");
  visaUseLibrary(Q7_SIM_DLL);
  VxiDevice* device = nullptr;
  int32_t status = vxiOpen("VXI0", -1, &device);
  ASSERT_EQ(status, 0) << vxiStatusText(status);
  EXPECT_STREQ(visaLibraryLoaded(), Q7_SIM_DLL);
  void* a16 = nullptr;
  ASSERT_EQ(vxiMap(device, VI_A16_SPACE, 0, 0x10000, &a16), 0);
  char* block = static_cast<char*>(a16) + 0xC000 + 64 * 77;
  EXPECT_EQ(vxiPeek16(device, block + 4), 0x0001);
  VxiDeviceInfo info;
  EXPECT_EQ(vxiDeviceInfo(device, 77, &info), 0);
  EXPECT_EQ(info.memBase, 0x20);  // an 8-byte attribute through the bound function
  EXPECT_EQ(vxiUnmap(device), 0);
  EXPECT_EQ(vxiClose(device), 0);
}

// The library exports no names at all: only binding by ordinal finds its
// functions, and each lands where the standard says (its peeks answer
// values of their own).
TEST(WindowsBinding, LibraryExportingOnlyOrdinalsIsBound) {
  visaUseLibrary(Q7_ORDINAL_VISA);
  VxiDevice* device = nullptr;
  ASSERT_EQ(vxiOpen("VXI0", -1, &device), 0) << vxiStatusText(VI_ERROR_LIBRARY_NFOUND);
  EXPECT_STREQ(visaLibraryLoaded(), Q7_ORDINAL_VISA);
  char somewhere[4];
  EXPECT_EQ(vxiPeek16(device, somewhere), 0x1234);
  uint32_t word = 0;
  visa().viPeek32(device->sess, somewhere, &word);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(vxiClose(device), 0);
}

// viPeek16 and viPoke16 exported under each other's ordinals: bus reads
// would go to the write function. Refused, naming both.
TEST(WindowsBinding, NamesDisagreeingWithOrdinalsAreRefused) {
  visaUseLibrary(Q7_SWAPPED_VISA);
  EXPECT_EQ(openFailure(),
            std::string("no usable VISA library: ") + Q7_SWAPPED_VISA +
                " exports viPeek16 as ordinal 266, the standard's viPoke16, while ordinal 265, "
                "the standard's viPeek16, is another function; a library whose exports disagree "
                "with the VISA standard is not used");
  EXPECT_EQ(visaLibraryLoaded(), nullptr);
}

TEST(WindowsBinding, PlantedLibrariesOutsideTheSystemDirectoryAreNotLoaded) {
  ASSERT_NE(GetFileAttributesA("visa64.dll"), INVALID_FILE_ATTRIBUTES);
  ASSERT_NE(GetFileAttributesA("VISA32.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(openFailure(), "no VISA library found; tried visa64.dll, VISA32.dll");
  EXPECT_EQ(visaLibraryLoaded(), nullptr);
}

TEST(WindowsBinding, LoaderFailureShowsWindowsOwnMessage) {
  visaUseLibrary("no-such-visa.dll");
  EXPECT_EQ(openFailure(),
            "no usable VISA library: " + test_system::missingLibraryText("no-such-visa.dll"));
}

}  // namespace
