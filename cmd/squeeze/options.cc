// Option parsing in the habit of Unix tools: short options take their value as the next
// argument or glued on (-j4, -ofile), long options as the next argument or after '='
// (--jobs 4, --jobs=4), "--" ends the options and "-" is standard input.
#include "cmd/squeeze/options.h"

#include <algorithm>
#include <charconv>

namespace squeeze::cmd {

namespace {

// Succeeds only when the whole string is a number that fits an int: "4x" stops at the x and an
// empty string has no digits. In the "4x" case out already holds 4, so callers must go by the
// return value.
bool parseInt(const std::string& s, int& out) {
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}

}  // namespace

// The language names and the settings' rows are read from their tables on each call, so a new
// setting shows up here without an edit to the text.
std::string Usage() {
  std::string out = R"(Usage: squeeze [options] [FILE...]

Minifies CSS, JavaScript and HTML. Without FILE, or with "-", reads standard input.
Output goes to standard output unless -o is given. A directory among the inputs is
walked for files of a known kind.

Options:
  -t, --type TYPE        the kind of the input: )" +
                    LanguageNames() + R"(, or a media type
                         (default: from each file's extension)
  -o, --output PATH      write to PATH: a file for one input, a directory for several
                         (or when PATH ends in '/' or is a directory); relative input
                         paths are mirrored below it
      --stats            print size, ratio and time per file on standard error
  -j, --jobs N           minify N files at once (default: as many as the processors
                         this process may use)
)";
  // The minifiers' settings, from their table, their help texts in a column of their own.
  auto left = [](const squeeze::Option& opt) {
    // The brackets show that a map's value may be left out and is accepted only after '='.
    if (opt.kind == squeeze::Option::Map) return "--" + std::string(opt.name) + "[=" + std::string(opt.arg) + "]";
    return "--" + std::string(opt.name) + (opt.arg.empty() ? "" : " " + std::string(opt.arg));
  };
  // The first pass finds the widest left part, the second pads each one to it. With a width of 20,
  // a left part of 12 gets 11 spaces.
  size_t width = 0;
  for (const squeeze::Option& opt : squeeze::MinifierOptions)
    if (opt.command) width = std::max(width, left(opt).size());
  for (const squeeze::Option& opt : squeeze::MinifierOptions) {
    // Both passes must skip the same settings: a left part wider than width + 3 would make the
    // unsigned subtraction wrap.
    if (!opt.command) continue;
    std::string l = left(opt);
    out += "      " + l + std::string(width + 3 - l.size(), ' ') + std::string(opt.help) + "\n";
  }
  out += R"(  -h, --help             print this help
      --version          print the version

Exit status: 0 on success, 1 when any file failed, 2 on a usage error.
)";
  return out;
}

// Goes through the arguments once and stops at the first error. When an option is repeated, the
// later value replaces the earlier one.
ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult res;
  Options& o = res.options;
  auto fail = [&](std::string msg) {
    res.error = std::move(msg);
    return res;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--") {
      o.inputs.insert(o.inputs.end(), args.begin() + long(i) + 1, args.end());
      break;
    }
    // The size test catches "-" and the empty string as inputs, and makes a[1] below valid.
    if (a.size() < 2 || a[0] != '-') {
      o.inputs.push_back(a);  // a file, or "-" for standard input
      continue;
    }

    // Split "--name=value" and "-xVALUE".
    std::string name, value;
    // Kept apart from value so that "--type=" counts as an empty value instead of taking the next
    // argument.
    bool hasValue = false;
    if (a[1] == '-') {
      size_t eq = a.find('=');
      // For "--jobs=4" eq is 6, so four characters from index 2 give "jobs". Only the first '='
      // splits; later ones stay in the value.
      name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
        hasValue = true;
      }
    } else {
      // Everything after the letter is its value, so short options cannot be bundled.
      name = a.substr(1, 1);
      if (a.size() > 2) {
        value = a.substr(2);
        hasValue = true;
      }
    }
    // A glued value comes first; otherwise the next argument is taken, even one that starts with
    // '-', and i moves past it so that the loop does not read it again.
    auto takeValue = [&](std::string& out) {
      if (hasValue) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto flag = [&](bool& out) {
      if (hasValue) return false;
      out = true;
      return true;
    };

    std::string v;
    if (name == "t" || name == "type") {
      if (!takeValue(v)) return fail("option " + a + " needs a value");
      o.type = v;
    } else if (name == "o" || name == "output") {
      if (!takeValue(v)) return fail("option " + a + " needs a value");
      o.output = v;
    } else if (name == "j" || name == "jobs") {
      if (!takeValue(v)) return fail("option " + a + " needs a value");
      // Zero is refused because Run reads it as "not given".
      if (!parseInt(v, o.jobs) || o.jobs < 1) return fail("invalid number of jobs: " + v);
    } else if (name == "stats") {
      if (!flag(o.stats)) return fail("option --stats takes no value");
    } else if (const squeeze::Option* opt = squeeze::FindOption(name); opt && opt->command) {
      if (opt->kind == squeeze::Option::Flag) {
        if (hasValue) return fail("option --" + name + " takes no value");
        (void)opt->Set(o, std::nullopt);  // a flag without a value cannot fail
      } else if (opt->kind == squeeze::Option::Map) {
        // Its value only after '=': "--source-map app.js" names a file to minify.
        std::optional<std::string_view> given;
        // Left unset without '=', so Set can tell a bare option from an empty value.
        if (hasValue) given = value;
        if (std::string why = opt->Set(o, given); !why.empty()) return fail(why);
      } else {
        if (!takeValue(v)) return fail("option " + a + " needs a value");
        if (std::string why = opt->Set(o, v); !why.empty()) return fail(why);
      }
    } else if ((name == "h" && !hasValue) || name == "help") {
      // Parsing goes on, so a bad option after --help is still a usage error.
      o.help = true;
    } else if (name == "version") {
      o.version = true;
    } else {
      return fail("unknown option " + a);
    }
  }
  return res;
}

}  // namespace squeeze::cmd
