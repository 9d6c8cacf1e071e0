// The language table and the lookups over it.
//
// The table is three rows, so every lookup is a walk over it; none is on a path where that
// could show (the proxy asks once per fetched body, the command once per file).
#include "squeeze/registry/registry.h"

#include <array>
#include <cctype>
#include <filesystem>

namespace squeeze {

namespace {

template <class Record>
std::shared_ptr<const minify::Minifier> make(const Record& settings) {
  return std::make_shared<const Record>(settings);
}

constexpr std::string_view kCSSExtensions[] = {".css"};
constexpr std::string_view kJSAliases[] = {"javascript", "mjs"};
constexpr std::string_view kJSExtensions[] = {".js", ".mjs", ".cjs"};
constexpr std::string_view kHTMLAliases[] = {"htm"};
constexpr std::string_view kHTMLExtensions[] = {".html", ".htm", ".xhtml"};

constexpr std::array kLanguages = {
    Language{
        .name = "css",
        .aliases = {},
        .extensions = kCSSExtensions,
        .mediatype = "text/css",
        .named = {Match::Equals, "text/css"},
        // "text/css; charset=utf-8", but no other type that merely contains "css": a style
        // sheet language that compiles to CSS ("text/x-scss") is not CSS, and minified as CSS
        // its line comments would swallow the lines after them.
        .fetched = {Match::Type, "text/css"},
        .minifier = [](const Settings& s) { return make(s.css); },
        .mapLink = {"/*# sourceMappingURL=", " */", css::EndsOpen},
    },
    Language{
        .name = "js",
        .aliases = kJSAliases,
        .extensions = kJSExtensions,
        .mediatype = "application/javascript",
        // text/javascript, application/x-javascript and the rest of the historical names.
        .named = {Match::Contains, "javascript"},
        .fetched = {Match::Contains, "javascript"},
        .minifier = [](const Settings& s) { return make(s.js); },
        // A script that ends inside a string, template, regular expression or block comment
        // is an error whatever follows, so the comment changes no script that runs.
        .mapLink = {"//# sourceMappingURL=", "", nullptr},
    },
    Language{
        .name = "html",
        .aliases = kHTMLAliases,
        .extensions = kHTMLExtensions,
        .mediatype = "text/html",
        .named = {Match::Equals, "text/html"},
        // Only the bare type: a body that names its charset keeps it and passes unminified.
        .fetched = {Match::Equals, "text/html"},
        .minifier = [](const Settings& s) { return make(s.html); },
        .mapLink = {},
    },
};

}  // namespace

// Constant-initialised: the proxy builds its registry from the table during static
// initialisation, before any dynamic initialiser of this file could have run.
constinit const std::span<const Language> Languages = kLanguages;

const Language* LanguageNamed(std::string_view name) {
  for (const Language& l : kLanguages)
    if (l.name == name) return &l;
  return nullptr;
}

const Language* LanguageOfType(std::string_view type) {
  if (const Language* l = LanguageNamed(type)) return l;
  for (const Language& l : kLanguages)
    for (std::string_view a : l.aliases)
      if (a == type) return &l;
  if (type.find('/') == std::string_view::npos) return nullptr;  // a name we do not know
  for (const Language& l : kLanguages)
    if (l.named(type)) return &l;
  return nullptr;
}

const Language* LanguageOfPath(std::string_view path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const Language& l : kLanguages)
    for (std::string_view e : l.extensions)
      if (e == ext) return &l;
  return nullptr;
}

const Language* LanguageOfContentType(std::string_view contentType) {
  const Language* best = nullptr;
  for (const Language& l : kLanguages)
    if (l.fetched(contentType) && (!best || l.fetched.text.size() > best->fetched.text.size()))
      best = &l;
  return best;
}

std::string LanguageNames(bool maps) {
  std::string out;
  for (const Language& l : kLanguages) {
    if (maps && l.mapLink.before.empty()) continue;
    if (!out.empty()) out += ", ";
    out += l.name;
  }
  return out;
}

std::string AppendSourceMapURL(const Language& l, std::vector<uint8_t>& out, std::string_view url) {
  if (l.mapLink.before.empty()) return "no source maps for " + std::string(l.name);
  const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  if (l.mapLink.endsOpen && l.mapLink.endsOpen(text)) {
    return "the output ends inside a string, url( or escape, where the comment naming its "
           "source map would change it";
  }
  const std::string_view parts[] = {"\n", l.mapLink.before, url, l.mapLink.after};
  for (std::string_view p : parts) out.insert(out.end(), p.begin(), p.end());
  return "";
}

minify::M NewRegistry(const Settings& s) {
  minify::M m = minify::New();
  for (const Language& l : kLanguages) m.Add(std::string(l.mediatype), l.minifier(s));
  return m;
}

}  // namespace squeeze
