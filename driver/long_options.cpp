// Takes the long options out of the arguments and refuses the unknown ones.
#include "driver/long_options.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "common/console.h"
#include "driver/command_line.h"

namespace {

// A long option that takes a value. `field` is a pointer to a member of LongOptions, so one loop
// serves every entry by assigning through options->*field.
struct ValueOption {
  const char* name;         // "--report"
  const char* placeholder;  // "FILE"
  const char* LongOptions::*field;
};

// Each entry is matched by its name as a prefix, followed by '=' or the end of the argument, so
// "--reportx" matches no entry and falls through to unknown.
const ValueOption VALUE_OPTIONS[] = {
    {"--visa-library", "PATH", &LongOptions::visaLibrary},
    {"--visa-trace", "FILE", &LongOptions::visaTrace},
    {"--report", "FILE", &LongOptions::report},
};

// Takes `argument` when it is a long option; false when it is none of them.
bool takeLongOption(const char* argument, LongOptions* options) {
  // The three flags must match exactly: "--help=1" is not taken here and ends up as unknown.
  if (std::strcmp(argument, "--help") == 0) {
    options->help = 1;
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    options->version = 1;
    return true;
  }
  if (std::strcmp(argument, "--list") == 0) {
    options->list = 1;
    return true;
  }
  for (const ValueOption& option : VALUE_OPTIONS) {
    size_t length = std::strlen(option.name);
    if (std::strncmp(argument, option.name, length) != 0) continue;
    // "--report=out.json": length is 8 and argument[8] is '=', so report points into the argument
    // itself at "out.json". "--report=" stores an empty string.
    if (argument[length] == '=') {
      options->*option.field = argument + length + 1;
      return true;
    }
    if (argument[length] == '\0') {
      // Only the first value option written without '=' is kept. Later ones still return true, so
      // they are not also counted as unknown.
      if (options->needsValue == nullptr) options->needsValue = option.name;
      return true;
    }
  }
  return false;
}

// Whether `word` spells a long option without its dashes: "list", or
// "report" with or without "=FILE".
bool spellsLongOption(const char* word) {
  for (const char* name : {"help", "version", "list"})
    if (std::strcmp(word, name) == 0) return true;
  for (const ValueOption& option : VALUE_OPTIONS) {
    const char* bare = option.name + 2;
    size_t length = std::strlen(bare);
    // "report=x.json" matches at length 6 because word[6] is '='. "reports" does not, because
    // word[6] is 's'.
    if (std::strncmp(word, bare, length) == 0 && (word[length] == '=' || word[length] == '\0'))
      return true;
  }
  return false;
}

// "/list" or "-list": a whole long option behind the wrong prefix. A single
// dash with letters that spell no long option ("-nr", "-rf") stays the
// short options it is.
bool hasWrongPrefix(const char* argument) {
  // argument[1] != '-' leaves "--" forms to the long-option path. A lone "/" or "-" leaves an
  // empty word, which spells nothing.
  bool prefixed = argument[0] == '/' || (argument[0] == '-' && argument[1] != '-');
  return prefixed && spellsLongOption(argument + 1);
}

const char* placeholderOf(const char* name) {
  // Names come from VALUE_OPTIONS, so "VALUE" is returned only for a name outside the table.
  for (const ValueOption& option : VALUE_OPTIONS)
    if (std::strcmp(option.name, name) == 0) return option.placeholder;
  return "VALUE";
}

}  // namespace

int32_t takeLongOptions(int32_t argc, const char* const argv[], LongOptions* options,
                        const char* rest[]) {
  int32_t count = 0;
  for (int32_t i = 0; i < argc && argv[i] != nullptr; ++i) {
    const char* argument = argv[i];
    // Argument 0 is never read as a long option. The loop also stops at a null entry before argc.
    bool longForm = i > 0 && argument[0] == '-' && argument[1] == '-';
    if (!longForm) {
      // A wrong prefix is recorded, but the argument still goes to `rest`; only the first one is
      // kept.
      if (i > 0 && options->wrongPrefix == nullptr && hasWrongPrefix(argument))
        options->wrongPrefix = argument;
      rest[count++] = argument;
    } else if (!takeLongOption(argument, options) && options->unknown == nullptr) {
      options->unknown = argument;
    }
  }
  rest[count] = nullptr;
  return count;
}

int32_t refuseLongOptions(const LongOptions* options) {
  // Unknown is checked before wrong prefix, which is checked before a missing value, so at most
  // one error line is printed.
  if (options->unknown != nullptr) {
    char* shown = printableText(options->unknown);
    consolePrintf(consoleErr, "Error: unknown option %s\n", shown != nullptr ? shown : "");
    std::free(shown);
    return -1;
  }
  if (options->wrongPrefix != nullptr) {
    char* shown = printableText(options->wrongPrefix);
    // shown + 1 drops the leading '/' or '-', so "/list" is offered as "--list" and
    // "-report=x.json" as "--report=x.json".
    consolePrintf(consoleErr, "Error: unknown option %s; the long option is --%s\n",
                  shown != nullptr ? shown : "", shown != nullptr ? shown + 1 : "");
    std::free(shown);
    return -1;
  }
  if (options->needsValue != nullptr) {
    // needsValue always holds a table name here, giving for example "Error: option --report needs
    // =FILE".
    consolePrintf(consoleErr, "Error: option %s needs =%s\n", options->needsValue,
                 placeholderOf(options->needsValue));
    return -1;
  }
  return 0;
}

void printLongOptions(FILE* out) {
  consolePuts("    --help               print usage and the long options, and exit\n", out);
  consolePuts("    --version            print the version of this program and exit\n", out);
  consolePuts("    --list               list the VXI devices of the interface (-V) and exit\n", out);
  consolePuts("    --visa-library=PATH  load this VISA library and no other\n", out);
  consolePuts("    --visa-trace=FILE    record every VISA call in FILE\n", out);
  consolePuts("    --report=FILE        write the run's result as one JSON document to FILE\n", out);
}
