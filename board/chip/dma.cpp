#include "board/chip/dma.hpp"

#include "board/chip/spi_dma_stream.hpp"
#include "board/memory_map.hpp"

namespace board {

namespace {
constexpr std::uint32_t kIsr = 0x00, kIfcr = 0x04;
constexpr std::uint32_t kGif = 1, kTcif = 2, kHtif = 4, kTeif = 8;

unsigned item_size(std::uint32_t field) { return field == 0 ? 1 : field == 1 ? 2 : 4; }

// What the DMA, a master of the AHB, reaches: not the core's private
// peripheral bus (its system control space), where the silicon gives the
// DMA a bus error.
bool reachable(std::uint32_t address) { return address < kPrivatePeripheralBase; }

}  // namespace

// ISR is the model's, IFCR clears it; then the five channels alike, each
// with its control register (bit 15 reserved), its 16-bit count and its two
// addresses.
std::span<const Peripheral::Register> Dma1::table() {
  static constexpr std::string_view kNames[5][4] = {{"CCR1", "CNDTR1", "CPAR1", "CMAR1"},
                                                    {"CCR2", "CNDTR2", "CPAR2", "CMAR2"},
                                                    {"CCR3", "CNDTR3", "CPAR3", "CMAR3"},
                                                    {"CCR4", "CNDTR4", "CPAR4", "CMAR4"},
                                                    {"CCR5", "CNDTR5", "CPAR5", "CMAR5"}};
  static const auto kRegisters = [] {
    const WriteHook control = hook(&Dma1::write_ccr), setting = hook(&Dma1::write_setting);
    std::array<Register, 2 + 5 * 4> t{};
    t[0] = {kIsr, "ISR"};
    t[1] = {kIfcr, "IFCR", 0, 0, hook(&Dma1::write_ifcr)};
    for (unsigned n = 1; n <= 5; ++n) {
      const auto& name = kNames[n - 1];
      Register* r = &t[2 + 4 * (n - 1)];
      r[0] = {ccr(n), name[0], 0, 0x7FFF, control};
      r[1] = {cndtr(n), name[1], 0, 0xFFFF, setting};
      r[2] = {cpar(n), name[2], 0, 0xFFFF'FFFF, setting};
      r[3] = {cmar(n), name[3], 0, 0xFFFF'FFFF, setting};
    }
    return t;
  }();
  return kRegisters;
}

Dma1::Dma1(ChipContext& ctx) : Peripheral(ctx, "DMA1", table()) {}

void Dma1::reset() {
  if (stream_) stream_->cancel();
  Peripheral::reset();
  for (Channel& c : ch_) c = Channel{};
  serving_ = false;
  update_irq();
}

void Dma1::set_request(unsigned channel, bool high) {
  Channel& c = ch_[channel - 1];
  c.request = high;
  if (channel == kModelled) serve();
}

void Dma1::serve() {
  if (serving_) return;  // a request that changes during a transfer is seen by the loop
  if (stream_ && active(kModelled) && stream_->start()) return;
  serving_ = true;
  while (active(kModelled) && transfer()) {
  }
  serving_ = false;
}

bool Dma1::transfer() {
  const unsigned n = kModelled;
  Channel& c = ch_[n - 1];
  std::uint32_t& control = reg(ccr(n));
  const unsigned msize = item_size((control >> 10) & 3), psize = item_size((control >> 8) & 3);
  std::uint32_t value = 0;
  if (!reachable(c.mem) || !reachable(c.per) || !ctx_.bus().read(c.mem, msize, value) ||
      !ctx_.bus().write(c.per, psize, value)) {
    control &= ~kEn;  // a transfer error disables the channel
    flag(n, kTeif);
    return false;
  }
  if (control & kPinc) c.per += psize;
  items_read(n, 1, msize);
  return true;
}

void Dma1::items_read(unsigned n, std::uint32_t items, unsigned size) {
  Channel& c = ch_[n - 1];
  std::uint32_t &control = reg(ccr(n)), &count = reg(cndtr(n));
  if (control & kMinc) c.mem += items * size;
  const std::uint32_t before = count;
  count -= items;
  // Each item counts down by one: half way when one of them reached reload / 2.
  if (count <= c.reload / 2 && c.reload / 2 < before) flag(n, kHtif);
  if (count == 0) {
    flag(n, kTcif);
    if (control & kCirc) count = c.reload, c.mem = reg(cmar(n)), c.per = reg(cpar(n));
  }
}

// What a read or a debugger's peek gives includes the whole transfer's
// progress up to now; a write of channel 3's control register changes it from
// now on, so the transfer goes on byte by byte first.
std::uint32_t Dma1::read(std::uint32_t offset, unsigned size) {
  ctx_.scheduler().settle();
  return Peripheral::read(offset, size);
}

void Dma1::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (stream_ && stream_->active() && (offset & ~3u) == ccr(kModelled))
    stream_->expand();
  else
    ctx_.scheduler().settle();
  Peripheral::write(offset, size, value);
}

bool Dma1::peek(std::uint32_t offset, unsigned size, std::uint32_t& value) {
  ctx_.scheduler().settle();
  return Peripheral::peek(offset, size, value);
}

void Dma1::flag(unsigned n, std::uint32_t flags) {
  reg(kIsr) |= (flags | kGif) << 4 * (n - 1);
  update_irq();
}

void Dma1::update_irq() {
  const std::uint32_t control = reg(ccr(kModelled)), f = reg(kIsr) >> 4 * (kModelled - 1);
  const bool level =
      ((control & kTcie) && (f & kTcif)) || ((control & kHtie) && (f & kHtif)) || ((control & kTeie) && (f & kTeif));
  irq_.set(level);
}

void Dma1::write_ifcr(const Written& w) {
  std::uint32_t& isr = reg(kIsr);
  isr &= ~w.value;
  // Clearing a channel's GIF clears all its flags.
  for (unsigned n = 0; n < 5; ++n)
    if (w.value & kGif << 4 * n) isr &= ~(0xFu << 4 * n);
  update_irq();
}

void Dma1::write_setting(const Written& w) {
  const unsigned n = channel_of(w.offset);
  if (n != kModelled && w.value)
    unsupported("channel " + std::to_string(n) + " (only channel 3, SPI1_TX, is modelled)");
  if (reg(ccr(n)) & kEn) {
    reg(w.offset) = w.before;  // only while the channel is disabled
    return;
  }
  if (w.offset == cndtr(n)) ch_[n - 1].reload = reg(w.offset);
}

void Dma1::write_ccr(const Written& w) {
  const unsigned n = channel_of(w.offset);
  const std::uint32_t o = w.offset, value = w.value;
  if (n != kModelled) {
    if (value) unsupported("channel " + std::to_string(n) + " (only channel 3, SPI1_TX, is modelled)");
    return;
  }
  if (value & kEn) {
    if (!(value & kDir)) unsupported_in(o, "DIR clear (peripheral to memory)");
    if (value & kMem2mem) unsupported_in(o, "MEM2MEM (memory to memory)");
    if (((value >> 8) & 3) != ((value >> 10) & 3)) unsupported_in(o, "PSIZE different from MSIZE");
  }
  Channel& c = ch_[n - 1];
  if ((value & kEn) && !(w.before & kEn)) c.mem = reg(cmar(n)), c.per = reg(cpar(n));
  update_irq();
  serve();
}

}  // namespace board
