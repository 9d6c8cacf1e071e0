#include "squeeze/minify/minify.h"

#include <gtest/gtest.h>

#include "lexkit/buffer/lexer.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"

namespace squeeze::minify {
namespace {

using lexkit::io::Reader;
using lexkit::io::Writer;
using lexkit::View;

// Upper-cases its input in place (as minifiers rewrite what they scan) and copies it out; fails
// when the input holds a '!', after having written and rewritten part of it.
Err upper(const M&, Writer& w, Reader& r, const Params*) {
  lexkit::buffer::Lexer l = lexkit::buffer::NewLexer(&r);
  for (;;) {
    uint8_t c = l.Peek(0);
    if (c == 0 && l.Err()) break;
    if (c == '!') return lexkit::TextErr("bang");
    if (c >= 'a' && c <= 'z') l.Bytes()[l.Offset()] = uint8_t(c - 32);
    l.Move(1);
    Span one = l.Shift();
    w.Write(one);
  }
  return Err();
}

// Writes the parameters it was given, to show what reached it.
Err params(const M&, Writer& w, Reader&, const Params* p) {
  if (p == nullptr) {
    w.Write(std::string_view("none"));
    return Err();
  }
  for (const auto& [k, v] : *p) w.Write(k + "=" + v + ";");
  return Err();
}

TEST(Registry, ExactLookupIsCaseSensitive) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  EXPECT_EQ(View(m.Bytes("text/x-upper", "abc").out), "ABC");
  BytesResult miss = m.Bytes("Text/X-Upper", "abc");
  EXPECT_EQ(miss.err, ErrNotExist);
  EXPECT_EQ(View(miss.out), "abc");
  EXPECT_EQ(ErrNotExist.Message(), "minifier does not exist for mimetype");
}

TEST(Registry, BytesHandsBackExactlyTheInputOnFailure) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  std::string input = "abc!def";
  BytesResult r = m.Bytes("text/x-upper", input);
  EXPECT_EQ(r.err.Message(), "bang");
  EXPECT_EQ(View(r.out), "abc!def") << "not the partial output, not the rewritten input";
  EXPECT_EQ(input, "abc!def");
}

TEST(Registry, BytesNeverTouchesTheCallersArray) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  std::vector<uint8_t> body = lexkit::ToBytes("abcX");
  BytesResult r = m.Bytes("text/x-upper", Span::Prefix(body, 3));  // room holds 'X'
  EXPECT_EQ(View(r.out), "ABC");
  EXPECT_EQ(View(body), "abcX");
}

TEST(Registry, EmptyInput) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  BytesResult r = m.Bytes("text/x-upper", "");
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.out.empty());
}

TEST(Registry, ParametersReachTheMinifier) {
  M m = New();
  m.AddFunc("text/css", params);
  EXPECT_EQ(View(m.Bytes("text/css; inline=1", "").out), "inline=1;");
  EXPECT_EQ(View(m.Bytes("text/css", "").out), "none");

  lexkit::buffer::Writer w;
  std::vector<uint8_t> empty;
  lexkit::buffer::Reader r(Span::Of(empty));
  EXPECT_FALSE(m.MinifyMimetype("text/css", w, r, nullptr));
  EXPECT_EQ(w.Bytes().view(), "none");
}

TEST(Registry, PatternsAfterExactEntriesInOrder) {
  M m = New();
  ASSERT_FALSE(m.AddFuncRegexp("^text/(x-)?upper$", upper));
  ASSERT_FALSE(m.AddFuncRegexp("upper", params));  // never reached for the types above
  m.AddFunc("text/upper-exact", params);
  EXPECT_EQ(View(m.Bytes("text/x-upper", "ab").out), "AB");
  EXPECT_EQ(View(m.Bytes("text/upper", "ab").out), "AB");
  EXPECT_EQ(View(m.Bytes("application/upper-ish", "ab").out), "none");
  EXPECT_EQ(View(m.Bytes("text/upper-exact", "ab").out), "none");
  EXPECT_EQ(m.Bytes("text/plain", "ab").err, ErrNotExist);
  EXPECT_TRUE(m.AddFuncRegexp("(", upper)) << "a bad expression is an error";
}

TEST(Registry, LaterEntryReplacesEarlier) {
  M m = New();
  m.AddFunc("a/b", upper);
  m.AddFunc("a/b", params);
  EXPECT_EQ(View(m.Bytes("a/b", "x").out), "none");
}

}  // namespace
}  // namespace squeeze::minify
