#include "tools/end_signals.hpp"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace scanline {

namespace {

struct sigaction g_previous[std::size(kEndSignals)];
bool g_installed[std::size(kEndSignals)];
volatile sig_atomic_t g_caught = 0;

extern "C" void on_end_signal(int signo) {
  if (!g_caught) g_caught = signo;
}

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

EndSignals::EndSignals() {
  g_caught = 0;
  struct sigaction sa {};
  sa.sa_handler = on_end_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a blocking call the signal lands in returns EINTR, and
  // its caller looks at the note at once.
  sa.sa_flags = 0;
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    g_installed[i] = false;
    if (::sigaction(kEndSignals[i], nullptr, &g_previous[i]) != 0 || g_previous[i].sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kEndSignals[i], &sa, nullptr) == 0;
  }
}

EndSignals::~EndSignals() {
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
    if (g_installed[i]) ::sigaction(kEndSignals[i], &g_previous[i], nullptr);
}

int EndSignals::caught() const { return g_caught; }

std::string signal_name(int signo) {
  const char* abbrev = ::sigabbrev_np(signo);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(signo);
}

void die_of(int signo) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(signo, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signo);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signo);
  ::_exit(128 + signo);  // a signal whose default is not to end the process
}

}  // namespace scanline
