// How a run of `scanline run` ends: every row of the exit-status table in
// docs/tools.md, each with the verdict its summary ends in, which the status
// must agree with (0 exactly when the verdict is ok).
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/debug/gdb_packet.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

std::string last_line(const std::string& text) {
  const std::string t = text.substr(0, text.find_last_not_of('\n') + 1);
  return t.substr(t.rfind('\n') + 1);
}

// The summary's verdict and the status tell one story.
void expect_agreement(int status, const std::string& summary) {
  const std::string verdict = last_line(summary);
  ASSERT_EQ(verdict.rfind("verdict   ", 0), 0u) << summary;
  EXPECT_EQ(status == 0, verdict == "verdict   ok") << "status " << status << ", " << verdict;
}

struct Row {
  const char* way;  // the row of the table
  std::vector<std::string> args;
  int status;
  std::string says;  // in the summary's checks or verdict (for status 2: the one line)
};

TEST(RunEnds, EachWayARunEndsGivesItsVerdictAndItsStatus) {
  const std::string nested = test_image("nested.elf");
  const std::string keys = write_temp("cut-short.keys", "\"ls\" Enter\n");
  const std::string png = temp_path("no-video.png");
  const Row rows[] = {
      {"as asked, nothing to look at",
       {"--elf", nested, "--seconds", "0.005"},
       0,
       "ended     ran the 0.005 s asked for"},
      {"as asked, with a finding",
       {"--elf", test_image("system_reset.elf"), "--seconds", "0.001"},
       1,
       "the firmware reset the chip 2 times (AIRCR.SYSRESETREQ)"},
      {"not the end asked for",
       {"--elf", nested, "--frames", "1"},
       1,
       "the run stopped: the monitor showed 0 of the 1 frames asked for"},
      {"a fault",
       {"--elf", test_image("runaway.elf"), "--seconds", "0.002"},
       1,
       "the run stopped: HardFault: undefined instruction"},
      {"the command on the pty failed",
       {"--pty", "--no-realtime", "--", "sh", "-c", "exit 3"},
       1,
       "sh exited with status 3"},
      {"the command on the pty cut short by --seconds",
       {"--pty", "--seconds", "0.3", "--", "sleep", "10"},
       1,
       "sleep was hung up at the end of the run and was killed by signal 1 (Hangup)"},
      {"the key script cut short by --seconds",
       {"--keys", keys, "--seconds", "0.1"},
       1,
       "the run ended before the key script did: 6 of its 6 actions not begun"},
      {"a picture asked for, and no video",
       {"--elf", nested, "--seconds", "0.01", "--png", png},
       1,
       "no-video.png: the monitor never locked to a frame"},
      {"an option it cannot take", {"--frames", "0"}, 2, "scanline run: --frames wants a whole number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.way);
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolResult r = run_scanline(args);
    EXPECT_EQ(r.exit_code, row.status) << r.out << r.err;
    if (row.status == 2) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(row.says, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      continue;
    }
    expect_agreement(r.exit_code, r.out);
    EXPECT_NE(unwrapped(r.out).find(row.says), std::string::npos) << r.out;
  }
}

// --- Signals ------------------------------------------------------------------

// The hidden temporary files beside `path` (".NAME.XXXXXX") that are left.
std::vector<std::string> temporaries_beside(const std::string& path) {
  const std::string dir = path.substr(0, path.rfind('/')), lead = "." + path.substr(path.rfind('/') + 1) + ".";
  std::vector<std::string> left;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(lead, 0) == 0) left.push_back(e->d_name);
    ::closedir(d);
  }
  return left;
}

// A GDB client on the stub's port, by hand: what a test needs of the protocol.
class RawClient {
 public:
  // `small_window`: a receive buffer of a few kilobytes, which a client that
  // does not read fills at once.
  explicit RawClient(int port, bool small_window = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (small_window) {
      const int size = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  // Sends a request and reads up to the end of its reply ("...$reply#xx").
  bool ask(const std::string& payload, double seconds) {
    const std::string p = board::gdb::frame(payload);
    if (::send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size())) return false;
    std::string got;
    return poll_until(
        [&] {
          char buf[512];
          const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) got.append(buf, static_cast<std::size_t>(n));
          const auto hash = got.find('#', got.find('$'));
          return got.find('$') != std::string::npos && hash != std::string::npos && got.size() >= hash + 3;
        },
        seconds);
  }
  // Sends requests whose answers are long and never reads them, until the
  // stub has stopped taking requests: it is held in sending what no one
  // reads.
  bool flood_unread(double seconds) {
    const std::string p = board::gdb::frame("m20000000,400");
    using Clock = std::chrono::steady_clock;
    auto last_taken = Clock::now();
    return poll_until(
        [&] {
          while (::send(fd_, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) last_taken = Clock::now();
          return Clock::now() - last_taken > std::chrono::milliseconds(300);
        },
        seconds, 1);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// What the run is doing when the signal comes, and how to tell it has got
// there.
struct Kind {
  const char* what;
  std::vector<std::string> args;
  int signo;
  std::function<bool(Background&, std::unique_ptr<RawClient>&)> ready;
};

// Ready once the key typed has left on the terminal's line: the board runs.
bool key_sent(Background&, const std::string& serial) { return read_file(serial) == "a"; }

TEST(RunEnds, ASignalEndsEveryKindOfRunPromptlyWithItsSummary) {
  const std::string key = write_temp("signal.keys", "a\n");
  const std::string serial = temp_path("signal.serial");
  // 0: the stub waits for GDB; 1: a client has the board halted; 2: a
  // client floods it with requests and reads none of the answers.
  const auto gdb_ready = [](Background& run, std::unique_ptr<RawClient>& client, int how) {
    const int port = gdb_port_of(run, 0);
    if (port < 0 || how == 0) return port >= 0;
    client = std::make_unique<RawClient>(port, how == 2);
    return client->connected() && (how == 1 ? client->ask("?", 30) : client->flood_unread(30));
  };
  const Kind kinds[] = {
      {"as fast as the host goes",
       {"--keys", key, "--serial-out", serial, "--seconds", "3600"},
       SIGINT,
       [&](Background& r, auto&) { return key_sent(r, serial); }},
      {"in real time",
       {"--keys", key, "--serial-out", serial, "--seconds", "3600", "--realtime"},
       SIGTERM,
       [&](Background& r, auto&) { return key_sent(r, serial); }},
      {"with a command on the pty",
       {"--pty", "--", "sleep", "100"},
       SIGHUP,
       [](Background& r, auto&) { return r.first_line(0).find("serial line on") != std::string::npos; }},
      {"waiting for GDB",
       {"--gdb", "0", "--gdb-wait"},
       SIGINT,
       [&](Background& r, std::unique_ptr<RawClient>& c) { return gdb_ready(r, c, 0); }},
      {"halted by GDB",
       {"--gdb", "0", "--realtime", "--seconds", "3600"},
       SIGTERM,
       [&](Background& r, std::unique_ptr<RawClient>& c) { return gdb_ready(r, c, 1); }},
      {"held by a GDB that does not read",
       {"--gdb", "0", "--seconds", "3600"},
       SIGHUP,
       [&](Background& r, std::unique_ptr<RawClient>& c) { return gdb_ready(r, c, 2); }},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    std::remove(serial.c_str());
    const std::string vcd = temp_path("signal.vcd"), report = temp_path("signal.json");
    std::vector<std::string> args = {"run", "--vcd", vcd, "--report", report};
    args.insert(args.end(), k.args.begin(), k.args.end());
    Background run(args, "signal");
    std::unique_ptr<RawClient> client;
    ASSERT_TRUE(poll_until([&] { return !run.running() || k.ready(run, client); }, 60)) << run.err();
    ASSERT_TRUE(run.running()) << run.out() << run.err();
    // Half a second to end, and what this machine now takes to start and end
    // a run at all.
    const double bound = 0.5 + 2 * quick_run_seconds();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(k.signo);
    const auto status = run.wait(bound);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    ASSERT_TRUE(status.has_value()) << "still running " << bound << " s after the signal\n" << run.err();
    EXPECT_EQ(*status, 128 + k.signo) << run.out() << run.err() << "\nended " << took << " s after the signal";
    const std::string name = k.signo == SIGINT ? "SIGINT" : k.signo == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(run.out().find("stopped   ended by " + name), std::string::npos) << run.out();
    expect_agreement(*status, run.out());
    const auto stop = nlohmann::json::parse(read_file(report))["run"]["stop"];
    EXPECT_EQ(stop["end"], "interrupted");
    EXPECT_EQ(stop["as_asked"], false);
    // The waveform is whole, and its temporary file gone.
    EXPECT_NE(read_file(vcd).find("$enddefinitions"), std::string::npos);
    EXPECT_EQ(temporaries_beside(vcd), std::vector<std::string>{});
  }
}

// nohup leaves SIGHUP ignored: the run keeps it so, and outlives its terminal.
TEST(RunEnds, AnIgnoredHangUpStaysIgnored) {
  const std::string report = temp_path("nohup.json");
  Background run({"run", "--pty", "--seconds", "1", "--report", report}, "nohup", false, {SIGHUP});
  ASSERT_NE(run.first_line(60).find("serial line on"), std::string::npos) << run.err();
  run.signal(SIGHUP);
  ASSERT_EQ(run.wait(60), 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("ended     ran the 1 s asked for"), std::string::npos) << run.out();
  expect_agreement(0, run.out());
}

// --- A reader that goes away ---------------------------------------------------

// `command` in bash with the tool's output piped into `reader`; the tool's
// status, and what it wrote on its standard error.
int piped(const std::string& command, const std::string& reader, std::string& err) {
  const std::string err_path = temp_path("piped.err");
  std::string status;
  shell("bash -c '" + std::string(SCANLINE_BINARY_DIR) + "/scanline " + command + " 2>" + err_path + " | " + reader +
            " >/dev/null; echo ${PIPESTATUS[0]}'",
        &status);
  err = read_file(err_path);
  std::remove(err_path.c_str());
  return status.empty() ? -1 : std::stoi(status);
}

// A closed pipe ends the run at once, and cleanly: one line naming the
// output, the summary on the standard error where the standard output is
// what closed, status 1; nothing left behind.
TEST(RunEnds, AReaderThatGoesAwayEndsTheRunWithOneLine) {
  std::string keys_text;
  for (int i = 0; i < 200; ++i) keys_text += "a ";
  const std::string keys = write_temp("pipe.keys", keys_text + "\n");
  const std::string vcd = temp_path("pipe.vcd"), report = temp_path("pipe.json");
  const struct {
    const char* what;
    std::string args;
    std::string output;
  } cases[] = {
      {"the serial line's bytes", "run --keys " + keys + " --serial-out /dev/stdout --vcd " + vcd, "/dev/stdout"},
      // Some 20 MB a second: without the end at the first failed write the
      // run would go on for its hour.
      {"the waveform", "run --seconds 3600 --vcd /dev/stdout", "/dev/stdout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    const int status = piped(c.args + " --report " + report, "head -c 1", err);
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(err.rfind("scanline run: cannot write '" + c.output + "': Broken pipe\n", 0), 0u) << err;
    EXPECT_NE(unwrapped(err).find("stopped   ended when the reader of " + c.output + " went away"), std::string::npos)
        << err;
    expect_agreement(status, err);
    EXPECT_EQ(err.find("wrote     " + c.output), std::string::npos) << "named as written\n" << err;
    EXPECT_EQ(nlohmann::json::parse(read_file(report))["run"]["stop"]["end"], "output closed");
    EXPECT_EQ(temporaries_beside(vcd), std::vector<std::string>{});
  }
  // Every verb's printed output: a reader gone is status 1 and its line.
  std::string err;
  EXPECT_EQ(piped("screen --native " + source_path("examples/demo.ans"), "true", err), 1) << err;
  EXPECT_EQ(err, "scanline screen: cannot write standard output: Broken pipe\n");
}

// A signal and a reader gone, found in the same slice: a signal that cuts
// the run short is its end, as the process's death by it says; a signal that
// is the run's own end (a pty run with nothing else to end it) gives way to
// the reader gone, as leaving a display does.
TEST(RunEnds, ASignalAndAReaderGoneAtOnceAreToldInTheOrderOfTheTable) {
  const std::string fifo = temp_path("both.fifo"), report = temp_path("both.json");
  const struct {
    const char* what;
    std::string length;
    int status;
    std::string says, end;
  } cases[] = {
      {"cut short", "--seconds", 128 + SIGINT, "stopped   ended by SIGINT", "interrupted"},
      {"the pty run's own end", "--pty", 1, "stopped   ended when the reader of " + fifo + " went away",
       "output closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there as the run opens the stream, and gone before the
    // run's first slice, held for GDB, writes the input's bytes into it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<std::string> args = {
        "run", "--gdb",    "0",    "--gdb-wait", "--input", write_temp("both.in", "hello"), "--record-input",
        fifo,  "--report", report, c.length};
    if (c.length == "--seconds") args.push_back("1");
    Background run(args, "both");
    ASSERT_GE(gdb_port_of(run, 60), 0) << run.err();
    ::close(reader);
    run.signal(SIGINT);
    const auto status = run.wait(30);
    ASSERT_TRUE(status.has_value()) << run.err();
    EXPECT_EQ(*status, c.status) << run.out() << run.err();
    EXPECT_NE(run.err().find("cannot write '" + fifo + "': Broken pipe"), std::string::npos) << run.err();
    EXPECT_NE(unwrapped(run.out()).find(c.says), std::string::npos) << run.out();
    expect_agreement(*status, run.out());
    EXPECT_EQ(nlohmann::json::parse(read_file(report))["run"]["stop"]["end"], c.end);
  }
  std::remove(fifo.c_str());
}

}  // namespace
