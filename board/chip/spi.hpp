// SPI1 (0x40013000) as a transmitter: master, 8-bit frames, the 32-bit
// transmit FIFO with its DMA request, MOSI driven bit by bit.
//
// A frame leaves the shift register MSB first (LSB first with LSBFIRST), one
// bit every 2^(BR+1) core cycles (BR = 0: a bit every two cycles, 25 MHz at
// 50 MHz). Frames follow each other without a gap while the FIFO has data; the
// first starts start_cycles() after a byte reaches an idle SPI (see there).
// MOSI is low when no frame is on it. Each frame is one event: its eight bits
// reach the pin as one frame (Pin::chip_frames), with the exact time of each
// bit; a DMA transfer into an idle SPI is worked out whole instead
// (spi_dma_stream.hpp), its frames handed to the pin a run at a time.
//
// TXE is set while the FIFO holds at most half its 32 bits (two bytes); the
// transmit DMA request follows TXE while TXDMAEN is set. DR takes byte writes
// (one frame) and halfword writes (two frames, low byte first). Received
// frames (MISO is not routed) fill the receive FIFO up to 4 bytes and then set
// OVR. TXEIE raises the interrupt.
// Reported: slave mode, 16-bit or other frame sizes, CRC, bidirectional and
// receive-only modes, hardware NSS in Motorola mode, receive DMA and
// interrupts, a write into a full FIFO, I2S registers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/bits.hpp"
#include "board/chip/peripheral.hpp"
#include "board/chip/signal.hpp"

namespace board {

class SpiDmaStream;

class Spi1 : public Peripheral {
 public:
  explicit Spi1(ChipContext& ctx);
  void reset() override;
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  bool peek(std::uint32_t offset, unsigned size, std::uint32_t& value) override;

  OutputSignal& mosi() { return mosi_; }
  // The transmit DMA request line (DMA1 channel 3).
  void connect_tx_dma(std::function<void(bool high)> request) { dma_request_ = std::move(request); }
  // The DMA's transfers taken whole (spi_dma_stream.hpp).
  void connect_stream(SpiDmaStream* stream) { stream_ = stream; }
  unsigned tx_fifo_bytes() const {
    ctx_.scheduler().settle();
    return tx_count_;
  }
  IrqLine& irq() { return irq_; }

  static constexpr unsigned kFifoBytes = 4;
  // From a byte reaching an idle SPI to its first bit on MOSI: first the bus
  // timing, the DMA's arbitration and bus access (4 cycles) and the load of
  // the shift register (1); then the start of a transfer from idle
  // (set_idle_start): the DMA request and the FIFO's data crossing into the
  // SPI's clock domain, the AHB-to-APB bridge and the phase of the baud-rate
  // generator, for which the reference manual gives no figure and which a
  // board sets from its own measurement (Stm32f030::Options). Bytes that
  // follow back to back wait for neither.
  static constexpr Cycles kBusStartCycles = 5;
  void set_idle_start(Cycles cycles) { idle_start_ = cycles; }
  Cycles start_cycles() const { return kBusStartCycles + idle_start_; }

 private:
  friend class SpiDmaStream;
  static constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kDr = 0x0C;
  // CR1
  static constexpr std::uint32_t kMstr = 1u << 2, kBrShift = 3, kBr = 7u << kBrShift, kSpe = 1u << 6;
  static constexpr std::uint32_t kSsi = 1u << 8, kSsm = 1u << 9;
  // CR2
  static constexpr std::uint32_t kRxdmaen = 1u << 0, kTxdmaen = 1u << 1, kFrf = 1u << 4, kErrie = 1u << 5;
  static constexpr std::uint32_t kRxneie = 1u << 6, kTxeie = 1u << 7, kDs = 0xFu << 8, kDs8 = 7u << 8;
  static constexpr std::uint32_t kFrxth = 1u << 12;
  static std::span<const Register> table();
  // The byte's bits in the order they leave (bit 0 first): MSB first means
  // the byte reversed.
  bool lsb_first() const { return reg(kCr1) & (1u << 7); }
  std::uint8_t wire_bits(std::uint8_t byte) const { return lsb_first() ? byte : kBitReversed[byte]; }
  Cycles bit_cycles() const;
  bool enabled() const { return reg(kCr1) & (1u << 6); }
  bool txe() const { return tx_count_ <= kFifoBytes / 2; }
  // The transmit DMA request: TXDMAEN with TXE.
  bool tx_dma_request() const { return (reg(kCr2) & kTxdmaen) && txe(); }
  void push(std::uint8_t byte);
  void start_frame();  // at the current cycle
  void end_frame();
  void kick();  // an idle, enabled SPI with data starts shifting
  void update_lines();
  std::uint32_t sr_value(std::uint32_t) const;
  std::uint32_t dr_value(std::uint32_t) const { return 0; }  // MISO is not routed
  void take_received(std::uint32_t);                         // a read of DR
  void write_cr1(const Written& w);
  void write_cr2(const Written& w);
  void write_dr(const Written& w);

  std::array<std::uint8_t, kFifoBytes> tx_{};
  unsigned tx_head_ = 0, tx_count_ = 0, rx_count_ = 0;
  bool shifting_ = false, overrun_ = false, request_ = false;
  OutputSignal mosi_{"SPI1_MOSI"};
  std::function<void(bool)> dma_request_;
  SpiDmaStream* stream_ = nullptr;
  Cycles idle_start_ = 0;
  CycleEvent start_, end_;
  IrqLine irq_;
};

}  // namespace board
