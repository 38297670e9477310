// What Windows reads from the program and the simulator's DLL without running
// them: the version information (Properties, inventory tools, AppLocker) and
// the manifest (asInvoker, so that no elevation is asked for; Windows 7 to 11
// as supported systems).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One file to inspect: its test name, path, expected FileDescription and OriginalFilename, the
// fixed file type, and the id of its manifest resource. Windows reads id 1 for an executable's own
// manifest and 2 for a DLL's.
struct FileCase {
  const char* name;
  const char* path;
  const wchar_t* description;
  const wchar_t* originalName;
  DWORD fileType;
  int manifestId;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::wstring wide(const char* text) {
  // UTF-8 never yields more UTF-16 units than it has bytes, so strlen + 1 always fits. With -1 the
  // count includes the terminator, which is dropped: "ab" gives 3, kept as 2. A failure gives 0
  // and an empty string.
  std::wstring result(std::strlen(text) + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(),
                                   static_cast<int>(result.size()));
  result.resize(length > 0 ? static_cast<size_t>(length - 1) : 0);
  return result;
}

std::wstring stringValue(const std::vector<char>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  // A missing or empty value becomes "(none)", so the comparison prints a readable mismatch
  // instead of reading through a null pointer.
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) || length == 0) return L"(none)";
  return static_cast<const wchar_t*>(value);
}

class Resources : public ::testing::TestWithParam<FileCase> {};

TEST_P(Resources, VersionInformationNamesTheFile) {
  const FileCase& c = GetParam();
  std::wstring path = wide(c.path);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version information in " << c.path;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root key "\\" gives the fixed block.
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>((Q7_VERSION_MAJOR << 16) | Q7_VERSION_MINOR));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>((Q7_VERSION_PATCH << 16) | Q7_VERSION_TWEAK));
  EXPECT_EQ(fixed->dwFileType, c.fileType);
  EXPECT_EQ(stringValue(info, L"ProductName"), L"q7340romupdate");
  EXPECT_EQ(stringValue(info, L"FileDescription"), c.description);
  EXPECT_EQ(stringValue(info, L"FileVersion"), wide(Q7_VERSION));
  EXPECT_EQ(stringValue(info, L"ProductVersion"), wide(Q7_VERSION));
  EXPECT_EQ(stringValue(info, L"OriginalFilename"), c.originalName);
}

TEST_P(Resources, ManifestAsksNoElevationAndNamesWindows7To11) {
  const FileCase& c = GetParam();
  // Mapped only as data and resources, so no code of the file runs and its dependencies are not
  // loaded.
  HMODULE module = LoadLibraryExW(wide(c.path).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // Resource type 24 is the manifest type.
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(c.manifestId), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << "no manifest " << c.manifestId << " in " << c.path;
  const char* text = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  // The manifest carries no terminator, so its length comes from SizeofResource. It is copied
  // before FreeLibrary unmaps the memory the locked pointer points into.
  std::string manifest(text, SizeofResource(module, resource));
  FreeLibrary(module);
  // Found as exact text, so the attributes' order and spacing matter.
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
            std::string::npos);
  for (const char* id : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    // Windows 7
                         "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",    // 8
                         "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",    // 8.1
                         "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})   // 10 and 11
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos)
        << id;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Resources,
    ::testing::Values(
        FileCase{"Program", Q7_PROGRAM_FILE, L"Updates the flash ROM of a Q7340 VXI module",
                 L"q7340romupdate.exe", VFT_APP, 1},
        FileCase{"SimulatorDll", Q7_SIM_DLL,
                 L"Simulated VXI mainframe with a Q7340 module, as a VISA library",
                 L"simvisa.dll", VFT_DLL, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
