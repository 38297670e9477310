// What the download tests share: the body header a download sends, its
// padding, and a private directory of host files.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/msg/msg_fixture.h"
#include "tests/support/test_system.h"

namespace download_test {

inline std::string downloadHeader(int32_t param1, int32_t priority, const std::string& moduleName,
                                  const std::string& entryName) {
  return beWord(param1) + beWord(priority) + beWord(2000) + z(moduleName) + z(entryName);
}

inline std::string padded(std::string body) {
  body.resize((body.size() + 3) / 4 * 4, '\0');
  return body;
}

// A directory of its own for host files, removed with its files afterwards.
class HostFiles {
 public:
  HostFiles() : directory_(test_system::makeTemporaryDirectory("q7msg").string()) {}
  ~HostFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace download_test

using namespace download_test;
