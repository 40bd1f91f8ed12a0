// Output files: written whole or not at all, never in place of what the tool
// did not create, a folder refused, an interrupted run leaving nothing behind.
#include "common/output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/png.hpp"

namespace {

using scanline::OutputFile;

// A fresh folder of the build's own for each test.
std::string fresh_folder() {
  const std::string base = std::string(SCANLINE_BINARY_DIR) + "/test-output";
  ::mkdir(base.c_str(), 0755);
  std::string dir = base + "/output-XXXXXX";
  return ::mkdtemp(dir.data()) ? dir : "";
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

std::string contents(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool is_symlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes beyond `bytes` fail with EFBIG while it lives (SIGXFSZ ignored).
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    old_handler = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  rlimit old{};
  sighandler_t old_handler;
};

TEST(OutputFile, AppearsWholeOnCommitAndLeavesNoTemporaryFile) {
  const std::string dir = fresh_folder(), path = dir + "/out.txt";
  std::string error;
  OutputFile out;
  ASSERT_TRUE(out.open(path, error)) << error;
  std::fputs("one ", out.file());
  out.stream() << "two";
  EXPECT_FALSE(std::ifstream(path).good()) << "visible before the commit";
  ASSERT_TRUE(out.commit(error)) << error;
  EXPECT_EQ(contents(path), "one two");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
  struct stat st {};
  ::stat(path.c_str(), &st);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// A target as long as a path may be, or with a name as long as a name may
// be, is written: the temporary file beside it would be longer than either.
TEST(OutputFile, TheLongestLegalTargetsAreWritten) {
  const std::string top = fresh_folder();
  std::string deep = top;
  while (deep.size() < 4088 - 260) {
    deep += "/" + std::string(200, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  const std::string longest = deep + "/" + std::string(4088 - deep.size() - 1, 'f');
  const std::string long_name = fresh_folder() + "/" + std::string(NAME_MAX, 'n');
  for (const std::string& path : {longest, long_name}) {
    SCOPED_TRACE(path.size());
    std::string error;
    EXPECT_TRUE(OutputFile::check(path, error)) << error;
    ASSERT_TRUE(scanline::write_file(path, "whole", error)) << error;
    EXPECT_EQ(contents(path), "whole");
    const std::string folder = path.substr(0, path.rfind('/'));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{path.substr(path.rfind('/') + 1)}) << "a temporary left";
  }
  EXPECT_EQ(longest.size(), 4088u);
}

TEST(OutputFile, ALinkStaysALinkAndItsFileGetsTheBytes) {
  const std::string dir = fresh_folder();
  std::ofstream(dir + "/real.txt") << "old";
  ::chmod((dir + "/real.txt").c_str(), 0640);
  ASSERT_EQ(::symlink("real.txt", (dir + "/link.txt").c_str()), 0);
  std::string error;
  ASSERT_TRUE(scanline::write_file(dir + "/link.txt", "new", error)) << error;
  EXPECT_TRUE(is_symlink(dir + "/link.txt"));
  EXPECT_EQ(contents(dir + "/real.txt"), "new");
  struct stat st {};
  ::stat((dir + "/real.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file's own mode is kept";
  EXPECT_EQ(names_in(dir).size(), 2u);
}

TEST(OutputFile, AFailedWriteLeavesTheOldFileAsItWas) {
  const std::string dir = fresh_folder(), path = dir + "/out.bin";
  std::ofstream(path) << "the previous run's output";
  std::string error;
  {
    const FileSizeLimit limit(4096);
    EXPECT_FALSE(scanline::write_file(path, std::string(64 * 1024, 'x'), error));
  }
  EXPECT_EQ(error, "cannot write '" + path + "': File too large");
  EXPECT_EQ(contents(path), "the previous run's output");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.bin"});
}

TEST(OutputFile, UncommittedItIsGoneAndTheTargetUntouched) {
  const std::string dir = fresh_folder(), path = dir + "/out.txt";
  std::ofstream(path) << "kept";
  {
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.open(path, error)) << error;
    std::fputs("half a file", out.file());
  }
  EXPECT_EQ(contents(path), "kept");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, RefusesAFolderAndWhatCannotBeWrittenBeforeAnyWork) {
  const std::string dir = fresh_folder();
  std::ofstream(dir + "/read-only.txt") << "x";
  ::chmod((dir + "/read-only.txt").c_str(), 0444);
  const bool root = ::geteuid() == 0;  // root writes a read-only file anyway
  const struct {
    std::string path;
    std::string why;  // empty: it can be written
  } cases[] = {
      {dir, "Is a directory"}, {dir + "/missing-folder/out.txt", "No such file or directory"},
      {dir + "/new.txt", ""},  {dir + "/read-only.txt", root ? "" : "Permission denied"},
      {"/dev/null", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(OutputFile::check(c.path, error), c.why.empty()) << c.path << ": " << error;
    if (!c.why.empty()) {
      EXPECT_EQ(error, "cannot write '" + c.path + "': " + c.why);
    }
    OutputFile out;
    EXPECT_EQ(out.open(c.path, error), c.why.empty()) << c.path << ": " << error;
  }
  // The checks and the uncommitted opens created nothing.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"read-only.txt"});
}

// A pipe (here by its name under /proc, as /dev/stdout names one) is written
// as it is: there is nothing beside it to rename.
TEST(OutputFile, APipeIsWrittenInPlace) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string error;
  const std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
  EXPECT_TRUE(OutputFile::check(name, error)) << error;
  ASSERT_TRUE(scanline::write_file(name, "through a pipe", error)) << error;
  ::close(fds[1]);
  char buf[64];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0)), "through a pipe");
}

TEST(OutputFile, AnInterruptedRunLeavesNoTemporaryFile) {
  const std::string dir = fresh_folder();
  const pid_t pid = ::fork();
  if (pid == 0) {
    OutputFile out;
    std::string error;
    if (!out.open(dir + "/run.vcd", error)) ::_exit(1);
    std::fputs("$timescale 1ns $end\n", out.file());
    std::fflush(out.file());
    ::kill(::getpid(), SIGINT);
    ::_exit(2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{});
}

// A PNG that cannot be written takes nothing with it: not a link, not a
// device, not the file that was there.
TEST(Png, AFailedWriteRemovesNothing) {
  const std::string dir = fresh_folder();
  const scanline::png::Image img(640, 480);
  std::string error;

  ASSERT_EQ(::symlink("/dev/full", (dir + "/full.png").c_str()), 0);
  EXPECT_FALSE(scanline::png::write(dir + "/full.png", img, &error));
  EXPECT_EQ(error, "cannot write '" + dir + "/full.png': No space left on device");
  EXPECT_TRUE(is_symlink(dir + "/full.png"));

  const std::string old = dir + "/old.png";
  std::ofstream(old) << "the previous picture";
  {
    const FileSizeLimit limit(64);
    EXPECT_FALSE(scanline::png::write(old, img, &error));
  }
  EXPECT_EQ(contents(old), "the previous picture");
  EXPECT_EQ(names_in(dir).size(), 2u);
}

TEST(OutputFile, NamesArePrintedWithTheirControlCharactersEscaped) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain name.png", "plain name.png"},
      {"line\nfeed\ttab\rcr", "line\\nfeed\\ttab\\rcr"},
      {"\x1b[2J\x07\x7F", "\\e[2J\\x07\\x7F"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},  // UTF-8 stays
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B31m"},                                      // the C1 CSI, which some terminals obey
      {"\xFF\xE2\x82", "\\xFF\\xE2\\x82"},                    // not UTF-8, and a sequence cut short
      {"\xC0\xAF\xED\xA0\x80", "\\xC0\\xAF\\xED\\xA0\\x80"},  // overlong, a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(scanline::printable(c.name), c.shown) << c.shown;
  EXPECT_EQ(scanline::cannot_write("a\x1b]0;x\x07", "why"), "cannot write 'a\\e]0;x\\x07': why");
}

}  // namespace
