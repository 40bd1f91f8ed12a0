#include "tools/cli.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/output_file.hpp"

namespace scanline::cli {

std::optional<double> parse_number(std::string_view text, double max, bool whole, bool exponent) {
  std::size_t i = 0, digits = 0;
  const auto run_of_digits = [&] {
    std::size_t n = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++n;
    return n;
  };
  digits += run_of_digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    digits += run_of_digits();
  }
  if (digits == 0) return std::nullopt;
  if (exponent && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (run_of_digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(v > 0) || v > max || (whole && v != std::floor(v))) return std::nullopt;
  return v;
}

std::function<bool(const std::string&, std::string&)> whole_number(const char* option, int max, int& out) {
  return [=, &out](const std::string& text, std::string& error) {
    const auto n = parse_number(text, max, true);
    if (n)
      out = static_cast<int>(*n);
    else
      error = std::string(option) + " wants a whole number from 1 to " + std::to_string(max) + ", not '" + text + "'";
    return n.has_value();
  };
}

namespace {

// An input named by a path is a regular file or a pipe: anything else (a
// folder, a device) either reads as nothing or never ends. Standard input is
// whatever the caller made it (a terminal to type on, too), but a folder.
// False with errno set.
bool input_kind(int fd, bool is_stdin) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (is_stdin && !S_ISDIR(st.st_mode))) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

std::string cannot_read(const std::string& path) {
  const int e = errno;
  return "cannot read '" + printable(path) + "': " + (e == EINVAL ? "not a regular file or a pipe" : std::strerror(e));
}

}  // namespace

bool readable_stdin(std::string& error) {
  const bool ok = input_kind(STDIN_FILENO, true);
  if (!ok) error = cannot_read("-");
  return ok;
}

bool read_input(const std::string& path, std::string& bytes, std::string& error, std::size_t limit) {
  const bool from_stdin = path == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(path.c_str(), "rbe");
  bool ok = in != nullptr && input_kind(::fileno(in), from_stdin);
  bool too_long = false;
  if (ok) {
    char chunk[65536];
    std::size_t n;
    bytes.clear();
    while (!too_long && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
      too_long = bytes.size() + n > limit;
      if (!too_long) bytes.append(chunk, n);
    }
    ok = !too_long && !std::ferror(in);
  }
  if (too_long) {
    bytes.clear();
    error = "cannot read '" + printable(path) + "': more than the " + std::to_string(limit >> 20) +
            " MiB an input may hold";
  } else if (!ok) {
    error = cannot_read(path);
  }
  if (in && !from_stdin) std::fclose(in);
  return ok;
}

bool outputs_apart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, std::string& error) {
  struct Keyed {
    const NamedFile* file;
    FileKey key;
  };
  const auto keyed = [](const std::vector<NamedFile>& files, bool input) {
    std::vector<Keyed> out;
    for (const NamedFile& f : files) {
      if (f.path.empty()) continue;
      const auto key = input && f.path == "-" ? file_key(STDIN_FILENO) : file_key(f.path);
      if (key && (!input || key->made_at.empty())) out.push_back({&f, *key});
    }
    return out;
  };
  const std::vector<Keyed> in = keyed(inputs, true), out = keyed(outputs, false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const Keyed& k : in)
      if (k.key == out[i].key) {
        error = std::string(out[i].file->option) + " would write over the input " + k.file->option + " '" +
                printable(k.file->path) + "'";
        return false;
      }
    for (std::size_t j = 0; j < i; ++j)
      if (out[j].key == out[i].key) {
        error = std::string(out[j].file->option) + " and " + out[i].file->option + " both name '" +
                printable(out[i].file->path) + "': give each output a file of its own";
        return false;
      }
  }
  return true;
}

std::string beside_executable(const std::string& name) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "build/" + name;
  const std::string exe(buf, static_cast<std::size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1) + name;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<board::Image> load_board_image(const std::string& path, std::string& error) {
  try {
    return board::load_elf_file(path);
  } catch (const board::LoadError& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace scanline::cli
