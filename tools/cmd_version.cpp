// scanline version (or scanline --version): what this build is, the version
// the firmware image of the same build carries too (cmake/version.cmake).
#include <cstdio>

#include "scanline_version.h"
#include "tools/command.hpp"

namespace {
constexpr scanline::cli::Verb kVerb{"version", "the build's version and commit (also scanline --version)", {}};

int run(const scanline::Args& args) {
  if (!args.empty()) return scanline::usage_error(kVerb.name, "takes no arguments");
  std::printf("scanline %s (commit %s)\n", SCANLINE_VERSION, SCANLINE_COMMIT);
  return 0;
}
const scanline::Registration reg{{&kVerb, &run}};
}  // namespace
