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
#include "vxi/binding_windows_seam.h"
#include "vxi/vxi.h"

namespace {

// ---- A stand-in system directory and loader, through the loader's seam ----

std::wstring wide(const std::string& text) {
  std::wstring result(text.size(), L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   result.data(), static_cast<int>(result.size()));
  result.resize(static_cast<size_t>(length));
  return result;
}

std::wstring systemDirectory;  // what the seam gives as the system directory
std::wstring wow64Directory;
std::wstring loadedPath;       // what the loader was asked for, and how
DWORD loadedFlags = 0;

UINT WINAPI giveDirectory(const std::wstring& directory, LPWSTR path, UINT size) {
  if (directory.size() + 1 > size) return static_cast<UINT>(directory.size() + 1);
  wcscpy(path, directory.c_str());
  return static_cast<UINT>(directory.size());
}
UINT WINAPI standInSystemDirectory(LPWSTR path, UINT size) {
  return giveDirectory(systemDirectory, path, size);
}
UINT WINAPI standInWow64Directory(LPWSTR path, UINT size) {
  return giveDirectory(wow64Directory, path, size);
}

// Windows 7 SP1 without update KB2533623: every LOAD_LIBRARY_SEARCH_* flag
// is an invalid parameter.
HMODULE WINAPI windows7Loader(LPCWSTR path, HANDLE reserved, DWORD flags) {
  loadedPath = path;
  loadedFlags = flags;
  if ((flags & 0xFF00) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(path, reserved, flags);
}

// A directory below Q7_SYSTEM_DIRS, written as Windows writes paths.
std::string standInDirectory(const char* name) {
  std::string path = std::string(Q7_SYSTEM_DIRS) + "\\" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

void useStandInSystem(const char* system, const char* wow64 = "empty") {
  systemDirectory = wide(standInDirectory(system));
  wow64Directory = wide(standInDirectory(wow64));
  windowsLoaderCalls = {standInSystemDirectory, standInWow64Directory, windows7Loader};
}

// The system directory's VISA this program loads (visa64.dll for a 64-bit
// program, VISA32.dll for a 32-bit one; the stand-in directories hold it
// under that name), and the text when no candidate exists.
constexpr bool PROGRAM_64_BIT = sizeof(void*) == 8;
const char* const systemVisa = PROGRAM_64_BIT ? "visa64.dll" : "VISA32.dll";
const char* const noneFound = PROGRAM_64_BIT
                                  ? "no VISA library found; tried visa64.dll, VISA32.dll"
                                  : "no VISA library found; tried VISA32.dll";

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
  EXPECT_EQ(info.memBase, 0x20);  // a bus-wide attribute through the bound function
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
  EXPECT_EQ(openFailure(), noneFound);
  EXPECT_EQ(visaLibraryLoaded(), nullptr);
}

// The VISA in the system directory, loaded by its full path without any
// LOAD_LIBRARY_SEARCH_* flag: a Windows 7 loader takes it. (ctest runs the
// test where a visa64.dll and a VISA32.dll are planted in the current
// directory as well.)
TEST(WindowsBinding, SystemDirectoryVisaIsLoadedByFullPathOnWindows7) {
  useStandInSystem("simulator");
  _putenv_s("Q7SIM_Q7340_LA", "77");
  VxiDevice* device = nullptr;
  int32_t status = vxiOpen("VXI0", -1, &device);
  ASSERT_EQ(status, 0) << vxiStatusText(status);
  EXPECT_STREQ(visaLibraryLoaded(), systemVisa);
  EXPECT_EQ(loadedPath, systemDirectory + L"\\" + wide(systemVisa));
  EXPECT_EQ(loadedFlags, static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
  void* a16 = nullptr;
  ASSERT_EQ(vxiMap(device, VI_A16_SPACE, 0, 0x10000, &a16), 0);
  EXPECT_EQ(vxiPeek16(device, static_cast<char*>(a16) + 0xC000 + 64 * 77 + 4), 0x0001);
  EXPECT_EQ(vxiClose(device), 0);
}

// A vendor's VISA finds the DLLs installed beside it, as Windows would.
TEST(WindowsBinding, VendorVisaFindsItsOwnDependencies) {
  useStandInSystem("vendor");
  VxiDevice* device = nullptr;
  ASSERT_EQ(vxiOpen("VXI0", -1, &device), 0) << vxiStatusText(VI_ERROR_LIBRARY_NFOUND);
  EXPECT_STREQ(visaLibraryLoaded(), systemVisa);
  EXPECT_EQ(vxiClose(device), 0);
}

// No VISA for this program, but a 32-bit one in SysWOW64: the operator reads
// which build to take instead of "not found".
TEST(WindowsBinding, Only32BitVisaNamesThe32BitBuild) {
  useStandInSystem("empty", "syswow64");
  std::string text = openFailure();
  if (PROGRAM_64_BIT) {
    std::string shown = standInDirectory("syswow64") + "\\VISA32.dll";
    EXPECT_EQ(text, "no usable VISA library: only a 32-bit VISA is installed (" + shown +
                        "), which this 64-bit program cannot load; use the 32-bit "
                        "q7340romupdate (the -win32.zip)");
  } else {
    EXPECT_EQ(text, noneFound);
  }
}

TEST(WindowsBinding, NoVisaAnywhereListsTheNamesTried) {
  useStandInSystem("empty");
  EXPECT_EQ(openFailure(), noneFound);
}

// A file that is no DLL: Windows' text holds the file's name where its
// message has an insert, never a literal "%1".
TEST(WindowsBinding, LoaderTextNamesTheFile) {
  visaUseLibrary(Q7_NOT_A_DLL);
  std::string text = openFailure();
  EXPECT_EQ(text.find("%1"), std::string::npos) << text;
  std::string prefix = std::string("no usable VISA library: ") + Q7_NOT_A_DLL + ": ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  EXPECT_NE(text.find(Q7_NOT_A_DLL, prefix.size()), std::string::npos) << text;
}

TEST(WindowsBinding, LoaderFailureShowsWindowsOwnMessage) {
  visaUseLibrary("no-such-visa.dll");
  EXPECT_EQ(openFailure(),
            "no usable VISA library: " + test_system::missingLibraryText("no-such-visa.dll"));
}

}  // namespace
