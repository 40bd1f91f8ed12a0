#include "board/elf_image.hpp"
#include "board/format.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>

#include "board/memory_map.hpp"

namespace board {

namespace {

// The image is little-endian (checked first) and so is every host the board
// is built for, so headers are copied out of the file as they lie.
static_assert(std::endian::native == std::endian::little, "the loader reads ELF structures in place");

[[noreturn]] void fail(const std::string& name, const std::string& why) { throw LoadError(name + ": " + why); }

// The file's bytes, read by structure with every offset checked: a damaged
// file may point anywhere.
class ElfBytes {
 public:
  explicit ElfBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // [offset, offset + size) lies within the file.
  bool holds(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }
  template <typename T>
  std::optional<T> read(std::uint64_t offset) const {
    if (!holds(offset, sizeof(T))) return std::nullopt;
    T t;
    std::memcpy(&t, bytes_.data() + offset, sizeof(T));
    return t;
  }
  std::span<const std::uint8_t> span(std::uint64_t offset, std::uint64_t size) const {
    return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The section headers, or none when the table does not lie whole in the file
// or its entries are not section headers: a damaged table says nothing
// reliable about any section in it.
std::vector<Elf32_Shdr> read_sections(const ElfBytes& f, const Elf32_Ehdr& eh) {
  if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Elf32_Shdr)) return {};
  std::uint64_t count = eh.e_shnum;
  if (count == 0) {  // more than SHN_LORESERVE sections: the count is in section 0
    const auto first = f.read<Elf32_Shdr>(eh.e_shoff);
    if (!first) return {};
    count = first->sh_size;
  }
  if (!f.holds(eh.e_shoff, count * sizeof(Elf32_Shdr))) return {};
  std::vector<Elf32_Shdr> out(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = *f.read<Elf32_Shdr>(eh.e_shoff + i * sizeof(Elf32_Shdr));
  return out;
}

// A string table's strings, each looked up in constant time: a string at
// `index` ends inside the table exactly when a NUL lies at or after it, so
// the table's last NUL is found once, not once for each symbol (a damaged
// or hostile table of megabytes without a NUL, named by thousands of
// symbols, took symbols times its size).
class StringTable {
 public:
  StringTable(const ElfBytes& f, const std::vector<Elf32_Shdr>& sections, std::uint32_t link) {
    if (link >= sections.size()) return;
    const Elf32_Shdr& st = sections[link];
    if (st.sh_type != SHT_STRTAB || (st.sh_flags & SHF_COMPRESSED) || !f.holds(st.sh_offset, st.sh_size)) return;
    text_ = f.span(st.sh_offset, st.sh_size);
    const auto last = std::find(text_.rbegin(), text_.rend(), 0);
    ends_ = static_cast<std::size_t>(text_.rend() - last);  // one past the last NUL; 0 without one
  }
  // The NUL-terminated string at `index`; null when there is no such table
  // or the string runs past its end.
  const char* at(std::uint32_t index) const {
    return index < ends_ ? reinterpret_cast<const char*>(text_.data() + index) : nullptr;
  }

 private:
  std::span<const std::uint8_t> text_;
  std::size_t ends_ = 0;
};

// More names than any image for a 16 KB chip holds (the firmware's come to
// under 3 KB): past it the file is refused, where copying each symbol's name
// out of a table of long strings could take all the memory there is.
constexpr std::size_t kMaxSymbolNameBytes = 16u << 20;

std::vector<Symbol> read_symbols(const ElfBytes& f, const Elf32_Ehdr& eh, std::vector<std::uint32_t>& marks,
                                 const std::string& name) {
  const std::vector<Elf32_Shdr> sections = read_sections(f, eh);
  std::vector<Symbol> out;
  std::size_t name_bytes = 0;
  for (const Elf32_Shdr& sh : sections) {
    // A symbol table that is not whole entries lying in the file, or is
    // compressed, is skipped whole.
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf32_Sym) || sh.sh_size % sizeof(Elf32_Sym) ||
        (sh.sh_flags & SHF_COMPRESSED) || !f.holds(sh.sh_offset, sh.sh_size))
      continue;
    const StringTable strings(f, sections, sh.sh_link);
    for (std::uint64_t i = 0; i < sh.sh_size / sizeof(Elf32_Sym); ++i) {
      const Elf32_Sym s = *f.read<Elf32_Sym>(sh.sh_offset + i * sizeof(Elf32_Sym));
      const int type = ELF32_ST_TYPE(s.st_info);
      if (s.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE)) continue;
      const char* n = strings.at(s.st_name);
      if (!n || !*n) continue;
      if (n[0] == '$') {  // mapping symbols ($t, $d) mark where code and data start
        marks.push_back(s.st_value & ~1u);
        continue;
      }
      Symbol sym;
      sym.name = n;
      name_bytes += sym.name.size();
      if (name_bytes > kMaxSymbolNameBytes)
        fail(name, "its symbols' names come to more than " + std::to_string(kMaxSymbolNameBytes >> 20) +
                       " MiB, more than any image for this chip has");
      sym.size = s.st_size;
      sym.kind = type == STT_FUNC     ? Symbol::Kind::Function
                 : type == STT_OBJECT ? Symbol::Kind::Object
                                      : Symbol::Kind::Other;
      sym.address = s.st_value & (type == STT_FUNC ? ~1u : ~0u);
      out.push_back(std::move(sym));
    }
  }
  return out;
}

}  // namespace

SymbolTable::SymbolTable(std::vector<Symbol> symbols, std::vector<std::uint32_t> marks)
    : symbols_(std::move(symbols)), starts_(std::move(marks)) {
  for (std::size_t i = 0; i < symbols_.size(); ++i) {
    (symbols_[i].kind == Symbol::Kind::Function ? functions_ : objects_).push_back(i);
    starts_.push_back(symbols_[i].address);
  }
  std::sort(starts_.begin(), starts_.end());
  auto by_address = [this](std::size_t a, std::size_t b) { return symbols_[a].address < symbols_[b].address; };
  std::stable_sort(functions_.begin(), functions_.end(), by_address);
  std::stable_sort(objects_.begin(), objects_.end(), by_address);
}

const Symbol* SymbolTable::find(std::string_view name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return &s;
  return nullptr;
}

const Symbol* SymbolTable::function_at(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [this](std::uint32_t a, std::size_t i) { return a < symbols_[i].address; });
  if (it == functions_.begin()) return nullptr;
  const Symbol& s = symbols_[*std::prev(it)];
  if (s.size) return address - s.address < s.size ? &s : nullptr;
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), s.address);
  return next == starts_.end() || address < *next ? &s : nullptr;
}

std::string SymbolTable::describe(std::uint32_t address) const {
  for (const Symbol& l : symbols_)
    if (l.address == address && l.kind == Symbol::Kind::Other) return l.name;
  const Symbol* s = function_at(address);
  if (!s) {
    for (std::size_t i : objects_) {
      const Symbol& o = symbols_[i];
      if (address >= o.address && address - o.address < std::max<std::uint32_t>(o.size, 1)) {
        s = &o;
        break;
      }
    }
  }
  if (!s) return {};
  if (address == s->address) return s->name;
  char buf[24];
  std::snprintf(buf, sizeof buf, "+0x%x", address - s->address);
  return s->name + buf;
}

Image load_elf_file(const std::string& path) {
  // Read with read(2), not a stream: a stream's buffer throws its own
  // exception for a folder.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, std::string("cannot open the file: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(path, S_ISDIR(st.st_mode) ? "a folder, not an image" : "not a regular file, so not an image");
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  ssize_t n = 0;
  // Bounded as it is read too: the file may grow meanwhile.
  while (static_cast<std::size_t>(st.st_size) <= kMaxImageFile && bytes.size() <= kMaxImageFile &&
         (n = ::read(fd, chunk, sizeof chunk)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const int read_errno = errno;
  ::close(fd);
  if (static_cast<std::size_t>(st.st_size) > kMaxImageFile || bytes.size() > kMaxImageFile)
    fail(path, "more than " + std::to_string(kMaxImageFile >> 20) + " MiB, so not an image for this chip");
  if (n < 0) fail(path, std::string("cannot read the file: ") + std::strerror(read_errno));
  return load_elf(bytes, path);
}

Image load_elf(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (bytes.size() < EI_NIDENT || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
    fail(name, "not an ELF file");
  if (bytes[EI_CLASS] != ELFCLASS32) fail(name, "not a 32-bit ELF file, so not an image for the Cortex-M0");
  if (bytes[EI_DATA] != ELFDATA2LSB) fail(name, "a big-endian ELF file; the Cortex-M0 here is little-endian");
  if (bytes[EI_VERSION] != EV_CURRENT)
    fail(name, "ELF version " + std::to_string(bytes[EI_VERSION]) + ", not " + std::to_string(EV_CURRENT));
  const ElfBytes f(bytes);
  const auto header = f.read<Elf32_Ehdr>(0);
  if (!header) fail(name, "corrupt ELF header: the file ends inside it");
  const Elf32_Ehdr& eh = *header;
  if (eh.e_machine != EM_ARM)
    fail(name, "an ELF file for machine type " + std::to_string(eh.e_machine) + ", not ARM (40)");
  if (eh.e_type != ET_EXEC)
    fail(name, "an ARM ELF file but not a linked executable image (ELF type " + std::to_string(eh.e_type) + ")");
  if (eh.e_phnum != 0 && eh.e_phentsize != sizeof(Elf32_Phdr))
    fail(name, "corrupt program headers: entries of " + std::to_string(eh.e_phentsize) + " bytes, not " +
                   std::to_string(sizeof(Elf32_Phdr)));
  if (!f.holds(eh.e_phoff, std::uint64_t{eh.e_phnum} * sizeof(Elf32_Phdr)))
    fail(name, "corrupt program headers: the table lies past the end of the file");

  Image img;
  img.source = name;
  img.flash.assign(kFlashSize, 0xFF);
  bool any = false;
  for (std::uint32_t i = 0; i < eh.e_phnum; ++i) {
    const Elf32_Phdr ph = *f.read<Elf32_Phdr>(eh.e_phoff + std::uint64_t{i} * sizeof(Elf32_Phdr));
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    if (!f.holds(ph.p_offset, ph.p_filesz)) fail(name, "truncated: a segment lies past the end of the file");
    const std::uint64_t start = ph.p_paddr, end = start + ph.p_filesz;
    std::uint64_t off;
    if (start >= kFlashBase && start < kFlashBase + kFlashSize)
      off = start - kFlashBase;
    else if (start < kFlashSize)
      off = start;
    else if (start >= kSramBase && start < kSramBase + kSramSize)
      fail(name, "a segment loads at " + hex32(static_cast<std::uint32_t>(start)) +
                     " in SRAM; an image must load from flash (0x08000000, 16 KB)");
    else
      fail(name, "a segment loads at " + hex32(static_cast<std::uint32_t>(start)) +
                     ", outside the flash (0x08000000, 16 KB)");
    if (off + ph.p_filesz > kFlashSize)
      fail(name, "does not fit the flash: it needs " + std::to_string(off + ph.p_filesz) + " bytes (segment " +
                     hex32(static_cast<std::uint32_t>(start)) + "-" + hex32(static_cast<std::uint32_t>(end - 1)) +
                     "), the chip has " + std::to_string(kFlashSize));
    const auto segment = f.span(ph.p_offset, ph.p_filesz);
    std::copy(segment.begin(), segment.end(), img.flash.begin() + static_cast<std::ptrdiff_t>(off));
    img.flash_used = std::max<std::uint32_t>(img.flash_used, static_cast<std::uint32_t>(off + ph.p_filesz));
    any = true;
  }
  if (!any) fail(name, "no loadable segment: nothing to put into the flash");
  std::vector<std::uint32_t> marks;
  std::vector<Symbol> symbols = read_symbols(f, eh, marks, name);
  img.symbols = SymbolTable(std::move(symbols), std::move(marks));
  check_vector_table(img);
  return img;
}

void check_vector_table(const Image& img) {
  auto word = [&](std::uint32_t i) {
    const std::uint8_t* p = &img.flash[4 * i];
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  };
  const std::string& name = img.source;
  if (img.flash_used < 16) fail(name, "too small to hold a vector table");
  const std::uint32_t sp = word(0);
  if (sp < kSramBase + 8 || sp > kSramBase + kSramSize)
    fail(name, "vector table: the initial stack pointer " + hex32(sp) + " is outside the SRAM (0x20000000-0x20001000)");
  static const char* const names[] = {"", "Reset", "NMI", "HardFault"};
  auto check = [&](std::uint32_t i, const std::string& what) {
    const std::uint32_t v = word(i);
    const std::uint32_t a = v & ~1u;
    const bool code = (a >= kFlashBase && a < kFlashBase + img.flash_used) || a < img.flash_used ||
                      (a >= kSramBase && a < kSramBase + kSramSize);
    if (!code) fail(name, "vector table: the " + what + " vector " + hex32(v) + " points outside the image and SRAM");
    if (!(v & 1)) fail(name, "vector table: the " + what + " vector " + hex32(v) + " lacks the Thumb bit (bit 0)");
  };
  for (std::uint32_t i = 1; i <= 3; ++i) check(i, names[i]);
  // A sized vector table symbol at the start of flash tells how far the table goes.
  for (const Symbol& s : img.symbols.all()) {
    if (s.kind != Symbol::Kind::Object || s.address != kFlashBase || s.size < 16 || s.size > img.flash_used) continue;
    for (std::uint32_t i = 4; i < s.size / 4; ++i)
      if (word(i) != 0) check(i, "entry " + std::to_string(i));
    break;
  }
}

}  // namespace board
