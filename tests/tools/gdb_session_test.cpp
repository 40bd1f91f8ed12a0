// GDB (gdb-multiarch) against `scanline run --gdb` on the terminal's image, in
// batch mode, as the README tells a firmware engineer to use it: every answer
// GDB prints is checked.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/run_tool.hpp"

namespace {

// A GDB for ARM, by either of the names distributions give it (the bootstrap
// asks for one of them).
std::string arm_gdb() {
  return shell("command -v gdb-multiarch") || !shell("command -v arm-none-eabi-gdb") ? "gdb-multiarch"
                                                                                     : "arm-none-eabi-gdb";
}

// What GDB printed, its errors included, on `image`'s symbols.
std::string run_gdb(const std::vector<std::string>& commands, const std::string& image = firmware_image()) {
  std::string cmd = "timeout 60 " + arm_gdb() + " -nx -batch " + image;
  for (const auto& c : commands) cmd += " -ex '" + c + "'";
  std::string out;
  shell(cmd + " 2>&1", &out);
  return out;
}

}  // namespace

TEST(GdbSession, BreakStepInspectAndWatchTheTerminalOnTheBoard) {
  Background run({"run", "--input", "-", "--gdb", "0", "--gdb-wait"}, "gdb-run", true);
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  // A full line of 'x': the first byte reaches the interpreter's breakpoint,
  // the 80th leaves a wrap pending in the last column.
  const std::string line(80, 'x');
  ASSERT_EQ(::write(run.input(), line.data(), line.size()), static_cast<ssize_t>(line.size()));

  const std::string out = run_gdb({
      "target extended-remote :" + std::to_string(port),
      "monitor reset halt",
      "break ANSI_FSM",
      "continue",
      "bt",
      "print Cursor",
      "stepi",
      "info registers",
      "delete 1",
      "watch wrap_next",
      "continue",
      "print Cursor.X",
      "detach",
  });
  const char* expected[] = {
      "Reset_Handler () at ",                              // attached at the reset vector
      "the chip is reset and halted at its reset vector",  // monitor reset halt
      "Breakpoint 1 at 0x",                                // break
      ", ANSI_FSM (Ch=120 'x') at ",                       // continue: the first byte
      "#1  0x",
      " in ANSI_Receive (Queue=",
      "main () at ",                                        // bt
      "$1 = {Char = 32 ' ', X = 0 '\\000', Y = 0 '\\000'",  // print Cursor: home, nothing written yet
      "r0             0x78                120",             // info registers: the byte
      "<ANSI_FSM(unsigned char)+2>",                        // stepi: one 16-bit instruction on
      "xpsr           0x",
      "msp            0x20000",
      "primask        0x0",
      "Hardware watchpoint 2: wrap_next",              // watch
      "Old value = 0 '\\000'\nNew value = 1 '\\001'",  // continue: the 80th byte
      "$2 = 79 'O'",                                   // the last column
      "[Inferior 1 (Remote target) detached]",         // detach
  };
  for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;

  // Detached, the board runs on; with its input at an end it falls quiet and
  // the run reports as without a debugger: every byte taken, none lost.
  run.close_input();
  EXPECT_EQ(run.wait(60), 0) << run.err();
  const std::string summary = run.out();
  EXPECT_NE(summary.find("80 bytes in, 0 lost"), std::string::npos) << summary;
}

// What GDB reads on its own or on request is no access of the image's: reading
// registers the board does not model (the flash interface's, SysTick, VTOR)
// leaves the verdict alone, and a write to a block the board does not model
// (TIM1) is refused.
TEST(GdbSession, ReadsOfUnmodelledRegistersLeaveTheVerdictAndWritesToUnmodelledBlocksFail) {
  Background run({"run", "--seconds", "0.2", "--gdb", "0", "--gdb-wait"}, "gdb-unmodelled");
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  const std::string out = run_gdb({
      "target extended-remote :" + std::to_string(port),
      "x/wx 0x4002200C",   // FLASH SR
      "x/4wx 0xE000E010",  // SysTick
      "x/wx 0xE000ED08",   // VTOR
      "set {int}0x40012C00 = 1",
      "continue",
  });
  EXPECT_NE(out.find("0x4002200c:\t0x00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("0xe000e010:\t0x00000000\t0x00000000\t0x00000000\t0x00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("0xe000ed08:\t0x00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("Cannot access memory at address 0x40012c00"), std::string::npos) << out;
  ASSERT_EQ(run.wait(60), 0) << out << run.err();
  const std::string summary = run.out();
  EXPECT_NE(summary.find("verdict   ok"), std::string::npos) << summary;
}

// A board paced by the wall clock and held at its reset vector until GDB
// comes: the wait is not time the board owes, so it does not then race to
// catch up (nor is it reported as the host falling behind). A wait counted
// as lag would be all of its 3 s on top of what the host lags on its own; a
// slow host (the sanitizers' build on a loaded machine) lags by what its run
// took beyond the board's time, which the report gives, so the bound is that
// and half the wait.
TEST(GdbSession, TheWaitForGdbIsNoLagOfARealTimeRun) {
  const std::string report = temp_path("gdb-realtime.json");
  Background run({"run", "--realtime", "--seconds", "0.1", "--gdb", "0", "--gdb-wait", "--report", report},
                 "gdb-realtime");
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  constexpr double kWait = 3;
  std::this_thread::sleep_for(std::chrono::duration<double>(kWait));
  const std::string out = run_gdb({"target extended-remote :" + std::to_string(port), "continue"});
  ASSERT_EQ(run.wait(30), 0) << out << run.err();
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  const double own_lag =
      std::max(0.0, j["run"]["wall_seconds"].get<double>() - j["run"]["simulated_seconds"].get<double>());
  EXPECT_LT(j["realtime"]["worst_lag_seconds"].get<double>(), own_lag + kWait / 2)
      << "the " << kWait << " s before GDB attached counted as lag";
}

// The edit, build, load and reset loop of a probe: `load` of another image
// programs the board's flash, `compare-sections` finds it there, the reset
// starts it and a breakpoint in it is hit. The figures that come from the
// terminal's image are switched off with a line saying so, since what was
// loaded is not the image --elf names.
TEST(GdbSession, LoadProgramsTheFlashAndTheResetStartsTheLoadedImage) {
  Background run({"run", "--seconds", "0.5", "--gdb", "0", "--gdb-wait"}, "gdb-load");
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  const std::string other = test_image("bench.elf");
  const std::string out = run_gdb(
      {
          "target extended-remote :" + std::to_string(port),
          "info mem",
          "load",
          "compare-sections",
          "monitor reset halt",
          "maintenance flush register-cache",
          "print $pc",
          "break main",
          "continue",
          "detach",
      },
      other);
  const char* expected[] = {
      "0x08000000 0x08004000 flash blocksize 0x400",  // info mem: the memory map
      "0x20000000 0x20001000 rw",
      "Loading section .text, size 0x",        // load
      "Section .text, range 0x8000000 -- 0x",  // compare-sections
      ": matched.",
      "<Reset_Handler>",   // the loaded image's reset vector
      "Breakpoint 1, 0x",  // hit in the loaded image
      " in main ()",
  };
  for (const char* e : expected) EXPECT_NE(out.find(e), std::string::npos) << "missing: " << e << "\n" << out;
  EXPECT_EQ(out.find("ailed"), std::string::npos) << out;
  ASSERT_TRUE(run.wait(60).has_value()) << out << run.err();
  EXPECT_NE(run.err().find("GDB loaded an image whose facts are not known"), std::string::npos) << run.err();
  const std::string summary = run.out();
  EXPECT_EQ(summary.find("timing    line start"), std::string::npos) << summary;
  EXPECT_NE(summary.find("no line-start, post-render or loss figures"), std::string::npos) << summary;
}

// Loading the very image --elf names keeps the figures: they follow it.
TEST(GdbSession, LoadingTheImageTheRunNamesKeepsItsFigures) {
  Background run({"run", "--seconds", "0.1", "--gdb", "0", "--gdb-wait"}, "gdb-load-same");
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  const std::string out =
      run_gdb({"target extended-remote :" + std::to_string(port), "load", "monitor reset halt", "continue"});
  ASSERT_EQ(run.wait(60), 0) << out << run.err();
  EXPECT_NE(run.err().find("; the figures follow it"), std::string::npos) << run.err();
  EXPECT_NE(run.out().find("timing    line start"), std::string::npos) << run.out();
}

// --gdb-wait holds the board until GDB continues it: a port probe that
// connects and closes, and a GDB that only looks and goes, leave it at the
// reset vector, where the next GDB finds it.
TEST(GdbSession, AConnectionThatClosesWithoutAContinueLeavesTheBoardWaiting) {
  Background run({"run", "--seconds", "0.1", "--gdb", "0", "--gdb-wait"}, "gdb-strict-wait");
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(probe);
  const std::string looked = run_gdb({"target extended-remote :" + std::to_string(port), "info registers pc"});
  EXPECT_NE(looked.find("<Reset_Handler()>"), std::string::npos) << looked;
  EXPECT_FALSE(run.wait(1.0).has_value()) << "the board ran on without a continue\n" << run.out();
  const std::string out = run_gdb({"target extended-remote :" + std::to_string(port), "info registers pc", "continue"});
  EXPECT_NE(out.find("<Reset_Handler()>"), std::string::npos) << "not at the reset vector still\n" << out;
  EXPECT_EQ(run.wait(60), 0) << out << run.err();
}

// The chip reset from GDB in the middle of a run: the monitor loses the
// picture and the transmit line glitches as the pins go back to inputs, as
// on the bench; the summary says so, and the status agrees with it.
TEST(GdbSession, AResetFromGdbMidRunGivesAVerdictAndAStatusThatAgree) {
  Background run({"run", "--input", "-", "--gdb", "0"}, "gdb-reset", true);
  const int port = gdb_port_of(run, 10);
  ASSERT_GT(port, 0) << run.err();
  const std::string out = run_gdb({"target extended-remote :" + std::to_string(port), "monitor reset halt", "detach"});
  EXPECT_NE(out.find("the chip is reset and halted at its reset vector"), std::string::npos) << out;
  run.close_input();
  const auto status = run.wait(60);
  ASSERT_TRUE(status.has_value());
  const std::string summary = run.out();
  EXPECT_NE(summary.find("the monitor lost its lock"), std::string::npos) << summary;
  EXPECT_EQ(*status, 1) << summary;
  EXPECT_NE(summary.find("\nverdict   needs a look: "), std::string::npos) << summary;
}
