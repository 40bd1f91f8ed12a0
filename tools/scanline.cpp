// scanline: build, run, see and measure the terminal without hardware.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <new>

#include "common/output_file.hpp"
#include "tools/command.hpp"
#include "tools/end_signals.hpp"

namespace scanline {

namespace {
std::vector<Command>& registry() {
  static std::vector<Command> list;
  return list;
}

void print_usage(FILE* f) {
  std::fprintf(f, "usage: scanline VERB [OPTIONS]   (scanline VERB --help: its options)\n\nverbs:\n");
  std::vector<Command> sorted = registry();
  std::sort(sorted.begin(), sorted.end(),
            [](const Command& a, const Command& b) { return std::strcmp(a.verb->name, b.verb->name) < 0; });
  std::size_t width = 0;
  for (const auto& c : sorted) width = std::max(width, std::strlen(c.verb->name));
  for (const auto& c : sorted) std::fprintf(f, "  %-*s  %s\n", static_cast<int>(width), c.verb->name, c.verb->summary);
}
}  // namespace

Registration::Registration(const Command& c) { registry().push_back(c); }

const std::vector<Command>& commands() { return registry(); }

int usage_error(const char* verb, const std::string& message) {
  // A message quotes what the user typed (a file name, an option), which may
  // hold control characters: they are shown, not obeyed.
  std::fprintf(stderr, "scanline %s: %s\n", verb, printable(message).c_str());
  return kExitUsage;
}

}  // namespace scanline

namespace {

// What a verb printed has reached its standard output only once that is
// flushed and closed: a full disk or a closed pipe shows there. One line on
// standard error then, unless the verb failed already, and status 2; 1 for
// a reader that went away (`| head`), which ends the output, not the work.
int with_output_checked(const char* verb, int status) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  const int flush_errno = errno;
  const bool closed = std::fclose(stdout) == 0;
  if (flushed && closed) return status;
  const int e = flushed ? errno : flush_errno;
  std::fprintf(stderr, "scanline%s%s: cannot write standard output%s%s\n", *verb ? " " : "", verb, e ? ": " : "",
               e ? std::strerror(e) : "");
  return status ? status : e == EPIPE ? 1 : scanline::kExitUsage;
}

int dispatch(int argc, char** argv) {
  using namespace scanline;
  if (argc < 2 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUsage : 0;
  }
  // --version is the version verb, as most tools have it.
  const char* name = std::strcmp(argv[1], "--version") ? argv[1] : "version";
  for (const auto& c : commands()) {
    if (std::strcmp(name, c.verb->name)) continue;
    if (argc == 3 && (!std::strcmp(argv[2], "-h") || !std::strcmp(argv[2], "--help"))) {
      std::fputs(cli::help(*c.verb).c_str(), stdout);
      return 0;
    }
    return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "scanline: unknown command '%s' (try 'scanline --help')\n", printable(argv[1]).c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shown = scanline::printable(argc >= 2 && argv[1][0] != '-' ? argv[1] : "");
  const char* verb = shown.c_str();
  scanline::ignore_broken_pipes();
  // Memory runs out where an input or a run is larger than this host can
  // hold: one line and the status of an input the tool cannot take, never an
  // abort. Whatever the verb had made is gone with its stack (its temporary
  // files too).
  int status;
  try {
    status = dispatch(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "scanline%s%s: out of memory\n", *verb ? " " : "", verb);
    status = scanline::kExitUsage;
  }
  return with_output_checked(verb, status);
}
