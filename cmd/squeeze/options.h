// The command line of squeeze, parsed into a plain record so it can be tested without running
// anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "squeeze/registry/options.h"

namespace squeeze::cmd {

// The minifiers' settings and --inline come from the settings table (squeeze/registry/options.h)
// into the Config base: minifiers, inlineCSS.
struct Options : squeeze::Config {
  std::vector<std::string> inputs;  // files or directories; "-" or none is standard input
  std::optional<std::string> type;  // --type: a language's name or alias, or a media type
  std::optional<std::string> output;
  bool stats = false;
  int jobs = 0;  // files minified at once; 0: as many as the processors the process may use
  bool help = false;
  bool version = false;
};

struct ParseResult {
  Options options;
  std::string error;  // non-empty for a usage error (exit status 2)
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string Usage();

}  // namespace squeeze::cmd
