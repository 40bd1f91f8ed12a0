// SPI1 fed by DMA1 channel 3: one video line's 82 bytes from SRAM to PA7.
#include <gtest/gtest.h>

#include <array>

#include "tests/board/chip/chip_fixture.hpp"

using namespace board;
using namespace chip_test;

namespace {
constexpr std::uint32_t SPI_CR1 = kSpi1 + 0x00, SPI_CR2 = kSpi1 + 0x04, SPI_SR = kSpi1 + 0x08, SPI_DR = kSpi1 + 0x0C;
constexpr std::uint32_t ISR = kDma1 + 0x00, IFCR = kDma1 + 0x04, CCR3 = kDma1 + 0x30, CNDTR3 = kDma1 + 0x34;
constexpr std::uint32_t CPAR3 = kDma1 + 0x38, CMAR3 = kDma1 + 0x3C;
constexpr std::uint32_t kBuffer = 0x2000'0100;
constexpr Cycles kByte = 16;  // 8 bits, two cycles each
constexpr Time kCycle = 20'000;

class SpiDmaTest : public ChipTest, public ::testing::Test {
 protected:
  explicit SpiDmaTest(Stm32f030::Options options = {}) : ChipTest(options) {
    pixel_dma();
    for (unsigned i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i == 0 || i == 81 ? 0 : i * 37);
    store(line);
  }
  void store(const std::array<std::uint8_t, 82>& bytes) {
    for (unsigned i = 0; i < bytes.size(); ++i) bench.write(kBuffer + i, bytes[i], 1);
  }
  void rearm() {
    wr(CCR3, rd(CCR3) & ~1u);
    wr(CNDTR3, 82);
    wr(CMAR3, kBuffer);
  }
  // Runs through each bit of `byte`, sent from `first_bit` on, checking the pin mid-bit.
  void expect_byte(Time first_bit, std::uint8_t byte, unsigned index) {
    Pin& pa7 = chip.pin("PA7");
    for (unsigned b = 0; b < 8; ++b) {
      bench.run_until(first_bit + (2 * b + 1) * kCycle);
      EXPECT_EQ(pa7.high(), ((byte >> (7 - b)) & 1) != 0) << "byte " << index << " bit " << b;
    }
  }
  std::array<std::uint8_t, 82> line{};
};
}  // namespace

TEST_F(SpiDmaTest, ALineOf82BytesLeavesPa7MsbFirstBackToBack) {
  Trace pa7(chip.pin("PA7"));
  rearm();
  const Cycles enable = cycle();
  wr(CCR3, 0x3091);
  const Cycles first_bit = enable + chip.spi1().start_cycles();
  for (unsigned i = 0; i < 82; ++i) expect_byte(bench.clock().time_of(first_bit + i * kByte), line[i], i);
  const Time end = bench.clock().time_of(first_bit + 82 * kByte);
  bench.run_until(end + 100 * kCycle);
  EXPECT_EQ(rd(CNDTR3), 0u);
  EXPECT_EQ(rd(ISR) & 0xF00, 0x700u);    // channel 3: GIF, TCIF, HTIF
  EXPECT_FALSE(rd(SPI_SR) & (1u << 7));  // not busy
  ASSERT_FALSE(pa7.changes.empty());
  EXPECT_EQ(pa7.changes.back().level, Level::Low);  // dark after the last byte
  EXPECT_LE(pa7.changes.back().at, end);
  wr(IFCR, 1u << 8);  // CGIF3 clears all of channel 3's flags
  EXPECT_EQ(rd(ISR), 0u);
}

// The start from idle is the board's setting: it delays a line's first byte,
// and the bytes after it follow back to back as before.
class SpiIdleStart : public SpiDmaTest {
 protected:
  SpiIdleStart() : SpiDmaTest({.spi_idle_start_cycles = 22}) {}
};

TEST_F(SpiIdleStart, DelaysTheFirstByteOnly) {
  EXPECT_EQ(chip.spi1().start_cycles(), Spi1::kBusStartCycles + 22);
  rearm();
  const Cycles enable = cycle();
  wr(CCR3, 0x3091);
  const Cycles first_bit = enable + Spi1::kBusStartCycles + 22;
  for (unsigned i = 0; i < 82; ++i) expect_byte(bench.clock().time_of(first_bit + i * kByte), line[i], i);
}

TEST_F(SpiDmaTest, TheDmaReadsEachByteJustBeforeItsTurnSoALateRenderStillShows) {
  rearm();
  const Cycles enable = cycle();
  wr(CCR3, 0x3091);
  bench.run_to_cycle(enable + 200);  // about byte 12 on the wire
  std::array<std::uint8_t, 82> late = line;
  late[2] = 0xFF;   // too late: already sent
  late[40] = 0xFF;  // in time
  store(late);
  const Cycles first_bit = enable + chip.spi1().start_cycles();
  for (unsigned i = 13; i < 82; ++i) expect_byte(bench.clock().time_of(first_bit + i * kByte), late[i], i);
  // The FIFO stays within three bytes ahead of the wire.
  EXPECT_LE(chip.spi1().tx_fifo_bytes(), 3u);
}

TEST_F(SpiDmaTest, AChannelEnabledWithoutRearmingSendsNothing) {
  rearm();
  wr(CCR3, 0x3091);
  bench.run_for(82 * kByte * kCycle + kMicrosecond);
  Trace pa7(chip.pin("PA7"));
  wr(CCR3, 0x3090);
  wr(CCR3, 0x3091);  // CNDTR is 0: nothing to send
  bench.run_for(10 * kMicrosecond);
  EXPECT_TRUE(pa7.changes.empty());
  EXPECT_FALSE(chip.pin("PA7").high());
}

TEST_F(SpiDmaTest, CountAndAddressesKeepTheirValueWhileTheChannelIsEnabled) {
  rearm();
  wr(CCR3, 0x3091);
  wr(CNDTR3, 5);
  wr(CMAR3, 0x2000'0000);
  EXPECT_EQ(rd(CMAR3), kBuffer);
  bench.run_for(10 * kCycle);
  EXPECT_LT(rd(CNDTR3), 82u);
  EXPECT_GT(rd(CNDTR3), 5u);
}

// The core's own system control space (SysTick, the NVIC, the SCB) sits on
// its private bus, which the DMA, a master of the AHB, cannot reach: either
// address there is a transfer error, as the silicon gives, and nothing in it
// changes.
TEST_F(SpiDmaTest, TheCoresSystemControlSpaceIsATransferError) {
  constexpr std::uint32_t kIser = 0xE000'E100;
  for (const bool to_scs : {true, false}) {
    SCOPED_TRACE(to_scs ? "peripheral address in the SCS" : "memory address in the SCS");
    wr(IFCR, 1u << 8);
    wr(CCR3, 0);
    store(std::array<std::uint8_t, 82>{0xFF, 0xFF, 0xFF, 0xFF});
    wr(CNDTR3, 4);
    wr(CPAR3, to_scs ? kIser : SPI_DR);
    wr(CMAR3, to_scs ? kBuffer : kIser);
    wr(CCR3, 0x3091);
    bench.run_for(10 * kMicrosecond);
    EXPECT_EQ(rd(ISR) & 0xF00, 0x900u);  // channel 3: GIF, TEIF
    EXPECT_EQ(rd(CCR3) & 1u, 0u) << "a transfer error disables the channel";
    EXPECT_EQ(rd(CNDTR3), 4u);
    EXPECT_EQ(rd(kIser), 0u) << "no interrupt enabled by the DMA";
  }
}

TEST_F(SpiDmaTest, CoreWritesToDrAndWhatIsNotModelled) {
  Trace pa7(chip.pin("PA7"));
  bench.write(SPI_DR, 0x80, 1);
  bench.run_for(40 * kCycle);
  ASSERT_EQ(pa7.changes.size(), 2u);  // one high bit, then low again
  EXPECT_EQ(pa7.changes[1].at - pa7.changes[0].at, 2 * kCycle);
  wr(SPI_CR1, 0x0344 | 0x8 | 0x80);  // BR = 1 (4 cycles a bit), LSB first
  pa7.changes.clear();
  bench.write(SPI_DR, 0x02, 1);  // bit 1: the second bit out
  bench.run_for(60 * kCycle);
  ASSERT_EQ(pa7.changes.size(), 2u);
  EXPECT_EQ(pa7.changes[1].at - pa7.changes[0].at, 4 * kCycle);
  wr(SPI_CR2, 0x0F12);  // 16-bit frames
  EXPECT_TRUE(bench.reported("SPI1: CR2 DS = 16 bits"));
  wr(kDma1 + 0x08, 0x1);  // channel 1
  EXPECT_TRUE(bench.reported("DMA1: channel 1"));
  wr(CCR3, 0x0081);  // peripheral to memory
  EXPECT_TRUE(bench.reported("DMA1: CCR3 DIR clear"));
}
