// Content processing: the registry's registrations and processContent.
//
// The registry is a global built during static initialisation, before main parses the command
// line, by the one function that registers every built-in minifier with the settings the
// service runs with. A media type whose minifier is not built in has none: the registry answers
// ErrNotExist, which is logged like any minification failure, and the body passes unchanged.
//
// Minifiers may rewrite the bytes they scan; Bytes hands them a private copy, so the fetched
// body, which the cache stores as it came, is never touched.
#include "proxy/min.h"

#include "http/log.h"
#include "http/message.h"
#include "squeeze/registry/registry.h"

namespace quenzo::proxy {

squeeze::minify::M m = squeeze::NewRegistry();

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type that processContent minifies under, or "" for none: the language table's
// rules for fetched content types decide.
std::string_view family(std::string_view contentType) {
  const squeeze::Language* l = squeeze::LanguageOfContentType(contentType);
  return l ? l->mediatype : std::string_view();
}

}  // namespace

bool foreignCharset(std::string_view contentType) {
  size_t semi = contentType.find(';');
  while (semi != std::string_view::npos) {
    std::string_view rest = contentType.substr(semi + 1);
    size_t next = rest.find(';');
    std::string_view param = rest.substr(0, next);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && http::EqualFold(trim(param.substr(0, eq)), "charset")) {
      std::string_view v = trim(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (!v.empty() && !http::EqualFold(v, "utf-8") && !http::EqualFold(v, "utf8") &&
          !http::EqualFold(v, "us-ascii"))
        return true;
    }
    semi = next == std::string_view::npos ? next : semi + 1 + next;
  }
  return false;
}

Processed processContent(std::string_view body, std::string_view contentType) {
  const std::string_view type = family(contentType);
  if (type.empty() || foreignCharset(contentType))
    return {std::string(body), std::string(contentType)};
  squeeze::minify::BytesResult r = m.Bytes(type, body);
  if (r.err) http::Log("Errore durante la minificazione: " + r.err.Message());
  // On failure r.out holds the bytes of body exactly.
  return {std::string(r.out.begin(), r.out.end()), std::string(type)};
}

}  // namespace quenzo::proxy
