#include "lexkit/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace lexkit::io {
namespace {

// A source that hands out its bytes in small pieces.
class chunkReader : public Reader {
 public:
  chunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(Span dest) override {
    if (dest.len == 0) return {};
    if (pos_ >= data_.size()) return {0, ErrEOF};
    size_t n = std::min({dest.len, chunk_, data_.size() - pos_});
    std::memcpy(dest.ptr, data_.data() + pos_, n);
    pos_ += n;
    return {n, Err()};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// A source that delivers two bytes and then fails, or then returns nothing for ever.
class stallingReader : public Reader {
 public:
  explicit stallingReader(Err err) : err_(std::move(err)) {}
  ReadResult Read(Span dest) override {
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
  chunkReader r(std::string(2000, 'x') + "end", 7);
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
  stallingReader r{Err()};
  ReadAllResult all = ReadAll(r);
  EXPECT_EQ(all.err, ErrNoProgress);
  EXPECT_EQ(all.err.Code(), ErrorCode::NoProgress);
}

}  // namespace
}  // namespace lexkit::io
