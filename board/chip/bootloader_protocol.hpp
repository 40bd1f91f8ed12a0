// The command set of the chip's serial bootloader (the USART protocol of its
// system memory, bootloader version 3.1), as bytes in and answers out: what
// the ROM answers, byte for byte, and what it does to the flash, the SRAM and
// the option bytes. system_memory.hpp puts it on USART1.
//
// A command is its code and the code's complement; every field after it ends
// in a checksum (the XOR of its bytes; a single byte N is checked against its
// complement). ACK 0x79 takes a command or a field, NACK 0x1F refuses it and
// ends the command:
//   Get 0x00                ACK, 11, 0x31, the 11 command codes, ACK
//   Get Version 0x01        ACK, 0x31, 0x00, 0x00 (the option bytes' place), ACK
//   Get ID 0x02             ACK, 1, 0x04, 0x44 (the STM32F030x4/x6), ACK
//   Read Memory 0x11        ACK; address, ACK; N, ACK, the N + 1 bytes
//   Go 0x21                 ACK; address, ACK; then the ROM starts the core
//                           with SP and PC from the vector table there
//   Write Memory 0x31       ACK; address, ACK; N, the N + 1 bytes, checksum, ACK
//   Extended Erase 0x44     ACK; N (two bytes) and the N + 1 page numbers (two
//                           bytes each), or 0xFFFF (all of the flash), checksum;
//                           ACK once erased
//   Write Protect 0x63      ACK; N, the N + 1 sector codes, checksum; ACK, reset
//   Write Unprotect 0x73    ACK, ACK, reset
//   Readout Protect 0x82    ACK, ACK, reset
//   Readout Unprotect 0x92  ACK, the flash erased, ACK, reset
// Addresses go most significant byte first. Memory: the flash (read, write,
// erase), the SRAM (read; write above the 2 KB the ROM keeps its variables
// in), the option bytes (read; a write at their start replaces all of them,
// then the chip resets). The system memory itself is not readable here: the
// ROM's code is not modelled. Refused (NACK): a bad checksum or complement,
// an address or a range outside those, a write into the ROM's SRAM, an odd
// flash address to write at, a halfword of flash that is not erased, the bank
// erases and the reserved erase codes (this part has one bank), every command
// but Get, Get Version, Get ID and Readout Unprotect while the flash is read
// protected. As the chip's ROM does, it reports no error for a write or an
// erase of a write-protected page (the flash interface leaves the page as it
// is) and does not check the sector codes of Write Protect. The option bytes
// hold the protection (RDP, WRP0-3) as the chip keeps it, and the chip's
// own time (an erase takes milliseconds there) is not modelled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/bus.hpp"
#include "board/memory_map.hpp"

namespace board {

class BootloaderProtocol {
 public:
  static constexpr std::uint8_t kAck = 0x79, kNack = 0x1F, kVersion = 0x31;
  static constexpr std::uint16_t kProductId = 0x0444;
  // The SRAM the chip's ROM keeps for itself.
  static constexpr std::uint32_t kRomSram = 2 * 1024;
  // What the ROM does once the answer to a command is out.
  enum class After : std::uint8_t { Nothing, Go, Reset };
  using OptionBytes = std::array<std::uint8_t, kOptionBytesSize>;
  // As the chip leaves the factory: level 0 (RDP 0xAA), no write protection,
  // each byte with its complement after it.
  static constexpr OptionBytes kFactoryOptionBytes = {0xAA, 0x55, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                                      0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};

  explicit BootloaderProtocol(Bus& bus) : bus_(bus) {}

  // A byte from the host; the answer, where it has one now, is appended to
  // `answer`.
  void take(std::uint8_t byte, std::vector<std::uint8_t>& answer);
  // What is to follow the answer, and for Go the vector table's address;
  // taking it leaves Nothing.
  After take_after();
  std::uint32_t go_address() const { return go_address_; }
  // Waiting for a command, as after the ROM's start (the option bytes stay).
  void restart();

  const OptionBytes& option_bytes() const { return options_; }
  // Read protection (level 1): RDP other than 0xAA with its complement.
  bool read_protected() const;
  // A page of the flash in a write-protected sector (4 pages a sector).
  bool write_protected(std::uint32_t page) const;

 private:
  using Step = void (BootloaderProtocol::*)(std::vector<std::uint8_t>& answer);
  void expect(std::size_t count, Step next);
  void command(std::vector<std::uint8_t>& answer);
  void read_address(std::vector<std::uint8_t>& answer);
  void read_count(std::vector<std::uint8_t>& answer);
  void go(std::vector<std::uint8_t>& answer);
  void write_address(std::vector<std::uint8_t>& answer);
  void write_count(std::vector<std::uint8_t>& answer);
  void write_data(std::vector<std::uint8_t>& answer);
  void erase_count(std::vector<std::uint8_t>& answer);
  void erase_special(std::vector<std::uint8_t>& answer);
  void erase_pages(std::vector<std::uint8_t>& answer);
  void protect_count(std::vector<std::uint8_t>& answer);
  void protect_sectors(std::vector<std::uint8_t>& answer);
  // The command is over: ACK (`ok`) or NACK answers it.
  void end(std::vector<std::uint8_t>& answer, bool ok);
  // ACK, and `next` takes the following `count` bytes.
  void ack_then(std::vector<std::uint8_t>& answer, std::size_t count, Step next);
  // The address in the field just received, when its checksum holds.
  bool field_address(std::uint32_t& address) const;
  bool readable(std::uint32_t address, std::uint32_t count) const;
  bool writable(std::uint32_t address, std::uint32_t count) const;
  std::uint8_t read_byte(std::uint32_t address) const;
  bool write_flash();
  void erase_page(std::uint32_t page);
  // The option bytes as now, with no page write-protected.
  OptionBytes without_write_protection() const;
  void set_option_bytes(const OptionBytes& bytes);

  Bus& bus_;
  OptionBytes options_ = kFactoryOptionBytes;
  std::vector<std::uint8_t> in_;  // the field being received
  std::size_t need_ = 2;
  Step next_ = &BootloaderProtocol::command;
  std::uint32_t address_ = 0, count_ = 0;
  std::uint8_t check_ = 0;  // what the field's checksum covers before it (N)
  std::uint32_t go_address_ = 0;
  After after_ = After::Nothing;
};

}  // namespace board
