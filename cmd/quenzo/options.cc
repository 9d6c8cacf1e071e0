// Command-line parsing in the manner of Go's flag package.
//
// The options are a small fixed table; parsing walks the arguments once. A value may follow
// the option's name after '=' or as the next argument, even when that argument starts with
// '-' (every option takes a value). Each option reads its own value: a text as it is, a
// duration or a count checked, so that a bad one is an error line and the usage. The usage
// lists the options in name order, each with its type, its usage text and its default, and
// the error lines name the option with one dash whatever the user typed, so scripts written
// against the Go flag conventions keep working.
#include "cmd/quenzo/options.h"

#include <algorithm>
#include <array>
#include <climits>

#include "squeeze/registry/registry.h"

namespace quenzo {
namespace {

// Reads an option's value into the options; "" on success, otherwise why the value is bad.
using Setter = std::string (*)(Options&, const std::string&);
// An option's value as the usage shows it as its default; "" shows no default.
using Shower = std::string (*)(const Options&);

struct OptionSpec {
  const char* name;
  const char* type;  // as the usage names it, after Go's flag package
  const char* usage;
  Setter set;
  Shower show;
};

// A Go-style quoted string, for defaults and for values in error lines; only '"' and '\' are
// escaped.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

template <std::string Options::*field>
constexpr OptionSpec text(const char* name, const char* usage) {
  return {name, "string", usage,
          [](Options& o, const std::string& v) {
            o.*field = v;
            return std::string();
          },
          [](const Options& o) { return (o.*field).empty() ? std::string() : quote(o.*field); }};
}

template <std::chrono::milliseconds http::ServerLimits::*field>
constexpr OptionSpec duration(const char* name, const char* usage) {
  return {name, "duration", usage,
          [](Options& o, const std::string& v) {
            std::optional<std::chrono::milliseconds> d = ParseDuration(v);
            if (!d) return std::string("parse error");
            o.limits.*field = *d;
            return std::string();
          },
          [](const Options& o) {
            auto d = o.limits.*field;
            return d.count() == 0 ? std::string() : FormatDuration(d);
          }};
}

constexpr OptionSpec count(const char* name, const char* usage) {
  return {name, "int", usage,
          [](Options& o, const std::string& v) {
            if (v.empty() || v.size() > 10 ||
                !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
              return std::string("parse error");
            long long n = std::stoll(v);
            if (n > INT_MAX) return std::string("value out of range");
            o.limits.maxConnections = static_cast<int>(n);
            return std::string();
          },
          [](const Options& o) {
            int n = o.limits.maxConnections;
            return n == 0 ? std::string() : std::to_string(n);
          }};
}

// In name order, which is the order of the usage text.
const std::array<OptionSpec, 10> kOptions = {{
    text<&Options::cachedir>("cachedir", "the cache folder to use"),
    duration<&http::ServerLimits::bodyTimeout>(
        "client-body-timeout", "the longest pause between two reads of a request body; 0 for none"),
    duration<&http::ServerLimits::headerTimeout>(
        "client-header-timeout",
        "the time a client has to send a request head, from the connection or from the head's "
        "first byte; 0 for none"),
    duration<&http::ServerLimits::idleTimeout>(
        "keepalive-timeout", "how long an idle kept-alive connection stays open; 0 for ever"),
    text<&Options::listen>("listen", "Listening address for the microservice"),
    count("max-connections",
          "the most client connections served at once; 0 for a third of the descriptor limit"),
    text<&Options::min>("min", "the files to minify"),
    duration<&http::ServerLimits::sendTimeout>(
        "send-timeout", "the longest pause between two writes of a reply to a client; 0 for none"),
    duration<&http::ServerLimits::shutdownTimeout>(
        "shutdown-timeout",
        "after SIGTERM, how long requests in flight may take to finish; 0 for as long as they "
        "take"),
    text<&Options::upstream>("upstream", "Upstream server URL"),
}};

const OptionSpec* findOption(std::string_view name) {
  for (const auto& o : kOptions)
    if (name == o.name) return &o;
  return nullptr;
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
    out += " ";
    out += o.type;
    out += "\n    \t";
    out += o.usage;
    const std::string def = o.show(defaults);
    if (!def.empty()) out += " (default " + def + ")";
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
    if (std::string why = opt->set(res.options, value); !why.empty())
      return fail("invalid value " + quote(value) + " for flag -" + name + ": " + why);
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
  if (const squeeze::Language* l = squeeze::LanguageNamed(kind)) return std::string(l->mediatype);
  return std::string(kind);
}

std::optional<std::chrono::milliseconds> ParseDuration(std::string_view s) {
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return std::nullopt;
  struct Unit {
    std::string_view name;
    double ns;
  };
  // Longest names first, so that "ms" is not read as "m" followed by "s".
  static constexpr Unit kUnits[] = {{"ns", 1},          {"us", 1e3},  {"\xC2\xB5s", 1e3},
                                    {"\xCE\xBCs", 1e3}, {"ms", 1e6},  {"s", 1e9},
                                    {"m", 60e9},        {"h", 3600e9}};
  double total = 0;
  while (!s.empty()) {
    size_t digits = 0;
    double value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
      value = value * 10 + (s[digits++] - '0');
    size_t end = digits;
    size_t fraction = 0;
    if (end < s.size() && s[end] == '.') {
      double scale = 0.1;
      for (++end; end < s.size() && s[end] >= '0' && s[end] <= '9'; ++end, ++fraction) {
        value += (s[end] - '0') * scale;
        scale /= 10;
      }
    }
    if (digits == 0 && fraction == 0) return std::nullopt;  // ".", "s" or a sign
    s.remove_prefix(end);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits)
      if (s.starts_with(u.name)) {
        unit = &u;
        break;
      }
    if (unit == nullptr) return std::nullopt;  // a number needs its unit
    s.remove_prefix(unit->name.size());
    total += value * unit->ns;
    if (total > 1e18) return std::nullopt;  // some three centuries: surely a typing error
  }
  auto ms = static_cast<int64_t>(total / 1e6);
  if (ms == 0 && total > 0) ms = 1;
  return std::chrono::milliseconds(ms);
}

std::string FormatDuration(std::chrono::milliseconds d) {
  if (d.count() == 0) return "0";
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace quenzo
