// The one place that knows every language: a table with one row per language (its names, file
// extensions, media types, which fetched content types it takes, its minifier and settings
// record), and NewRegistry, which builds a registry from that table. The service's -min names,
// the proxy's content processing, the squeeze command's --type names and extensions, the C
// library and the benchmarks all read the table, so a language that lands is one row here and
// its own directories, and reaches all of them.
//
// The table is constant data, built before main and only read afterwards: any number of threads
// may consult it at once.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "squeeze/css/css.h"
#include "squeeze/html/html.h"
#include "squeeze/js/js.h"
#include "squeeze/minify/minify.h"

namespace squeeze {

// The settings of every minifier, each in its own record; the defaults are the ones the
// service runs with.
struct Settings {
  css::Minifier css;
  html::Minifier html;
  js::Minifier js;
};

// A test of a media type or content type text. Case-sensitive, as the proxy has always
// compared content types.
struct Match {
  enum Kind : uint8_t {
    Contains,  // "text/javascript; charset=utf-8" contains "javascript"
    Equals,    // "text/html" and nothing else: "text/html; charset=utf-8" does not match
    Type,      // the type before its parameters: "text/css ; charset=utf-8" is "text/css"
  };
  Kind kind;
  std::string_view text;

  bool operator()(std::string_view s) const {
    switch (kind) {
      case Contains:
        return s.find(text) != std::string_view::npos;
      case Equals:
        return s == text;
      case Type:
        s = s.substr(0, s.find(';'));
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s == text;
    }
    return false;
  }
};

// How an output of a language names its source map: a comment on a line of its own at the end,
// `before` + the map's URL + `after`. A language whose minifier writes no maps has none.
struct MapLink {
  std::string_view before;  // "//# sourceMappingURL="; empty: no source maps
  std::string_view after;   // " */" for CSS
  // Whether an output ends where the comment would change it (see css::EndsOpen); null when
  // the comment never changes what comes before it.
  bool (*endsOpen)(std::string_view output) = nullptr;
};

struct Language {
  std::string_view name;                         // "js": --type, -min and the C library
  std::span<const std::string_view> aliases;     // more --type names: "javascript", "mjs"
  std::span<const std::string_view> extensions;  // ".js", ".mjs": lower case, with the dot
  // "application/javascript": the registry's key, and the content type that the proxy stores
  // and serves for every body of this language.
  std::string_view mediatype;
  // Which media types given by name (--type, the C library) mean this language.
  Match named;
  // Which content types of fetched bodies the proxy minifies as this language. Where the rules
  // of several rows match, the longest text wins.
  Match fetched;
  // This language's minifier, configured by its own record in s; the registry keeps it, so it
  // must not refer to s.
  std::shared_ptr<const minify::Minifier> (*minifier)(const Settings& s);
  // How an output names its source map; empty for a language without maps.
  MapLink mapLink;
};

// Every language, in the order in which help texts and messages list them: css, js, html.
extern const std::span<const Language> Languages;

// The row whose short name is name ("js"), or null. Aliases do not count: the service's -min
// option takes short names only.
const Language* LanguageNamed(std::string_view name);
// The row that a --type value names: a short name, an alias ("javascript") or a media type
// that the row's `named` rule takes ("text/javascript"); null for anything else.
const Language* LanguageOfType(std::string_view type);
// The row whose extensions hold the path's extension, compared without regard to case
// ("a/B.JS" is JavaScript); null for none.
const Language* LanguageOfPath(std::string_view path);
// The row whose `fetched` rule takes the content type of a fetched body, or null.
const Language* LanguageOfContentType(std::string_view contentType);

// The short names in table order, for messages and help: "css, js, html". With maps, only
// the languages that have source maps: "css, js".
std::string LanguageNames(bool maps = false);

// Ends out with the comment that names its source map at url (already a URL: encoded, or a
// data URL). Returns "" when done, else why it cannot be added without changing what the
// output means (out unchanged).
std::string AppendSourceMapURL(const Language& l, std::vector<uint8_t>& out, std::string_view url);

// A registry holding every language's minifier under its media type (exact media types, no
// patterns). Each minifier is a copy of its settings record, so the registry stays valid after
// s is gone.
minify::M NewRegistry(const Settings& s = Settings{});

}  // namespace squeeze
