// The board's ELF loader against libelf, as the reference reader: on the real
// images they must read the same flash and the same symbols; on damaged
// copies of them they must agree, but for the damage where the loader is
// knowingly stricter or looser than libelf, each kind of it named below.
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "board/elf_image.hpp"
#include "board/memory_map.hpp"
#include "tests/board/test_images.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What a reader made of a file: refused, or the flash and the symbols.
struct Reading {
  bool loaded = false;
  Bytes flash;
  std::uint32_t flash_used = 0;
  std::vector<board::Symbol> symbols;
  bool operator==(const Reading& o) const {
    if (loaded != o.loaded) return false;
    if (!loaded) return true;
    if (flash != o.flash || flash_used != o.flash_used || symbols.size() != o.symbols.size()) return false;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const board::Symbol &a = symbols[i], &b = o.symbols[i];
      if (a.name != b.name || a.address != b.address || a.size != b.size || a.kind != b.kind) return false;
    }
    return true;
  }
};

Reading board_reading(const Bytes& bytes) {
  try {
    const board::Image img = board::load_elf(bytes, "copy.elf");
    return {true, img.flash, img.flash_used, img.symbols.all()};
  } catch (const board::LoadError&) {
    return {};
  }
}

// The same image read with libelf: the segments by physical address into
// the flash, the symbols of every symbol table, then the same vector-table
// check.
Reading libelf_reading(const Bytes& bytes) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS32 ||
      bytes[EI_DATA] != ELFDATA2LSB || bytes[EI_VERSION] != EV_CURRENT)
    return {};
  elf_version(EV_CURRENT);
  std::vector<char> copy(bytes.begin(), bytes.end());
  Elf* e = elf_memory(copy.data(), copy.size());
  struct End {
    Elf* e;
    ~End() {
      if (e) elf_end(e);
    }
  } end{e};
  GElf_Ehdr eh;
  if (!e || elf_kind(e) != ELF_K_ELF || !gelf_getehdr(e, &eh) || eh.e_machine != EM_ARM || eh.e_type != ET_EXEC)
    return {};
  std::size_t phnum = 0;
  if (elf_getphdrnum(e, &phnum) != 0) return {};
  board::Image img;
  img.flash.assign(board::kFlashSize, 0xFF);
  bool any = false;
  for (std::size_t i = 0; i < phnum; ++i) {
    GElf_Phdr ph;
    if (!gelf_getphdr(e, static_cast<int>(i), &ph)) return {};
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (ph.p_offset > bytes.size() || ph.p_filesz > bytes.size() - ph.p_offset) return {};
    std::uint64_t off = ph.p_paddr;
    if (off >= board::kFlashBase && off < board::kFlashBase + board::kFlashSize)
      off -= board::kFlashBase;
    else if (off >= board::kFlashSize)
      return {};
    if (off + ph.p_filesz > board::kFlashSize) return {};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(ph.p_offset), ph.p_filesz, img.flash.begin() + off);
    img.flash_used = std::max<std::uint32_t>(img.flash_used, static_cast<std::uint32_t>(off + ph.p_filesz));
    any = true;
  }
  if (!any) return {};
  std::vector<board::Symbol> symbols;
  std::vector<std::uint32_t> marks;
  for (Elf_Scn* scn = nullptr; (scn = elf_nextscn(e, scn)) != nullptr;) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data) continue;
    for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym s;
      if (!gelf_getsym(data, static_cast<int>(i), &s)) break;
      const int type = GELF_ST_TYPE(s.st_info);
      if (s.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE)) continue;
      const char* n = elf_strptr(e, sh.sh_link, s.st_name);
      if (!n || !*n) continue;
      if (n[0] == '$') {
        marks.push_back(static_cast<std::uint32_t>(s.st_value) & ~1u);
        continue;
      }
      const auto kind = type == STT_FUNC     ? board::Symbol::Kind::Function
                        : type == STT_OBJECT ? board::Symbol::Kind::Object
                                             : board::Symbol::Kind::Other;
      symbols.push_back({n, static_cast<std::uint32_t>(s.st_value) & (type == STT_FUNC ? ~1u : ~0u),
                         static_cast<std::uint32_t>(s.st_size), kind});
    }
  }
  img.symbols = board::SymbolTable(symbols, marks);
  try {
    board::check_vector_table(img);
  } catch (const board::LoadError&) {
    return {};
  }
  return {true, img.flash, img.flash_used, img.symbols.all()};
}

const char* const kImages[] = {"firmware.elf", "test-images/bench.elf", "test-images/nested.elf",
                               "test-images/faults.elf"};

std::string image_path(const char* name) { return std::string(SCANLINE_BINARY_DIR) + "/" + name; }

TEST(ElfAgainstLibelf, TheRealImagesReadTheSame) {
  for (const char* name : kImages) {
    const Bytes bytes = file_bytes(image_path(name));
    ASSERT_FALSE(bytes.empty()) << name;
    const Reading ours = board_reading(bytes), theirs = libelf_reading(bytes);
    EXPECT_TRUE(ours.loaded) << name;
    EXPECT_FALSE(ours.symbols.empty()) << name;
    EXPECT_TRUE(ours == theirs) << name;
  }
}

}  // namespace

namespace {

struct Damage {
  std::string what;
  Bytes bytes;
};

// Copies of `good` with one byte of a header set to 0, to 0xFF and with its
// lowest and highest bits flipped (every byte of the ELF header, the program
// headers and the section headers), with a few random bytes changed anywhere,
// and cut short.
std::vector<Damage> damaged_copies(const Bytes& good) {
  std::vector<Damage> out;
  Elf32_Ehdr eh;
  std::memcpy(&eh, good.data(), sizeof eh);
  std::vector<std::pair<std::size_t, std::size_t>> regions = {
      {0, sizeof eh}, {eh.e_phoff, eh.e_phnum * sizeof(Elf32_Phdr)}, {eh.e_shoff, eh.e_shnum * sizeof(Elf32_Shdr)}};
  for (auto [start, size] : regions)
    for (std::size_t i = start; i < start + size; ++i)
      for (int v : {0x00, 0xFF, good[i] ^ 0x01, good[i] ^ 0x80}) {
        Bytes b = good;
        b[i] = static_cast<std::uint8_t>(v);
        if (b != good) out.push_back({"byte " + std::to_string(i) + " = " + std::to_string(v), std::move(b)});
      }
  std::mt19937 rng(21);
  for (int n = 0; n < 400; ++n) {
    Bytes b = good;
    const int k = 1 + n % 4;
    for (int j = 0; j < k; ++j) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
    out.push_back({"random " + std::to_string(n), std::move(b)});
  }
  for (int n = 1; n < 64; ++n) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * n / 64));
    out.push_back({"cut at " + std::to_string(b.size()), std::move(b)});
  }
  return out;
}

// Where a header says its entries are of another size than the structures
// the file's class has, libelf reads them by the structures' size; the loader
// takes the header at its word: a program header table of other entries
// refuses the image, a section table or a symbol table of other entries
// gives no symbols. (Both skip a symbol table of entries of no size.)
enum class EntrySize : std::uint8_t { AsBuilt, ProgramHeaders, Sections };

EntrySize damaged_entry_size(const Bytes& b) {
  if (b.size() < sizeof(Elf32_Ehdr)) return EntrySize::AsBuilt;
  Elf32_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  if (eh.e_phnum && eh.e_phentsize != sizeof(Elf32_Phdr)) return EntrySize::ProgramHeaders;
  if (eh.e_shentsize != sizeof(Elf32_Shdr)) return EntrySize::Sections;
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    const std::size_t at = eh.e_shoff + i * sizeof sh;
    if (at + sizeof sh > b.size()) break;
    std::memcpy(&sh, b.data() + at, sizeof sh);
    if (sh.sh_type == SHT_SYMTAB && sh.sh_entsize && sh.sh_entsize != sizeof(Elf32_Sym)) return EntrySize::Sections;
  }
  return EntrySize::AsBuilt;
}

}  // namespace

TEST(ElfAgainstLibelf, DamagedCopiesReadTheSameButForTheEntrySizes) {
  for (const char* name : kImages) {
    const Bytes good = file_bytes(image_path(name));
    ASSERT_FALSE(good.empty()) << name;
    int refused = 0, entry_sizes = 0;
    for (const Damage& d : damaged_copies(good)) {
      const Reading ours = board_reading(d.bytes), theirs = libelf_reading(d.bytes);
      refused += !ours.loaded;
      switch (damaged_entry_size(d.bytes)) {
        case EntrySize::AsBuilt:
          EXPECT_TRUE(ours == theirs) << name << ", " << d.what << ": ours " << ours.loaded << " with "
                                      << ours.symbols.size() << " symbols, libelf's " << theirs.loaded << " with "
                                      << theirs.symbols.size();
          break;
        case EntrySize::ProgramHeaders:
          ++entry_sizes;
          EXPECT_FALSE(ours.loaded) << name << ", " << d.what;
          break;
        case EntrySize::Sections:
          ++entry_sizes;
          EXPECT_TRUE(ours.symbols.empty()) << name << ", " << d.what;
          if (ours.loaded && theirs.loaded) {
            EXPECT_EQ(ours.flash, theirs.flash) << name << ", " << d.what;
          }
          break;
      }
    }
    // The copies reach both ends: images refused, and headers of other entry sizes.
    EXPECT_GT(refused, 100) << name;
    EXPECT_GT(entry_sizes, 10) << name;
  }
}
