// Plain error values and the end-of-stream sentinel.
#include "lexkit/err.h"

namespace lexkit {
namespace {

class textError final : public ErrorValue {
 public:
  textError(ErrorCode code, std::string m) : ErrorValue(code), msg_(std::move(m)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

}  // namespace

Err TextErr(ErrorCode code, std::string message) {
  // Each call makes a new object, so two errors with equal code and text still compare unequal.
  return Err(std::make_shared<textError>(code, std::move(message)));
}

Err TextErr(std::string message) { return TextErr(ErrorCode::Other, std::move(message)); }

// Equality compares object identity, so end-of-input checks must use this one object or its
// copies.
const Err ErrEOF = TextErr(ErrorCode::EndOfInput, "EOF");

}  // namespace lexkit
