// The command line of quenzo.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quenzo {

struct Options {
  std::string upstream = "http://upstream.invalid";  // comma-separated upstream base URLs
  std::string listen = ":6000";                      // host:port; empty host = every interface
  std::string cachedir = ".cache";                   // the cache directory
  std::string min = "js,css";                        // kinds served minified
};

enum class ParseOutcome {
  Run,   // options parsed: run the service
  Help,  // a help option: print message to standard error, exit 0
  Bad,   // a bad command line: print message to standard error, exit 2
};

struct ParseResult {
  Options options;
  ParseOutcome outcome = ParseOutcome::Run;
  std::string message;            // what to print to standard error, for Help and Bad
  std::vector<std::string> rest;  // the arguments after the options (ignored by quenzo)
};

// Parses the arguments after the program name the way Go's flag package does: "-name value",
// "-name=value", "--name value", "--name=value"; parsing stops at "--" or at the first
// argument that is not an option ("-" alone is not one). "-h", "-help" and "--help" ask for
// the usage; an unknown option or one without its value is an error line plus the usage.
ParseResult ParseOptions(const std::vector<std::string>& args);

// "Usage of quenzo:" and every option with its usage text and default.
std::string Usage();

// s split at every ',', nothing trimmed, empty entries kept ("" gives one empty entry).
std::vector<std::string> SplitList(std::string_view s);

// One entry of the min option as the content type it enables: white space trimmed, then the
// kinds "css", "html" and "js" mapped to their content types; anything else kept as written.
std::string MinifiedContentType(std::string_view entry);

}  // namespace quenzo
