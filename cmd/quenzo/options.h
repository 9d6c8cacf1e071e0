// The command line of quenzo.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/limits.h"

namespace quenzo {

struct Options {
  std::string upstream = "http://upstream.invalid";  // comma-separated upstream base URLs
  std::string listen = ":6000";                      // host:port; empty host = every interface
  std::string cachedir = ".cache";                   // the cache directory
  std::string min = "js,css";                        // kinds served minified
  // The server's time-outs and connection cap: -client-header-timeout, -keepalive-timeout,
  // -client-body-timeout, -send-timeout, -max-connections, -shutdown-timeout.
  http::ServerLimits limits;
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

// "Usage of quenzo:" and every option with its type, its usage text and its default.
std::string Usage();

// A duration as the time-out options take it: "0" or a sequence of decimal numbers, each with
// an optional fraction and a unit ("ms", "s", "m", "h"; "us", "ns" too), such as "75s",
// "1m30s" or "1.5s". Nothing for anything else (a sign, a missing unit, a blank). A non-zero
// duration below a millisecond counts as one millisecond.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view s);

// A duration the way Usage shows it: "60s", "250ms", "0".
std::string FormatDuration(std::chrono::milliseconds d);

// s split at every ',', nothing trimmed, empty entries kept ("" gives one empty entry).
std::vector<std::string> SplitList(std::string_view s);

// One entry of the min option as the content type it enables: white space trimmed, then a
// language's short name ("css", "html", "js": squeeze/registry) mapped to its content type;
// anything else kept as written.
std::string MinifiedContentType(std::string_view entry);

}  // namespace quenzo
