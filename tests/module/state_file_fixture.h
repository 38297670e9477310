// What the state file tests share: a private directory with the state file's
// path in it, on the virtual clock, and ways to look at the outcome.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "sim/module/state_file.h"
#include "tests/support/test_system.h"

namespace state_file_test {

using namespace sim::module;
namespace fs = std::filesystem;

inline bool sameFlash(const FlashRevisions& a, const FlashRevisions& b) {
  for (int i = 0; i < SEGMENT_COUNT; ++i)
    if (a.segment[i] != b.segment[i]) return false;
  return a.lanboot == b.lanboot && a.selftestRecorded == b.selftestRecorded;
}

inline std::string contentOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clockUseVirtual();
    directory = test_system::makeTemporaryDirectory("q7340-state");
    path = (directory / "module-state").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(directory, fs::perms::owner_all, ignored);
    fs::remove_all(directory, ignored);
  }

  std::unique_ptr<FlashStateFile> open(FlashRevisions* flash, std::string* error = nullptr) {
    std::string ignored;
    return FlashStateFile::open(path, 3.0, flash, error != nullptr ? error : &ignored);
  }

  // The names in the directory other than the state file and its lock.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      std::string name = entry.path().filename().string();
      if (name != "module-state" && name != "module-state.lock") names.push_back(name);
    }
    return names;
  }

  fs::path directory;
  std::string path;
};

}  // namespace state_file_test
