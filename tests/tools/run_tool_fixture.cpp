#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "run_tool.hpp"

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string source_path(const std::string& relative) { return std::string(SCANLINE_SOURCE_DIR) + "/" + relative; }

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

namespace {

ToolResult run(const std::vector<std::string>& args, int stdin_fd, const std::string& in_path,
               const std::string& out_path) {
  const std::string err_path = temp_path("stderr");
  const std::string exe = std::string(SCANLINE_BINARY_DIR) + "/scanline";
  ToolResult r;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = stdin_fd >= 0 ? stdin_fd : ::open(in_path.c_str(), O_RDONLY);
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
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.err = read_file(err_path);
  std::remove(err_path.c_str());
  return r;
}

}  // namespace

ToolResult run_scanline(const std::vector<std::string>& args, const std::string& stdin_data) {
  const std::string in_path = temp_path("stdin");
  const std::string out_path = temp_path("stdout");
  {
    std::ofstream f(in_path, std::ios::binary);
    f << stdin_data;
  }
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
