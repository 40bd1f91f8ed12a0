// A disassembler for the ARMv6-M Thumb instruction set, in the unified
// syntax, for traces and fault reports.
#pragma once

#include <cstdint>
#include <string>

#include "elf_image.hpp"

namespace board {

class Core;

class Disassembler {
 public:
  Disassembler() = default;
  explicit Disassembler(const SymbolTable& symbols) : symbols_(&symbols) {}

  // The instruction at `address` made of `hw` (and `hw2` for a 32-bit one);
  // `size` gets 2 or 4.
  std::string text(std::uint32_t address, std::uint16_t hw, std::uint16_t hw2, unsigned& size) const;
  // "0x08000124 <main+0x12>  4802       ldr r0, [pc, #8]  ; 0x08000130" for
  // the instruction in the core's memory at `address`.
  std::string line(const Core& core, std::uint32_t address) const;

 private:
  std::string target(std::uint32_t address) const;
  const SymbolTable* symbols_ = nullptr;
};

// True for the first halfword of a 32-bit Thumb instruction.
inline bool is_32bit(std::uint16_t hw) { return (hw >> 11) >= 0b11101; }

}  // namespace board
