// The scanline command line: one verb per source file, each registering itself.
#pragma once

#include <string>
#include <vector>

namespace scanline {

using Args = std::vector<std::string>;  // the verb's arguments, without the verb

struct Command {
  const char* name;
  const char* synopsis;  // one line for the usage text, e.g. "screen [--json] FILE"
  int (*run)(const Args& args);
};

// Verbs register at start-up: `static const scanline::Registration reg{{"screen", "...", &run}};`
struct Registration {
  explicit Registration(const Command& c);
};

const std::vector<Command>& commands();

// Exit status for bad usage, a missing or unreadable input, an unwritable output.
inline constexpr int kExitUsage = 2;

// Prints "scanline VERB: MESSAGE" on standard error and returns kExitUsage.
int usage_error(const char* verb, const std::string& message);

}  // namespace scanline
