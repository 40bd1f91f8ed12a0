// The line table read from the ELF file's DWARF with elfutils' libdw (the
// native build's; the web build has no libdw and reads no line table).
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "board/source_lines.hpp"

namespace board {

namespace {

// The file's name as a report shows it: relative to the directory the tool
// runs in when it lies under it (a build of this tree), as the compiler gave
// it otherwise.
std::string shown(const char* path) {
  std::error_code e;
  const std::filesystem::path p(path), here = std::filesystem::current_path(e);
  if (e || !p.is_absolute()) return path;
  const std::filesystem::path rel = p.lexically_relative(here);
  return !rel.empty() && *rel.begin() != ".." ? rel.string() : std::string(path);
}

}  // namespace

std::shared_ptr<const SourceLines> SourceLines::read(const std::string& path) {
  auto table = std::make_shared<SourceLines>();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return table;
  Dwarf* dw = dwarf_begin(fd, DWARF_C_READ);
  std::map<std::string, std::uint32_t> file_index;
  Dwarf_Off offset = 0, next = 0;
  std::size_t header = 0;
  while (dw && dwarf_nextcu(dw, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_offdie(dw, offset + header, &cu) && dwarf_getsrclines(&cu, &lines, &count) == 0) {
      for (std::size_t i = 0; i < count; ++i) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int line = 0;
        bool end = false;
        const char* file = l ? dwarf_linesrc(l, nullptr, nullptr) : nullptr;
        if (!file || dwarf_lineaddr(l, &address) != 0 || dwarf_lineno(l, &line) != 0 ||
            dwarf_lineendsequence(l, &end) != 0)
          continue;
        const auto [it, added] = file_index.try_emplace(file, static_cast<std::uint32_t>(table->files_.size()));
        if (added) table->files_.push_back(shown(file));
        table->rows_.push_back({static_cast<std::uint32_t>(address), it->second, line, end});
      }
    }
    offset = next;
  }
  if (dw) dwarf_end(dw);
  ::close(fd);
  // By address; at one address the end of a sequence before the start of the
  // next, so that the last row at or below an address is the one it is in.
  std::stable_sort(table->rows_.begin(), table->rows_.end(), [](const Row& a, const Row& b) {
    return a.address != b.address ? a.address < b.address : a.end > b.end;
  });
  return table;
}

}  // namespace board
