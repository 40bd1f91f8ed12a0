// Thumb decoder for ARMv6-M: every 16-bit encoding and the 32-bit BL, MSR,
// MRS, DSB, DMB and ISB. Everything else (the Thumb-2 encodings, CBZ/CBNZ,
// IT, UDF) decodes to an UNDEFINED instruction, which faults when executed.
// PC-relative operands are folded into constants here: a slot's address is
// fixed, and so is the value of PC its instruction reads.
#include <bit>

#include "exec.hpp"

namespace board {

namespace {
Op make(OpFn fn, unsigned cycles, unsigned a = 0, unsigned b = 0, unsigned c = 0, std::uint32_t imm = 0) {
  return Op{fn,
            imm,
            static_cast<std::uint8_t>(a),
            static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(c),
            static_cast<std::uint8_t>(cycles)};
}
std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return (v ^ m) - m;
}
}  // namespace

Op Exec::decode(const Core& core, std::uint32_t pc) {
  namespace cy = cycles;
  const CycleModel& model = core.model_;
  std::uint16_t hw = 0;
  if (!core.read_code(pc, hw)) return make(&fetch_fault, 0);
  const std::uint32_t pc4 = pc + 4;
  const unsigned seq = model.sequential_fetch(pc, 2);
  const unsigned rd = hw & 7, rn = (hw >> 3) & 7, rm = (hw >> 6) & 7;
  const unsigned imm5 = (hw >> 6) & 31, imm8 = hw & 0xFF, r8 = (hw >> 8) & 7;
  const Op undef = make(&undefined, 0);
  const unsigned alu = cy::kDataProcessing + seq, mem = cy::kLoadStore + seq;

  switch (hw >> 11) {
    case 0b00000:
      return imm5 ? make(&lsl_imm, alu, rd, rn, 0, imm5) : make(&movs_reg, alu, rd, rn);
    case 0b00001:
      return make(&lsr_imm, alu, rd, rn, 0, imm5 ? imm5 : 32);
    case 0b00010:
      return make(&asr_imm, alu, rd, rn, 0, imm5 ? imm5 : 32);
    case 0b00011:
      switch ((hw >> 9) & 3) {
        case 0:
          return make(&add_reg, alu, rd, rn, rm);
        case 1:
          return make(&sub_reg, alu, rd, rn, rm);
        case 2:
          return make(&add_imm, alu, rd, rn, 0, rm);
        default:
          return make(&sub_imm, alu, rd, rn, 0, rm);
      }
    case 0b00100:
      return make(&movs_imm, alu, r8, 0, 0, imm8);
    case 0b00101:
      return make(&cmp_imm, alu, 0, r8, 0, imm8);
    case 0b00110:
      return make(&add_imm, alu, r8, r8, 0, imm8);
    case 0b00111:
      return make(&sub_imm, alu, r8, r8, 0, imm8);
    case 0b01000:
      if (!(hw & 0x400)) {
        static constexpr OpFn dp[16] = {&ands, &eors, &lsls_reg, &lsrs_reg, &asrs_reg, &adcs, &sbcs, &rors,
                                        &tst,  &rsbs, &cmp_reg,  &cmn,      &orrs,     &muls, &bics, &mvns};
        const unsigned opc = (hw >> 6) & 15;
        // Operand layout: a = Rdn (destination), b = first source, c = second source.
        if (opc == 8 || opc == 10 || opc == 11) return make(dp[opc], alu, 0, rd, rn);  // TST, CMP, CMN
        if (opc == 9 || opc == 13) return make(dp[opc], alu, rd, rn, 0);               // RSBS Rd, Rn; MULS Rdm, Rn
        return make(dp[opc], alu, rd, 0, rn);
      } else {
        const unsigned dn = ((hw >> 4) & 8) | rd, m = (hw >> 3) & 15;
        switch ((hw >> 8) & 3) {
          case 0:  // ADD Rdn, Rm
            if (dn == 15 && m == 15) return undef;
            if (dn == 15) return make(&add_pc, cy::kWritePc + seq, 0, 0, m, pc4);
            if (m == 15) return make(&add_hi_const, alu, dn, 0, 0, pc4);
            return make(&add_hi, alu, dn, 0, m);
          case 1:  // CMP Rn, Rm
            if (dn == 15) return undef;
            if (m == 15) return make(&cmp_hi_const, alu, 0, dn, 0, pc4);
            return make(&cmp_reg, alu, 0, dn, m);
          case 2:  // MOV Rd, Rm
            if (dn == 15) return m == 15 ? undef : make(&mov_pc, cy::kWritePc + seq, 0, 0, m);
            if (m == 15) return make(&mov_const, alu, dn, 0, 0, pc4);
            return make(&mov_hi, alu, dn, 0, m);
          default:  // BX, BLX
            if (hw & 0x80) return m == 15 ? undef : make(&blx, cy::kBranch + seq, 0, 0, m);
            return m == 15 ? make(&bx_const, cy::kBranch + seq, 0, 0, 0, pc4) : make(&bx, cy::kBranch + seq, 0, 0, m);
        }
      }
    case 0b01001: {
      const std::uint32_t address = (pc4 & ~3u) + imm8 * 4;
      return make(&ldr_lit, mem, r8, 0, 0, address);  // the load pays the flash wait state
    }
    case 0b01010:
    case 0b01011: {
      static constexpr OpFn ls[8] = {&store_reg<4>,       &store_reg<2>,       &store_reg<1>,       &load_reg<1, true>,
                                     &load_reg<4, false>, &load_reg<2, false>, &load_reg<1, false>, &load_reg<2, true>};
      return make(ls[(hw >> 9) & 7], mem, rd, rn, rm);
    }
    case 0b01100:
      return make(&store_imm<4>, mem, rd, rn, 0, imm5 * 4);
    case 0b01101:
      return make(&load_imm<4>, mem, rd, rn, 0, imm5 * 4);
    case 0b01110:
      return make(&store_imm<1>, mem, rd, rn, 0, imm5);
    case 0b01111:
      return make(&load_imm<1>, mem, rd, rn, 0, imm5);
    case 0b10000:
      return make(&store_imm<2>, mem, rd, rn, 0, imm5 * 2);
    case 0b10001:
      return make(&load_imm<2>, mem, rd, rn, 0, imm5 * 2);
    case 0b10010:
      return make(&store_imm<4>, mem, r8, 13, 0, imm8 * 4);
    case 0b10011:
      return make(&load_imm<4>, mem, r8, 13, 0, imm8 * 4);
    case 0b10100:
      return make(&mov_const, alu, r8, 0, 0, (pc4 & ~3u) + imm8 * 4);  // ADR
    case 0b10101:
      return make(&add_sp_imm, alu, r8, 0, 0, imm8 * 4);
    case 0b10110:
    case 0b10111:
      switch ((hw >> 8) & 15) {
        case 0b0000: {
          const std::uint32_t off = (hw & 0x7F) * 4;
          return make(&adjust_sp, alu, 0, 0, 0, (hw & 0x80) ? 0u - off : off);
        }
        case 0b0010: {
          static constexpr OpFn ext[4] = {&sxth, &sxtb, &uxth, &uxtb};
          return make(ext[(hw >> 6) & 3], alu, rd, 0, rn);
        }
        case 0b0100:
        case 0b0101: {
          const std::uint32_t list = imm8 | ((hw & 0x100) ? 1u << 14 : 0);
          if (!list) return undef;
          const unsigned n = static_cast<unsigned>(std::popcount(list));
          return make(&push, cy::multiple(n) + seq, 0, n, 0, list);
        }
        case 0b0110:
          if ((hw & 0xFFEF) != 0xB662) return undef;  // only CPSIE i / CPSID i exist on ARMv6-M
          return make((hw & 0x10) ? &cpsid : &cpsie, cy::kHint + seq);
        case 0b1010: {
          const unsigned k = (hw >> 6) & 3;
          if (k == 2) return undef;
          return make(k == 0 ? &rev : k == 1 ? &rev16 : &revsh, alu, rd, 0, rn);
        }
        case 0b1100:
        case 0b1101: {
          const unsigned n = static_cast<unsigned>(std::popcount(imm8));
          if (hw & 0x100) return make(&pop_pc, cy::pop_pc(n) + seq, 0, n, 0, imm8);
          if (!imm8) return undef;
          return make(&pop, cy::multiple(n) + seq, 0, n, 0, imm8);
        }
        case 0b1110:
          return make(&bkpt, 0, 0, 0, 0, imm8);
        case 0b1111:
          if (hw & 0xF) return undef;  // IT (ARMv7-M)
          switch ((hw >> 4) & 0xF) {
            case 2:
              return make(&wfe, cy::kHint + seq);
            case 3:
              return make(&wfi, cy::kHint + seq);
            case 4:
              return make(&sev, cy::kHint + seq);
            default:
              return make(&nop, cy::kHint + seq);  // NOP, YIELD and the unallocated hints
          }
        default:
          return undef;  // CBZ/CBNZ (ARMv7-M) and unallocated
      }
    case 0b11000:
    case 0b11001: {
      if (!imm8) return undef;
      const unsigned n = static_cast<unsigned>(std::popcount(imm8));
      if (hw & 0x800) return make(&ldm, cy::multiple(n) + seq, (imm8 >> r8) & 1 ? 0 : 1, r8, n, imm8);
      return make(&stm, cy::multiple(n) + seq, 0, r8, n, imm8);
    }
    case 0b11010:
    case 0b11011: {
      const unsigned cond = (hw >> 8) & 15;
      if (cond == 14) return undef;  // UDF
      if (cond == 15) return make(&svc, 0, 0, 0, 0, imm8);
      const std::uint32_t target = pc4 + sign_extend(imm8 << 1, 9);
      return make(b_cond(cond), cy::kBranchNotTaken + seq, cy::kBranch - cy::kBranchNotTaken + model.refill(target), 0,
                  0, target);
    }
    case 0b11100: {
      const std::uint32_t target = pc4 + sign_extend((hw & 0x7FF) << 1, 12);
      return make(&b, cy::kBranch + seq + model.refill(target), 0, 0, 0, target);
    }
    default:
      break;  // 32-bit encodings
  }

  std::uint16_t hw2 = 0;
  if (!core.read_code(pc + 2, hw2)) return make(&fetch_fault, 0, 0, 0, 0, pc + 2);
  const unsigned seq32 = model.sequential_fetch(pc, 4);
  if ((hw >> 11) != 0b11110 || !(hw2 & 0x8000)) return undef;
  if ((hw2 & 0x5000) == 0x5000) {  // BL
    const std::uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const std::uint32_t off =
        sign_extend(s << 24 | i1 << 23 | i2 << 22 | (hw & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1, 25);
    const std::uint32_t target = pc4 + off;
    return make(&bl, cy::kBl + seq32 + model.refill(target), 0, 0, 0, target);
  }
  if ((hw2 & 0x5000) != 0) return undef;
  if ((hw & 0xFFE0) == 0xF380) return make(&msr, cy::kSystem + seq32, 0, hw & 15, 0, hw2 & 0xFF);
  if ((hw & 0xFFE0) == 0xF3E0) return make(&mrs, cy::kSystem + seq32, (hw2 >> 8) & 15, 0, 0, hw2 & 0xFF);
  if ((hw & 0xFFF0) == 0xF3B0) {
    const unsigned k = (hw2 >> 4) & 15;
    if (k >= 4 && k <= 6) return make(&barrier, cy::kSystem + seq32);  // DSB, DMB, ISB
  }
  return undef;
}

void Exec::decode_stub(Core& c, const Op&) {
  const std::uint32_t pc = c.pc_;
  const std::uint32_t slot = Core::slot_of(pc);
  Op op = decode(c, pc);
  for (std::uint32_t b : c.breakpoints_)
    if (b == pc) op.fn = &breakpoint;
  c.ops_[slot] = op;
  if (slot >= Core::kSramSlot0) {
    c.bus_.mark_sram_code(pc - kSramBase);
    if (pc + 2 - kSramBase < kSramSize) c.bus_.mark_sram_code(pc + 2 - kSramBase);
  }
  c.ops_[slot].fn(c, c.ops_[slot]);
}

void Exec::fetch_fault(Core& c, const Op& op) { c.fault(FaultKind::FetchBusError, op.imm ? op.imm : c.pc_); }

void Exec::breakpoint(Core& c, const Op&) {
  if (c.resume_at_breakpoint_ == c.pc_) {
    c.resume_at_breakpoint_ = 1;
    const Op real = decode(c, c.pc_);
    real.fn(c, real);
    return;
  }
  c.resume_at_breakpoint_ = c.pc_;
  c.stop_with(CoreStop::Breakpoint, "breakpoint");
}

}  // namespace board
