// squeeze: the command-line minifier.
#include <cstdio>
#include <iostream>

#include "cmd/squeeze/options.h"
#include "cmd/squeeze/run.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  squeeze::cmd::ParseResult p = squeeze::cmd::ParseOptions(args);
  // Errors are tested first, so a bad option wins over --help. Status 2 is also what Run returns
  // for options that parse but do not go together.
  if (!p.error.empty()) {
    std::cerr << "squeeze: " << p.error << "\nTry 'squeeze --help' for more information.\n";
    return 2;
  }
  // Help and version return before Run, so no input is read.
  if (p.options.help) {
    std::cout << squeeze::cmd::Usage();
    return 0;
  }
  if (p.options.version) {
    std::cout << "squeeze " QUENZO_VERSION "\n";
    return 0;
  }
  return squeeze::cmd::Run(p.options, std::cin, std::cout, std::cerr);
}
