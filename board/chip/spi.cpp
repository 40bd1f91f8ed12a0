#include "board/chip/spi.hpp"

#include "board/chip/spi_dma_stream.hpp"

namespace board {

namespace {
// SR
constexpr std::uint32_t kRxne = 1u << 0, kTxe = 1u << 1, kOvr = 1u << 6, kBsy = 1u << 7;

std::uint32_t fifo_level(unsigned bytes) { return bytes >= 3 ? 3 : bytes; }  // empty, 1/4, 1/2, full
}  // namespace

// SR is computed from the FIFOs and the shifter (CRCERR, its only writable
// flag, is not modelled). The CRC and I2S registers are not modelled: they
// read their reset values, and a write to one is reported.
std::span<const Peripheral::Register> Spi1::table() {
  const WriteHook reported = hook(&Spi1::unmodelled_write);
  static const Register kRegisters[] = {
      {kCr1, "CR1", 0, 0xFFFF, hook(&Spi1::write_cr1)},
      {kCr2, "CR2", kDs8, 0x7FFF, hook(&Spi1::write_cr2)},  // 8-bit frames from reset
      {0x08, "SR", 0, 0, nullptr, hook(&Spi1::sr_value)},
      {kDr, "DR", 0, 0, hook(&Spi1::write_dr), hook(&Spi1::dr_value), hook(&Spi1::take_received)},
      {0x10, "CRCPR", 7, 0, hook(&Spi1::unmodelled_change)},
      {0x14, "RXCRCR", 0, 0, reported},
      {0x18, "TXCRCR", 0, 0, reported},
      {0x1C, "I2SCFGR", 0, 0, reported},
      {0x20, "I2SPR", 0, 0, reported},
  };
  return kRegisters;
}

Spi1::Spi1(ChipContext& ctx)
    : Peripheral(ctx, "SPI1", table()), start_(ctx, [this] { start_frame(); }), end_(ctx, [this] { end_frame(); }) {}

void Spi1::reset() {
  if (stream_) stream_->cancel();
  Peripheral::reset();
  tx_head_ = tx_count_ = rx_count_ = 0;
  shifting_ = overrun_ = false;
  start_.cancel();
  end_.cancel();
  mosi_.reset(false);
  request_ = false;
  update_lines();
}

void Spi1::update_lines() {
  const bool request = tx_dma_request();
  if (request != request_) {
    request_ = request;
    if (dma_request_) dma_request_(request);
  }
  irq_.set((reg(kCr2) & kTxeie) && txe());
}

void Spi1::push(std::uint8_t byte) {
  if (tx_count_ == kFifoBytes) return unsupported("write of DR with the transmit FIFO full (byte lost)");
  tx_[(tx_head_ + tx_count_) % kFifoBytes] = byte;
  ++tx_count_;
  update_lines();
  kick();
}

void Spi1::kick() {
  if (enabled() && (reg(kCr1) & kMstr) && tx_count_ && !shifting_ && !start_.scheduled())
    start_.schedule(ctx_.cycle() + start_cycles());
}

void Spi1::start_frame() {
  if (!enabled() || !tx_count_) return;
  std::uint8_t byte = tx_[tx_head_];
  tx_head_ = (tx_head_ + 1) % kFifoBytes;
  --tx_count_;
  shifting_ = true;
  const Cycles c = ctx_.cycle(), bit = bit_cycles();
  mosi_.frame(ctx_.now(), ctx_.time_of(c + bit) - ctx_.time_of(c), wire_bits(byte), 8);
  end_.schedule(c + 8 * bit);
  update_lines();
}

Cycles Spi1::bit_cycles() const { return Cycles{2} << ((reg(kCr1) & kBr) >> kBrShift); }

void Spi1::end_frame() {
  shifting_ = false;
  if (rx_count_ == kFifoBytes)
    overrun_ = true;
  else
    ++rx_count_;
  if (enabled() && tx_count_) return start_frame();  // back to back
  mosi_.set(false);
}

std::uint32_t Spi1::sr_value(std::uint32_t) const {
  const bool rxne = rx_count_ >= ((reg(kCr2) & kFrxth) ? 1u : 2u);
  const bool busy = enabled() && (shifting_ || tx_count_);
  return (rxne ? kRxne : 0) | (txe() ? kTxe : 0) | (overrun_ ? kOvr : 0) | (busy ? kBsy : 0) |
         fifo_level(tx_count_) << 11 | fifo_level(rx_count_) << 9;
}

// Reading takes a received byte and ends an overrun.
void Spi1::take_received(std::uint32_t) {
  if (rx_count_) --rx_count_;
  overrun_ = false;
}

// A word write is taken as the halfword it holds (the register is 16 bits).
void Spi1::write_dr(const Written& w) {
  push(static_cast<std::uint8_t>(w.value));
  push(static_cast<std::uint8_t>(w.value >> 8));
}

// A read (or a debugger's peek) sees a transfer taken whole as far as it has
// got; a write may change how it goes on, so it goes on byte by byte first.
std::uint32_t Spi1::read(std::uint32_t offset, unsigned size) {
  ctx_.scheduler().settle();
  if (offset == kDr && size < 4) return gate_open(offset, false) ? read_word(kDr) : 0;
  return Peripheral::read(offset, size);
}

bool Spi1::peek(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  ctx_.scheduler().settle();
  return Peripheral::peek(offset, size, value);
}

void Spi1::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (stream_ && stream_->active()) stream_->expand();
  if (offset == kDr && size == 1) {
    if (gate_open(offset, true)) push(static_cast<std::uint8_t>(value));
    return;
  }
  if (offset == kDr && size == 2) {
    if (gate_open(offset, true)) write_word(kDr, value & 0xFFFF);
    return;
  }
  Peripheral::write(offset, size, value);
}

void Spi1::write_cr1(const Written& w) {
  const std::uint32_t value = w.value;
  if (value & 1u << 10) unsupported_in(kCr1, "RXONLY (receive only)");
  if (value & 3u << 14) unsupported_in(kCr1, "BIDIMODE/BIDIOE (bidirectional data line)");
  if (value & 7u << 11) unsupported_in(kCr1, "CRCL/CRCNEXT/CRCEN (hardware CRC)");
  if ((value & kSpe) && !(value & kMstr)) unsupported_in(kCr1, "MSTR clear (slave mode)");
  if ((value & kSpe) && !(reg(kCr2) & kFrf) && !((value & kSsm) && (value & kSsi)))
    unsupported_in(kCr1, "SSM/SSI: hardware NSS or a low internal NSS (mode fault)");
  const bool was = w.before & kSpe;
  if (was && !enabled() && (shifting_ || tx_count_)) unsupported_in(kCr1, "SPE cleared during a transfer");
  kick();
}

void Spi1::write_cr2(const Written& w) {
  const std::uint32_t value = w.value;
  if ((value & kDs) != kDs8) unsupported_in(kCr2, "DS = " + std::to_string(((value & kDs) >> 8) + 1) + " bits");
  if (value & kRxdmaen) unsupported_in(kCr2, "RXDMAEN (receive DMA)");
  if (value & (kErrie | kRxneie)) unsupported_in(kCr2, "ERRIE/RXNEIE (receive and error interrupts)");
  if (value & 3u << 13) unsupported_in(kCr2, "LDMA_TX/LDMA_RX (odd DMA byte counts)");
  update_lines();
}

}  // namespace board
