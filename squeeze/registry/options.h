// The minifiers' settings by name: one row per setting, which the squeeze command's option
// parser and the C library both read, so a new setting is one row here (and its field in its
// minifier's settings record). A row's name is the command's long option without its dashes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "squeeze/registry/registry.h"

namespace squeeze {

// Whether a run writes a source map, and where it goes.
enum class MapMode : uint8_t {
  Off,     // none
  On,      // beside the output: the command's OUT.map, the library's out->map
  Inline,  // inside the output, as a data URL in its last comment (and out->map too)
};

// What the options set: the settings record of every minifier, how the input of a run is to
// be read, and the source map.
struct Config {
  Settings minifiers;
  bool inlineCSS = false;  // CSS input is a declaration list (a style attribute's content)
  MapMode sourceMap = MapMode::Off;
  bool sourcesContent = false;  // the map carries the input's text
  std::string mapSource;        // the map's "sources" entry; empty: the caller's default
  std::string mapFile;          // the map's "file"; empty: the caller's default
};

struct Option {
  enum Kind : uint8_t {
    Flag,  // given alone it turns the setting on: --css2
    Int,   // a decimal integer: --css-precision 2
    Text,  // any text: source-map-source=src/app.js
    Map,   // a source map: alone, 1 or true it is on, "inline" inside the output, 0 or false off
  };
  std::string_view name;  // "css-precision"
  Kind kind;
  std::string_view arg;     // the value's name in the help text ("N"); empty for a flag
  std::string_view help;    // one line of help text
  std::string_view what;    // for Int: what a bad value is called ("invalid precision: x")
  bool& (*flag)(Config&);   // the field a Flag sets
  int& (*number)(Config&);  // the field an Int sets
  std::string& (*text)(Config&) = nullptr;  // the field a Text sets
  MapMode& (*map)(Config&) = nullptr;       // the field a Map sets
  // Whether the squeeze command takes it: the command names the map's source and file itself,
  // from its paths.
  bool command = true;
  std::string_view alias = {};  // another name for it: "sourcemap"

  // Sets the option in c from its value: for a Flag no value, "1" or "true" turn it on and "0"
  // or "false" off; an Int takes a decimal integer with an optional '-', a Text any value; a
  // Map takes a Flag's values and "inline". Returns "" when done, else why the value is bad
  // (c unchanged).
  std::string Set(Config& c, std::optional<std::string_view> value) const;
};

// Every setting, in the order in which the help text lists them.
extern const std::span<const Option> MinifierOptions;

// The row named name ("keep-end-tags") or its alias, or null.
const Option* FindOption(std::string_view name);

// The media type to run a language's minifier under for c: its own, with the parameter
// "inline=1" added for CSS when c.inlineCSS.
std::string RunMediatype(const Config& c, const Language& l);
// The same choice as parameters for MinifyMimetype with the bare media type: the parameters,
// or null for none. The result points to static storage.
const minify::Params* RunParams(const Config& c, std::string_view mediatype);

}  // namespace squeeze
