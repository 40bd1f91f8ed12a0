#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/tools/run_tool.hpp"

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string unwrapped(std::string text) {
  const std::string wrap = "\n" + std::string(10, ' ');
  for (std::size_t at; (at = text.find(wrap)) != std::string::npos;) text.replace(at, wrap.size(), " ");
  return text;
}

std::string source_path(const std::string& relative) { return std::string(SCANLINE_SOURCE_DIR) + "/" + relative; }

std::string firmware_image() { return std::string(SCANLINE_BINARY_DIR) + "/firmware.elf"; }

std::string test_image(const std::string& name) { return std::string(SCANLINE_BINARY_DIR) + "/test-images/" + name; }

std::string temp_path(const std::string& name) {
  const std::string dir = std::string(SCANLINE_BINARY_DIR) + "/test-output";
  ::mkdir(dir.c_str(), 0755);
  return dir + "/" + std::to_string(::getpid()) + "-" + name;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool shell(const std::string& command, std::string* output) {
  std::FILE* p = ::popen(("exec 2>/dev/null; " + command).c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = ::pclose(p);
  if (output) *output = text;
  return status == 0;
}

int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

namespace {

// build/scanline started with `args`: its standard input the descriptor `in`,
// or where that is negative the file `in_path`; its output and error into
// files.
pid_t start(const std::vector<std::string>& args, int in, const std::string& in_path, const std::string& out_path,
            const std::string& err_path, const std::vector<int>& ignored = {}) {
  const std::string exe = std::string(SCANLINE_BINARY_DIR) + "/scanline";
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const int sig : ignored) ::signal(sig, SIG_IGN);
    if (in < 0) in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

ToolResult run(const std::vector<std::string>& args, int stdin_fd, const std::string& in_path,
               const std::string& out_path) {
  const std::string err_path = temp_path("stderr");
  ToolResult r;
  const pid_t pid = start(args, stdin_fd, in_path, out_path, err_path);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = exit_status(status);
  r.err = read_file(err_path);
  std::remove(err_path.c_str());
  return r;
}

}  // namespace

bool poll_until(const std::function<bool()>& done, double seconds, int every_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return true;
}

std::string raw_then_take(int count, const std::string& got, const std::string& ready) {
  std::remove(ready.c_str());
  return "stty raw -echo; printf raw > " + ready + "; head -c " + std::to_string(count) + " > " + got;
}

bool pty_line_raw(const std::string& ready, double seconds) {
  return poll_until([&] { return read_file(ready) == "raw"; }, seconds);
}

double quick_run_seconds() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const ToolResult r = run_scanline({"run", "--frames", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

ToolResult run_scanline(const std::vector<std::string>& args, const std::string& stdin_data) {
  const std::string in_path = write_temp("stdin", stdin_data);
  const std::string out_path = temp_path("stdout");
  ToolResult r = run(args, -1, in_path, out_path);
  r.out = read_file(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  return r;
}

ToolResult run_scanline(const std::vector<std::string>& args, const ToolStreams& streams) {
  const std::string out_path = streams.stdout_path.empty() ? temp_path("stdout") : streams.stdout_path;
  ToolResult r = run(args, streams.stdin_fd, "/dev/null", out_path);
  if (streams.stdout_path.empty()) {
    r.out = read_file(out_path);
    std::remove(out_path.c_str());
  }
  return r;
}

scanline::png::Image native_picture(const std::vector<std::string>& options, const std::string& input_path) {
  const std::string out = temp_path("screen.png");
  std::vector<std::string> args = {"screen", "--native", "--png", out};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input_path);
  const ToolResult r = run_scanline(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  scanline::png::Image img;
  std::string error;
  EXPECT_TRUE(scanline::png::read(out, 1, &img, &error)) << error;
  std::remove(out.c_str());
  return img;
}

Background::Background(const std::vector<std::string>& args, const std::string& name, bool input,
                       const std::vector<int>& ignored)
    : out_(temp_path(name + ".out")), err_(temp_path(name + ".err")) {
  int p[2] = {-1, -1};
  // Close-on-exec: the child keeps only its standard input, so that closing
  // the test's end is the end of its input.
  if (input && ::pipe2(p, O_CLOEXEC) != 0) return;
  // Gone before the start: a file an earlier test process of the same pid
  // left must not be read (a port in it taken) before the child truncates it.
  std::remove(out_.c_str());
  std::remove(err_.c_str());
  pid_ = start(args, p[0], "/dev/null", out_, err_, ignored);
  if (input) {
    ::close(p[0]);
    input_ = p[1];
  }
}

Background::~Background() {
  close_input();
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(5);
  }
}

void Background::close_input() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

void Background::signal(int signo) const {
  if (pid_ > 0) ::kill(pid_, signo);
}

std::optional<int> Background::wait(double seconds) {
  poll_until(
      [&] {
        int status = 0;
        if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = exit_status(status);
        return status_ || pid_ <= 0;
      },
      seconds);
  return status_;
}

std::string Background::first_line(double seconds) {
  std::string text;
  poll_until(
      [&] {
        const bool ended = !running();  // before the read, so that an end leaves nothing unread
        text = out();
        return ended || text.find('\n') != std::string::npos;
      },
      seconds);
  return text.substr(0, text.find('\n'));
}

std::string Background::out() const { return read_file(out_); }

int gdb_port_of(const Background& run, double seconds) {
  const std::regex re("GDB server on 127\\.0\\.0\\.1:([0-9]+)");
  int port = -1;
  poll_until(
      [&] {
        std::smatch m;
        const std::string err = run.err();
        if (std::regex_search(err, m, re)) port = std::stoi(m[1]);
        return port >= 0;
      },
      seconds);
  return port;
}
std::string Background::err() const { return read_file(err_); }
