// The STM32F030x4 memory map as the board sees it.
#pragma once

#include <cstdint>

namespace board {

inline constexpr std::uint32_t kFlashBase = 0x0800'0000;
inline constexpr std::uint32_t kFlashSize = 16 * 1024;
inline constexpr std::uint32_t kFlashPageSize = 1024;          // the unit of an erase
inline constexpr std::uint32_t kFlashAliasBase = 0x0000'0000;  // flash seen at 0 when booting from flash
// The information block: the system memory (the ROM's bootloader, mapped at 0
// instead of the flash when BOOT0 is high at reset) and the option bytes after it.
inline constexpr std::uint32_t kSystemMemoryBase = 0x1FFF'EC00;
inline constexpr std::uint32_t kSystemMemorySize = 3 * 1024;
inline constexpr std::uint32_t kOptionBytesBase = kSystemMemoryBase + kSystemMemorySize;  // 0x1FFFF800
inline constexpr std::uint32_t kOptionBytesSize = 16;
inline constexpr std::uint32_t kSramBase = 0x2000'0000;
inline constexpr std::uint32_t kSramSize = 4 * 1024;
inline constexpr std::uint32_t kPeripheralBase = 0x4000'0000;  // APB, AHB, GPIO ports
inline constexpr std::uint32_t kPeripheralEnd = 0x6000'0000;
inline constexpr std::uint32_t kSystemControlBase = 0xE000'E000;  // SysTick, NVIC, SCB
inline constexpr std::uint32_t kSystemControlSize = 0x1000;
// The core's private peripheral bus, which holds the system control space:
// the core's alone, out of the reach of the chip's other bus masters (DMA).
inline constexpr std::uint32_t kPrivatePeripheralBase = 0xE000'0000;

// The flash or the range at 0 where it is seen (for the cycle model; what the
// range at 0 holds now is the bus's to say: Bus::flash_at).
inline constexpr bool in_flash(std::uint32_t a) { return a - kFlashBase < kFlashSize || a < kFlashSize; }
inline constexpr bool in_sram(std::uint32_t a) { return a - kSramBase < kSramSize; }
// All `size` bytes from `a` in SRAM. Written so that nothing wraps: a symbol
// table may give any address and any size.
inline constexpr bool whole_in_sram(std::uint32_t a, std::uint32_t size) {
  return in_sram(a) && size <= kSramSize - (a - kSramBase);
}
static_assert(whole_in_sram(kSramBase, kSramSize) && !whole_in_sram(kSramBase + 1, kSramSize) &&
              !whole_in_sram(kSramBase + 0x10, 0xFFFF'FFFF));
// Offset into flash of an address in flash or its alias.
inline constexpr std::uint32_t flash_offset(std::uint32_t a) { return a < kFlashSize ? a : a - kFlashBase; }

}  // namespace board
