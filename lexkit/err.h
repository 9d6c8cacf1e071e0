// Error values.
//
// Every fallible operation returns an Err beside its results. An empty Err (the default) is
// success; otherwise it points to an immutable error object that says what went wrong: a code
// for programs and a message for people. Err is a cheap handle: copies share the object, and
// sentinel errors (ErrEOF, ErrNotExist, ErrBadDataURI) are single objects that callers may
// also recognise by identity with ==.
//
// Callers that must tell one failure from another compare codes, never message texts: the
// texts are written for people, and some of them are fixed texts that the system prints, so
// they may not be reworded to suit a comparison. A positioned parse error
// (lexkit/parse_error.h) carries its offset in the text as well.
//
// Nothing in lexkit or squeeze throws; code at the edges (Boost, curl, the file system) turns
// the libraries' failures into Err values before they cross a target boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lexkit {

// What kind of failure an Err is.
enum class ErrorCode : uint8_t {
  OK,                // success: the empty Err
  EndOfInput,        // ErrEOF: a reader or an input buffer has nothing left; not a failure
  NoProgress,        // ErrNoProgress: a reader returned no bytes and no error, again and again
  ShortWrite,        // ErrShortWrite: a writer took fewer bytes than it was given
  NoMinifier,        // ErrNotExist: no minifier is registered for the media type
  BadPattern,        // a media type pattern for the registry that does not compile
  BadDataURI,        // ErrBadDataURI: no "data:" or no comma
  BadBase64,         // base64 data that does not decode
  BadDeclaration,    // CSS: a declaration the parser cannot read; the minifier keeps it whole
  UnclosedSelector,  // CSS: the input ends inside a rule's selector ("a{} b")
  NullCharacter,     // HTML: a NUL inside an svg or math element
  NoSourceMap,       // ErrNoSourceMap: the language's minifier writes no source maps
  Other,             // anything else (system calls, networking, a caller's reader or writer)
};

// The object behind a failing Err. Subclasses may compute their text lazily (the positioned
// parse error does); Message is called by one task at a time.
class ErrorValue {
 public:
  explicit ErrorValue(ErrorCode code) : code_(code) {}
  virtual ~ErrorValue() = default;
  virtual std::string Message() const = 0;
  ErrorCode Code() const { return code_; }

 private:
  const ErrorCode code_;
};

// [[nodiscard]]: a dropped error is a failure reported as success.
class [[nodiscard]] Err {
 public:
  Err() = default;
  explicit Err(std::shared_ptr<const ErrorValue> v) : v_(std::move(v)) {}

  // True when this is a failure.
  explicit operator bool() const { return v_ != nullptr; }
  bool ok() const { return v_ == nullptr; }

  // What kind of failure this is; OK for success.
  ErrorCode Code() const { return v_ ? v_->Code() : ErrorCode::OK; }
  // The error's text; empty for success.
  std::string Message() const { return v_ ? v_->Message() : std::string(); }

  // Access to a richer error object (the positioned parse error's offset), for callers that
  // know what they expect.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(v_.get());
  }

  // Identity: two Errs are equal when they are the same error object (or both success).
  friend bool operator==(const Err& a, const Err& b) { return a.v_ == b.v_; }

 private:
  std::shared_ptr<const ErrorValue> v_;
};

// A new error that is only its code and message text. (Errors that point into a parsed text
// are the positioned parse errors of lexkit/parse_error.h.)
Err TextErr(ErrorCode code, std::string message);
// The same with the code Other, for failures that no caller needs to tell apart.
Err TextErr(std::string message);

// The end of a stream: readers return it when nothing is left, and the input buffer reports it
// when a lexer reaches the sentinel.
extern const Err ErrEOF;

}  // namespace lexkit
