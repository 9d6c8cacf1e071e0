#include "http/log.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace quenzo::http {
namespace {

// 2021-03-04 05:06:07 UTC.
constexpr std::time_t kWhen = 1614834367;

class LogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz, hadTZ_ = true;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTZ_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool hadTZ_ = false;
};

TEST_F(LogLine, PrefixAndLineFeedRule) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello", "2021/03/04 05:06:07 hello\n"},
      {"hello\n", "2021/03/04 05:06:07 hello\n"},
      {"", "2021/03/04 05:06:07 \n"},
      {"\n", "2021/03/04 05:06:07 \n"},
      // A text ending in CR LF keeps it and gets nothing more.
      {"enabling minification for content type text/css.\r\n",
       "2021/03/04 05:06:07 enabling minification for content type text/css.\r\n"},
      // Only a final line feed counts; inner ones and a final CR alone do not.
      {"a\nb", "2021/03/04 05:06:07 a\nb\n"},
      {"a\r", "2021/03/04 05:06:07 a\r\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(FormatLogLine(kWhen, text), want) << text;
}

TEST_F(LogLine, UsesLocalTime) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  tzset();
  EXPECT_EQ(FormatLogLine(kWhen, "x"), "2021/03/04 07:06:07 x\n");
}

}  // namespace
}  // namespace quenzo::http
