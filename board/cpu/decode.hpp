// The Thumb instruction set of ARMv6-M, decoded once: every 16-bit encoding
// and the 32-bit BL, MSR, MRS, DSB, DMB and ISB become an `Instruction`, a
// plain record of what the instruction is and its operands. The executor
// keeps it in its decoded-instruction cache next to the handler it picked;
// the disassembler prints it. Neither reads the encoding's bits again.
//
// What this core cannot execute decodes to Undefined (16-bit) or
// UndefinedWide (32-bit): the Thumb-2 encodings, CBZ/CBNZ and IT, and the
// UNPREDICTABLE forms this core treats as UNDEFINED (ADD PC, PC; MOV PC, PC;
// CMP PC, Rm; BLX PC; an empty register list). UDF is an instruction of its
// own (Udf), with the same effect.
#pragma once

#include <cstdint>

namespace board {

// Operands, named as the architecture names them: rd the register written
// (or transferred, for loads and stores), rn the first source or base, rm
// the second source. Two-operand forms of the data-processing instructions
// ("ANDS Rdn, Rm") have rd == rn. PC-relative values are folded in: a
// literal's or a branch target's address, or, for the high-register forms,
// the value PC reads as (the instruction's address + 4).
enum class Opcode : std::uint8_t {
  // Shifts and moves of the low registers: rd, rm, imm the shift (1-32).
  LslImm,
  LsrImm,
  AsrImm,
  MovsReg,  // LSLS #0: rd, rm
  // Add and subtract on the low registers.
  AddsReg,   // rd, rn, rm
  SubsReg,   // rd, rn, rm
  AddsImm3,  // rd, rn, imm 0-7
  SubsImm3,  // rd, rn, imm 0-7
  MovsImm,   // rd, imm 0-255
  CmpImm,    // rn, imm 0-255
  AddsImm8,  // rd = rn, imm 0-255
  SubsImm8,  // rd = rn, imm 0-255
  // Data processing on two low registers.
  Ands,  // rd = rn, rm (as are Eors to Rors, Orrs, Bics)
  Eors,
  LslsReg,
  LsrsReg,
  AsrsReg,
  Adcs,
  Sbcs,
  Rors,
  Tst,     // rn, rm
  Rsbs,    // rd, rn (RSBS Rd, Rn, #0, written NEGS)
  CmpReg,  // rn, rm; also the high-register form, with imm the value of PC
  Cmn,     // rn, rm
  Orrs,
  Muls,  // rd = rm, rn
  Bics,
  Mvns,  // rd, rm
  // High registers: imm is the value of PC.
  AddHi,  // rd = rn, rm (ADD PC, Rm writes PC without interworking)
  MovHi,  // rd, rm
  Bx,     // rm
  Blx,    // rm
  // Loads and stores: rd the register transferred, imm a byte offset.
  LdrLit,  // rd, imm the literal's address
  StrReg,  // rd, rn, rm
  StrhReg,
  StrbReg,
  LdrsbReg,
  LdrReg,
  LdrhReg,
  LdrbReg,
  LdrshReg,
  StrImm,  // rd, rn (13 for the SP-relative form), imm
  LdrImm,
  StrbImm,
  LdrbImm,
  StrhImm,
  LdrhImm,
  Push,  // imm the register list, LR as bit 14
  Pop,   // imm the register list, PC as bit 15
  Stm,   // rn, imm the register list (base written back)
  Ldm,   // rn, imm the register list (base written back unless in the list)
  // Addresses and the stack pointer.
  Adr,       // rd, imm the address
  AddRdSp,   // rd, rn = 13, imm
  AddSpImm,  // imm
  SubSpImm,  // imm
  // Extend and reverse: rd, rm.
  Sxth,
  Sxtb,
  Uxth,
  Uxtb,
  Rev,
  Rev16,
  Revsh,
  // Branches: imm the target.
  BCond,  // cond, imm
  B,
  Bl,
  // System.
  Svc,   // imm 0-255
  Bkpt,  // imm 0-255
  Udf,   // imm 0-255
  Cpsie,
  Cpsid,
  Nop,
  Yield,
  Wfe,
  Wfi,
  Sev,
  Hint,  // an unallocated hint, executed as NOP: imm its number
  Msr,   // rn, imm the SYSm field
  Mrs,   // rd, imm the SYSm field
  Dsb,
  Dmb,
  Isb,
  Undefined,      // imm the encoding
  UndefinedWide,  // imm the two halfwords, first in bits 31:16
};

struct Instruction {
  std::uint32_t imm = 0;
  Opcode op = Opcode::Undefined;
  std::uint8_t rd = 0, rn = 0, rm = 0;
  std::uint8_t cond = 0;  // BCond: the condition, 0 (EQ) to 13 (LE)

  // 2 or 4 bytes.
  unsigned size() const {
    switch (op) {
      case Opcode::Bl:
      case Opcode::Msr:
      case Opcode::Mrs:
      case Opcode::Dsb:
      case Opcode::Dmb:
      case Opcode::Isb:
      case Opcode::UndefinedWide:
        return 4;
      default:
        return 2;
    }
  }
};

// True for the first halfword of a 32-bit Thumb instruction.
inline bool is_32bit(std::uint16_t hw) { return (hw >> 11) >= 0b11101; }

// The instruction at `address` made of `hw` and, when is_32bit(hw), `hw2`.
Instruction decode(std::uint32_t address, std::uint16_t hw, std::uint16_t hw2 = 0);

// "r0" ... "r12", "sp", "lr", "pc".
const char* core_register_name(unsigned n);

}  // namespace board
