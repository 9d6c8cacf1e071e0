// Plain error values and the end-of-stream sentinel.
#include "lexkit/err.h"

namespace lexkit {
namespace {

class textError final : public ErrorValue {
 public:
  explicit textError(std::string m) : msg_(std::move(m)) {}
  std::string Message() const override { return msg_; }

 private:
  std::string msg_;
};

}  // namespace

Err TextErr(std::string message) { return Err(std::make_shared<textError>(std::move(message))); }

const Err ErrEOF = TextErr("EOF");

}  // namespace lexkit
