/*
 * Checks the command line's parsing and the mapping from types and paths to media types, without
 * running a minifier. Two tables drive the parsing tests: one pairs arguments with a check on the
 * resulting options, the other with the exact error text. The last test calls the lookups from
 * run.h directly, where an empty string stands for an unknown kind.
 */
#include "cmd/squeeze/options.h"

#include <gtest/gtest.h>

#include "cmd/squeeze/run.h"

namespace squeeze::cmd {
namespace {

// Each row carries its own check, so it looks only at the fields its arguments should set.
TEST(Options, Forms) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const Options&)> check;
  };
  const Case cases[] = {
      {{}, [](const Options& o) { EXPECT_TRUE(o.inputs.empty()); }},
      {{"-t", "css", "a"}, [](const Options& o) { EXPECT_EQ(o.type, "css"); }},
      {{"--type=js"}, [](const Options& o) { EXPECT_EQ(o.type, "js"); }},
      {{"--type", "text/html"}, [](const Options& o) { EXPECT_EQ(o.type, "text/html"); }},
      {{"-oout.js", "a.js"}, [](const Options& o) { EXPECT_EQ(o.output, "out.js"); }},
      {{"-j4"}, [](const Options& o) { EXPECT_EQ(o.jobs, 4); }},
      {{"--jobs", "3"}, [](const Options& o) { EXPECT_EQ(o.jobs, 3); }},
      {{"-", "--", "-o"},
       [](const Options& o) {
         // The "-" stays an input, "--" itself is dropped, and the "-o" after it is a file name,
         // which is why output must be unset.
         EXPECT_EQ(o.inputs, (std::vector<std::string>{"-", "-o"}));
         EXPECT_FALSE(o.output);
       }},
      {{"--inline", "--stats", "--css2", "--css-precision=2"},
       [](const Options& o) {
         // One row mixes options handled in ParseOptions with settings that go through the table
         // into the Config base.
         EXPECT_TRUE(o.inlineCSS);
         EXPECT_TRUE(o.stats);
         EXPECT_TRUE(o.minifiers.css.KeepCSS2);
         EXPECT_EQ(o.minifiers.css.Decimals, 2);
       }},
      {{"--keep-conditional-comments", "--keep-default-attrvals", "--keep-document-tags",
        "--keep-end-tags", "--keep-whitespace", "--keep-all-whitespace"},
       [](const Options& o) {
         const squeeze::html::Minifier& s = o.minifiers.html;
         // The six flags share one expectation, so a failure does not tell which of them was lost.
         EXPECT_TRUE(s.KeepConditionalComments && s.KeepDefaultAttrVals && s.KeepDocumentTags &&
                     s.KeepEndTags && s.KeepWhitespace && s.KeepAllWhitespace);
       }},
      // A map's mode only after '=': "--source-map a.js" names a file.
      {{"--source-map", "a.js"},
       [](const Options& o) {
         // Were the next argument taken as the mode, a.js would be missing from the inputs.
         EXPECT_EQ(o.sourceMap, MapMode::On);
         EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.js"}));
       }},
      {{"--sourcemap=inline", "--sources-content"},
       [](const Options& o) {
         // The spelling without the inner dash must reach the same setting.
         EXPECT_EQ(o.sourceMap, MapMode::Inline);
         EXPECT_TRUE(o.sourcesContent);
       }},
      {{"--source-map", "--source-map=0"},
       [](const Options& o) { EXPECT_EQ(o.sourceMap, MapMode::Off); }},
      {{"-h"}, [](const Options& o) { EXPECT_TRUE(o.help); }},
      {{"--version"}, [](const Options& o) { EXPECT_TRUE(o.version); }},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseOptions(c.args);
    // A parse error ends the test here, before the check can run on options that were only partly
    // filled.
    ASSERT_EQ(r.error, "") << ::testing::PrintToString(c.args);
    c.check(r.options);
  }
}

// Messages are compared whole, so changing their wording in ParseOptions or in a setting's Set
// means changing these rows too.
TEST(Options, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"-x"}, "unknown option -x"},
      {{"-o"}, "option -o needs a value"},
      {{"--type"}, "option --type needs a value"},
      {{"-j", "0"}, "invalid number of jobs: 0"},
      {{"-j", "two"}, "invalid number of jobs: two"},
      {{"--css-precision", "1.5"}, "invalid precision: 1.5"},
      {{"--stats=yes"}, "option --stats takes no value"},
      {{"--source-map=yes"}, "invalid value for source-map: yes (use 1, inline, 0, true or false)"},
      {{"--sources-content=1"}, "option --sources-content takes no value"},
      // The command names the map's source and file from its paths.
      {{"--source-map-source", "a.js"}, "unknown option --source-map-source"},
      {{"--source-map-file=a.js"}, "unknown option --source-map-file=a.js"},
  };
  for (const Case& c : cases) {
    // An expectation rather than an assertion, so one wrong message does not hide the rows after
    // it.
    EXPECT_EQ(ParseOptions(c.args).error, c.error) << ::testing::PrintToString(c.args);
  }
}

// Run depends on the empty result: for --type it ends the command with status 2, for a path it
// fails that one file.
TEST(Options, Kinds) {
  EXPECT_EQ(MediatypeForType("js"), "application/javascript");
  EXPECT_EQ(MediatypeForType("css"), "text/css");
  EXPECT_EQ(MediatypeForType("html"), "text/html");
  // An alternative media type is turned into the one its language is listed under.
  EXPECT_EQ(MediatypeForType("text/javascript"), "application/javascript");
  // No language has this type, but the slash marks it as a media type, so it passes through
  // unchanged; "cobol" has no slash and gives an empty string.
  EXPECT_EQ(MediatypeForType("image/svg+xml"), "image/svg+xml");
  EXPECT_EQ(MediatypeForType("cobol"), "");
  // The extension is matched without regard to case.
  EXPECT_EQ(MediatypeForPath("a/b.JS"), "application/javascript");
  EXPECT_EQ(MediatypeForPath("x.mjs"), "application/javascript");
  EXPECT_EQ(MediatypeForPath("site.css"), "text/css");
  EXPECT_EQ(MediatypeForPath("index.htm"), "text/html");
  EXPECT_EQ(MediatypeForPath("README"), "");
  EXPECT_EQ(MediatypeForPath("archive.tar.gz"), "");
}

}  // namespace
}  // namespace squeeze::cmd
