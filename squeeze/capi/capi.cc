// The C interface of libsqueeze (include/squeeze/squeeze.h) over the registry.
//
// Every call runs the minifier on a private copy of the input (the minifiers rewrite their
// array in place), so the caller's bytes are never written to, and a failed run hands back
// nothing partial. The copy and the minifier's output go into arrays each thread keeps from
// one call to the next, so that a caller minifying file after file (a build, the npm
// package's thread pool) does not fault fresh memory in twice per call; only the result
// handed to the caller is allocated anew. The language comes from the language table and the options from the settings
// table, the same rows that the squeeze command reads, so the library and the command take the
// same names and give the same messages.
//
// State: the registry with the default settings is built on first use (a function-local
// static, so its construction is safe however many threads ask first) and only read
// afterwards. Options carry a registry of their own, rebuilt whenever squeeze_options_set
// changes them, so squeeze_minify never writes to anything shared and options may serve many
// threads at once. No C++ exception crosses into the caller: each entry point turns one into an
// error result.
#pragma GCC visibility push(default)
#include <squeeze/squeeze.h>
#pragma GCC visibility pop

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "lexkit/buffer/writer.h"

#include "squeeze/minify/minify.h"
#include "squeeze/registry/options.h"
#include "squeeze/registry/registry.h"

#ifndef SQUEEZE_VERSION
#error "SQUEEZE_VERSION must name the project's version"
#endif

struct squeeze_options {
  squeeze::Config config;
  squeeze::minify::M registry = squeeze::NewRegistry();
  std::string error;  // the first failed squeeze_options_set; non-empty spoils the options
};

namespace {

const squeeze::minify::M& defaultRegistry() {
  static const squeeze::minify::M m = squeeze::NewRegistry();
  return m;
}

// A malloc'd copy of s with a NUL after it, or null when memory is short.
char* copyOut(std::string_view s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p == nullptr) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}

// What a thread keeps between calls, each array up to kKeep bytes: one larger is given back
// after its call, so that a thread that once minified a huge file does not hold on to it.
struct Scratch {
  std::vector<uint8_t> input;
  lexkit::buffer::Writer output;
};
constexpr size_t kKeep = size_t(8) << 20;

int fail(squeeze_output* out, std::string_view message) {
  out->error = copyOut(message);
  return 1;
}

// With a source map: out->map, and with "inline" the map in the output's last comment too.
int minifyMapped(const squeeze::minify::M& m, const squeeze::Config& config,
                 const squeeze::Language& lang, const char* input, size_t size,
                 squeeze_output* out) {
  if (lang.mapLink.before.empty()) {
    return fail(out, "no source maps for " + std::string(lang.name) + " (only for " +
                         squeeze::LanguageNames(true) + ")");
  }
  squeeze::minify::MapSettings settings;
  if (!config.mapSource.empty()) settings.source = config.mapSource;
  settings.file = config.mapFile;
  settings.sourcesContent = config.sourcesContent;
  squeeze::minify::MappedResult r =
      m.BytesMapped(squeeze::RunMediatype(config, lang), std::string_view(input, size), settings);
  if (r.err) return fail(out, r.err.Message());
  if (config.sourceMap == squeeze::MapMode::Inline) {
    std::string why =
        squeeze::AppendSourceMapURL(lang, r.out, squeeze::minify::SourceMapDataURL(r.map));
    if (!why.empty()) return fail(out, why);
  }
  out->data = copyOut(std::string_view(reinterpret_cast<const char*>(r.out.data()), r.out.size()));
  out->map = copyOut(r.map);
  if (out->data == nullptr || out->map == nullptr) {
    squeeze_output_free(out);
    return fail(out, "out of memory");
  }
  out->size = r.out.size();
  out->map_size = r.map.size();
  return 0;
}

int minify(const char* type, const char* input, size_t size, const squeeze_options* options,
           squeeze_output* out) {
  if (type == nullptr) return fail(out, "no type");
  if (input == nullptr && size > 0) return fail(out, "no input");
  if (options != nullptr && !options->error.empty()) return fail(out, options->error);
  const squeeze::Language* lang = squeeze::LanguageOfType(type);
  if (lang == nullptr) {
    return fail(out, "unknown type " + std::string(type) + " (use " + squeeze::LanguageNames() +
                         " or a media type)");
  }
  static const squeeze::Config kDefaults;
  const squeeze::Config& config = options ? options->config : kDefaults;
  const squeeze::minify::M& m = options ? options->registry : defaultRegistry();
  if (config.sourceMap != squeeze::MapMode::Off) return minifyMapped(m, config, *lang, input, size, out);
  thread_local Scratch x;
  if (x.input.size() < size + 1) x.input.resize(size + 1);  // one spare byte for the lexer
  if (size > 0) std::memcpy(x.input.data(), input, size);
  x.output.Reset();
  if (x.output.Cap() < size) x.output = lexkit::buffer::Writer(size);
  lexkit::Err err = m.Minify(squeeze::RunMediatype(config, *lang), x.output,
                             lexkit::Span::Prefix(x.input, size));
  if (!err) {
    out->data = copyOut(x.output.Bytes().view());
    out->size = x.output.Len();
  }
  if (x.input.size() > kKeep) std::vector<uint8_t>().swap(x.input);
  if (x.output.Cap() > kKeep) x.output = lexkit::buffer::Writer();
  if (err) return fail(out, err.Message());
  if (out->data == nullptr) return fail(out, "out of memory");
  return 0;
}

}  // namespace

extern "C" {

int squeeze_minify(const char* type, const char* input, size_t size, const squeeze_options* options,
                   squeeze_output* out) {
  if (out == nullptr) return 1;  // nowhere to say why
  *out = squeeze_output{};
  try {
    return minify(type, input, size, options, out);
  } catch (const std::bad_alloc&) {
    squeeze_output_free(out);
    return fail(out, "out of memory");
  } catch (...) {
    squeeze_output_free(out);
    return fail(out, "internal error");
  }
}

void squeeze_output_free(squeeze_output* out) {
  if (out == nullptr) return;
  std::free(out->data);
  std::free(out->error);
  std::free(out->map);
  *out = squeeze_output{};
}

squeeze_options* squeeze_options_new(void) {
  try {
    return new squeeze_options();
  } catch (...) {
    return nullptr;
  }
}

int squeeze_options_set(squeeze_options* options, const char* name, const char* value) {
  if (options == nullptr) return 1;
  if (!options->error.empty()) return 1;  // spoiled: nothing mends them
  try {
    std::string why;
    const squeeze::Option* opt = name ? squeeze::FindOption(name) : nullptr;
    if (name == nullptr) {
      why = "no option name";
    } else if (opt == nullptr) {
      why = "unknown option " + std::string(name);
    } else {
      squeeze::Config changed = options->config;
      why = opt->Set(changed, value ? std::optional<std::string_view>(value) : std::nullopt);
      if (why.empty()) {
        options->registry = squeeze::NewRegistry(changed.minifiers);
        options->config = changed;
      }
    }
    if (why.empty()) return 0;
    options->error = why;
    return 1;
  } catch (...) {
    options->error = "out of memory";
    return 1;
  }
}

void squeeze_options_free(squeeze_options* options) {
  delete options;
}

const char* squeeze_version(void) {
  return SQUEEZE_VERSION;
}

}  // extern "C"
