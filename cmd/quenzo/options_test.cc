/*
 * Pins the command-line behaviour that users and scripts see: accepted spellings, exact error
 * lines, duration arithmetic, the usage text and the splitting and mapping of list values. Most
 * tests walk a table of inputs with expected results, and the parser tests compare against a
 * default-constructed Options or ServerLimits, so they follow the header's defaults where these
 * aren't spelled out. The functions under test are called directly on strings, with no process
 * started and no state carried from one case to the next. A deliberate change to an option, its
 * default or its wording has to be matched here.
 */
#include "cmd/quenzo/options.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

// One command line that must parse. There is no outcome field because the loop demands Run for
// each case; rest holds the arguments left after the options, without a "--" that ended them.
struct ParseCase {
  std::vector<std::string> args;
  Options want;
  std::vector<std::string> rest;
};

TEST(ParseOptions, AcceptsEveryGoFlagForm) {
  const Options defaults;
  // Builds an expected result by copying the defaults and changing only what the case names, so a
  // parse that disturbs another text option fails too.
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
    // Stops the whole test rather than this case, since after a failed parse the options are only
    // partly filled; the message shows which error line came back.
    ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.message;
    // Compared field by field, as Options defines no equality. The limits are left to the
    // ServerLimits test.
    EXPECT_EQ(r.options.upstream, c.want.upstream);
    EXPECT_EQ(r.options.listen, c.want.listen);
    EXPECT_EQ(r.options.cachedir, c.want.cachedir);
    EXPECT_EQ(r.options.min, c.want.min);
    EXPECT_EQ(r.rest, c.rest);
  }
}

// Covers the outcomes that end the program early. Parsing stops at the first of them, so "-h" wins
// over the "-bogus" behind it. Most error lines give the name with one dash, "--nope=1" becoming
// "-nope", but a syntax error repeats the argument as typed. 3000000000 has ten digits and passes
// the digit check, then exceeds INT_MAX, hence its different reason.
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
      {{"-send-timeout", "10"},
       ParseOutcome::Bad,
       "invalid value \"10\" for flag -send-timeout: parse error"},
      {{"-keepalive-timeout=-1s"},
       ParseOutcome::Bad,
       "invalid value \"-1s\" for flag -keepalive-timeout: parse error"},
      {{"-max-connections", "ten"},
       ParseOutcome::Bad,
       "invalid value \"ten\" for flag -max-connections: parse error"},
      {{"-max-connections", "-1"},
       ParseOutcome::Bad,
       "invalid value \"-1\" for flag -max-connections: parse error"},
      {{"-max-connections", "3000000000"},
       ParseOutcome::Bad,
       "invalid value \"3000000000\" for flag -max-connections: value out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseResult r = ParseOptions(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    // The entire message is compared: usage alone for help, otherwise the error line, a newline
    // and the usage.
    std::string want = c.firstLine.empty() ? Usage() : c.firstLine + "\n" + Usage();
    EXPECT_EQ(r.message, want);
  }
}

TEST(ParseOptions, ServerLimits) {
  using std::chrono::milliseconds;
  // The defaults are spelled out as numbers because the usage text displays them and an operator
  // who sets nothing gets them.
  const http::ServerLimits defaults;
  EXPECT_EQ(defaults.headerTimeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults.idleTimeout, std::chrono::seconds(75));
  EXPECT_EQ(defaults.bodyTimeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults.sendTimeout, std::chrono::seconds(60));
  EXPECT_EQ(defaults.maxConnections, 0);
  EXPECT_EQ(defaults.shutdownTimeout, std::chrono::seconds(30));

  // Gives each limit a value different from its default, so a setter wired to the wrong field
  // shows up. "1m30s" adds 60000 and 30000 to make 90000 ms.
  ParseResult r = ParseOptions({"-client-header-timeout", "2s", "-keepalive-timeout=1m30s",
                                "--client-body-timeout", "1.5s", "-send-timeout", "0",
                                "-max-connections", "100", "-shutdown-timeout", "45s"});
  ASSERT_EQ(r.outcome, ParseOutcome::Run) << r.message;
  EXPECT_EQ(r.options.limits.headerTimeout, milliseconds(2000));
  EXPECT_EQ(r.options.limits.idleTimeout, milliseconds(90000));
  EXPECT_EQ(r.options.limits.bodyTimeout, milliseconds(1500));
  EXPECT_EQ(r.options.limits.sendTimeout, milliseconds(0));
  EXPECT_EQ(r.options.limits.maxConnections, 100);
  EXPECT_EQ(r.options.limits.shutdownTimeout, milliseconds(45000));
  EXPECT_EQ(r.options.listen, Options().listen);  // the four text options keep their defaults
}

TEST(ParseOptions, Durations) {
  using std::chrono::milliseconds;
  // Sums are made in nanoseconds and cut to whole milliseconds: 1500us is 1.5 ms and gives 1,
  // while 2 microseconds would give 0 and is raised to 1. "1h2m3s4ms" is 3600000 + 120000 + 3000 +
  // 4. "1sm" fails because the "m" left after "1s" has no digits, and the huge hour count passes
  // the 1e18 ns ceiling.
  const std::pair<std::string, std::optional<milliseconds>> cases[] = {
      {"0", milliseconds(0)},
      {"60s", milliseconds(60000)},
      {"250ms", milliseconds(250)},
      {"1h2m3s4ms", milliseconds(3723004)},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"2.m", milliseconds(120000)},
      {"0s", milliseconds(0)},
      {"1ns", milliseconds(1)},  // not zero, which would turn the time-out off
      {"1500us", milliseconds(1)},
      {"2\xC2\xB5s", milliseconds(1)},
      {"", std::nullopt},
      {"10", std::nullopt},  // a number needs its unit
      {"s", std::nullopt},
      {".s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {"1 s", std::nullopt},
      {"1d", std::nullopt},
      {"1sm", std::nullopt},
      {"99999999999h", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseDuration(text), want) << text;
  // Whole seconds print as seconds, never as minutes; anything else falls back to milliseconds, so
  // 1500 does not become "1.5s".
  EXPECT_EQ(FormatDuration(milliseconds(75000)), "75s");
  EXPECT_EQ(FormatDuration(milliseconds(1500)), "1500ms");
  EXPECT_EQ(FormatDuration(milliseconds(0)), "0");
}

// Compares the text byte for byte, including the name order. Text defaults are quoted and
// durations are not; max-connections shows no default because its value is 0.
TEST(ParseOptions, UsageListsEveryOptionWithItsDefault) {
  EXPECT_EQ(
      Usage(),
      "Usage of quenzo:\n"
      "  -cachedir string\n"
      "    \tthe cache folder to use (default \".cache\")\n"
      "  -client-body-timeout duration\n"
      "    \tthe longest pause between two reads of a request body; 0 for none (default "
      "60s)\n"
      "  -client-header-timeout duration\n"
      "    \tthe time a client has to send a request head, from the connection or from the "
      "head's first byte; 0 for none (default 60s)\n"
      "  -keepalive-timeout duration\n"
      "    \thow long an idle kept-alive connection stays open; 0 for ever (default 75s)\n"
      "  -listen string\n"
      "    \tListening address for the microservice (default \":6000\")\n"
      "  -max-connections int\n"
      "    \tthe most client connections served at once; 0 for a third of the descriptor limit\n"
      "  -min string\n"
      "    \tthe files to minify (default \"js,css\")\n"
      "  -send-timeout duration\n"
      "    \tthe longest pause between two writes of a reply to a client; 0 for none "
      "(default 60s)\n"
      "  -shutdown-timeout duration\n"
      "    \tafter SIGTERM, how long requests in flight may take to finish; 0 for as long as "
      "they take (default 30s)\n"
      "  -upstream string\n"
      "    \tUpstream server URL (default \"http://upstream.invalid\")\n");
}

TEST(Settings, ListsSplitWithoutTrimming) {
  EXPECT_EQ(SplitList("a, b"), (std::vector<std::string>{"a", " b"}));
  EXPECT_EQ(SplitList(""), (std::vector<std::string>{""}));
  // Each comma yields one more entry, so three commas give four, the last one empty.
  EXPECT_EQ(SplitList("a,,b,"), (std::vector<std::string>{"a", "", "b", ""}));
}

// Trimming comes before the lookup, so " css " still finds its language, and it removes multi-byte
// spaces whole: two bytes in front of "js" and three behind it in the Unicode case.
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
