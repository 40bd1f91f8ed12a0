// A firmware image for the board: the flash contents of an ARM ELF file and
// its symbol table.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace board {

// A file the board cannot run: not an ARM ELF image, too big for the flash,
// a vector table pointing outside memory. The message says which and why.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Symbol {
  enum class Kind : std::uint8_t { Function, Object, Other };
  std::string name;
  std::uint32_t address = 0;  // Thumb bit cleared for functions
  std::uint32_t size = 0;
  Kind kind = Kind::Other;
};

class SymbolTable {
 public:
  SymbolTable() = default;
  // `marks`: further addresses where code or data starts (the ELF mapping
  // symbols), which end functions of unknown size.
  explicit SymbolTable(std::vector<Symbol> symbols, std::vector<std::uint32_t> marks = {});

  const Symbol* find(std::string_view name) const;
  // The function whose code contains `address` (by size, or up to the next
  // symbol or mapping mark when its size is 0), or nullptr.
  const Symbol* function_at(std::uint32_t address) const;
  // "main+0x12", "TextBuffer", a label at exactly that address, or "" when
  // nothing is known there.
  std::string describe(std::uint32_t address) const;
  const std::vector<Symbol>& all() const { return symbols_; }
  bool empty() const { return symbols_.empty(); }

 private:
  std::vector<Symbol> symbols_;
  std::vector<std::size_t> functions_;  // indices into symbols_, by address
  std::vector<std::size_t> objects_;
  std::vector<std::uint32_t> starts_;  // every symbol and mark address, sorted
};

struct Image {
  std::vector<std::uint8_t> flash;  // 16 KB, 0xFF where nothing is loaded
  std::uint32_t flash_used = 0;     // bytes from the start of flash to the end of the last segment
  SymbolTable symbols;
  std::string source;  // file name, for messages
};

// Reads an ELF file. Throws LoadError with a message that names the file.
// A file past kMaxImageFile is no image for a 16 KB chip, whatever debug
// information it carries, and is refused before it is read.
inline constexpr std::size_t kMaxImageFile = std::size_t{64} << 20;
Image load_elf_file(const std::string& path);
Image load_elf(std::span<const std::uint8_t> bytes, const std::string& name);

// Checks the vector table at the start of the flash: initial SP in SRAM,
// Reset, NMI and HardFault handlers (and every non-zero entry of a sized
// vector-table symbol at the start of flash) pointing at Thumb code in flash or
// SRAM. Throws LoadError.
void check_vector_table(const Image& image);

}  // namespace board
