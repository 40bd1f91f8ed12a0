// The scanline command line: one verb per source file, each registering itself.
#pragma once

#include <string>
#include <vector>

#include "tools/options.hpp"

namespace scanline {

struct Command {
  const cli::Verb* verb;  // its name, summary and option table
  int (*run)(const Args& args);
};

// Verbs register at start-up: `static const scanline::Registration reg{{&kVerb, &run}};`
struct Registration {
  explicit Registration(const Command& c);
};

const std::vector<Command>& commands();

// Exit status for bad usage, a missing or unreadable input, an unwritable output.
inline constexpr int kExitUsage = 2;

// Prints "scanline VERB: MESSAGE" on standard error, its control characters
// escaped (printable), and returns kExitUsage.
int usage_error(const char* verb, const std::string& message);

}  // namespace scanline
