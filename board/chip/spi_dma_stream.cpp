#include "board/chip/spi_dma_stream.hpp"

#include <algorithm>
#include <bit>

#include "board/chip/dma.hpp"
#include "board/chip/spi.hpp"
#include "board/memory_map.hpp"

namespace board {

namespace {
// Bytes the FIFO takes before TXE drops (at most half its 32 bits).
constexpr std::uint32_t kAhead = Spi1::kFifoBytes / 2 + 1;
// How far beyond the channel's next byte writes pass unseen: a renderer
// racing the channel writes a few bytes ahead of it, and each write it shows
// moves the quiet bytes on.
constexpr std::uint32_t kQuietLead = 4;
}  // namespace

SpiDmaStream::SpiDmaStream(ChipContext& ctx, Dma1& dma, Spi1& spi)
    : ctx_(ctx), dma_(dma), spi_(spi), end_(ctx, [this] { settle(); }) {
  dma_.connect_stream(this);
  spi_.connect_stream(this);
}

SpiDmaStream::~SpiDmaStream() {
  cancel();
  dma_.connect_stream(nullptr);
  spi_.connect_stream(nullptr);
}

bool SpiDmaStream::start() {
  if (!enabled_ || active_ || !ctx_.scheduler().deferral_allowed()) return false;
  const unsigned n = Dma1::kModelled;
  const std::uint32_t control = dma_.reg(Dma1::ccr(n)), count = dma_.reg(Dma1::cndtr(n));
  const Dma1::Channel& ch = dma_.ch_[n - 1];
  std::uint32_t offset = 0;
  const std::uint32_t on = Dma1::kEn | Dma1::kDir | Dma1::kMinc;
  const std::uint32_t off =
      Dma1::kTcie | Dma1::kHtie | Dma1::kTeie | Dma1::kCirc | Dma1::kPinc | Dma1::kSizes | Dma1::kMem2mem;
  const bool channel = (control & (on | off)) == on && count && ch.request && whole_in_sram(ch.mem, count) &&
                       ctx_.bus().device_at(ch.per, offset) == &spi_ && offset == Spi1::kDr;
  const std::uint32_t cr1 = spi_.reg(Spi1::kCr1), cr2 = spi_.reg(Spi1::kCr2);
  const bool idle = spi_.enabled() && (cr1 & Spi1::kMstr) && (cr2 & Spi1::kTxdmaen) && !(cr2 & Spi1::kTxeie) &&
                    spi_.clocked() && !spi_.shifting_ && spi_.tx_count_ == 0 && !spi_.start_.scheduled() &&
                    spi_.mosi_.takes_late_frames();
  if (!channel || !idle) return false;
  enabled_at_ = ctx_.cycle();
  first_frame_ = enabled_at_ + spi_.start_cycles();
  bit_cycles_ = spi_.bit_cycles();
  frame_cycles_ = 8 * bit_cycles_;
  frame_shift_ = static_cast<unsigned>(std::countr_zero(frame_cycles_));
  memory_ = ch.mem - kSramBase;
  count_ = count;
  emitted_ = ended_ = read_ = 0;
  kept_.assign(count_, 0);
  kept_value_.resize(count_);
  kept_list_.clear();
  active_ = true;
  ctx_.bus().watch_sram_writes(memory_, count_, *this);
  ctx_.scheduler().defer(*this);
  end_.schedule(first_frame_ + count_ * frame_cycles_);
  settle();  // the bytes read at once
  quiet_ahead(enabled_at_);
  return true;
}

std::uint32_t SpiDmaStream::started(Cycles c) const {
  if (c < first_frame_) return 0;
  return static_cast<std::uint32_t>(std::min<Cycles>(count_, ((c - first_frame_) >> frame_shift_) + 1));
}

std::uint32_t SpiDmaStream::ended(Cycles c) const {
  if (c < first_frame_ + frame_cycles_) return 0;
  return static_cast<std::uint32_t>(std::min<Cycles>(count_, (c - first_frame_) >> frame_shift_));
}

// Each frame's start takes a byte out of the FIFO and lets the channel put
// the next one in.
std::uint32_t SpiDmaStream::read_by(Cycles c) const { return std::min(count_, started(c) + kAhead); }

// Read means read in the board's order of things: an event is done before
// the core's instruction at or after its cycle, and before any access of an
// instruction that reaches a device at or after it (which has brought the
// scheduler there).
bool SpiDmaStream::read_before(std::uint32_t j, Cycles cycle) const {
  if (j < kAhead) return true;
  const Cycles at = first_frame_ + (j - kAhead) * frame_cycles_;
  return at <= cycle || ctx_.time_of(at) <= ctx_.now();
}

std::uint8_t SpiDmaStream::byte(std::uint32_t j) const {
  return kept_[j] ? kept_value_[j] : ctx_.bus().sram()[memory_ + j];
}

// Before a write into the bytes the channel reads: a byte it has already read
// keeps the value it was read with.
void SpiDmaStream::before_sram_write(std::uint32_t sram_offset, unsigned size, std::uint64_t cycle) {
  for (std::uint32_t j = sram_offset - memory_, last = j + size; j != last; ++j) {
    if (j >= count_ || j < emitted_ || kept_[j]) continue;  // not the channel's, sent, or kept already
    if (j >= read_ && !read_before(j, cycle)) continue;
    kept_value_[j] = ctx_.bus().sram()[memory_ + j];
    kept_[j] = 1;
    kept_list_.push_back(j);
  }
  if (cycle) quiet_ahead(cycle);
}

void SpiDmaStream::quiet_ahead(Cycles cycle) {
  const std::uint32_t from = std::min(count_, read_by(cycle) + kQuietLead);
  const Cycles until = from < count_ ? first_frame_ + (from - kAhead) * frame_cycles_ : kNever;
  ctx_.bus().quiet_sram_writes(memory_ + from, until);
}

void SpiDmaStream::settle() {
  if (!active_ || busy_) return;
  busy_ = true;
  advance();
  busy_ = false;
}

// Everything the byte-by-byte events would have done up to now: the channel's
// count, addresses and flags, the SPI's FIFO, shifter and receive side, and
// the frames on the pin; the last frame's end finishes.
void SpiDmaStream::advance() {
  const Cycles c = ctx_.cycle();
  const std::uint32_t start = started(c), end = ended(c), read = read_by(c);
  if (read > read_) {
    dma_.items_read(Dma1::kModelled, read - read_, 1);
    read_ = read;
  }
  if (end > ended_) {  // each frame received fills the receive FIFO, and one more overruns it
    const std::uint32_t room = Spi1::kFifoBytes - spi_.rx_count_, frames = end - ended_;
    spi_.rx_count_ += std::min(room, frames);
    if (frames > room) spi_.overrun_ = true;
    ended_ = end;
  }
  if (start > emitted_) {
    const std::uint32_t frames = start - emitted_;
    run_.resize(frames);
    const std::uint8_t* memory = ctx_.bus().sram() + memory_ + emitted_;
    const bool lsb_first = spi_.lsb_first();
    const auto wire = [lsb_first](std::uint8_t b) { return lsb_first ? b : kBitReversed[b]; };
    for (std::uint32_t i = 0; i < frames; ++i) run_[i] = wire(memory[i]);
    for (const std::uint32_t j : kept_list_)
      if (j - emitted_ < frames) run_[j - emitted_] = wire(kept_value_[j]);
    const Cycles at = first_frame_ + emitted_ * frame_cycles_;
    spi_.mosi_.frames(ctx_.time_of(at), ctx_.time_of(at + bit_cycles_) - ctx_.time_of(at), run_.data(), 8 * frames);
    emitted_ = start;
  }
  spi_.tx_count_ = read - start;
  spi_.shifting_ = start > end;
  const bool request = spi_.tx_dma_request();
  spi_.request_ = request;
  dma_.ch_[Dma1::kModelled - 1].request = request;
  if (end == count_) finish();
}

void SpiDmaStream::finish() {
  cancel();
  spi_.mosi_.set(false);  // dark after the last frame, as an SPI with nothing to send
}

void SpiDmaStream::expand() {
  settle();
  if (!active_) return;
  // The bytes read and not yet sent go into the FIFO, and the event the SPI
  // waits for is the one byte by byte would have waiting.
  const std::uint32_t queued = read_ - emitted_;
  for (std::uint32_t i = 0; i < queued; ++i) spi_.tx_[i] = byte(emitted_ + i);
  spi_.tx_head_ = 0;
  if (emitted_ == 0)
    spi_.start_.schedule(first_frame_);
  else
    spi_.end_.schedule(first_frame_ + emitted_ * frame_cycles_);
  cancel();
}

void SpiDmaStream::cancel() {
  if (!active_) return;
  active_ = false;
  end_.cancel();
  ctx_.bus().unwatch_sram_writes();
  ctx_.scheduler().undefer(*this);
}

}  // namespace board
