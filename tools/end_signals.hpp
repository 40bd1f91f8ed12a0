// The signals that end a run, and the one the whole tool ignores.
//
// SIGINT, SIGTERM and SIGHUP are caught while a run lasts (EndSignals): the
// handler only notes the signal, and every place the run waits (a slice of
// the board, the pacer, the debugger's socket, the window) looks at the note
// within a few milliseconds, so that the run ends with its outputs written,
// its temporary files gone and its summary printed. A signal the caller left
// ignored stays ignored: `nohup scanline run ...` outlives its terminal.
//
// SIGPIPE is ignored by the whole tool (ignore_broken_pipes at start-up): a
// reader that went away is a failed write, with EPIPE, which the writer names
// as the output it was, instead of a death without a word.
#pragma once

#include <csignal>
#include <string>

namespace scanline {

// The signals a run catches, to end in order.
inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

void ignore_broken_pipes();

class EndSignals {
 public:
  EndSignals();
  // Puts back what was there before.
  ~EndSignals();
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  // The first signal that asked the run to end, 0 while none has.
  int caught() const;
};

// "SIGINT", "SIGTERM", "SIGHUP"; "signal N" for one without a name.
std::string signal_name(int signo);

// After a run a signal cut short, once its outputs are written and its
// summary printed: the process ends as the signal's default action ends it,
// so that a shell sees what ended it (status 128 + the signal, and a script
// stops at a Ctrl-C as it would for any program).
[[noreturn]] void die_of(int signo);

}  // namespace scanline
