// scanline: build, run, see and measure the terminal without hardware.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "command.hpp"

namespace scanline {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}

void print_usage(FILE* f) {
  std::fprintf(f, "usage: scanline COMMAND [OPTIONS]\n\ncommands:\n");
  std::vector<Command> sorted = registry();
  std::sort(sorted.begin(), sorted.end(), [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
  for (const auto& c : sorted) std::fprintf(f, "  scanline %s\n", c.synopsis);
}
}  // namespace

Registration::Registration(const Command& c) { registry().push_back(c); }

const std::vector<Command>& commands() { return registry(); }

int usage_error(const char* verb, const std::string& message) {
  std::fprintf(stderr, "scanline %s: %s\n", verb, message.c_str());
  return kExitUsage;
}

}  // namespace scanline

int main(int argc, char** argv) {
  using namespace scanline;
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : 0;
  }
  for (const auto& c : commands()) {
    if (std::strcmp(argv[1], c.name)) continue;
    if (argc == 3 && (!std::strcmp(argv[2], "-h") || !std::strcmp(argv[2], "--help"))) {
      std::printf("usage: scanline %s\n", c.synopsis);
      return 0;
    }
    return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "scanline: unknown command '%s' (try 'scanline --help')\n", argv[1]);
  return kExitUsage;
}
