// Running the squeeze command: planning which input goes where, minifying the inputs (several
// at once with -j), and writing every output whole or not at all.
#pragma once

#include <iosfwd>
#include <string>

#include "cmd/squeeze/options.h"
#include "squeeze/minify/minify.h"

namespace squeeze::cmd {

// The media type for a --type value (a language's name or alias, or a media type), or "" when
// the value names no kind. A media type of no language comes back as written.
std::string MediatypeForType(const std::string& type);
// The media type for a file name's extension, or "" when it has none that we know.
std::string MediatypeForPath(const std::string& path);

// Runs the command; returns the exit status (0 success, 1 a file failed, 2 usage error).
// Standard input and output are passed in so that tests can run it in-process.
int Run(const Options& o, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace squeeze::cmd
