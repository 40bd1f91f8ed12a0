#include "tools/text_display.hpp"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tools/end_signals.hpp"
#include "tools/terminal_keys.hpp"
#include "tools/text_cells.hpp"

namespace scanline {

namespace {

// An ESC with nothing after it for this long is the Esc key: a terminal
// writes a sequence at once, and a link that cuts one delivers the rest
// within this.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);
// The drawing thread looks at the keys at least this often.
constexpr int kKeysEveryMs = 10;

// The terminal as it was found, and what undoes the display: file-wide, so
// that a signal handler can put it back.
termios g_saved{};
volatile sig_atomic_t g_active = 0;   // the display has the terminal
volatile sig_atomic_t g_stopped = 0;  // ... and gave it back for a stop
volatile sig_atomic_t g_resized = 0;  // the terminal changed size, or came back
int g_stderr = -1;                    // the run's standard error while held back
int g_held = -1;                      // ... and the file it went to meanwhile

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[m\x1b[?25h\x1b[?1049l";

// Signals whose default ends or stops the process, and what they replaced.
// The end signals (SIGINT, SIGTERM, SIGHUP) only where they would still
// kill: a live run catches them itself (EndSignals) and ends in order, the
// display closed on the way.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL,  SIGABRT, SIGQUIT,
                                 SIGTRAP, SIGSYS, SIGINT, SIGTERM, SIGHUP};
constexpr int kOtherSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction g_previous[std::size(kFatalSignals) + std::size(kOtherSignals)];

// Async-signal-safe, as is all that the handlers below call.
void write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void take_terminal() {
  termios raw = g_saved;
  ::cfmakeraw(&raw);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
  write_all(STDOUT_FILENO, kEnter, sizeof kEnter - 1);
  g_active = 1;
  g_resized = 1;
}

void give_terminal_back() {
  if (!g_active) return;
  g_active = 0;
  write_all(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

// The run's standard error back where it was, and what it wrote meanwhile
// written there.
void release_stderr() {
  if (g_stderr < 0) return;
  ::dup2(g_stderr, STDERR_FILENO);
  ::close(g_stderr);
  g_stderr = -1;
  char buf[4096];
  ::lseek(g_held, 0, SEEK_SET);
  ssize_t n;
  while ((n = ::read(g_held, buf, sizeof buf)) > 0) write_all(STDERR_FILENO, buf, static_cast<std::size_t>(n));
  ::close(g_held);
  g_held = -1;
}

void put_back() {
  give_terminal_back();
  release_stderr();
}

void on_fatal(int signo) {
  put_back();
  // The handler that was there before (the default, or a sanitizer's) gets
  // the signal, as it would have.
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
    if (kFatalSignals[i] == signo) ::sigaction(signo, &g_previous[i], nullptr);
  ::raise(signo);
}

void on_other(int signo) {
  switch (signo) {
    case SIGTSTP: {
      // Stopped with the terminal as the user's shell expects it.
      const bool had = g_active;
      give_terminal_back();
      g_stopped = had;
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGTSTP, &dfl, nullptr);
      ::raise(SIGTSTP);  // delivered, and the process stopped, once this handler returns
      break;
    }
    case SIGCONT: {
      struct sigaction sa {};
      sa.sa_handler = on_other;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGTSTP, &sa, nullptr);
      if (g_stopped) {
        g_stopped = 0;
        take_terminal();
      }
      break;
    }
    default:  // SIGWINCH
      g_resized = 1;
      break;
  }
}

void install_handlers() {
  std::size_t i = 0;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_fatal;
  for (const int s : kFatalSignals) {
    struct sigaction& before = g_previous[i++];
    ::sigaction(s, nullptr, &before);
    const bool caught = std::find(std::begin(kEndSignals), std::end(kEndSignals), s) != std::end(kEndSignals) &&
                        before.sa_handler != SIG_DFL;
    if (!caught) ::sigaction(s, &sa, nullptr);
  }
  sa.sa_handler = on_other;
  sa.sa_flags = SA_RESTART;
  for (const int s : kOtherSignals) ::sigaction(s, &sa, &g_previous[i++]);
}

void restore_handlers() {
  std::size_t i = 0;
  for (const int s : kFatalSignals) ::sigaction(s, &g_previous[i++], nullptr);
  for (const int s : kOtherSignals) ::sigaction(s, &g_previous[i++], nullptr);
}

// The user's locale takes UTF-8: the box characters can be written as such.
bool utf8_locale() {
  const locale_t l = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (!l) return false;
  const char* set = ::nl_langinfo_l(CODESET, l);
  const bool utf8 = set && (::strcasecmp(set, "UTF-8") == 0 || ::strcasecmp(set, "utf8") == 0);
  ::freelocale(l);
  return utf8;
}

std::string status_line(const DisplayScene& s) {
  std::string line =
      std::string(" ") + TerminalKeys::kLeaveName + " leaves | " + std::to_string(s.baud) + " baud | " + s.state;
  if (!s.signal) line += " | no signal";
  line += " | LEDs: " + leds_text(s.leds);
  line += s.lag < 0 ? " | not paced" : " | lag " + std::to_string(static_cast<long>(s.lag * 1000)) + " ms";
  return line;
}

}  // namespace

std::unique_ptr<TextDisplay> TextDisplay::open(board::bench::Rig& rig, const DisplayOptions&, std::string& error) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
    error = "--display text draws in the terminal it runs in: its standard input and output must be that terminal";
    return nullptr;
  }
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    error = std::string("--display text cannot read the terminal's settings: ") + std::strerror(errno);
    return nullptr;
  }
  // Held back while the display is up: a line on the terminal would tear
  // the picture, and the user would not see it behind the alternate screen.
  const char* tmp = std::getenv("TMPDIR");
  std::string held = std::string(tmp && *tmp ? tmp : "/tmp") + "/scanline-stderr-XXXXXX";
  g_held = ::mkostemp(held.data(), O_CLOEXEC);
  if (g_held >= 0) {
    ::unlink(held.c_str());
    g_stderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (g_stderr >= 0) ::dup2(g_held, STDERR_FILENO);
  }
  static const bool at_exit = std::atexit(put_back) == 0;
  (void)at_exit;
  install_handlers();
  take_terminal();
  std::unique_ptr<TextDisplay> d(new TextDisplay(rig, utf8_locale()));
  d->thread_ = d->drawing([p = d.get()] { p->draw_loop(); });
  return d;
}

TextDisplay::TextDisplay(board::bench::Rig& rig, bool utf8) : LiveDisplay(rig), utf8_(utf8) {}

TextDisplay::~TextDisplay() {
  feed_.stop();
  if (thread_.joinable()) thread_.join();
  put_back();
  restore_handlers();
}

void TextDisplay::draw_loop() {
  using Clock = std::chrono::steady_clock;
  TextScreen screen(utf8_);
  TerminalKeys keys;
  DisplayScene scene;
  std::uint64_t seen = ~std::uint64_t{0};
  Cells cells{};
  std::string status;
  bool dirty = false;
  winsize size{kScreenRows + 1, kScreenColumns, 0, 0};
  const auto draw_every = std::chrono::milliseconds(1000 / kDrawsPerSecond);
  Clock::time_point last_draw{}, last_byte{};
  std::vector<KeyAction> typed;
  while (!feed_.stopped()) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, kKeysEveryMs) > 0) {
      char buf[256];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) {
        keys.feed({buf, static_cast<std::size_t>(n)}, typed);
        last_byte = Clock::now();
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        feed_.leave("its terminal closing");
        return;
      }
    }
    if (keys.pending() && Clock::now() - last_byte >= kEscapeWait) keys.flush(typed);
    if (!typed.empty()) {
      feed_.press(typed);
      typed.clear();
    }
    if (keys.left()) {
      feed_.leave(TerminalKeys::kLeaveName);
      return;
    }
    if (feed_.wait(scene, seen, std::chrono::milliseconds(0))) {
      cells = read_cells(scene.picture);
      status = status_line(scene);
      dirty = true;
    }
    if (g_resized) {
      g_resized = 0;
      winsize now{};
      if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &now) == 0 && now.ws_row > 0 && now.ws_col > 0) size = now;
      screen.forget();
      dirty = true;
    }
    if (dirty && g_active && Clock::now() - last_draw >= draw_every) {
      const std::string out = screen.update(cells, status, size.ws_row, size.ws_col);
      write_all(STDOUT_FILENO, out.data(), out.size());
      last_draw = Clock::now();
      dirty = false;
    }
  }
}

}  // namespace scanline
