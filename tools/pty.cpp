#include "tools/pty.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "board/attached/serial_host.hpp"
#include "common/screen_state.hpp"

extern char** environ;

namespace scanline {

namespace {

// The termios speeds a serial port takes, and their rates.
constexpr std::pair<speed_t, std::uint32_t> kSpeeds[] = {
    {B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},      {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},  {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}};

speed_t speed_of(std::uint32_t baud) {
  for (const auto& [s, rate] : kSpeeds)
    if (rate == baud) return s;
  return B115200;
}

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// How long a hung-up command gets to go before it is killed: a shell goes at
// once, and a run must end within half a second of its signal.
constexpr auto kHangUpGrace = std::chrono::milliseconds(250);

}  // namespace

board::SerialFormat PseudoTerminal::line_format() const {
  board::SerialFormat f;
  termios t{};
  if (slave_ < 0 || ::tcgetattr(slave_, &t) < 0) return f;
  const speed_t speed = ::cfgetospeed(&t);
  for (const auto& [s, baud] : kSpeeds)
    if (s == speed) f.baud = baud;
  switch (t.c_cflag & CSIZE) {
    case CS5:
      f.data_bits = 5;
      break;
    case CS6:
      f.data_bits = 6;
      break;
    case CS7:
      f.data_bits = 7;
      break;
    default:
      f.data_bits = 8;
      break;
  }
  using P = board::SerialFormat::Parity;
  f.parity = !(t.c_cflag & PARENB) ? P::None : (t.c_cflag & PARODD) ? P::Odd : P::Even;
  f.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
  return f;
}

PseudoTerminal::~PseudoTerminal() {
  hang_up();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PseudoTerminal::open(std::uint32_t baud, std::string& error) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = os_error("cannot open a pseudo-terminal");
    return false;
  }
  // The master is ours alone, so it may be non-blocking; no command inherits it.
  if (::fcntl(master_, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(master_, F_SETFL, O_NONBLOCK) < 0 ||
      ::grantpt(master_) < 0 || ::unlockpt(master_) < 0) {
    error = os_error("cannot set up the pseudo-terminal");
    return false;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    error = os_error("cannot name the pseudo-terminal");
    return false;
  }
  slave_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    error = os_error("cannot open " + slave_path_);
    return false;
  }
  winsize size{kScreenRows, kScreenColumns, 0, 0};  // the terminal's
  if (::tcgetattr(slave_, &fresh_) < 0) {
    error = os_error("cannot read the line settings of " + slave_path_);
    return false;
  }
  ::cfsetispeed(&fresh_, speed_of(baud));
  ::cfsetospeed(&fresh_, speed_of(baud));
  // Raw input, so that nothing the keyboard types is echoed back to the
  // terminal while no program has the line; output line feeds as CR LF, as a
  // serial port's line starts out, for a program that keeps what it finds.
  termios t = fresh_;
  ::cfmakeraw(&t);
  t.c_oflag |= OPOST | ONLCR;
  if (::tcsetattr(slave_, TCSANOW, &t) < 0 || ::ioctl(master_, TIOCSWINSZ, &size) < 0) {
    error = os_error("cannot set up the line of " + slave_path_);
    return false;
  }
  return true;
}

bool PseudoTerminal::run(const std::vector<std::string>& argv,
                         const std::vector<std::pair<std::string, std::string>>& env, std::string& error) {
  // A new terminal's settings (canonical input with echo and signals, CR to
  // NL on input), with what this terminal needs on top.
  termios t = fresh_;
  t.c_oflag |= OPOST | ONLCR;
  t.c_cc[VERASE] = 0x08;
  if (::tcsetattr(slave_, TCSANOW, &t) < 0) {
    error = os_error("cannot set up the line of " + slave_path_);
    return false;
  }

  // Everything the child needs, made before the fork: after it, the child
  // only makes system calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  const std::string slave = slave_path_;

  int report[2];  // the child's errno if exec fails; closed by a successful exec
  if (::pipe2(report, O_CLOEXEC) < 0) {
    error = os_error("cannot start '" + argv[0] + "'");
    return false;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    error = os_error("cannot start '" + argv[0] + "'");
    return false;
  }
  if (pid == 0) {
    // The command starts as a terminal's login does: every signal at its
    // default (this tool ignores SIGPIPE, and its caller may have ignored
    // SIGHUP), and nothing open but the terminal, whatever this process or
    // its caller left open without close-on-exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
      ::signal(sig, SIG_DFL);
    int fd = -1;
    if (::setsid() >= 0 && (fd = ::open(slave.c_str(), O_RDWR)) >= 0 && ::ioctl(fd, TIOCSCTTY, 0) >= 0 &&
        ::dup2(fd, 0) >= 0 && ::dup2(fd, 1) >= 0 && ::dup2(fd, 2) >= 0) {
      if (fd > 2) ::close(fd);
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        for (int other = 3; other < 1024; ++other) ::fcntl(other, F_SETFD, FD_CLOEXEC);
      ::execvpe(args[0], args.data(), envp.data());
    }
    const int e = errno;
    [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == sizeof child_errno) {
    ::waitpid(pid, nullptr, 0);
    error = "cannot run '" + argv[0] + "': " + std::strerror(child_errno);
    return false;
  }
  child_ = pid;
  return true;
}

std::optional<int> PseudoTerminal::exit_status() {
  if (child_ > 0 && !status_) {
    int st = 0;
    if (::waitpid(child_, &st, WNOHANG) == child_) status_ = st;
  }
  return status_;
}

void PseudoTerminal::hang_up() {
  if (child_ <= 0 || exit_status()) return;
  // The command leads a session and a process group of its own: the group
  // is what a terminal's hang-up reaches.
  ::kill(-child_, SIGHUP);
  ::kill(-child_, SIGCONT);
  const auto deadline = std::chrono::steady_clock::now() + kHangUpGrace;
  while (!exit_status() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (exit_status()) return;
  ::kill(-child_, SIGKILL);
  int st = 0;
  if (::waitpid(child_, &st, 0) == child_) status_ = st;
}

std::string describe_exit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    return "was killed by signal " + std::to_string(WTERMSIG(status)) + (name ? std::string(" (") + name + ")" : "");
  }
  return "ended with wait status " + std::to_string(status);
}

int PtyLink::next() {
  if (in_pos_ == in_len_) {
    if (input_closed_) return board::SerialHost::kEnd;
    if (master_empty_) return board::SerialHost::kNotYet;
    const ssize_t n = ::read(master_, in_, sizeof in_);
    if (n <= 0) {
      // Nothing yet (EAGAIN), or nothing ever again: no slave can go away for
      // good while the pty holds one open, so an error is not an end either.
      master_empty_ = found_nothing_ = true;
      return board::SerialHost::kNotYet;
    }
    found_nothing_ = false;
    in_pos_ = 0;
    in_len_ = static_cast<std::size_t>(n);
    read_ += in_len_;
    if (after_read_) after_read_();
  }
  return in_[in_pos_++];
}

void PtyLink::from_terminal(std::uint8_t byte) {
  if (out_.size() - out_pos_ >= kMaxWaiting) {
    ++dropped_;
    return;
  }
  out_.push_back(byte);
  flush();
}

void PtyLink::pump() {
  master_empty_ = false;
  flush();
}

void PtyLink::flush() {
  while (out_pos_ < out_.size()) {
    const ssize_t n = ::write(master_, out_.data() + out_pos_, out_.size() - out_pos_);
    if (n <= 0) break;  // the slave side's input is full: the next pump tries again
    out_pos_ += static_cast<std::size_t>(n);
    written_ += static_cast<std::uint64_t>(n);
  }
  if (out_pos_ == out_.size() || out_pos_ >= kMaxWaiting) {  // what was taken goes
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
    out_pos_ = 0;
  }
}

}  // namespace scanline
