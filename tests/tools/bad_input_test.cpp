// The command line under bad input: what is not a file to read, outputs that
// cannot be written (found before the run, checked through close, never
// removed), a hostile symbol table, a run that did not end as its summary
// would say, and standard input left as the caller had it.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board/bench/serial_settle.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A record of <elf.h> at `at` in the file's bytes.
template <typename T>
T record_at(const std::string& elf, std::size_t at) {
  T r;
  std::memcpy(&r, elf.data() + at, sizeof r);
  return r;
}

// The terminal's image with one symbol's address and size changed in its
// symbol table (ELF32, little-endian as the image is and as this host reads
// <elf.h>'s records).
std::string with_symbol(const std::string& name, std::uint32_t address, std::uint32_t size) {
  std::string elf = read_file(firmware_image());
  const auto eh = record_at<Elf32_Ehdr>(elf, 0);
  const auto section = [&](unsigned i) { return record_at<Elf32_Shdr>(elf, eh.e_shoff + i * eh.e_shentsize); };
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const Elf32_Shdr symtab = section(i);
    if (symtab.sh_type != SHT_SYMTAB) continue;
    const Elf32_Off names = section(symtab.sh_link).sh_offset;
    for (std::size_t s = symtab.sh_offset; s + sizeof(Elf32_Sym) <= symtab.sh_offset + symtab.sh_size;
         s += sizeof(Elf32_Sym)) {
      auto sym = record_at<Elf32_Sym>(elf, s);
      if (std::strcmp(elf.c_str() + names + sym.st_name, name.c_str()) != 0) continue;
      sym.st_value = address;
      sym.st_size = size;
      std::memcpy(elf.data() + s, &sym, sizeof sym);
      return write_temp(name + "-patched.elf", elf);
    }
  }
  ADD_FAILURE() << "no symbol " << name << " in " << firmware_image();
  return "";
}

struct Refusal {
  std::vector<std::string> args;
  std::string says;
};

void expect_refused(const Refusal& c) {
  std::string joined;
  for (const auto& a : c.args) joined += a + " ";
  const ToolResult r = run_scanline(c.args);
  EXPECT_EQ(r.exit_code, 2) << joined << r.err;
  EXPECT_EQ(r.out, "") << joined;
  EXPECT_EQ(r.err.rfind("scanline " + c.args[0] + ": ", 0), 0u) << joined << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
}

TEST(BadInput, WhatIsNotARegularFileOrAPipeIsOneLineAndStatus2) {
  const std::string dir = std::string(SCANLINE_BINARY_DIR) + "/test-output";
  const std::string keys = write_temp("ok.keys", "a");
  const Refusal cases[] = {
      {{"run", "--elf", dir}, "a folder, not an image"},
      {{"screen", "--elf", dir, keys}, "a folder, not an image"},
      {{"trace", "--elf", dir}, "a folder, not an image"},
      {{"bench-board", "--elf", dir}, "a folder, not an image"},
      {{"run", "--elf", "/dev/null"}, "not a regular file, so not an image"},
      {{"run", "--input", "/dev/null"}, "cannot read '/dev/null': not a regular file or a pipe"},
      {{"run", "--keys", "/dev/null"}, "cannot read '/dev/null': not a regular file or a pipe"},
      {{"run", "--keys", dir}, "cannot read '" + dir + "': Is a directory"},
      {{"keys", "/dev/null"}, "cannot read '/dev/null': not a regular file or a pipe"},
      {{"screen", "--native", "/dev/null"}, "cannot read '/dev/null': not a regular file or a pipe"},
  };
  for (const Refusal& c : cases) expect_refused(c);

  // Standard input is the caller's: a device (a terminal, /dev/null) is
  // read; a folder is not.
  ToolStreams device, folder;
  device.stdin_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  folder.stdin_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_EQ(run_scanline({"screen", "--native", "-"}, device).exit_code, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"screen", "--native", "-"}, {"run", "--input", "-", "--frames", "1"}}) {
    const ToolResult r = run_scanline(args, folder);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.err, "scanline " + args[0] + ": cannot read '-': Is a directory\n");
  }
  ::close(device.stdin_fd);
  ::close(folder.stdin_fd);
}

TEST(BadInput, APipeIsReadToItsEnd) {
  const std::string fifo = temp_path("input.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "over a pipe"; });
  const ToolResult r = run_scanline({"screen", "--native", fifo});
  writer.join();
  std::remove(fifo.c_str());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("over a pipe"), std::string::npos) << r.out;
}

// Nothing a verb reads may end without bound: a stream past the limit is
// refused with one line (and so is the memory running out, which an input
// under the limit may still do on a small machine).
TEST(BadInput, AnInputPastItsLimitIsOneLineAndStatus2) {
  const struct {
    std::string command;
    std::string says;
  } cases[] = {
      {"head -c 67108865 /dev/zero | SCANLINE screen --native -", "cannot read '-': more than the 64 MiB"},
      {"yes | SCANLINE screen --native -", "cannot read '-': more than the 64 MiB"},
      {"yes a | SCANLINE keys -", "cannot read '-': more than the 1 MiB"},
  };
  const std::string exe = std::string(SCANLINE_BINARY_DIR) + "/scanline";
  for (const auto& c : cases) {
    std::string command = c.command;
    command.replace(command.find("SCANLINE"), 8, exe);
    std::string out;
    shell("bash -c 'set -o pipefail; " + command + " 2>&1 >/dev/null'; echo \" $?\"", &out);
    EXPECT_NE(out.find(c.says), std::string::npos) << c.command << ": " << out;
    EXPECT_NE(out.find(" 2\n"), std::string::npos) << c.command << ": " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  }
}

TEST(BadInput, NoMemoryLeftIsOneLineAndStatus2) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit leaves";
#endif
  // Some 60 MB under 150 MB of address space: the input fits the limit, its
  // copies do not fit the memory.
  const std::string big = temp_path("big.ans");
  ASSERT_TRUE(shell("head -c 60000000 /dev/zero > " + big));
  std::string out;
  shell("prlimit --as=150000000 " + std::string(SCANLINE_BINARY_DIR) + "/scanline screen --native " + big +
            " 2>&1 >/dev/null; echo \"status $?\"",
        &out);
  std::remove(big.c_str());
  EXPECT_EQ(out, "scanline screen: out of memory\nstatus 2\n");
}

// An output that is an input, or two outputs that are one file, would
// destroy one with the other: refused before anything runs, by what the
// names lead to (links, other spellings), the input as it was.
TEST(BadOutput, AnOutputNeverNamesAnInputNorAnotherOutput) {
  const std::string in = write_temp("kept.ans", "keep me"), keys = write_temp("kept.keys", "a");
  const std::string image = write_temp("kept.elf", read_file(firmware_image()));
  const std::string fresh = temp_path("fresh.out"), dir = fresh.substr(0, fresh.rfind('/'));
  const std::string hard = temp_path("hard.ans"), soft = temp_path("soft.ans");
  // Every frame's picture: each name is met as its frame comes.
  const std::string frames = temp_path("frame-%d.png"), second = temp_path("frame-2.png");
  std::remove(hard.c_str());
  std::remove(soft.c_str());
  std::remove(second.c_str());
  ASSERT_EQ(::link(in.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(in.c_str(), soft.c_str()), 0);
  const Refusal cases[] = {
      {{"run", "--png", fresh, "--vcd", fresh}, "--png and --vcd both name '" + fresh + "'"},
      {{"run", "--report", fresh, "--screen-json", dir + "/./" + fresh.substr(dir.size() + 1)},
       "--report and --screen-json both name"},
      {{"screen", "--png", in, in}, "--png would write over the input FILE '" + in + "'"},
      {{"run", "--elf", image, "--report", image}, "--report would write over the input --elf"},
      {{"run", "--input", in, "--record-input", in}, "--record-input would write over the input --input"},
      {{"run", "--keys", keys, "--serial-out", keys}, "--serial-out would write over the input --keys"},
      {{"run", "--input", in, "--vcd", hard}, "--vcd would write over the input --input"},
      {{"run", "--input", in, "--png", soft}, "--png would write over the input --input"},
      {{"keys", "--vcd", keys, keys}, "--vcd would write over the input FILE"},
      {{"run", "--frames", "3", "--png", frames, "--report", second}, "--png and --report both name '" + second + "'"},
  };
  for (const Refusal& c : cases) expect_refused(c);
  EXPECT_EQ(read_file(in), "keep me");
  EXPECT_EQ(read_file(keys), "a");
  EXPECT_EQ(read_file(image), read_file(firmware_image()));
  EXPECT_FALSE(exists(fresh));

  // Standard input, when it is a file, is that file.
  ToolStreams from_file;
  from_file.stdin_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const ToolResult r = run_scanline({"run", "--input", "-", "--record-input", in}, from_file);
  ::close(from_file.stdin_fd);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "scanline run: --record-input would write over the input --input '-'\n");
  EXPECT_EQ(read_file(in), "keep me");

  // Devices and pipes are written in place and may be named twice.
  const ToolResult twice = run_scanline({"run", "--frames", "1", "--png", "/dev/null", "--vcd", "/dev/null"});
  EXPECT_EQ(twice.exit_code, 0) << twice.err;
}

// A file name is shown, never obeyed: its control characters are escaped in
// an error and in the summary.
TEST(BadOutput, ControlCharactersInANameAreShownEscaped) {
  const ToolResult missing = run_scanline({"run", "--input", "/nonexistent/\x1b[2J\x07.ans"});
  EXPECT_EQ(missing.err, "scanline run: cannot read '/nonexistent/\\e[2J\\x07.ans': No such file or directory\n");
  const std::string png = temp_path("red\x1b[31m.png");
  const ToolResult r = run_scanline({"run", "--frames", "1", "--png", png});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("red\\e[31m.png: frame "), std::string::npos) << r.out;
  std::remove(png.c_str());
}

// Every verb's printed output is checked through the close of its standard
// output: a full disk is a failure, not a success.
TEST(BadOutput, AStandardOutputThatCannotBeWrittenFailsEveryVerb) {
  const std::vector<std::vector<std::string>> runs = {
      {"run", "--elf", test_image("nested.elf"), "--seconds", "0.001"},
      {"screen", "--native", write_temp("hello.ans", "hello")},
      {"keys", write_temp("a.keys", "a")},
      {"trace", "--elf", test_image("nested.elf"), "--cycles", "100"},
      {"bench-board", "--cycles", "1000"},
      {"version"},
  };
  ToolStreams full;
  full.stdout_path = "/dev/full";
  for (const auto& args : runs) {
    const ToolResult r = run_scanline(args, full);
    EXPECT_EQ(r.exit_code, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("scanline " + args[0] + ": cannot write standard output: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
}

// A write that fails says which file, and the run fails.
TEST(BadOutput, EveryOutputIsCheckedThroughItsClose) {
  const std::string input = write_temp("hi.ans", "hi");
  const std::string script = write_temp("k.keys", "a");
  const std::string full = "cannot write '/dev/full': No space left on device";
  const Refusal cases[] = {
      {{"run", "--frames", "1", "--report", "/dev/full"}, full},
      {{"run", "--frames", "1", "--vcd", "/dev/full"}, full},
      {{"run", "--keys", script, "--serial-out", "/dev/full"}, full},  // the key leaves on the line
      {{"run", "--frames", "1", "--png", "/dev/full"}, full},
      {{"screen", "--png", "/dev/full", input}, full},
      {{"screen", "--native", "--png", "/dev/full", input}, full},
      {{"keys", "--vcd", "/dev/full", script}, full},
  };
  for (const Refusal& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const ToolResult r = run_scanline(c.args);
    EXPECT_EQ(r.exit_code, 2) << joined << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << r.err;
    EXPECT_TRUE(exists("/dev/full"));
  }
}

// The standard output named as an output (a file here) is written through
// the stream itself: the report or the serial line's bytes, and the summary
// after them, all stay.
TEST(BadOutput, TheStandardOutputAsAnOutputKeepsTheSummaryToo) {
  const ToolResult r =
      run_scanline({"run", "--elf", test_image("nested.elf"), "--seconds", "0.001", "--report", "/dev/stdout"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("}\nrun "), std::string::npos) << r.out;

  // The terminal's bytes as each leaves on the line, then the summary.
  const std::string keys = write_temp("to-stdout.keys", "o k");
  const ToolResult s = run_scanline({"run", "--keys", keys, "--serial-out", "/dev/stdout"});
  EXPECT_EQ(s.exit_code, 0) << s.err;
  EXPECT_EQ(s.out.rfind("okrun ", 0), 0u) << s.out;

  // What was sent, which the end of the run must not cut back to its length.
  const std::string input = write_temp("to-stdout.ans", "sent");
  const ToolResult i = run_scanline({"run", "--input", input, "--record-input", "/dev/stdout"});
  EXPECT_EQ(i.exit_code, 0) << i.err;
  EXPECT_EQ(i.out.rfind("sentrun ", 0), 0u) << i.out;
  EXPECT_NE(i.out.find("\nverdict   ok\n"), std::string::npos) << i.out;
}

// An output that cannot be written is found before the run: nothing runs,
// and no other output is written.
TEST(BadOutput, AnOutputThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  const std::string dir = std::string(SCANLINE_BINARY_DIR) + "/test-output";
  for (const char* option : {"--report", "--vcd", "--serial-out", "--png"}) {
    const std::string png = temp_path("before.png"), vcd = temp_path("before.vcd");
    std::vector<std::string> args = {"run", "--seconds", "0.5", option, dir};
    if (std::string(option) != "--png") args.insert(args.end(), {"--png", png});
    if (std::string(option) != "--vcd") args.insert(args.end(), {"--vcd", vcd});
    expect_refused({args, "cannot write '" + dir + "': Is a directory"});
    EXPECT_FALSE(exists(png)) << option;
    EXPECT_FALSE(exists(vcd)) << option;
  }
}

TEST(BadSymbols, AHostileSymbolTableIsOneLineBeforeAnyOutput) {
  const std::string input = write_temp("text.ans", "text");
  const std::string png = temp_path("hostile.png"), vcd = temp_path("hostile.vcd");
  const Refusal cases[] = {
      // address + size wraps 32 bits
      {{"screen", "--elf", with_symbol("Cursor", 0x2000'0100, 0xFFFF'FFF0), "--png", png, input},
       "no Cursor in RAM, so not the terminal's image"},
      {{"screen", "--elf", with_symbol("TextBuffer", 0x2000'0100, 100), "--png", png, input},
       "TextBuffer has 100 bytes, not the 2400 of the terminal's record"},
      {{"run", "--elf", with_symbol("VGA", 0x0800'0000, 16), "--frames", "1", "--vcd", vcd, "--png", png},
       "VGA at 0x08000000 of 16 bytes is not an object in RAM"},
      {{"run", "--elf", with_symbol("PS2_IF", 0xFFFF'FFFF, 2), "--frames", "1", "--vcd", vcd},
       "PS2_IF at 0xffffffff of 2 bytes is not an object in RAM"},
  };
  for (const Refusal& c : cases) {
    expect_refused(c);
    EXPECT_FALSE(exists(png)) << c.says;
    EXPECT_FALSE(exists(vcd)) << c.says;
  }
}

TEST(RunEnds, AnImageWithoutVideoDoesNotReportTheFramesItNeverShowed) {
  const ToolResult r = run_scanline({"run", "--elf", test_image("nested.elf")});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.out.find("then 6 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the line fell quiet, but the monitor showed 0 of the 6 frames to follow"), std::string::npos)
      << r.out;
}

// The shell's standard input is shared with the tool: its flags are the
// shell's, and a `while read` loop around the tool must go on reading.
TEST(RunEnds, StandardInputIsLeftAsTheCallerHadIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int before = ::fcntl(fds[0], F_GETFL);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ToolStreams io;
  io.stdin_fd = fds[0];
  const ToolResult r =
      run_scanline({"run", "--elf", test_image("nested.elf"), "--input", "-", "--seconds", "0.02"}, io);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(::fcntl(fds[0], F_GETFL), before) << "O_NONBLOCK left set";
  ::close(fds[0]);
  ::close(fds[1]);
}

// The time allowed for a long input to be taken: no product of picoseconds
// may wrap (it did above about 922 KB at 115200 baud).
TEST(ScreenOnTheBoard, LongInputsGetTwiceTheirLineTime) {
  for (const std::size_t bytes :
       {std::size_t{0}, std::size_t{1000}, std::size_t{1'000'000}, std::size_t{100'000'000}}) {
    const double line_seconds = static_cast<double>(bytes) * 10 / 115200;
    const double limit = static_cast<double>(board::bench::settle_limit(bytes, 115200)) / board::kSecond;
    EXPECT_GE(limit, 2 * line_seconds) << bytes;
    EXPECT_LE(limit, 2 * line_seconds + 1.001) << bytes;
  }
}

}  // namespace
