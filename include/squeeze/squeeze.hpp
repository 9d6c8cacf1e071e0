// C++ convenience over the C interface of <squeeze/squeeze.h>: options that free themselves and
// results as std::string.
//
//   squeeze::Options opts;
//   opts.Set("keep-end-tags");
//   squeeze::Result r = squeeze::Minify("html", page, &opts);
//   if (!r.ok()) std::cerr << r.error << "\n";
//
// Everything here is inline and calls only the C functions, so no C++ type crosses into the
// library: a program may use another compiler or standard library than the one that built it.
#ifndef SQUEEZE_SQUEEZE_HPP
#define SQUEEZE_SQUEEZE_HPP

#include <squeeze/squeeze.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace squeeze {

// What one minification gave: the output, or why there is none.
struct Result {
  std::string output;
  std::string error;  // empty on success

  bool ok() const { return error.empty(); }
};

// Options for Minify; see squeeze_options_set for the names and values.
class Options {
 public:
  Options() : p_(squeeze_options_new()) {
    if (p_ == nullptr) throw std::bad_alloc();
  }
  ~Options() { squeeze_options_free(p_); }
  Options(Options&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Options& operator=(Options&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Turns an on/off option on.
  bool Set(const std::string& name) { return squeeze_options_set(p_, name.c_str(), nullptr) == 0; }
  // False for an unknown name or a bad value; the options then make every Minify fail with
  // the message.
  bool Set(const std::string& name, const std::string& value) {
    return squeeze_options_set(p_, name.c_str(), value.c_str()) == 0;
  }

  const squeeze_options* get() const { return p_; }

 private:
  squeeze_options* p_;
};

// Minifies input as the language that type names ("css", "js", "html", an alias or a media
// type). Safe to call from any number of threads at once, with the same options or not.
inline Result Minify(const std::string& type, std::string_view input,
                     const Options* options = nullptr) {
  struct Owned {  // frees the C result on every way out, an exception included
    squeeze_output out;
    ~Owned() { squeeze_output_free(&out); }
  } o;
  const int rc = squeeze_minify(type.c_str(), input.data(), input.size(),
                                options ? options->get() : nullptr, &o.out);
  Result r;
  if (rc == 0) {
    r.output.assign(o.out.data, o.out.size);
  } else {
    r.error = o.out.error ? o.out.error : "out of memory";
  }
  return r;
}

}  // namespace squeeze

#endif  // SQUEEZE_SQUEEZE_HPP
