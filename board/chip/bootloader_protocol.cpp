#include "board/chip/bootloader_protocol.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace board {

namespace {

enum Command : std::uint8_t {
  kGet = 0x00,
  kGetVersion = 0x01,
  kGetId = 0x02,
  kReadMemory = 0x11,
  kGo = 0x21,
  kWriteMemory = 0x31,
  kExtendedErase = 0x44,
  kWriteProtect = 0x63,
  kWriteUnprotect = 0x73,
  kReadoutProtect = 0x82,
  kReadoutUnprotect = 0x92,
};
// Get's list, in the order the chip gives it.
constexpr std::uint8_t kCommands[] = {
    kGet,          kGetVersion,     kGetId,          kReadMemory,      kGo, kWriteMemory, kExtendedErase,
    kWriteProtect, kWriteUnprotect, kReadoutProtect, kReadoutUnprotect};

constexpr std::uint16_t kMassErase = 0xFFFF, kFirstSpecialErase = 0xFFF0;
constexpr std::uint32_t kPages = kFlashSize / kFlashPageSize;
constexpr std::uint32_t kPagesPerSector = 4;  // the unit of write protection
// Where the protection sits in the option bytes.
constexpr unsigned kRdp = 0, kWrp0 = 8;
constexpr std::uint8_t kRdpLevel0 = 0xAA;

std::uint8_t xor_of(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  std::uint8_t x = 0;
  for (std::size_t i = 0; i < count; ++i) x ^= bytes[i];
  return x;
}

bool inside(std::uint32_t address, std::uint32_t count, std::uint32_t base, std::uint32_t size) {
  return address - base < size && count <= size - (address - base);
}

}  // namespace

void BootloaderProtocol::restart() {
  in_.clear();
  expect(2, &BootloaderProtocol::command);
  after_ = After::Nothing;
}

void BootloaderProtocol::expect(std::size_t count, Step next) {
  in_.clear();
  need_ = count;
  next_ = next;
}

void BootloaderProtocol::take(std::uint8_t byte, std::vector<std::uint8_t>& answer) {
  in_.push_back(byte);
  if (in_.size() == need_) (this->*next_)(answer);
}

BootloaderProtocol::After BootloaderProtocol::take_after() { return std::exchange(after_, After::Nothing); }

void BootloaderProtocol::end(std::vector<std::uint8_t>& answer, bool ok) {
  answer.push_back(ok ? kAck : kNack);
  expect(2, &BootloaderProtocol::command);
}

void BootloaderProtocol::ack_then(std::vector<std::uint8_t>& answer, std::size_t count, Step next) {
  answer.push_back(kAck);
  expect(count, next);
}

bool BootloaderProtocol::read_protected() const {
  return !(options_[kRdp] == kRdpLevel0 && options_[kRdp + 1] == static_cast<std::uint8_t>(~kRdpLevel0));
}

// A WRP byte whose complement does not match counts as erased (0xFF), as the
// option byte loader takes it: no protection.
bool BootloaderProtocol::write_protected(std::uint32_t page) const {
  const unsigned sector = page / kPagesPerSector, byte = kWrp0 + 2 * (sector / 8);
  const std::uint8_t wrp = options_[byte], complement = options_[byte + 1];
  return static_cast<std::uint8_t>(wrp ^ complement) == 0xFF && !((wrp >> (sector % 8)) & 1);
}

// --- Commands ---------------------------------------------------------------

void BootloaderProtocol::command(std::vector<std::uint8_t>& answer) {
  const std::uint8_t code = in_[0];
  if (static_cast<std::uint8_t>(code ^ in_[1]) != 0xFF) return end(answer, false);
  // Read protection leaves the identification and the way out of it.
  if (read_protected() && code != kGet && code != kGetVersion && code != kGetId && code != kReadoutUnprotect)
    return end(answer, false);
  switch (code) {
    case kGet:
      answer.insert(answer.end(), {kAck, static_cast<std::uint8_t>(std::size(kCommands)), kVersion});
      answer.insert(answer.end(), std::begin(kCommands), std::end(kCommands));
      return end(answer, true);
    case kGetVersion:
      answer.insert(answer.end(), {kAck, kVersion, 0x00, 0x00});
      return end(answer, true);
    case kGetId:
      answer.insert(answer.end(), {kAck, 1, kProductId >> 8, kProductId & 0xFF});
      return end(answer, true);
    case kReadMemory:
      return ack_then(answer, 5, &BootloaderProtocol::read_address);
    case kGo:
      return ack_then(answer, 5, &BootloaderProtocol::go);
    case kWriteMemory:
      return ack_then(answer, 5, &BootloaderProtocol::write_address);
    case kExtendedErase:
      return ack_then(answer, 2, &BootloaderProtocol::erase_count);
    case kWriteProtect:
      return ack_then(answer, 1, &BootloaderProtocol::protect_count);
    case kWriteUnprotect:
      answer.push_back(kAck);
      set_option_bytes(without_write_protection());
      return end(answer, true);
    case kReadoutProtect: {
      answer.push_back(kAck);
      OptionBytes o = options_;
      o[kRdp] = 0x00;  // any value but 0xAA (and 0xCC, level 2) is level 1
      o[kRdp + 1] = 0xFF;
      set_option_bytes(o);
      return end(answer, true);
    }
    case kReadoutUnprotect:
      // Back to level 0 erases the flash; the option bytes return to their
      // unprotected state.
      answer.push_back(kAck);
      for (std::uint32_t p = 0; p < kPages; ++p) bus_.erase_flash_page(p);
      set_option_bytes(kFactoryOptionBytes);
      return end(answer, true);
    default:
      return end(answer, false);
  }
}

bool BootloaderProtocol::field_address(std::uint32_t& address) const {
  address = std::uint32_t{in_[0]} << 24 | std::uint32_t{in_[1]} << 16 | std::uint32_t{in_[2]} << 8 | in_[3];
  return xor_of(in_, 4) == in_[4];
}

void BootloaderProtocol::read_address(std::vector<std::uint8_t>& answer) {
  if (!field_address(address_) || !readable(address_, 1)) return end(answer, false);
  ack_then(answer, 2, &BootloaderProtocol::read_count);
}

void BootloaderProtocol::read_count(std::vector<std::uint8_t>& answer) {
  const std::uint32_t n = in_[0] + 1u;
  if (static_cast<std::uint8_t>(in_[0] ^ in_[1]) != 0xFF || !readable(address_, n)) return end(answer, false);
  answer.push_back(kAck);
  for (std::uint32_t i = 0; i < n; ++i) answer.push_back(read_byte(address_ + i));
  expect(2, &BootloaderProtocol::command);
}

// Go starts an image in the flash or the SRAM: its vector table's two words
// must be there.
void BootloaderProtocol::go(std::vector<std::uint8_t>& answer) {
  std::uint32_t a = 0;
  const bool ok =
      field_address(a) && a % 4 == 0 && (inside(a, 8, kFlashBase, kFlashSize) || inside(a, 8, kSramBase, kSramSize));
  if (ok) {
    go_address_ = a;
    after_ = After::Go;
  }
  end(answer, ok);
}

void BootloaderProtocol::write_address(std::vector<std::uint8_t>& answer) {
  if (!field_address(address_) || !writable(address_, 1)) return end(answer, false);
  ack_then(answer, 1, &BootloaderProtocol::write_count);
}

void BootloaderProtocol::write_count(std::vector<std::uint8_t>&) {
  count_ = in_[0] + 1u;
  check_ = in_[0];
  expect(count_ + 1, &BootloaderProtocol::write_data);
}

// The N + 1 data bytes and the checksum, which covers N too.
void BootloaderProtocol::write_data(std::vector<std::uint8_t>& answer) {
  if ((xor_of(in_, count_) ^ check_) != in_[count_] || !writable(address_, count_)) return end(answer, false);
  if (inside(address_, count_, kOptionBytesBase, kOptionBytesSize)) {
    OptionBytes o;
    o.fill(0xFF);  // the option bytes are erased before they are written
    std::copy_n(in_.begin(), count_, o.begin());
    set_option_bytes(o);
    return end(answer, true);
  }
  if (inside(address_, count_, kFlashBase, kFlashSize)) return end(answer, write_flash());
  for (std::uint32_t i = 0; i < count_; ++i) bus_.write(address_ + i, 1, in_[i]);
  end(answer, true);
}

// Halfword by halfword, as the flash interface programs; an odd last byte
// goes with 0xFF. A write-protected page stays as it was, with no error.
bool BootloaderProtocol::write_flash() {
  const std::uint32_t offset = address_ - kFlashBase;
  for (std::uint32_t i = 0; i < count_; i += 2) {
    const std::uint16_t hw = static_cast<std::uint16_t>(in_[i] | (i + 1 < count_ ? in_[i + 1] : 0xFF) << 8);
    if (write_protected((offset + i) / kFlashPageSize)) continue;
    if (!bus_.program_flash_halfword(offset + i, hw)) return false;
  }
  return true;
}

// N in two bytes: a count of pages, or a special erase's code.
void BootloaderProtocol::erase_count(std::vector<std::uint8_t>&) {
  const std::uint32_t n = in_[0] << 8 | in_[1];
  check_ = in_[0] ^ in_[1];
  if (n >= kFirstSpecialErase) {
    address_ = n;
    return expect(1, &BootloaderProtocol::erase_special);
  }
  count_ = n + 1;
  expect(2 * count_ + 1, &BootloaderProtocol::erase_pages);
}

// Only the erase of all of the flash: the bank erases (0xFFFE, 0xFFFD) need
// a second bank, and the codes below them are reserved.
void BootloaderProtocol::erase_special(std::vector<std::uint8_t>& answer) {
  if (in_[0] != check_ || address_ != kMassErase) return end(answer, false);
  for (std::uint32_t p = 0; p < kPages; ++p) erase_page(p);
  end(answer, true);
}

// The page numbers, two bytes each, and the checksum of them and N.
void BootloaderProtocol::erase_pages(std::vector<std::uint8_t>& answer) {
  if ((xor_of(in_, 2 * count_) ^ check_) != in_[2 * count_]) return end(answer, false);
  std::vector<std::uint32_t> pages;
  for (std::uint32_t i = 0; i < count_; ++i) pages.push_back(in_[2 * i] << 8 | in_[2 * i + 1]);
  if (std::any_of(pages.begin(), pages.end(), [](std::uint32_t p) { return p >= kPages; })) return end(answer, false);
  for (std::uint32_t p : pages) erase_page(p);
  end(answer, true);
}

void BootloaderProtocol::erase_page(std::uint32_t page) {
  if (!write_protected(page)) bus_.erase_flash_page(page);
}

void BootloaderProtocol::protect_count(std::vector<std::uint8_t>&) {
  count_ = in_[0] + 1u;
  check_ = in_[0];
  expect(count_ + 1, &BootloaderProtocol::protect_sectors);
}

// The N + 1 sector codes and the checksum. Each Write Protect replaces the
// protection before it; a code past the WRP bytes protects nothing.
void BootloaderProtocol::protect_sectors(std::vector<std::uint8_t>& answer) {
  if ((xor_of(in_, count_) ^ check_) != in_[count_]) return end(answer, false);
  OptionBytes o = without_write_protection();
  for (std::uint32_t i = 0; i < count_; ++i) {
    const unsigned sector = in_[i], byte = kWrp0 + 2 * (sector / 8);
    if (byte >= o.size()) continue;
    o[byte] &= static_cast<std::uint8_t>(~(1u << (sector % 8)));
    o[byte + 1] = static_cast<std::uint8_t>(~o[byte]);
  }
  set_option_bytes(o);
  end(answer, true);
}

BootloaderProtocol::OptionBytes BootloaderProtocol::without_write_protection() const {
  OptionBytes o = options_;
  std::copy(kFactoryOptionBytes.begin() + kWrp0, kFactoryOptionBytes.end(), o.begin() + kWrp0);
  return o;
}

// New option bytes are loaded as the chip does it: by a reset once the
// answer is out.
void BootloaderProtocol::set_option_bytes(const OptionBytes& bytes) {
  options_ = bytes;
  after_ = After::Reset;
}

// --- Memory -------------------------------------------------------------------

bool BootloaderProtocol::readable(std::uint32_t address, std::uint32_t count) const {
  return inside(address, count, kFlashBase, kFlashSize) || inside(address, count, kSramBase, kSramSize) ||
         inside(address, count, kOptionBytesBase, kOptionBytesSize);
}

// The flash at an even address (it is programmed by halfwords), the SRAM
// above the ROM's own, the option bytes from their start. A write into the
// ROM's SRAM would overwrite its variables on the chip; the model refuses it
// rather than carry on as the chip could not.
bool BootloaderProtocol::writable(std::uint32_t address, std::uint32_t count) const {
  return (inside(address, count, kFlashBase, kFlashSize) && address % 2 == 0) ||
         inside(address, count, kSramBase + kRomSram, kSramSize - kRomSram) ||
         (address == kOptionBytesBase && count <= kOptionBytesSize);
}

std::uint8_t BootloaderProtocol::read_byte(std::uint32_t address) const {
  if (inside(address, 1, kOptionBytesBase, kOptionBytesSize)) return options_[address - kOptionBytesBase];
  std::uint32_t v = 0;
  bus_.read(address, 1, v);
  return static_cast<std::uint8_t>(v);
}

}  // namespace board
