// The process logger and the console lines.
//
// Log lines go to standard error as "YYYY/MM/DD HH:MM:SS text" in local time, with a line
// feed added unless the text already ends in one. Progress lines go to standard output as
// they are. Every line leaves in a single write(2), so lines written by different threads at
// the same time never mix.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quenzo::http {

// Writes one log line to standard error.
void Log(std::string_view text);

// Writes one log line, then ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text);

// Writes text to standard output exactly as given (no prefix, nothing added).
void Print(std::string_view text);

// The log line for text at the given time: the local date and time prefix, text, and a line
// feed unless text ends in one.
std::string FormatLogLine(std::time_t when, std::string_view text);

}  // namespace quenzo::http
