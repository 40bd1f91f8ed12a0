// Loads and stores. Every misaligned address faults (CCR.UNALIGN_TRP is fixed
// at 1 on this core); registers are written only once every access of the
// instruction has succeeded, so a faulting instruction leaves them as they
// were.
#include <bit>

#include "exec.hpp"

namespace board {

template <unsigned Size>
void Exec::load_imm(Core& c, const Op& op) {
  const std::uint32_t v = c.load(c.r_[op.b] + op.imm, Size);
  c.r_[op.a] = v;
  done16(c, op);
}

template <unsigned Size>
void Exec::store_imm(Core& c, const Op& op) {
  c.store(c.r_[op.b] + op.imm, Size, Size == 4 ? c.r_[op.a] : c.r_[op.a] & ((1u << (8 * Size)) - 1));
  done16(c, op);
}

template <unsigned Size, bool Signed>
void Exec::load_reg(Core& c, const Op& op) {
  std::uint32_t v = c.load(c.r_[op.b] + c.r_[op.c], Size);
  if constexpr (Signed)
    v = Size == 1 ? static_cast<std::uint32_t>(static_cast<std::int8_t>(v))
                  : static_cast<std::uint32_t>(static_cast<std::int16_t>(v));
  c.r_[op.a] = v;
  done16(c, op);
}

template <unsigned Size>
void Exec::store_reg(Core& c, const Op& op) {
  c.store(c.r_[op.b] + c.r_[op.c], Size, Size == 4 ? c.r_[op.a] : c.r_[op.a] & ((1u << (8 * Size)) - 1));
  done16(c, op);
}

template void Exec::load_imm<1>(Core&, const Op&);
template void Exec::load_imm<2>(Core&, const Op&);
template void Exec::load_imm<4>(Core&, const Op&);
template void Exec::store_imm<1>(Core&, const Op&);
template void Exec::store_imm<2>(Core&, const Op&);
template void Exec::store_imm<4>(Core&, const Op&);
template void Exec::load_reg<1, false>(Core&, const Op&);
template void Exec::load_reg<2, false>(Core&, const Op&);
template void Exec::load_reg<4, false>(Core&, const Op&);
template void Exec::load_reg<1, true>(Core&, const Op&);
template void Exec::load_reg<2, true>(Core&, const Op&);
template void Exec::store_reg<1>(Core&, const Op&);
template void Exec::store_reg<2>(Core&, const Op&);
template void Exec::store_reg<4>(Core&, const Op&);

void Exec::ldr_lit(Core& c, const Op& op) {
  const std::uint32_t v = c.load(op.imm, 4);
  c.r_[op.a] = v;
  done16(c, op);
}

// PUSH: imm holds the list with LR as bit 14, b the number of registers.
void Exec::push(Core& c, const Op& op) {
  const std::uint32_t base = c.r_[13] - 4u * op.b;
  std::uint32_t a = base;
  unsigned k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1, ++k, a += 4) c.store(a, 4, c.r_[std::countr_zero(m)], k);
  c.r_[13] = base;
  done16(c, op);
}

void Exec::pop(Core& c, const Op& op) {
  std::uint32_t v[8];
  std::uint32_t a = c.r_[13];
  unsigned k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1, ++k, a += 4) v[k] = c.load(a, 4, k);
  k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1) c.r_[std::countr_zero(m)] = v[k++];
  c.r_[13] = a;
  done16(c, op);
}

void Exec::pop_pc(Core& c, const Op& op) {
  std::uint32_t v[8];
  std::uint32_t a = c.r_[13];
  unsigned k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1, ++k, a += 4) v[k] = c.load(a, 4, k);
  const std::uint32_t target = c.load(a, 4, k);
  k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1) c.r_[std::countr_zero(m)] = v[k++];
  c.r_[13] = a + 4;
  c.bx_write_pc(target, op.cycles);
}

// STM Rn!, {list}: b = Rn, c = count.
void Exec::stm(Core& c, const Op& op) {
  std::uint32_t a = c.r_[op.b];
  unsigned k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1, ++k, a += 4) c.store(a, 4, c.r_[std::countr_zero(m)], k);
  c.r_[op.b] = a;
  done16(c, op);
}

// LDM Rn{!}, {list}: a = 1 when the base is written back (Rn not in the list).
void Exec::ldm(Core& c, const Op& op) {
  std::uint32_t v[8];
  std::uint32_t a = c.r_[op.b];
  unsigned k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1, ++k, a += 4) v[k] = c.load(a, 4, k);
  k = 0;
  for (std::uint32_t m = op.imm; m; m &= m - 1) c.r_[std::countr_zero(m)] = v[k++];
  if (op.a) c.r_[op.b] = a;
  done16(c, op);
}

}  // namespace board
