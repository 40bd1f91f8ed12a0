// A reset the firmware asks for (AIRCR.SYSRESETREQ) is the chip's reset, as
// on the silicon: the core boots again from the vector table with the stack
// pointer it gives, the peripherals are back at their reset values, SRAM
// keeps what it held and time goes on.
#include <gtest/gtest.h>

#include "board/board.hpp"
#include "board/chip/stm32f030_soc.hpp"
#include "tests/board/test_images.hpp"

using namespace board;

TEST(SystemReset, TheFirmwaresRequestBootsTheChipAgainWithSramKept) {
  Board b;
  Stm32f030 chip{b};
  b.load(load_elf_file(test_image_path("system_reset.elf")));
  const auto sym = [&](const char* name) { return symbol_address(b, name); };
  const auto word = [&](std::uint32_t address) { return bus_word(b, address); };
  const RunResult r = b.run_for(kMillisecond);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(b.core().pc(), sym("done"));
  EXPECT_EQ(word(sym("boots")), 3u);  // counted on through two resets
  EXPECT_EQ(b.system_resets(), 2u);
  EXPECT_GE(b.now(), kMillisecond);  // time went on through both
  for (std::uint32_t boot = 0; boot < 3; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    EXPECT_EQ(word(sym("moder_at_boot") + 4 * boot), word(sym("moder_at_boot")));
    EXPECT_EQ(word(sym("sp_at_boot") + 4 * boot), sym("_stack_top"));
  }
  EXPECT_EQ(word(0x4800'0000), word(sym("moder_at_boot")) + 1);  // as the last boot left it
  for (const UnsupportedAccess& u : b.unsupported()) ADD_FAILURE() << u.what << " (" << u.count << "x)";

  // Power-on starts the count again.
  b.reset();
  EXPECT_EQ(b.system_resets(), 0u);
}

// An image that resets itself at once on every boot, run in the slices a run
// goes in: every request is taken, also one whose write is the last
// instruction before a slice ends (a boot is ten cycles of the 8 MHz clock).
TEST(SystemReset, AResetInATightLoopIsTakenEveryTime) {
  Board b;
  Stm32f030 chip{b};
  b.load(load_elf_file(test_image_path("reset_loop.elf")));
  for (int slice = 0; slice < 10; ++slice) ASSERT_TRUE(b.run_for(kMillisecond).ok());
  EXPECT_EQ(b.system_resets(), 8000u);
}
