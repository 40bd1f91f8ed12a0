// Loading ELF images: what runs, and one clear error for what cannot.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "tests/board/cpu/thumb.hpp"
#include "tests/board/test_images.hpp"

using namespace board;

namespace {
std::string load_error(std::span<const std::uint8_t> bytes) {
  try {
    load_elf(bytes, "img.elf");
  } catch (const LoadError& e) {
    return e.what();
  }
  return "(loaded)";
}
}  // namespace

TEST(Elf, LoadsFlashContentsAndSymbols) {
  const Image img = load_elf_file(test_image_path("bench.elf"));
  EXPECT_GT(img.flash_used, 1000u);
  EXPECT_LE(img.flash_used, kFlashSize);
  const Symbol* main = img.symbols.find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->kind, Symbol::Kind::Function);
  EXPECT_EQ(main->address & 1, 0u);  // Thumb bit cleared
  EXPECT_EQ(img.symbols.function_at(main->address + 2), main);
  EXPECT_EQ(img.symbols.describe(main->address + 2), "main+0x2");
  const Symbol* text = img.symbols.find("text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->size, 2400u);
  EXPECT_EQ(img.symbols.describe(text->address + 81), "text+0x51");
  // The initialised data's image sits in flash, the vector table at its start.
  EXPECT_EQ(img.flash[3], 0x20);  // initial SP 0x20001000
}

struct BadInput {
  const char* name;
  std::vector<std::uint8_t> (*make)();
  const char* message;
};

namespace {
std::vector<std::uint8_t> good() { return file_bytes(test_image_path("nested.elf")); }
std::vector<std::uint8_t> patched(std::size_t offset, std::vector<std::uint8_t> with) {
  auto b = good();
  std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  return b;
}
// The good image with its symbol table replaced by `count` symbols that all
// name one string of `length` bytes, in a string table of its own at the end.
std::vector<std::uint8_t> long_names(std::size_t count, std::size_t length) {
  auto b = good();
  Elf32_Ehdr eh;
  std::memcpy(&eh, b.data(), sizeof eh);
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    Elf32_Shdr sh;
    const std::size_t at = eh.e_shoff + i * sizeof sh;
    std::memcpy(&sh, b.data() + at, sizeof sh);
    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf32_Shdr strtab;
    const std::size_t strtab_at = eh.e_shoff + sh.sh_link * sizeof strtab;
    std::memcpy(&strtab, b.data() + strtab_at, sizeof strtab);
    strtab.sh_offset = static_cast<Elf32_Off>(b.size());
    strtab.sh_size = static_cast<Elf32_Word>(length + 1);
    b.insert(b.end(), length, 'A');
    b.push_back(0);
    std::memcpy(b.data() + strtab_at, &strtab, sizeof strtab);
    sh.sh_offset = static_cast<Elf32_Off>(b.size());
    sh.sh_size = static_cast<Elf32_Word>(count * sizeof(Elf32_Sym));
    Elf32_Sym sym{};
    sym.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_OBJECT);
    sym.st_shndx = 1;
    for (std::size_t k = 0; k < count; ++k) {
      sym.st_value = static_cast<Elf32_Addr>(0x20000000 + 4 * k);
      const auto* p = reinterpret_cast<const std::uint8_t*>(&sym);
      b.insert(b.end(), p, p + sizeof sym);
    }
    std::memcpy(b.data() + at, &sh, sizeof sh);
  }
  return b;
}
const BadInput kBad[] = {
    {"text", [] { return std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }, "img.elf: not an ELF file"},
    {"empty", [] { return std::vector<std::uint8_t>{}; }, "img.elf: not an ELF file"},
    {"host executable", [] { return file_bytes("/proc/self/exe"); }, "not a 32-bit ELF file"},
    {"big-endian", [] { return patched(5, {2}); }, "big-endian"},
    {"other ELF version", [] { return patched(6, {0}); }, "img.elf: ELF version 0, not 1"},
    {"other machine",
     [] {
       return patched(18, {62, 0});
     },
     "machine type 62, not ARM"},
    {"object file",
     [] {
       return patched(16, {1, 0});
     },
     "not a linked executable image"},
    {"truncated",
     [] {
       auto b = good();
       b.resize(200);
       return b;
     },
     "truncated"},
    {"too big", [] { return file_bytes(test_image_path("too_big.elf")); },
     "does not fit the flash: it needs 20500 bytes"},
    {"stack outside sram", [] { return file_bytes(test_image_path("bad_vectors.elf")); },
     "initial stack pointer 0x30000000 is outside the SRAM"},
    {"symbol names past the bound", [] { return long_names(300, 64 * 1024); },
     "its symbols' names come to more than 16 MiB"},
};
class BadImages : public ::testing::TestWithParam<BadInput> {};
}  // namespace

TEST_P(BadImages, AreRefusedWithOneClearError) {
  const BadInput& in = GetParam();
  const auto bytes = in.make();
  const std::string err = load_error(bytes);
  EXPECT_NE(err.find(in.message), std::string::npos) << in.name << ": " << err;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadImages, ::testing::ValuesIn(kBad), case_name<BadInput>);

TEST(Elf, AVectorTableEntryOutsideMemoryIsRefused) {
  Image img = load_elf_file(test_image_path("nested.elf"));
  img.flash[4 * 16 + 3] = 0x30;  // IRQ 0's handler at 0x30xxxxxx
  try {
    check_vector_table(img);
    FAIL() << "accepted";
  } catch (const LoadError& e) {
    EXPECT_NE(std::string(e.what()).find("vector table: the entry 16 vector 0x30"), std::string::npos) << e.what();
  }
  Board b;
  EXPECT_THROW(b.load(img), LoadError);
}

// A file that cannot be an image is a LoadError with its reason, whatever it is.
TEST(Elf, WhatIsNotAReadableFileIsALoadError) {
  // A sparse file far past any image, which is not read to find that out.
  const std::string dir = std::string(SCANLINE_BINARY_DIR) + "/test-output";
  ::mkdir(dir.c_str(), 0755);
  const std::string huge = dir + "/huge.elf";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{1} << 36), 0);
  ::close(fd);
  const std::string huge_says = huge + ": more than 64 MiB, so not an image for this chip";
  const struct {
    const char* path;
    const char* says;
  } cases[] = {
      {"/nonexistent/firmware.elf", "/nonexistent/firmware.elf: cannot open the file: No such file or directory"},
      {"/", "/: a folder, not an image"},
      {"/dev/null", "/dev/null: not a regular file, so not an image"},
      {huge.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    try {
      load_elf_file(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const LoadError& e) {
      EXPECT_STREQ(e.what(), c.says ? c.says : huge_says.c_str());
    }
  }
  ::unlink(huge.c_str());
}
