// Error values.
//
// Every fallible operation returns an Err beside its results. An empty Err (the default) is
// success; otherwise it points to an immutable error object that says what went wrong. Err is
// a cheap handle: copies share the object, and sentinel errors (ErrEOF, ErrNotExist,
// ErrBadDataURI) are single objects that callers recognise by identity with ==.
//
// Nothing in lexkit or squeeze throws; code at the edges (Boost, curl, the file system) turns
// the libraries' failures into Err values before they cross a target boundary.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lexkit {

// The object behind a failing Err. Subclasses may compute their text lazily (the positioned
// parse error does); Message is called by one task at a time.
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  virtual std::string Message() const = 0;
};

class Err {
 public:
  Err() = default;
  explicit Err(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}

  // True when this is a failure.
  explicit operator bool() const { return v_ != nullptr; }
  bool ok() const { return v_ == nullptr; }

  // The error's text; empty for success.
  std::string Message() const { return v_ ? v_->Message() : std::string(); }

  // Access to a richer error object, for callers that know what they expect.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(v_.get());
  }

  // Identity: two Errs are equal when they are the same error object (or both success).
  friend bool operator==(const Err& a, const Err& b) { return a.v_ == b.v_; }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

// A new error that is only its message text. (Errors that point into a parsed text are the
// positioned parse errors of lexkit/parse_error.h.)
Err TextErr(std::string message);

// The end of a stream: readers return it when nothing is left, and the input buffer reports it
// when a lexer reaches the sentinel.
extern const Err ErrEOF;

}  // namespace lexkit
