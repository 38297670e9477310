// Reading, writing and locking the flash state file: the text and its rules
// here; the file system's part, one file per platform, behind
// state_file_platform.h.
#include "sim/module/state_file.h"

#include <cstdint>
#include <map>
#include <set>
#include <sstream>

#include "sim/module/state_file_platform.h"

namespace sim::module {

// Stays null unless a test sets it; the save path checks for null before calling.
void (*stateFileBeforeRename)() = nullptr;

namespace {

// Always returns false, so a caller can end with `return step || fail(...)`; a null error skips
// the message.
bool fail(std::string* error, const std::string& path, const std::string& reason) {
  if (error != nullptr) *error = "state file " + path + ": " + reason;
  return false;
}

// Maps each key name to the field of *flash it fills; render writes the same names, so a saved
// file parses back.
std::map<std::string, int32_t*> keys(FlashRevisions* flash) {
  std::map<std::string, int32_t*> map;
  for (int i = 0; i < SEGMENT_COUNT; ++i) map["segment" + std::to_string(i)] = &flash->segment[i];
  map["lanboot"] = &flash->lanboot;
  map["selftestRecorded"] = &flash->selftestRecorded;
  return map;
}

std::string render(const FlashRevisions& flash) {
  std::ostringstream out;
  out << "# simulated Q7340 module: flash revisions\n";
  for (int i = 0; i < SEGMENT_COUNT; ++i) out << "segment" << i << ' ' << flash.segment[i] << '\n';
  out << "lanboot " << flash.lanboot << '\n';
  out << "selftestRecorded " << flash.selftestRecorded << '\n';
  return out.str();
}

// The flash the text describes; every key exactly once.
bool parse(const std::string& text, FlashRevisions* flash, std::string* reason) {
  // Parsing fills this local copy and copies it out only at the end, so *flash is unchanged on any
  // failure.
  FlashRevisions read;
  std::map<std::string, int32_t*> wanted = keys(&read);
  std::set<std::string> found;
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines are counted too, so the number in a reason matches the line in the
  // file.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    std::istringstream fields(line);
    std::string key, rest;
    long long value = 0;
    // The second extraction refuses trailing text: "lanboot 3.5" reads 3, then finds ".5" left
    // over and fails.
    if (!(fields >> key >> value) || (fields >> rest)) {
      *reason = where + "not a key and a whole number";
      return false;
    }
    auto slot = wanted.find(key);
    if (slot == wanted.end()) {
      *reason = where + "unknown key " + key;
      return false;
    }
    if (!found.insert(key).second) {
      *reason = where + key + " given twice";
      return false;
    }
    // The value is read as long long and then range-checked, so 4294967296 is refused here; a
    // number too large even for long long fails the extraction above instead.
    if (value < INT32_MIN || value > INT32_MAX) {
      *reason = where + key + " beyond 32 bits";
      return false;
    }
    *slot->second = static_cast<int32_t>(value);
  }
  // A key that never appeared leaves its field at its default value, so a missing key is refused,
  // just as a duplicate one is.
  for (const auto& [key, slot] : wanted) {
    if (found.count(key) == 0) {
      *reason = "no " + key + " line";
      return false;
    }
  }
  *flash = read;
  return true;
}

bool readFlash(const std::string& path, FlashRevisions* flash, bool* missing,
               std::string* reason) {
  std::string text;
  // A missing file returns false with *missing set, which open treats as nothing to load rather
  // than an error.
  if (!stateRegularOrMissing(path, missing, reason) || *missing) return false;
  return readStateBounded(path, &text, missing, reason) && parse(text, flash, reason);
}

}  // namespace

std::unique_ptr<FlashStateFile> FlashStateFile::open(const std::string& path,
                                                     double lockWaitSeconds,
                                                     FlashRevisions* flash, std::string* error) {
  std::string target;
  std::string reason;
  if (!resolvedStatePath(path, &target, &reason)) {
    fail(error, path, reason);
    return nullptr;
  }
  bool missing = false;
  if (!stateRegularOrMissing(target, &missing, &reason)) {
    fail(error, path, reason);
    return nullptr;
  }
  StateLock lock = takeStateLock(target, lockWaitSeconds, &reason);
  if (lock == NO_STATE_LOCK) {
    fail(error, path, reason);
    return nullptr;
  }
  // The object exists right after the lock is taken, so every later return of nullptr releases the
  // lock through the destructor.
  std::unique_ptr<FlashStateFile> file(new FlashStateFile(target, lock));
  // This runs only once the lock is held, so no other run can be writing a temporary file at this
  // point.
  removeStaleStateTemporaries(target);
  FlashRevisions loaded = *flash;
  if (readFlash(target, &loaded, &missing, &reason)) {
    *flash = loaded;
  } else if (!missing) {
    fail(error, path, reason);
    return nullptr;
  }
  return file;
}

FlashStateFile::~FlashStateFile() { releaseStateLock(lock_); }

bool FlashStateFile::save(const FlashRevisions& flash, std::string* error) const {
  return saveFlash(path_, flash, error);
}

bool saveFlash(const std::string& path, const FlashRevisions& flash, std::string* error) {
  std::string reason;
  return writeStateAtomically(path, render(flash), &reason) || fail(error, path, reason);
}

bool loadFlash(const std::string& path, FlashRevisions* flash, std::string* error) {
  std::string reason;
  bool missing = false;
  if (readFlash(path, flash, &missing, &reason)) return true;
  // readFlash leaves the system's message for a missing file; for tests a missing file is a
  // failure with its own short reason.
  if (missing) reason = "no such file";
  return fail(error, path, reason);
}

}  // namespace sim::module
