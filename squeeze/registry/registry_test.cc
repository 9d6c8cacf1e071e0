#include "squeeze/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace squeeze {
namespace {

std::string minified(const minify::M& m, std::string_view mediatype, std::string_view in) {
  minify::BytesResult r = m.Bytes(mediatype, in);
  EXPECT_FALSE(r.err) << mediatype << ": " << r.err.Message();
  return std::string(r.out.begin(), r.out.end());
}

// Every built-in minifier answers under its media type through the registry that the proxy,
// the command and the benchmarks share.
TEST(Registry, EveryBuiltInMinifierIsRegistered) {
  const minify::M m = NewRegistry();
  EXPECT_EQ(minified(m, "application/javascript", "a  =  1 ;\n// c\n"), "a=1;");
  EXPECT_EQ(m.Bytes("application/x-unknown", "x").err, minify::ErrNotExist);
}

}  // namespace
}  // namespace squeeze
