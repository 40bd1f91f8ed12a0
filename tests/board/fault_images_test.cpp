// The fault images on the whole board: each kind of fault taken through the
// vector table with the frame the architecture stacks, and the handler's
// return; a fault inside HardFault locks up; a handler that spins for ever
// stops the run with the fault it was taken for. With stop-on-fault the
// same faults stop at the faulting instruction instead.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "board/board.hpp"
#include "tests/board/test_images.hpp"

using namespace board;

namespace {

struct Loaded {
  Board b;
  explicit Loaded(const char* name) { b.load(load_elf_file(test_image_path(name))); }
  std::uint32_t sym(const char* name) const { return symbol_address(b, name); }
  // Where the core stops (or stacks as the return address) for `c`.
  template <typename Case>
  std::uint32_t pc_of(const Case& c) const {
    return c.fetched ? c.fetched : c.target ? sym(c.target) : sym(c.at) + c.returns;
  }
  std::uint32_t word(std::uint32_t address) { return bus_word(b, address); }
};

constexpr std::uint32_t kFrame = 0x2000'1000 - 32;  // thread mode on the main stack from the top of RAM
constexpr std::uint32_t kFlags = 0x6000'0000;       // Z and C, from the case's compare
constexpr std::uint32_t kThumb = 1u << 24;

struct FaultCase {
  const char* name;
  const char* at;         // the faulting instruction's label
  std::uint32_t address;  // r1 as the case set it
  std::int32_t returns;   // stacked return address: the label's address plus this, or ...
  const char* target;     // ... this label's address (the target of a branch), if set, or ...
  std::uint32_t fetched;  // ... the address a fetch failed at, if set
  std::uint32_t xpsr;
  FaultKind kind;
};

const FaultCase kCases[] = {
    {"udf", "udf_at", 0, 0, nullptr, 0, kFlags | kThumb, FaultKind::Undefined},
    {"thumb2_only", "wide_at", 0, 0, nullptr, 0, kFlags | kThumb, FaultKind::Undefined},
    {"unaligned_load", "unaligned_at", 0x2000'0002, 0, nullptr, 0, kFlags | kThumb, FaultKind::Unaligned},
    {"unaligned_store", "unaligned_store_at", 0x2000'0001, 0, nullptr, 0, kFlags | kThumb, FaultKind::Unaligned},
    // The branch itself completes; the target faults with EPSR.T stacked clear.
    {"even_branch", "even_branch_at", 0, 0, "even_target", 0, kFlags, FaultKind::InvalidState},
    {"unmapped_load", "unmapped_at", 0x3000'0000, 0, nullptr, 0, kFlags | kThumb, FaultKind::DataBusError},
    {"flash_write", "flash_write_at", 0x0800'0000, 0, nullptr, 0, kFlags | kThumb, FaultKind::DataBusError},
    {"fetch_unmapped", "fetch_at", 0x3000'0001, 0, nullptr, 0x3000'0000, kFlags | kThumb, FaultKind::FetchBusError},
    // Escalated SVC: the return address is the SVC's own, the next instruction.
    {"svc_escalated", "svc_at", 0, 2, nullptr, 0, kFlags | kThumb, FaultKind::SvcEscalated},
};

}  // namespace

TEST(FaultImages, EveryFaultEntersHardFaultWithTheArchitecturesFrameAndReturns) {
  Loaded l("faults.elf");
  l.b.core().add_breakpoint(l.sym("done"));
  const RunResult r = l.b.run_cycles(100'000);
  ASSERT_EQ(r.reason, StopReason::Breakpoint) << r.message;
  ASSERT_EQ(l.word(l.sym("count")), std::size(kCases));
  EXPECT_EQ(l.b.core().ipsr(), 0u);
  EXPECT_FALSE(l.b.core().primask());
  const std::uint32_t records = l.sym("records");
  for (std::uint32_t n = 0; n < std::size(kCases); ++n) {
    const FaultCase& c = kCases[n];
    SCOPED_TRACE(c.name);
    const std::uint32_t rec = records + 64 * n;
    const std::uint32_t want_pc = l.pc_of(c);
    const std::uint32_t want[8] = {
        n, c.address ? c.address : (c.target ? l.sym(c.target) : 0), 0x22, 0x33, 0xCC, 0x11, want_pc, c.xpsr};
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(l.word(rec + 4 * i), want[i]) << "stacked word " << i;
    EXPECT_EQ(l.word(rec + 32), 0xFFFF'FFF9u) << "EXC_RETURN: thread mode, main stack";
    EXPECT_EQ(l.word(rec + 36), 3u) << "IPSR in the handler";
    EXPECT_EQ(l.word(rec + 40), kFrame);
  }
}

TEST(FaultImages, StopOnFaultStopsAtEachFaultingInstructionWithoutStacking) {
  Loaded l("faults.elf");
  l.b.set_stop_on_fault(true);
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const RunResult r = l.b.run_cycles(100'000);
    ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
    const Fault& f = l.b.core().last_fault();
    EXPECT_EQ(f.kind, c.kind);
    // The faulting instruction, or for an escalated SVC the SVC itself.
    EXPECT_EQ(f.pc, c.returns ? l.sym(c.at) : l.pc_of(c));
    EXPECT_EQ(l.b.core().ipsr(), 0u);
    EXPECT_NE(r.message.find("HardFault: " + describe_fault(f)), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("stacked"), std::string::npos) << r.message;
    // Resume where the image's handler would.
    l.b.core().set_pc(l.b.core().reg(7));
    l.b.core().set_xpsr(l.b.core().xpsr() | kThumb);
  }
  EXPECT_EQ(l.word(l.sym("count")), 0u) << "the handler never ran";
  l.b.core().add_breakpoint(l.sym("done"));
  EXPECT_EQ(l.b.run_cycles(1000).reason, StopReason::Breakpoint);
}

TEST(FaultImages, AFaultInsideHardFaultLocksUpAndReportsTheFaultThatStartedIt) {
  Loaded l("fault_lockup.elf");
  const RunResult r = l.b.run_cycles(10'000);
  ASSERT_EQ(r.reason, StopReason::Lockup) << r.message;
  EXPECT_TRUE(l.b.core().locked_up());
  EXPECT_NE(r.message.find("lock-up: bus error on a data access (read of 0x30000000) at "), std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find("inside HardFault, which was taken for undefined instruction at "), std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find("<udf_at>, cycle"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("stacked at 0x20000fe0: r0=0x00000001"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("then in HardFault:"), std::string::npos) << r.message;
  // Locked up, the core runs no further.
  EXPECT_EQ(l.b.run_cycles(100).reason, StopReason::Lockup);
}

TEST(FaultImages, AHandlerThatSpinsStopsTheRunWithTheOriginalFaultAndItsFrame) {
  Loaded l("runaway.elf");
  const RunResult r = l.b.run_cycles(1'000'000);
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  EXPECT_NE(r.message.find("HardFault: undefined instruction at 0x08002000; the HardFault handler spins at "),
            std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find("pc=0x08002000 xpsr=0x01000000"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("bx r1"), std::string::npos) << r.message;
  // Stopped at once: the handler's branch ran once, not for the rest of the million cycles.
  EXPECT_LT(l.b.core().cycles(), 100u);
}

// The line of `file` (under the source tree) that holds `text`, from 1.
int source_line_of(const std::string& file, const std::string& text) {
  std::ifstream in(std::string(SCANLINE_SOURCE_DIR) + "/" + file);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(text) != std::string::npos) return n;
  return 0;
}

// With the image's line information the report speaks the source's terms:
// the function as C++ names it and the file and line of the faulting store,
// of the call it was to return to and of each instruction before it.
TEST(FaultImages, AReportWithLineInformationNamesTheFunctionAndItsSourceLine) {
  Loaded l("fault_lines.elf");
  l.b.set_source_lines(SourceLines::read(test_image_path("fault_lines.elf")));
  const RunResult r = l.b.run_cycles(10'000);
  ASSERT_EQ(r.reason, StopReason::Fault) << r.message;
  const std::string file = "tests/board/images/fault_lines.cpp";
  const int store = source_line_of(file, "the faulting store"), call = source_line_of(file, "probe::store_to_flash(");
  ASSERT_GT(store, 0);
  const std::string at_store = "fault_lines.cpp:" + std::to_string(store);
  EXPECT_NE(r.message.find(" <probe::store_to_flash(unsigned long volatile*, unsigned long)> at "), std::string::npos)
      << r.message;
  EXPECT_NE(r.message.find(at_store + ", cycle"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("returns to 0x"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("<Reset_Handler+0x"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("fault_lines.cpp:" + std::to_string(call) + "\n  last instructions:"), std::string::npos)
      << r.message;
  // Every one of the last instructions has its line, the store's last.
  const std::string last = r.message.substr(r.message.find("last instructions:"));
  std::size_t lines = 0, located = 0;
  for (std::size_t at = last.find("\n    "); at != std::string::npos; at = last.find("\n    ", at + 1)) {
    ++lines;
    const std::string one = last.substr(at, last.find('\n', at + 1) - at);
    located += one.find("  at ") != std::string::npos && one.find("fault_lines.cpp:") != std::string::npos;
  }
  EXPECT_GT(lines, 1u);
  EXPECT_EQ(located, lines) << last;
  EXPECT_NE(last.rfind(at_store), std::string::npos) << last;
  EXPECT_EQ(r.message.find("_ZN"), std::string::npos) << "a name left mangled\n" << r.message;
}

// An image without line information reports as before: symbols alone.
TEST(FaultImages, AnImageWithoutLineInformationGivesSymbolsAlone) {
  Loaded l("fault_lockup.elf");
  const auto lines = SourceLines::read(test_image_path("fault_lockup.elf"));
  EXPECT_TRUE(lines->empty());
  EXPECT_TRUE(SourceLines::read(test_image_path("no-such.elf"))->empty());
  l.b.set_source_lines(lines);
  const RunResult r = l.b.run_cycles(10'000);
  EXPECT_NE(r.message.find("<udf_at>, cycle"), std::string::npos) << r.message;
}

TEST(SourceLines, DemanglesTheNamesOfCppSymbolsInText) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"0x08000012 <_ZN5probe14store_to_flashEPVmm+0x4>",
       "0x08000012 <probe::store_to_flash(unsigned long volatile*, unsigned long)+0x4>"},
      {"bl 0x08000100 <_Z8ANSI_FSMh>  at ansi.cpp:3", "bl 0x08000100 <ANSI_FSM(unsigned char)>  at ansi.cpp:3"},
      {"<main> and <_Znot a name>", "<main> and <_Znot a name>"},
      {"<_Z3fooi", "<_Z3fooi"},  // cut short: left alone
  };
  for (const auto& c : cases) EXPECT_EQ(demangle_names(c.text), c.shown) << c.text;
}
