// Command-line parsing in the manner of Go's flag package.
//
// The options are a small fixed table; parsing walks the arguments once. A value may follow
// the option's name after '=' or as the next argument, even when that argument starts with
// '-' (every option takes a value). The usage lists the options in name order, each with its
// type, its usage text and its default, and the error lines name the option with one dash
// whatever the user typed, so scripts written against the Go flag conventions keep working.
#include "cmd/quenzo/options.h"

#include <algorithm>
#include <array>

namespace quenzo {
namespace {

struct OptionSpec {
  const char* name;
  const char* usage;
  std::string Options::*field;
};

// In name order, which is the order of the usage text.
const std::array<OptionSpec, 4> kOptions = {{
    {"cachedir", "the cache folder to use", &Options::cachedir},
    {"listen", "Listening address for the microservice", &Options::listen},
    {"min", "the files to minify", &Options::min},
    {"upstream", "Upstream server URL", &Options::upstream},
}};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
}

// A Go-style quoted string: the defaults are plain ASCII, so only '"' and '\' need escapes.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// The UTF-8 forms of the non-ASCII white space characters (U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
constexpr std::array<std::string_view, 19> kUnicodeSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool asciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view trimSpace(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (asciiSpace(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (std::string_view u : kUnicodeSpaces)
      if (s.starts_with(u)) {
        s.remove_prefix(u.size());
        changed = true;
        break;
      }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (asciiSpace(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (std::string_view u : kUnicodeSpaces)
      if (s.ends_with(u)) {
        s.remove_suffix(u.size());
        changed = true;
        break;
      }
  }
  return s;
}

}  // namespace

std::string Usage() {
  const Options defaults;
  std::string out = "Usage of quenzo:\n";
  for (const auto& o : kOptions) {
    out += "  -";
    out += o.name;
    out += " string\n    \t";
    out += o.usage;
    const std::string& def = defaults.*o.field;
    if (!def.empty()) out += " (default " + quote(def) + ")";
    out += "\n";
  }
  return out;
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult res;
  auto fail = [&](std::string line) {
    res.outcome = ParseOutcome::Bad;
    res.message = line + "\n" + Usage();
    return res;
  };
  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // the first non-option ends the options
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;
    bool hasValue = false;
    std::string value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const OptionSpec* opt = findOption(name);
    if (opt == nullptr) {
      if (name == "help" || name == "h") {
        res.outcome = ParseOutcome::Help;
        res.message = Usage();
        return res;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return fail("flag needs an argument: -" + name);
    res.options.*opt->field = value;
  }
  res.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return res;
}

std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    size_t comma = s.find(',');
    out.emplace_back(s.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    s.remove_prefix(comma + 1);
  }
}

std::string MinifiedContentType(std::string_view entry) {
  std::string_view kind = trimSpace(entry);
  if (kind == "css") return "text/css";
  if (kind == "html") return "text/html";
  if (kind == "js") return "application/javascript";
  return std::string(kind);
}

}  // namespace quenzo
