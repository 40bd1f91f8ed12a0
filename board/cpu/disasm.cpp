#include "disasm.hpp"

#include <cstdarg>
#include <cstdio>

#include "core.hpp"

namespace board {

namespace {
const char* const kReg[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                              "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
const char* const kCond[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                               "hi", "ls", "ge", "lt", "gt", "le", "",   ""};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string reglist(std::uint32_t list) {
  std::string s = "{";
  for (unsigned r = 0; r < 16; ++r)
    if (list & (1u << r)) {
      if (s.size() > 1) s += ", ";
      s += kReg[r];
    }
  return s + "}";
}

std::uint32_t sign_extend(std::uint32_t v, unsigned bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return (v ^ m) - m;
}

const char* sysm_name(unsigned s) {
  switch (s) {
    case 0:
      return "APSR";
    case 1:
      return "IAPSR";
    case 2:
      return "EAPSR";
    case 3:
      return "xPSR";
    case 5:
      return "IPSR";
    case 6:
      return "EPSR";
    case 7:
      return "IEPSR";
    case 8:
      return "MSP";
    case 9:
      return "PSP";
    case 16:
      return "PRIMASK";
    case 20:
      return "CONTROL";
    default:
      return nullptr;
  }
}
}  // namespace

std::string Disassembler::target(std::uint32_t a) const {
  std::string s = fmt("0x%08x", a);
  if (symbols_) {
    const std::string sym = symbols_->describe(a);
    if (!sym.empty()) s += " <" + sym + ">";
  }
  return s;
}

std::string Disassembler::text(std::uint32_t pc, std::uint16_t hw, std::uint16_t hw2, unsigned& size) const {
  size = 2;
  const unsigned rd = hw & 7, rn = (hw >> 3) & 7, rm = (hw >> 6) & 7;
  const unsigned imm5 = (hw >> 6) & 31, imm8 = hw & 0xFF, r8 = (hw >> 8) & 7;
  const std::uint32_t pc4 = pc + 4;
  const std::string undefined = fmt("udf ; undefined 0x%04x", hw);
  switch (hw >> 11) {
    case 0b00000:
      return imm5 ? fmt("lsls %s, %s, #%u", kReg[rd], kReg[rn], imm5) : fmt("movs %s, %s", kReg[rd], kReg[rn]);
    case 0b00001:
      return fmt("lsrs %s, %s, #%u", kReg[rd], kReg[rn], imm5 ? imm5 : 32);
    case 0b00010:
      return fmt("asrs %s, %s, #%u", kReg[rd], kReg[rn], imm5 ? imm5 : 32);
    case 0b00011: {
      const char* op = (hw & 0x200) ? "subs" : "adds";
      if (hw & 0x400) return fmt("%s %s, %s, #%u", op, kReg[rd], kReg[rn], rm);
      return fmt("%s %s, %s, %s", op, kReg[rd], kReg[rn], kReg[rm]);
    }
    case 0b00100:
      return fmt("movs %s, #%u", kReg[r8], imm8);
    case 0b00101:
      return fmt("cmp %s, #%u", kReg[r8], imm8);
    case 0b00110:
      return fmt("adds %s, #%u", kReg[r8], imm8);
    case 0b00111:
      return fmt("subs %s, #%u", kReg[r8], imm8);
    case 0b01000:
      if (!(hw & 0x400)) {
        static const char* const dp[16] = {"ands", "eors", "lsls", "lsrs", "asrs", "adcs", "sbcs", "rors",
                                           "tst",  "negs", "cmp",  "cmn",  "orrs", "muls", "bics", "mvns"};
        const unsigned opc = (hw >> 6) & 15;
        if (opc == 13) return fmt("muls %s, %s, %s", kReg[rd], kReg[rn], kReg[rd]);
        return fmt("%s %s, %s", dp[opc], kReg[rd], kReg[rn]);
      } else {
        const unsigned dn = ((hw >> 4) & 8) | rd, m = (hw >> 3) & 15;
        switch ((hw >> 8) & 3) {
          case 0:
            return fmt("add %s, %s", kReg[dn], kReg[m]);
          case 1:
            return fmt("cmp %s, %s", kReg[dn], kReg[m]);
          case 2:
            return fmt("mov %s, %s", kReg[dn], kReg[m]);
          default:
            return fmt("%s %s", (hw & 0x80) ? "blx" : "bx", kReg[m]);
        }
      }
    case 0b01001: {
      const std::uint32_t a = (pc4 & ~3u) + imm8 * 4;
      return fmt("ldr %s, [pc, #%u] ; ", kReg[r8], imm8 * 4) + target(a);
    }
    case 0b01010:
    case 0b01011: {
      static const char* const ls[8] = {"str", "strh", "strb", "ldrsb", "ldr", "ldrh", "ldrb", "ldrsh"};
      return fmt("%s %s, [%s, %s]", ls[(hw >> 9) & 7], kReg[rd], kReg[rn], kReg[rm]);
    }
    case 0b01100:
      return fmt("str %s, [%s, #%u]", kReg[rd], kReg[rn], imm5 * 4);
    case 0b01101:
      return fmt("ldr %s, [%s, #%u]", kReg[rd], kReg[rn], imm5 * 4);
    case 0b01110:
      return fmt("strb %s, [%s, #%u]", kReg[rd], kReg[rn], imm5);
    case 0b01111:
      return fmt("ldrb %s, [%s, #%u]", kReg[rd], kReg[rn], imm5);
    case 0b10000:
      return fmt("strh %s, [%s, #%u]", kReg[rd], kReg[rn], imm5 * 2);
    case 0b10001:
      return fmt("ldrh %s, [%s, #%u]", kReg[rd], kReg[rn], imm5 * 2);
    case 0b10010:
      return fmt("str %s, [sp, #%u]", kReg[r8], imm8 * 4);
    case 0b10011:
      return fmt("ldr %s, [sp, #%u]", kReg[r8], imm8 * 4);
    case 0b10100:
      return fmt("adr %s, ", kReg[r8]) + target((pc4 & ~3u) + imm8 * 4);
    case 0b10101:
      return fmt("add %s, sp, #%u", kReg[r8], imm8 * 4);
    case 0b10110:
    case 0b10111:
      switch ((hw >> 8) & 15) {
        case 0b0000:
          return fmt("%s sp, #%u", (hw & 0x80) ? "sub" : "add", (hw & 0x7F) * 4);
        case 0b0010: {
          static const char* const ext[4] = {"sxth", "sxtb", "uxth", "uxtb"};
          return fmt("%s %s, %s", ext[(hw >> 6) & 3], kReg[rd], kReg[rn]);
        }
        case 0b0100:
        case 0b0101:
          return "push " + reglist(imm8 | ((hw & 0x100) ? 1u << 14 : 0));
        case 0b0110:
          if ((hw & 0xFFEF) != 0xB662) return undefined;
          return (hw & 0x10) ? "cpsid i" : "cpsie i";
        case 0b1010: {
          const unsigned k = (hw >> 6) & 3;
          if (k == 2) return undefined;
          return fmt("%s %s, %s", k == 0 ? "rev" : k == 1 ? "rev16" : "revsh", kReg[rd], kReg[rn]);
        }
        case 0b1100:
        case 0b1101:
          return "pop " + reglist(imm8 | ((hw & 0x100) ? 1u << 15 : 0));
        case 0b1110:
          return fmt("bkpt 0x%02x", imm8);
        case 0b1111: {
          if (hw & 0xF) return undefined;
          static const char* const hint[5] = {"nop", "yield", "wfe", "wfi", "sev"};
          const unsigned k = (hw >> 4) & 15;
          return k < 5 ? hint[k] : fmt("nop ; hint #%u", k);
        }
        default:
          return undefined;
      }
    case 0b11000:
    case 0b11001: {
      const bool load = hw & 0x800;
      const bool wb = !load || !((imm8 >> r8) & 1);
      return fmt("%s %s%s, ", load ? "ldmia" : "stmia", kReg[r8], wb ? "!" : "") + reglist(imm8);
    }
    case 0b11010:
    case 0b11011: {
      const unsigned cond = (hw >> 8) & 15;
      if (cond == 14) return fmt("udf #%u", imm8);
      if (cond == 15) return fmt("svc %u", imm8);
      return fmt("b%s ", kCond[cond]) + target(pc4 + sign_extend(imm8 << 1, 9));
    }
    case 0b11100:
      return "b " + target(pc4 + sign_extend((hw & 0x7FF) << 1, 12));
    default:
      break;
  }
  size = 4;
  const std::string undefined32 = fmt("udf.w ; undefined 0x%04x%04x", hw, hw2);
  if ((hw >> 11) != 0b11110 || !(hw2 & 0x8000)) return undefined32;
  if ((hw2 & 0x5000) == 0x5000) {
    const std::uint32_t s = (hw >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const std::uint32_t off =
        sign_extend(s << 24 | i1 << 23 | i2 << 22 | (hw & 0x3FFu) << 12 | (hw2 & 0x7FFu) << 1, 25);
    return "bl " + target(pc4 + off);
  }
  if ((hw2 & 0x5000) != 0) return undefined32;
  const char* sysm = sysm_name(hw2 & 0xFF);
  const std::string sysm_text = sysm ? sysm : fmt("SYSm %u", hw2 & 0xFF);
  if ((hw & 0xFFE0) == 0xF380) return "msr " + sysm_text + ", " + kReg[hw & 15];
  if ((hw & 0xFFE0) == 0xF3E0) return std::string("mrs ") + kReg[(hw2 >> 8) & 15] + ", " + sysm_text;
  if ((hw & 0xFFF0) == 0xF3B0) {
    const unsigned k = (hw2 >> 4) & 15;
    if (k == 4) return "dsb sy";
    if (k == 5) return "dmb sy";
    if (k == 6) return "isb sy";
  }
  return undefined32;
}

std::string Disassembler::line(const Core& core, std::uint32_t address) const {
  std::uint16_t hw = 0, hw2 = 0;
  std::string head = fmt("0x%08x", address);
  if (symbols_) {
    const std::string sym = symbols_->describe(address);
    if (!sym.empty()) head += " <" + sym + ">";
  }
  if (!core.read_code(address, hw)) return head + "  (not code memory)";
  if (is_32bit(hw)) core.read_code(address + 2, hw2);
  unsigned size = 2;
  const std::string t = text(address, hw, hw2, size);
  const std::string enc = size == 4 ? fmt("%04x %04x", hw, hw2) : fmt("%04x     ", hw);
  return head + "  " + enc + "  " + t;
}

}  // namespace board
