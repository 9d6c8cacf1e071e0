/*
 * Checks ReadAll against sources that deliver small pieces, fail midway or fall silent, comparing
 * the error and mostly the bytes kept.
 */
#include "lexkit/io.h"

#include <gtest/gtest.h>

#include <string>

#include "lexkit/io_testing.h"

namespace lexkit::io {
namespace {

// A source that delivers two bytes and then fails, or then returns nothing for ever.
class stallingReader : public Reader {
 public:
  explicit stallingReader(Err err) : err_(std::move(err)) {}
  ReadResult Read(Span dest) override {
    // The count rises even when dest is too small, so the two bytes come on the first call or
    // never.
    if (calls_++ == 0 && dest.len >= 2) {
      dest[0] = 'a';
      dest[1] = 'b';
      return {2, Err()};
    }
    return {0, err_};
  }

 private:
  Err err_;
  int calls_ = 0;
};

TEST(ReadAll, ReadsEverySmallPieceToTheEnd) {
  // 2003 bytes make ReadAll's 512-byte array double twice, and as 512 = 73 * 7 + 1, one piece is
  // split at the first growth.
  ChunkReader r(std::string(2000, 'x') + "end", 7);
  ReadAllResult all = ReadAll(r);
  EXPECT_FALSE(all.err);
  EXPECT_EQ(all.data.size(), 2003u);
  EXPECT_EQ(View(all.data).substr(1997), "xxxend");
}

TEST(ReadAll, FailureKeepsWhatCameBefore) {
  Err boom = TextErr("boom");
  stallingReader r(boom);
  ReadAllResult all = ReadAll(r);
  EXPECT_EQ(all.err, boom);
  EXPECT_EQ(View(all.data), "ab");
}

TEST(ReadAll, AReaderThatNeverEndsIsStopped) {
  // With an empty error, the hundredth empty read in a row ends the loop.
  stallingReader r{Err()};
  ReadAllResult all = ReadAll(r);
  EXPECT_EQ(all.err, ErrNoProgress);
  EXPECT_EQ(all.err.Code(), ErrorCode::NoProgress);
}

}  // namespace
}  // namespace lexkit::io
