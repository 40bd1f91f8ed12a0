// scanline run --pty: the terminal's serial line on a pseudo-terminal, a
// command run on it, and a program that opens the slave itself.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/host_programs.hpp"
#include "tests/tools/run_tool.hpp"
#include "tools/pty.hpp"

namespace {

Screen screen_file(const std::string& path) {
  Screen s;
  parse_screen(read_file(path), s);
  return s;
}

TEST(RunPty, ACommandGetsTheTerminalsLineSizeAndEntry) {
  const std::string screen = temp_path("line.json");
  // Each line starts in column 0 only if the line feeds went out as CR LF:
  // the terminal itself powers up without automatic carriage return.
  const ToolResult r =
      run_scanline({"run", "--pty", "--no-realtime", "--seconds", "30", "--screen-json", screen, "--", "sh", "-c",
                    "stty size; echo \"$TERM\"; tput cols; tput lines; stty speed; stty -a | grep -o 'erase = ^H'"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("scanline run: serial line on /dev/pts/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sh exited with status 0, its output shown"), std::string::npos) << r.out;
  const Screen s = screen_file(screen);
  const std::vector<std::string> want = {"30 80", "scanline", "80", "30", "115200", "erase = ^H"};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(s.trimmed_row(static_cast<int>(i)), want[i]) << i;
  EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(0, 6));
}

// The caller's locale is UTF-8; the command's is C, ASCII only, unless the
// run keeps the caller's.
TEST(RunPty, TheCommandRunsInTheCLocaleUnlessTheRunKeepsTheCallers) {
  struct CallersLocale {
    const char* before = std::getenv("LC_ALL");
    std::string saved = before ? before : "";
    CallersLocale() { ::setenv("LC_ALL", "C.UTF-8", 1); }
    ~CallersLocale() { before ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL"); }
  } utf8;
  const struct {
    std::vector<std::string> options;
    std::string says;
  } cases[] = {{{}, "C ANSI_X3.4-1968"}, {{"--keep-locale"}, "C.UTF-8 UTF-8"}};
  for (const auto& c : cases) {
    const std::string screen = temp_path("locale.json");
    std::vector<std::string> args = {"run", "--pty", "--no-realtime", "--seconds", "30", "--screen-json", screen};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"--", "sh", "-c", "echo \"$LC_ALL $(locale charmap)\""});
    const ToolResult r = run_scanline(args);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(screen_file(screen).trimmed_row(0), c.says);
  }
}

// What the command wrote just before it exited is still on its way: at 9600
// baud each 64 bytes read from the pty take the line 67 ms, and the run goes
// on until all of it is on the screen.
TEST(RunPty, TheCommandsLastOutputReachesTheScreenAtTheSlowestSpeed) {
  const std::string screen = temp_path("drain.json");
  const ToolResult r = run_scanline(
      {"run", "--pty", "--baud", "9600", "--seconds", "30", "--screen-json", screen, "--", "sh", "-c", "seq 1 300"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Screen s = screen_file(screen);
  EXPECT_EQ(s.trimmed_row(27), "299");
  EXPECT_EQ(s.trimmed_row(28), "300");
  EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(0, 29));
}

TEST(RunPty, KeysTypedOnTheBoardReachTheCommandAndItsAnswerTheScreen) {
  const std::string keys = write_temp("pty.keys", "\"hello world\" Enter\n");
  const std::string screen = temp_path("roundtrip.json"), serial = temp_path("roundtrip.out"),
                    sent = temp_path("roundtrip.in"), report = temp_path("roundtrip-report.json");
  // Echo off: what reaches the screen is what the shell wrote, in the order it
  // wrote it, however the keys' arrival falls against its start.
  const ToolResult r =
      run_scanline({"run", "--pty", "--no-realtime", "--seconds", "30", "--keys", keys, "--screen-json", screen,
                    "--serial-out", serial, "--record-input", sent, "--report", report, "--", "sh", "-c",
                    "stty -echo; printf 'name? '; read line; echo \"got $line\""});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(serial), "hello world\r");  // the keys, as the terminal sent them
  EXPECT_EQ(read_file(sent), "name? got hello world\r\n");
  const Screen s = screen_file(screen);
  EXPECT_EQ(s.trimmed_row(0), "name? got hello world");
  EXPECT_EQ(std::make_pair(s.x, s.y), std::make_pair(0, 1));
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(j["pty"]["command"],
            nlohmann::json({"sh", "-c", "stty -echo; printf 'name? '; read line; echo \"got $line\""}));
  EXPECT_EQ(j["pty"]["command_ended"], "exited with status 0");
  EXPECT_EQ(j["serial"]["lost"], 0);
  EXPECT_FALSE(j.contains("realtime"));
}

TEST(RunPty, TheCommandsFailureIsTheRunsAndACommandThatCannotRunIsAUsageError) {
  const ToolResult failed = run_scanline({"run", "--pty", "--no-realtime", "--", "sh", "-c", "echo bye; exit 3"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_NE(failed.out.find("sh exited with status 3, its output shown"), std::string::npos) << failed.out;
  const ToolResult missing = run_scanline({"run", "--pty", "--", "/nonexistent/program"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot run '/nonexistent/program': No such file or directory"), std::string::npos)
      << missing.err;
}

// Nothing the tool has open reaches the command: the serial streams, the
// waveform, the debugger's socket are the tool's; the command has its
// terminal (and ls the folder it lists).
TEST(RunPty, TheCommandHasNothingOpenButItsTerminal) {
  const std::string serial = temp_path("fds.serial"), sent = temp_path("fds.sent"), vcd = temp_path("fds.vcd");
  const ToolResult r =
      run_scanline({"run", "--pty", "--no-realtime", "--seconds", "30", "--serial-out", serial, "--record-input", sent,
                    "--vcd", vcd, "--gdb", "0", "--", "ls", "-l", "/proc/self/fd"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string listing = read_file(sent);
  int descriptors = 0;
  for (std::size_t at = 0; (at = listing.find(" -> ", at)) != std::string::npos; ++descriptors) {
    at += 4;
    const std::string target = listing.substr(at, listing.find_first_of("\r\n", at) - at);
    EXPECT_TRUE(std::regex_match(target, std::regex("/dev/pts/[0-9]+|/proc/[0-9]+/fd"))) << listing;
  }
  EXPECT_EQ(descriptors, 4) << "0, 1, 2 and the listing's own\n" << listing;
}

// The terminal's bytes that no program on the pty reads wait in a bounded
// queue, and past it are dropped and counted, as an overrun drops them.
TEST(RunPty, BytesNobodyReadsAreDroppedPastABound) {
  scanline::PseudoTerminal pty;
  std::string error;
  ASSERT_TRUE(pty.open(115200, error)) << error;
  scanline::PtyLink link(pty.master());
  const std::size_t n = 4 * scanline::PtyLink::kMaxWaiting;
  for (std::size_t i = 0; i < n; ++i) link.from_terminal('x');
  link.pump();
  EXPECT_GT(link.dropped_count(), 0u);
  EXPECT_EQ(link.written_count() + link.dropped_count(), n - scanline::PtyLink::kMaxWaiting)
      << "all but a full queue is written or dropped";
}

// A program sets its port up, then writes: the settings a byte goes out
// under are looked at after the read that finds it. Here the program acts
// in the moment after the first look, as stm32flash did once under load
// (57600 set, then its 0x7F), and its byte must not go out at the old speed.
TEST(RunPty, AByteGoesOutUnderTheSettingsItWasWrittenUnder) {
  scanline::PseudoTerminal pty;
  std::string error;
  ASSERT_TRUE(pty.open(115200, error)) << error;
  const int program = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  const auto write_at = [&](speed_t speed, char byte) {
    termios t{};
    ASSERT_EQ(::tcgetattr(program, &t), 0);
    ::cfsetospeed(&t, speed);
    ::cfsetispeed(&t, speed);
    ASSERT_EQ(::tcsetattr(program, TCSANOW, &t), 0);
    ASSERT_EQ(::write(program, &byte, 1), 1);
  };
  write_at(B115200, 'a');
  scanline::PtyLink link(pty.master());
  std::uint32_t looked = 0;
  link.after_read([&] {
    const bool first = looked == 0;
    looked = pty.line_format().baud;
    if (first) write_at(B57600, 'b');
  });
  std::vector<std::pair<int, std::uint32_t>> sent;  // each byte and the speed last looked at
  for (int tries = 0; sent.size() < 2 && tries < 100; ++tries) {
    const int b = link.next();
    if (b >= 0) {
      sent.emplace_back(b, looked);
    } else {
      link.pump();
      ::usleep(1000);
    }
  }
  ::close(program);
  const std::vector<std::pair<int, std::uint32_t>> expected = {{'a', 115200}, {'b', 57600}};
  EXPECT_EQ(sent, expected);
}

TEST(RunPty, RefusesOptionsThatDoNotGoTogether) {
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--", "sh"}, "a command after -- runs on the pty: give --pty"},
      {{"--pty", "--"}, "-- needs a command to run on the pty after it"},
      {{"--pty", "--input", "-"}, "--input - and --pty both feed the serial line live"},
      {{"--realtime", "--no-realtime"}, "contradict each other"},
      {{"--pty", "--frames", "5", "--", "true"}, "--frames does not apply; --seconds caps it"},
      {{"--pty", "--keep-locale"}, "--keep-locale is the locale of the command on the pty: give -- CMD"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = run_scanline(args);
    EXPECT_EQ(r.exit_code, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

// The slave path from the first line, "scanline run: serial line on PATH".
std::string slave_of(const std::string& line) {
  const std::string lead = "scanline run: serial line on ";
  EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
  return line.rfind(lead, 0) == 0 ? line.substr(lead.size()) : "";
}

// The run's slave, opened as a program opens it, with its line settings in
// `t`; -1 (and a failure) where that cannot be done.
int open_slave(Background& run, termios& t) {
  const std::string slave = slave_of(run.first_line(30));
  const int fd = slave.empty() ? -1 : ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  EXPECT_GE(fd, 0) << slave;
  if (fd >= 0 && ::tcgetattr(fd, &t) != 0) ADD_FAILURE() << "tcgetattr " << slave;
  return fd;
}

TEST(RunPty, AProgramThatOpensTheSlaveTalksToTheTerminalInRealTime) {
  const std::string keys = write_temp("slave.keys", "\"ok\"\n");
  const std::string screen = temp_path("slave.json"), report = temp_path("slave-report.json");
  Background run({"run", "--pty", "--seconds", "2", "--keys", keys, "--screen-json", screen, "--report", report},
                 "pty-slave");
  termios t{};
  const int fd = open_slave(run, t);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u) << "the slave's input is raw until its program sets it up";
  EXPECT_EQ(t.c_oflag & (OPOST | ONLCR), static_cast<tcflag_t>(OPOST | ONLCR)) << "and line feeds go out as CR LF";
  // The keys the board types come out of the slave; what goes in reaches the screen.
  std::string typed;
  char c;
  while (typed.size() < 2 && ::read(fd, &c, 1) == 1) typed += c;
  EXPECT_EQ(typed, "ok");
  ASSERT_EQ(::write(fd, "from the host\nnext\n", 19), 19);
  ::close(fd);
  EXPECT_EQ(run.wait(60), 0) << run.out();
  const Screen s = screen_file(screen);
  EXPECT_EQ(s.trimmed_row(0), "from the host");
  EXPECT_EQ(s.trimmed_row(1), "next");
  // Paced: the board's time never ran ahead of the wall clock.
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  EXPECT_GE(j["run"]["wall_seconds"].get<double>(), j["run"]["simulated_seconds"].get<double>() - 0.002);
  EXPECT_TRUE(j["realtime"].contains("worst_lag_seconds"));
}

// The pty behaves as a serial port: a program that sets its line to another
// speed than the terminal's gets what a real line gives it, garbled bytes
// both ways and framing errors in the report.
TEST(RunPty, AProgramAtTheWrongSpeedGarblesTheLineAndTheReportShowsFramingErrors) {
  const std::string keys = write_temp("wrong-speed.keys", "\"typed\"\n");
  const std::string screen = temp_path("wrong-speed.json"), report = temp_path("wrong-speed-report.json");
  Background run({"run", "--pty", "--baud", "9600", "--seconds", "1.5", "--keys", keys, "--screen-json", screen,
                  "--report", report},
                 "pty-wrong-speed");
  termios t{};
  const int fd = open_slave(run, t);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600)) << "the line starts at the terminal's speed";
  ::cfsetispeed(&t, B115200);
  ::cfsetospeed(&t, B115200);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_EQ(::write(fd, "sent at 115200", 14), 14);
  EXPECT_EQ(run.wait(60), 1) << run.out();  // the framing errors need a look
  ::close(fd);
  EXPECT_NE(run.out().find("framing errors on the terminal's transmit line"), std::string::npos) << run.out();
  EXPECT_NE(screen_file(screen).trimmed_row(0), "sent at 115200");
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  EXPECT_GT(j["serial"]["framing_errors"].get<int>(), 0) << j["serial"];
  EXPECT_NE(j["serial"]["received_bytes"], nlohmann::json(std::vector<int>{'t', 'y', 'p', 'e', 'd'}))
      << "the keys came through whole at the wrong speed";
}

// Its signal is the end such a run is asked for: the user leaves it.
TEST(RunPty, WithoutALengthItRunsUntilInterrupted) {
  const std::string report = temp_path("interrupted.json");
  Background run({"run", "--pty", "--no-realtime", "--report", report}, "pty-interrupted");
  ASSERT_FALSE(slave_of(run.first_line(30)).empty());
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(60), 0) << run.out();
  EXPECT_NE(run.out().find("ended by SIGINT"), std::string::npos) << run.out();
  EXPECT_NE(run.out().find("\nverdict   ok\n"), std::string::npos) << run.out();
  const auto stop = nlohmann::json::parse(read_file(report))["run"]["stop"];
  EXPECT_EQ(stop["end"], "left");
  EXPECT_EQ(stop["as_asked"], true);
  EXPECT_EQ(stop["message"], "ended by SIGINT");
}

}  // namespace
