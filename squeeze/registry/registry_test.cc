#include "squeeze/registry/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "squeeze/registry/options.h"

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
  EXPECT_EQ(minified(m, "text/css", "a { color : #ff0000 ; }"), "a{color:red}");
  EXPECT_EQ(minified(m, "text/html", "<p> a  <b>b</b> </p>  "), "<p>a <b>b</b>");
  EXPECT_EQ(minified(m, "text/html", "<p><script> x = 1 ;</script>"), "<p><script>x=1;</script>");
  EXPECT_EQ(m.Bytes("application/x-unknown", "x").err, minify::ErrNotExist);
}

// A NUL that ends a body is part of it: a style sheet reads it as U+FFFD, and so does a
// textarea; taken for the end of the input it would be lost.
TEST(Registry, ANulThatEndsTheBodyStays) {
  using namespace std::string_literals;
  const minify::M m = NewRegistry();
  EXPECT_EQ(minified(m, "text/css", "a { b : c\0"s), "a{b:c\0"s);
  EXPECT_EQ(minified(m, "text/css;inline=1", "b : c\0"s), "b:c\0"s);
  EXPECT_EQ(minified(m, "text/html", "<textarea>b\0"s), "<textarea>b\0"s);
  EXPECT_EQ(minified(m, "application/javascript", "x = 'a\0"s), "x='a\0"s);
}

// Each minifier runs with the settings record it was registered from.
TEST(Registry, SettingsReachTheMinifiers) {
  Settings s;
  s.html.KeepEndTags = true;
  const minify::M m = NewRegistry(s);
  EXPECT_EQ(minified(m, "text/html", "<ul><li>a</li></ul>"), "<ul><li>a</li></ul>");
}

// What every row must hold for the lookups to be unambiguous and for the proxy, the command and
// the library to agree; a new row that breaks one of these fails here.
TEST(Languages, RowsAreConsistent) {
  const minify::M m = NewRegistry();
  std::set<std::string_view> names, extensions, mediatypes;
  for (const Language& l : Languages) {
    SCOPED_TRACE(l.name);
    EXPECT_TRUE(names.insert(l.name).second) << "name taken";
    for (std::string_view a : l.aliases) EXPECT_TRUE(names.insert(a).second) << a << " taken";
    for (std::string_view e : l.extensions) {
      EXPECT_TRUE(extensions.insert(e).second) << e << " taken";
      EXPECT_TRUE(e.size() > 1 && e[0] == '.') << e;
      for (char c : e) EXPECT_FALSE(c >= 'A' && c <= 'Z') << e << ": compared in lower case";
    }
    EXPECT_TRUE(mediatypes.insert(l.mediatype).second);
    EXPECT_TRUE(m.Has(l.mediatype));
    // The row's own media type leads back to it by every road.
    EXPECT_EQ(LanguageNamed(l.name), &l);
    EXPECT_EQ(LanguageOfType(l.name), &l);
    EXPECT_EQ(LanguageOfType(l.mediatype), &l);
    EXPECT_EQ(LanguageOfContentType(l.mediatype), &l);
    for (std::string_view e : l.extensions) EXPECT_EQ(LanguageOfPath("dir/x" + std::string(e)), &l);
  }
  EXPECT_EQ(LanguageNames(), "css, js, html");
}

TEST(Languages, Lookups) {
  auto name = [](const Language* l) { return l ? std::string(l->name) : std::string("-"); };
  struct Case {
    const char* in;
    const char* want;
  };
  // --type values: names, aliases, media types; a word we do not know names nothing.
  for (Case c : std::initializer_list<Case>{{"css", "css"},
                                            {"javascript", "js"},
                                            {"mjs", "js"},
                                            {"htm", "html"},
                                            {"text/javascript", "js"},
                                            {"application/x-javascript", "js"},
                                            {"text/css", "css"},
                                            {"text/html", "html"},
                                            {"text/css; charset=utf-8", "-"},
                                            {"text/x-scss", "-"},
                                            {"CSS", "-"},
                                            {"cobol", "-"},
                                            {"", "-"}}) {
    EXPECT_EQ(name(LanguageOfType(c.in)), c.want) << c.in;
  }
  // -min names: short names only.
  EXPECT_EQ(name(LanguageNamed("js")), "js");
  EXPECT_EQ(name(LanguageNamed("javascript")), "-");
  // File names: the last extension, any case.
  for (Case c : std::initializer_list<Case>{{"a/b.JS", "js"},
                                            {"x.cjs", "js"},
                                            {"p.XHTML", "html"},
                                            {"site.css", "css"},
                                            {".css", "-"},
                                            {"css", "-"},
                                            {"a.css/readme", "-"},
                                            {"a.css.map", "-"}}) {
    EXPECT_EQ(name(LanguageOfPath(c.in)), c.want) << c.in;
  }
  // Fetched content types: any type that says javascript, text/css with any parameters, only
  // the bare text/html; case-sensitive. Languages that compile to CSS are not CSS.
  for (Case c : std::initializer_list<Case>{{"text/javascript; charset=utf-8", "js"},
                                            {"text/css;charset=utf-8", "css"},
                                            {"text/css ; charset=utf-8", "css"},
                                            {" text/css", "css"},
                                            {"text/x-scss", "-"},
                                            {"text/x-scss; charset=utf-8", "-"},
                                            {"text/css2", "-"},
                                            {"text/html", "html"},
                                            {"text/html; charset=utf-8", "-"},
                                            {"TEXT/CSS", "-"},
                                            {"text/csv", "-"},
                                            {"application/json", "-"},
                                            {"", "-"},
                                            {"text/css+javascript", "js"}}) {
    EXPECT_EQ(name(LanguageOfContentType(c.in)), c.want) << c.in;
  }
}

// Every setting by name, as the command and the library set them.
TEST(Options, SetByName) {
  Config c;
  for (const Option& o : MinifierOptions) {
    SCOPED_TRACE(o.name);
    EXPECT_EQ(FindOption(o.name), &o);
    const std::optional<std::string_view> value =
        o.kind == Option::Flag ? std::nullopt
        : o.kind == Option::Map ? std::optional<std::string_view>("inline")
                                : std::optional<std::string_view>("3");
    EXPECT_EQ(o.Set(c, value), "");
  }
  EXPECT_EQ(c.sourceMap, MapMode::Inline);
  EXPECT_TRUE(c.sourcesContent);
  EXPECT_EQ(c.mapSource, "3");
  EXPECT_EQ(c.mapFile, "3");
  EXPECT_TRUE(c.inlineCSS && c.minifiers.css.KeepCSS2 && c.minifiers.html.KeepConditionalComments &&
              c.minifiers.html.KeepDefaultAttrVals && c.minifiers.html.KeepDocumentTags &&
              c.minifiers.html.KeepEndTags && c.minifiers.html.KeepWhitespace);
  EXPECT_EQ(c.minifiers.css.Decimals, 3);

  const Option& css2 = *FindOption("css2");
  const Option& precision = *FindOption("css-precision");
  struct Case {
    const Option& o;
    std::optional<std::string_view> value;
    std::string why;
  } cases[] = {
      {css2, "0", ""},
      {css2, "true", ""},
      {css2, "yes", "invalid value for css2: yes (use 1, 0, true or false)"},
      {precision, "-1", ""},
      {precision, "1.5", "invalid precision: 1.5"},
      {precision, "", "invalid precision: "},
      {precision, " 2", "invalid precision:  2"},
      {precision, "99999999999", "invalid precision: 99999999999"},
      {precision, std::nullopt, "css-precision needs a value"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.o.Set(c, k.value), k.why) << k.value.value_or("(none)");
  EXPECT_EQ(FindOption("sourcemap"), FindOption("source-map"));  // the other name
  EXPECT_EQ(FindOption("--css2"), nullptr);
}

// inline reaches the CSS minifier as its media-type parameter, and no other language.
TEST(Options, InlineIsACSSParameter) {
  Config c;
  const Language& css = *LanguageNamed("css");
  const Language& html = *LanguageNamed("html");
  EXPECT_EQ(RunMediatype(c, css), "text/css");
  EXPECT_EQ(RunParams(c, "text/css"), nullptr);
  c.inlineCSS = true;
  EXPECT_EQ(RunMediatype(c, css), "text/css;inline=1");
  EXPECT_EQ(RunMediatype(c, html), "text/html");
  ASSERT_NE(RunParams(c, "text/css"), nullptr);
  EXPECT_EQ(RunParams(c, "text/css")->at("inline"), "1");
  EXPECT_EQ(RunParams(c, "text/html"), nullptr);
  EXPECT_EQ(minified(NewRegistry(), RunMediatype(c, css), "color : #ff0000 ;"), "color:red");
}

}  // namespace
}  // namespace squeeze
