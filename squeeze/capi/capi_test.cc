// The C interface in-process: what each call gives, what it refuses and with which message, and
// many threads on one options object (under ThreadSanitizer in make test-tsan). The same calls
// through the installed library are tests/library_test.py.
#include <gtest/gtest.h>
#include <squeeze/squeeze.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct Out {
  int rc;
  std::string data;  // "<null>" when out.data was NULL
  std::string error;
};

Out run(const char* type, std::string_view in, const squeeze_options* o = nullptr) {
  squeeze_output out;
  std::memset(&out, 0x5a, sizeof out);  // whatever it held is overwritten
  Out r;
  r.rc = squeeze_minify(type, in.data(), in.size(), o, &out);
  r.data = out.data ? std::string(out.data, out.size) : "<null>";
  if (out.data) {
    EXPECT_EQ(out.data[out.size], '\0') << "data is NUL-terminated";
  }
  r.error = out.error ? out.error : "";
  EXPECT_EQ(out.map, nullptr);
  EXPECT_EQ(out.map_size, 0u);
  EXPECT_EQ(r.rc == 0, out.error == nullptr);
  squeeze_output_free(&out);
  EXPECT_EQ(out.data, nullptr);
  squeeze_output_free(&out);  // twice is harmless
  return r;
}

void expectMinified(const char* type, std::string_view in, std::string_view want,
                    const squeeze_options* o = nullptr) {
  SCOPED_TRACE(std::string(type) + ": " + std::string(in));
  Out r = run(type, in, o);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.data, want);
}

void expectError(const char* type, std::string_view in, std::string_view error,
                 const squeeze_options* o = nullptr) {
  SCOPED_TRACE(std::string(type ? type : "(null)") + ": " + std::string(in));
  Out r = run(type, in, o);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.data, "<null>");
  EXPECT_EQ(r.error, error);
}

TEST(CAPI, Types) {
  // Short names, aliases and media types from the language table.
  for (const char* t : {"css", "text/css"})
    expectMinified(t, "a { color : #ff0000 }", "a{color:red}");
  for (const char* t : {"js", "javascript", "mjs", "application/javascript", "text/javascript"})
    expectMinified(t, "var  a = 1 ;\n// c\n", "var a=1;");
  for (const char* t : {"html", "htm", "text/html"})
    expectMinified(t, "<p> a  <b>b</b> </p>  ", "<p>a <b>b</b>");
  expectMinified("css", "", "");
  expectMinified("css", std::string_view(nullptr, 0), "");

  expectError("cobol", "x", "unknown type cobol (use css, js, html or a media type)");
  expectError("CSS", "x", "unknown type CSS (use css, js, html or a media type)");
  expectError("text/plain", "x", "unknown type text/plain (use css, js, html or a media type)");
  expectError(nullptr, "x", "no type");
  squeeze_output out;
  EXPECT_NE(squeeze_minify("css", nullptr, 3, nullptr, &out), 0);
  EXPECT_STREQ(out.error, "no input");
  squeeze_output_free(&out);
  EXPECT_NE(squeeze_minify("css", "a", 1, nullptr, nullptr), 0);
}

// The minifier works on a copy: the caller's bytes stay as they were, on success and on failure.
TEST(CAPI, InputIsNeverWritten) {
  for (const char* in : {"A{COLOR:Red;width:0.50px}", "<P CLASS=\"x\">Hi", "a{b:c}}"}) {
    const std::string before = in;
    std::string buf = in;
    run(buf.find('<') == 0 ? "html" : "css", buf);
    EXPECT_EQ(buf, before);
  }
}

TEST(CAPI, ParseErrorsCarryTheirPosition) {
  expectError("css", "a{color:red}\n  b,c",
              "parse error:2:6: unexpected ending in qualified rule, expected left brace token\n"
              "    2:   b,c\n"
              "            ^");
}

TEST(CAPI, Options) {
  squeeze_options* o = squeeze_options_new();
  ASSERT_NE(o, nullptr);
  expectMinified("html", "<ul><li>a</li></ul>", "<ul><li>a</ul>", o);  // the defaults
  EXPECT_EQ(squeeze_options_set(o, "keep-end-tags", nullptr), 0);
  expectMinified("html", "<ul><li>a</li></ul>", "<ul><li>a</li></ul>", o);
  EXPECT_EQ(squeeze_options_set(o, "keep-end-tags", "false"), 0);
  expectMinified("html", "<ul><li>a</li></ul>", "<ul><li>a</ul>", o);
  EXPECT_EQ(squeeze_options_set(o, "css-precision", "2"), 0);
  expectMinified("css", "a{width:1.23456px}", "a{width:1.23px}", o);
  EXPECT_EQ(squeeze_options_set(o, "inline", "1"), 0);
  expectMinified("css", "color : #ff0000 ; margin : 0px ;", "color:red;margin:0", o);
  expectMinified("text/css", "width : 1.23456px", "width:1.23px", o);
  // inline is the CSS minifier's alone.
  expectMinified("js", "a = 1 ;", "a=1;", o);
  // Options do not touch the defaults.
  expectMinified("css", "a{width:1.23456px}", "a{width:1.23456px}");
  squeeze_options_free(o);
  squeeze_options_free(nullptr);
}

// A failed set spoils the options: every minification with them fails with the first message,
// so an unchecked failure cannot pass for minification with other settings than asked.
TEST(CAPI, BadOptionsSpoilTheOptions) {
  struct Case {
    const char* name;
    const char* value;
    const char* error;
  } cases[] = {
      {"keep-everything", "1", "unknown option keep-everything"},
      {"--css2", nullptr, "unknown option --css2"},
      {"css-precision", "1.5", "invalid precision: 1.5"},
      {"css-precision", nullptr, "css-precision needs a value"},
      {"css2", "yes", "invalid value for css2: yes (use 1, 0, true or false)"},
      {"source-map", "yes", "invalid value for source-map: yes (use 1, inline, 0, true or false)"},
      {"source-map-source", nullptr, "source-map-source needs a value"},
      {nullptr, "1", "no option name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    squeeze_options* o = squeeze_options_new();
    EXPECT_NE(squeeze_options_set(o, c.name, c.value), 0);
    EXPECT_NE(squeeze_options_set(o, "css-precision", "x"), 0);  // the first message stays
    EXPECT_NE(squeeze_options_set(o, "css2", "1"), 0);           // nor does a good one mend them
    expectError("css", "a{}", c.error, o);
    squeeze_options_free(o);
  }
  EXPECT_NE(squeeze_options_set(nullptr, "css2", "1"), 0);
}

// The map's text, or the message, of one run with options set from pairs of name and value.
struct Mapped {
  int rc;
  std::string data, map, error;
};
Mapped runMapped(const char* type, std::string_view in,
                 std::vector<std::pair<const char*, const char*>> settings) {
  squeeze_options* o = squeeze_options_new();
  for (auto [name, value] : settings) EXPECT_EQ(squeeze_options_set(o, name, value), 0) << name;
  squeeze_output out;
  Mapped r;
  r.rc = squeeze_minify(type, in.data(), in.size(), o, &out);
  if (out.data) r.data.assign(out.data, out.size);
  if (out.map) {
    EXPECT_EQ(out.map[out.map_size], '\0') << "the map is NUL-terminated";
    r.map.assign(out.map, out.map_size);
  }
  if (out.error) r.error = out.error;
  squeeze_output_free(&out);
  squeeze_options_free(o);
  return r;
}

TEST(CAPI, SourceMaps) {
  Mapped r = runMapped("css", "a { color : #ff0000 }", {{"source-map", "1"}});
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.data, "a{color:red}");  // no comment: where the map goes is the caller's
  EXPECT_EQ(r.map,
            "{\"version\":3,\"sources\":[\"<input>\"],\"names\":[],"
            "\"mappings\":\"AAAA,CAAE,CAAE,KAAM,CAAE,GAAQ\"}");

  // Its names and the input's text, by option; "sourcemap" is the same option.
  r = runMapped("js", "var  a = 1 ;",
                {{"sourcemap", "true"},
                 {"source-map-source", "src/a.js"},
                 {"source-map-file", "a.min.js"},
                 {"sources-content", "1"}});
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.data, "var a=1;");
  EXPECT_EQ(r.map,
            "{\"version\":3,\"file\":\"a.min.js\",\"sources\":[\"src/a.js\"],"
            "\"sourcesContent\":[\"var  a = 1 ;\"],\"names\":[],"
            "\"mappings\":\"AAAA,IAAK,CAAE,CAAE,CAAE\"}");

  // inline: the map in the output's last comment as well.
  r = runMapped("text/css", "a{b:c}", {{"source-map", "inline"}});
  EXPECT_EQ(r.rc, 0) << r.error;
  const std::string prefix = "a{b:c}\n/*# sourceMappingURL=data:application/json;charset=utf-8;base64,";
  EXPECT_EQ(r.data.substr(0, prefix.size()), prefix);
  EXPECT_EQ(r.data.substr(r.data.size() - 3), " */");
  EXPECT_FALSE(r.map.empty());

  // Off again is no map.
  r = runMapped("css", "a{b:c}", {{"source-map", "1"}, {"source-map", "0"}});
  EXPECT_EQ(r.map, "");

  // HTML has none: a failure, not a run without one.
  r = runMapped("html", "<p>x", {{"source-map", "1"}});
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.error, "no source maps for html (only for css, js)");
  // A sheet that ends inside a string would read otherwise with the comment after it.
  r = runMapped("css", "a{content:'x", {{"source-map", "inline"}});
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(r.error,
            "the output ends inside a string, url( or escape, where the comment naming its "
            "source map would change it");
  r = runMapped("css", "a{content:'x", {{"source-map", "1"}});
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(r.data, "a{content:'x");
}

TEST(CAPI, Version) {
  EXPECT_STREQ(squeeze_version(), SQUEEZE_TEST_VERSION);
}

// Many threads minify at once, with no options and with one shared options object, each
// checking its own results: the library keeps nothing mutable between calls.
TEST(CAPI, ThreadsAtOnce) {
  squeeze_options* o = squeeze_options_new();
  ASSERT_EQ(squeeze_options_set(o, "keep-end-tags", "1"), 0);
  std::vector<std::thread> threads;
  std::vector<int> failures(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; i++) {
        std::string n = std::to_string(t * 1000 + i + 1);  // not 0: "0px" would lose its unit
        Out a = run("js", "var  x" + n + " = " + n + " ;", nullptr);
        Out b = run("html", "<ul><li>" + n + "</li></ul>", o);
        Out c = run("css", "a{width:" + n + ".50px}", t % 2 ? o : nullptr);
        Out d = run("css", "a{b:c}}", nullptr);
        // Mapped runs keep a list of their own per thread (the JavaScript minifier's pieces).
        Mapped e = runMapped(t % 2 ? "js" : "css", t % 2 ? "var  x = " + n + " ;" : "a { b : " + n + " }",
                             {{"source-map", "1"}});
        if (a.data != "var x" + n + "=" + n + ";" || b.data != "<ul><li>" + n + "</li></ul>" ||
            c.data != "a{width:" + n + ".5px}" || d.rc == 0 ||
            e.map.find(t % 2 ? "\"mappings\":\"AAAA,IAAK,CAAE" : "\"mappings\":\"AAAA,CAAE,CAAE,CAAE") ==
                std::string::npos)
          failures[t]++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
  squeeze_options_free(o);
}

}  // namespace
