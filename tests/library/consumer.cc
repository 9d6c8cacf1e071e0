// A C++ program that uses an installed libsqueeze through <squeeze/squeeze.hpp>, the C++ wrapper
// of the C interface. It prints what consumer.c prints; tests/library_test.py compares both.
#include <squeeze/squeeze.hpp>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

void show(const char* label, const std::string& type, const std::string& in,
          const squeeze::Options* o = nullptr) {
  squeeze::Result r = squeeze::Minify(type, in, o);
  if (r.ok()) {
    std::printf("%s: %s\n", label, r.output.c_str());
  } else {
    // The message is cut at its first newline to keep one line per call; without a newline, find
    // gives npos and substr keeps the whole message.
    std::printf("%s: error: %s\n", label, r.error.substr(0, r.error.find('\n')).c_str());
  }
}

constexpr int kThreads = 8, kRuns = 200;

}  // namespace

int main() {
  std::printf("version: %s\n", squeeze_version());
  show("css", "css", "a { color : #ff0000 ; margin : 0px }");
  show("js", "text/javascript", "var  a = 1 ;\n// note\nvar b = 2;\n");
  show("html", "html", "<p> a  <b>b</b> </p>  ");

  squeeze::Options keep;
  // Set returns true on success, turned here into the 0 that the C program prints from its status
  // code.
  std::printf("set keep-end-tags: %d\n", keep.Set("keep-end-tags") ? 0 : 1);
  show("option", "html", "<ul><li>a</li></ul>", &keep);
  squeeze::Options bad;
  std::printf("set keep-everything: %s\n",
              bad.Set("keep-everything", "1") ? "accepted" : "refused");
  show("bad option", "css", "a{}", &bad);
  show("parse error", "css", "a{color:red}\n  b,c");

  // Sized before the threads start and indexed by thread number, so each thread writes only its
  // own counter and needs no lock.
  std::vector<long> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    // t is captured by value because the loop goes on changing it; keep and wrong are shared by
    // reference and outlive the joins below.
    threads.emplace_back([&, t] {
      for (long i = 0; i < kRuns; i++) {
        // Thread 1 starts at 1 * 200 + 0 + 1 = 201, so no two runs share a number and output mixed
        // up between threads would show.
        const std::string n = std::to_string(t * kRuns + i + 1);  // not 0: "0px" is "0"
        if (squeeze::Minify("html", "<ul>\n  <li>" + n + "</li>\n</ul>", &keep).output !=
            "<ul><li>" + n + "</li></ul>")
          wrong[t]++;
        if (squeeze::Minify("css", "a { width : " + n + ".50px }").output !=
            "a{width:" + n + ".5px}")
          wrong[t]++;
        // The second closing brace matches nothing, so success counts as wrong.
        if (squeeze::Minify("css", "a{b:c}}").ok()) wrong[t]++;
      }
    });
  }
  long total = 0;
  for (int t = 0; t < kThreads; t++) {
    // Joining first makes the thread's final count safe to read.
    threads[t].join();
    total += wrong[t];
  }
  std::printf("threads: %d x %d, %ld wrong\n", kThreads, kRuns, total);
  // Wrong results show only in the printed total, not in the exit status.
  return 0;
}
