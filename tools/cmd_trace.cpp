// scanline trace: the board's core alone on an image, with an instruction
// trace and a per-function profile. Peripherals are not attached: an image
// that touches them stops with a bus fault, reported with its address.
#include <cstdio>
#include <cstring>

#include "board.hpp"
#include "cli.hpp"
#include "command.hpp"
#include "trace.hpp"

namespace {

constexpr const char* kVerb = "trace";
constexpr const char* kSynopsis = "trace --elf FILE [--cycles N] [--until SYMBOL] [--profile] [--quiet]";

int run(const scanline::Args& args) {
  std::string elf, until, error;
  unsigned long long cycles = 10'000;
  bool profile = false, quiet = false;
  if (!scanline::cli::Options(kSynopsis)
           .value("--elf", elf, "--elf needs a file")
           .count("--cycles", cycles, "--cycles needs a count of cycles")
           .value("--until", until, "--until needs a symbol")
           .flag("--profile", profile)
           .flag("--quiet", quiet)
           .parse(args, error))
    return scanline::usage_error(kVerb, error);
  if (elf.empty()) return scanline::usage_error(kVerb, "which image? (--elf FILE)");
  const auto image = scanline::cli::load_board_image(elf, error);
  if (!image) return scanline::usage_error(kVerb, error);

  board::Board b;
  b.load(*image);
  if (!until.empty()) {
    const board::Symbol* s = b.symbols().find(until);
    if (!s) return scanline::usage_error(kVerb, elf + ": no symbol '" + until + "'");
    b.core().add_breakpoint(s->address);
  }
  board::TracePrinter printer(stdout, b.symbols());
  if (!quiet) b.core().set_tracer(&printer);
  if (profile) b.core().enable_profile(true);
  const board::RunResult r = b.run_cycles(cycles);
  b.core().set_tracer(nullptr);
  if (profile) std::printf("%s", board::format_profile(board::profile_by_function(b.core(), b.symbols())).c_str());
  for (const auto& u : b.unsupported())
    std::fprintf(stderr, "scanline trace: unsupported: %s (%llu times)\n", u.what.c_str(),
                 static_cast<unsigned long long>(u.count));
  const double us = static_cast<double>(b.now()) / static_cast<double>(board::kMicrosecond);
  if (r.reason == board::StopReason::Fault || r.reason == board::StopReason::Lockup) {
    std::fprintf(stderr, "scanline trace: %s\n", r.message.c_str());
    return 1;
  }
  std::fprintf(stderr, "scanline trace: %s after %llu cycles (%.3f us)\n",
               r.reason == board::StopReason::TimeLimit ? "ran" : r.message.c_str(),
               static_cast<unsigned long long>(b.core().cycles()), us);
  return 0;
}

const scanline::Registration reg{{kVerb, kSynopsis, &run}};
}  // namespace
