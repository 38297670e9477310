// The reports that tests make with --report=FILE: read as JSON, and kept in
// the build's report directory, where the schema check (tests/report/)
// validates every one of them against docs/report.schema.json.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// The report in `path`, parsed; null (and a failure) when it is missing or no JSON.
inline nlohmann::json readReport(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "no report at " << path;
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  nlohmann::json report = nlohmann::json::parse(text.str(), nullptr, false);
  if (report.is_discarded()) {
    ADD_FAILURE() << "the report is no JSON: " << text.str();
    return nullptr;
  }
  return report;
}

// A copy of the report for the schema check, named after the running test
// and `name`; written beside and renamed, so that the check never reads half
// a file.
inline void keepReport(const std::filesystem::path& path, const std::string& name) {
  namespace fs = std::filesystem;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = std::string(test->test_suite_name()) + "." + test->name() + "." + name;
  for (char& c : base)
    if (c == '/') c = '_';
  fs::path directory = Q7_REPORT_DIR;
  std::error_code error;
  fs::create_directories(directory, error);
  fs::path temporary = directory / ("." + base + ".part");
  fs::copy_file(path, temporary, fs::copy_options::overwrite_existing, error);
  ASSERT_FALSE(error) << "cannot keep the report " << path << ": " << error.message();
  fs::rename(temporary, directory / (base + ".json"), error);
  ASSERT_FALSE(error) << error.message();
}

// Reads the report and keeps it for the schema check.
inline nlohmann::json readAndKeepReport(const std::filesystem::path& path, const std::string& name) {
  keepReport(path, name);
  return readReport(path);
}
