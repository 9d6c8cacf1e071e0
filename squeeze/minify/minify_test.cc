#include "squeeze/minify/minify.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "lexkit/buffer/lexer.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/io_testing.h"

namespace squeeze::minify {
namespace {

using lexkit::ErrorCode;
using lexkit::View;

// Upper-cases its input in place (as minifiers rewrite what they scan) and copies it out; fails
// when the input holds a '!', after having written and rewritten part of it.
Err upper(const M&, Writer& w, Span in, const Params*) {
  lexkit::buffer::Lexer l = lexkit::buffer::NewLexerBytes(in);
  for (;;) {
    uint8_t c = l.Peek(0);
    if (c == 0 && l.AtEnd()) break;
    if (c == '!') return lexkit::TextErr("bang");
    if (c >= 'a' && c <= 'z') l.Bytes()[l.Offset()] = uint8_t(c - 32);
    l.Move(1);
    Span one = l.Shift();
    w.Append(one.ptr, one.len);
  }
  return Err();
}

// Writes the parameters it was given, to show what reached it.
Err params(const M&, Writer& w, Span, const Params* p) {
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
  EXPECT_EQ(miss.err.Code(), ErrorCode::NoMinifier);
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

  Writer w;
  std::vector<uint8_t> empty;
  EXPECT_FALSE(m.MinifyMimetype("text/css", w, Span::Of(empty), nullptr));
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
  EXPECT_EQ(m.AddFuncRegexp("(", upper).Code(), ErrorCode::BadPattern);
}

TEST(Registry, LaterEntryReplacesEarlier) {
  M m = New();
  m.AddFunc("a/b", upper);
  m.AddFunc("a/b", params);
  EXPECT_EQ(View(m.Bytes("a/b", "x").out), "none");
}

// ---- The stream adapter ----------------------------------------------------------------------

// A source that delivers a few bytes and then fails.
struct failingReader : lexkit::io::Reader {
  Err err = lexkit::TextErr("disk on fire");
  int calls = 0;
  lexkit::io::ReadResult Read(Span dest) override {
    if (calls++ == 0 && dest.len >= 2) {
      dest[0] = 'a';
      dest[1] = 'b';
      return {2, Err()};
    }
    return {0, err};
  }
};

// A sink that keeps what it takes: all of it, `limit` bytes of it, or nothing and an error.
struct collect : lexkit::io::Writer {
  std::string got;
  int calls = 0;
  size_t limit = SIZE_MAX;
  Err err;
  lexkit::io::WriteResult Write(const uint8_t* p, size_t n) override {
    calls++;
    if (err) return {0, err};
    n = std::min(n, limit);
    got.append(reinterpret_cast<const char*>(p), n);
    return {n, Err()};
  }
};

TEST(MinifyStream, ReadsTheWholeStreamAndWritesOnce) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  lexkit::io::ChunkReader r(std::string(3000, 'x') + "end", 7);
  collect w;
  EXPECT_FALSE(m.MinifyStream("text/x-upper", w, r));
  EXPECT_EQ(w.got, std::string(3000, 'X') + "END");
  EXPECT_EQ(w.calls, 1);

  lexkit::buffer::Reader empty(Span{});
  collect none;
  EXPECT_FALSE(m.MinifyStream("text/x-upper; a=b", none, empty));
  EXPECT_EQ(none.got, "");
}

// Whatever fails, a reader, the minifier or the writer, the caller gets that error, and
// nothing reaches the writer unless the minifier succeeded.
TEST(MinifyStream, Failures) {
  M m = New();
  m.AddFunc("text/x-upper", upper);
  {
    failingReader r;
    collect w;
    Err err = m.MinifyStream("text/x-upper", w, r);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(err.Message(), "disk on fire");
    EXPECT_EQ(w.calls, 0);
  }
  {
    failingReader r;
    r.err = Err();  // no error, and no bytes either, for ever
    collect w;
    EXPECT_EQ(m.MinifyStream("text/x-upper", w, r).Code(), ErrorCode::NoProgress);
    EXPECT_EQ(w.calls, 0);
  }
  {
    lexkit::io::ChunkReader r("ab!c", 2);
    collect w;
    EXPECT_EQ(m.MinifyStream("text/x-upper", w, r).Message(), "bang");
    EXPECT_EQ(w.calls, 0);
  }
  {
    lexkit::io::ChunkReader r("abc", 2);
    collect w;
    EXPECT_EQ(m.MinifyStream("text/plain", w, r), ErrNotExist);
    EXPECT_EQ(w.calls, 0);
  }
  {
    lexkit::io::ChunkReader r("abc", 2);
    collect w;
    w.err = lexkit::TextErr("disk full");
    EXPECT_EQ(m.MinifyStream("text/x-upper", w, r).Message(), "disk full");
  }
  {
    lexkit::io::ChunkReader r("abc", 2);
    collect w;
    w.limit = 2;
    EXPECT_EQ(m.MinifyStream("text/x-upper", w, r), lexkit::io::ErrShortWrite);
    EXPECT_EQ(w.got, "AB");
  }
}

}  // namespace
}  // namespace squeeze::minify
