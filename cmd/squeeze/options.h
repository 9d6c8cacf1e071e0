// The command line of squeeze, parsed into a plain record so it can be tested without running
// anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "squeeze/registry/registry.h"

namespace squeeze::cmd {

struct Options {
  std::vector<std::string> inputs;  // files or directories; "-" or none is standard input
  std::optional<std::string> type;  // --type: css, js, html or a media type
  std::optional<std::string> output;
  bool inlineCSS = false;  // --inline: the input is a CSS declaration list
  bool stats = false;
  int jobs = 0;  // files minified at once; 0: as many as the processors the process may use
  bool help = false;
  bool version = false;
  // The minifiers' settings that the options set, each in its minifier's own record; a setting
  // for a language whose minifier is not built in has no effect.
  squeeze::Settings minifiers;
};

struct ParseResult {
  Options options;
  std::string error;  // non-empty for a usage error (exit status 2)
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// The usage text printed by --help.
std::string Usage();

}  // namespace squeeze::cmd
