#include "cmd/quenzo/options.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

struct ParseCase {
  std::vector<std::string> args;
  Options want;
  std::vector<std::string> rest;
};

TEST(ParseOptions, AcceptsEveryGoFlagForm) {
  const Options defaults;
  auto with = [&](auto set) {
    Options o = defaults;
    set(o);
    return o;
  };
  const ParseCase cases[] = {
      {{}, defaults, {}},
      {{"-listen", ":7000"}, with([](Options& o) { o.listen = ":7000"; }), {}},
      {{"-listen=:7000"}, with([](Options& o) { o.listen = ":7000"; }), {}},
      {{"--listen", ":7000"}, with([](Options& o) { o.listen = ":7000"; }), {}},
      {{"--listen=:7000"}, with([](Options& o) { o.listen = ":7000"; }), {}},
      // The value may start with '-' or contain '='; an empty value is a value.
      {{"-upstream", "-x"}, with([](Options& o) { o.upstream = "-x"; }), {}},
      {{"-min=a=b"}, with([](Options& o) { o.min = "a=b"; }), {}},
      {{"-min="}, with([](Options& o) { o.min = ""; }), {}},
      {{"-min", ""}, with([](Options& o) { o.min = ""; }), {}},
      // The last occurrence wins.
      {{"-cachedir", "a", "-cachedir=b"}, with([](Options& o) { o.cachedir = "b"; }), {}},
      {{"-upstream", "a, b", "-listen", "127.0.0.1:1", "-cachedir", "/tmp/c", "-min", "html"},
       with([](Options& o) {
         o.upstream = "a, b";
         o.listen = "127.0.0.1:1";
         o.cachedir = "/tmp/c";
         o.min = "html";
       }),
       {}},
      // Parsing stops at the first non-option, at a lone "-", and after "--".
      {{"-min", "js", "extra", "-listen", ":1"},
       with([](Options& o) { o.min = "js"; }),
       {"extra", "-listen", ":1"}},
      {{"-", "-listen", ":1"}, defaults, {"-", "-listen", ":1"}},
      {{"--", "-listen", ":1"}, defaults, {"-listen", ":1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseResult r = ParseOptions(c.args);
    ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.message;
    EXPECT_EQ(r.options.upstream, c.want.upstream);
    EXPECT_EQ(r.options.listen, c.want.listen);
    EXPECT_EQ(r.options.cachedir, c.want.cachedir);
    EXPECT_EQ(r.options.min, c.want.min);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(ParseOptions, HelpAndErrors) {
  const struct {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string firstLine;  // "" when the message is the usage alone
  } cases[] = {
      {{"-h"}, ParseOutcome::Help, ""},
      {{"-help"}, ParseOutcome::Help, ""},
      {{"--help"}, ParseOutcome::Help, ""},
      {{"-listen", ":1", "-h", "-bogus"}, ParseOutcome::Help, ""},
      {{"-x"}, ParseOutcome::Bad, "flag provided but not defined: -x"},
      {{"--nope=1"}, ParseOutcome::Bad, "flag provided but not defined: -nope"},
      {{"-Listen", ":1"}, ParseOutcome::Bad, "flag provided but not defined: -Listen"},
      {{"-listen"}, ParseOutcome::Bad, "flag needs an argument: -listen"},
      {{"-min", "js", "--cachedir"}, ParseOutcome::Bad, "flag needs an argument: -cachedir"},
      {{"---listen"}, ParseOutcome::Bad, "bad flag syntax: ---listen"},
      {{"-=x"}, ParseOutcome::Bad, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseResult r = ParseOptions(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    std::string want = c.firstLine.empty() ? Usage() : c.firstLine + "\n" + Usage();
    EXPECT_EQ(r.message, want);
  }
}

TEST(ParseOptions, UsageListsEveryOptionWithItsDefault) {
  EXPECT_EQ(Usage(),
            "Usage of quenzo:\n"
            "  -cachedir string\n"
            "    \tthe cache folder to use (default \".cache\")\n"
            "  -listen string\n"
            "    \tListening address for the microservice (default \":6000\")\n"
            "  -min string\n"
            "    \tthe files to minify (default \"js,css\")\n"
            "  -upstream string\n"
            "    \tUpstream server URL (default \"http://upstream.invalid\")\n");
}

TEST(Settings, ListsSplitWithoutTrimming) {
  EXPECT_EQ(SplitList("a, b"), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(SplitList(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitList("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(Settings, MinifiedContentTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"js", "application/javascript"},
      {" css ", "text/css"},
      {"html", "text/html"},
      {"HTML", "HTML"},  // kinds are case-sensitive; anything else is a content type as written
      {"CSS", "CSS"},
      {"\ttext/plain\n", "text/plain"},
      {"\xC2\xA0js\xE3\x80\x80", "application/javascript"},  // Unicode white space trims too
      {"", ""},
      {" ", ""},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(MinifiedContentType(entry), want) << entry;
}

}  // namespace
}  // namespace quenzo
