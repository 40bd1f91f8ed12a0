#include "common/output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <streambuf>

namespace scanline {

namespace {

// --- Temporary files removed on a signal ---------------------------------------
//
// An interrupted run (Control-C, a kill) would otherwise leave its temporary
// files, a waveform of hundreds of megabytes among them. The handler only
// unlinks the names listed and dies of the signal as it would have; a signal
// somebody else handles or ignores is left to them.
constexpr int kSlots = 16;
std::atomic<const OutputFile::Temporary*> g_temporaries[kSlots];

}  // namespace

// A temporary file by its folder (a descriptor) and its name there: a path
// of the longest length a target may have, or a name of the longest a
// component may have, leaves no room for a temporary's longer path or name.
struct OutputFile::Temporary {
  int dir = -1;
  char name[NAME_MAX + 1] = {};
};

namespace {

extern "C" void remove_temporaries(int sig) {
  for (auto& t : g_temporaries)
    if (const OutputFile::Temporary* p = t.load()) ::unlinkat(p->dir, p->name, 0);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void handle_signals_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
  }
}

int list_temporary(const OutputFile::Temporary* t) {
  handle_signals_once();
  for (int i = 0; i < kSlots; ++i) {
    const OutputFile::Temporary* none = nullptr;
    if (g_temporaries[i].compare_exchange_strong(none, t)) return i;
  }
  return -1;  // more at once than listed: that one stays behind on a signal
}

// --- Paths ---------------------------------------------------------------------

std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a temporary file in the folder `dir`, hidden and named after
// `target` (a crash's leftover says what it was), cut to fit a name's
// length. Its descriptor, or -1 with errno.
int make_temporary(int dir, const std::string& target, OutputFile::Temporary& t) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string lead = "." + name_of(target).substr(0, NAME_MAX - 8) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != sizeof random) return -1;
    std::string name = lead;
    for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      t.dir = dir;
      std::memcpy(t.name, name.c_str(), name.size() + 1);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The folder a target is made in, by descriptor (its path may be as long as
// a path can be, and the temporary's would be longer).
int open_folder(const std::string& target) {
  return ::open(folder_of(target).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Where a name not taken yet leads: itself, or where its symbolic links
// point, for a dangling one. False with errno set.
bool new_name_target(const std::string& path, std::string& target) {
  std::string p = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = p;
      return true;  // a missing folder on the way shows when the file is made
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    const std::string link(buf, static_cast<std::size_t>(n));
    p = link[0] == '/' ? link : folder_of(p) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

// The file is one this process already writes as its standard output or
// error (`--report /dev/stdout`, say): it is written through that stream.
int standard_stream_of(const struct stat& st) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat s {};
    if (::fstat(fd, &s) == 0 && s.st_dev == st.st_dev && s.st_ino == st.st_ino) return fd;
  }
  return -1;
}

}  // namespace

std::optional<FileKey> file_key(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    std::string target;
    if (errno != ENOENT || !new_name_target(path, target)) return std::nullopt;
    // The folder by its real path, so that two spellings of one name meet.
    char real[PATH_MAX];
    const std::string folder = folder_of(target);
    return FileKey{0, 0, (::realpath(folder.c_str(), real) ? std::string(real) : folder) + "/" + name_of(target)};
  }
  if (!S_ISREG(st.st_mode) || standard_stream_of(st) >= 0) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
}

std::optional<FileKey> file_key(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), {}};
}

std::FILE* standard_stream_at(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  switch (standard_stream_of(st)) {
    case STDOUT_FILENO:
      return stdout;
    case STDERR_FILENO:
      return stderr;
    default:
      return nullptr;
  }
}

namespace {

// How an output is written: a regular file (or a new name) by a temporary
// file beside where it leads and a rename; a device, a pipe or a standard
// stream in place. False, with errno, for a folder and for a file the user
// may not write.
struct Plan {
  bool in_place = false;
  int stream = -1;     // in place through this standard stream
  std::string target;  // renamed onto (else: opened)
  mode_t mode = 0;     // of the file made
};

bool plan(const std::string& path, Plan& p) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    p.mode = 0666 & ~mask;
    return new_name_target(path, p.target);
  }
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (::access(path.c_str(), W_OK) != 0) return false;
  p.stream = standard_stream_of(st);
  p.in_place = p.stream >= 0 || !S_ISREG(st.st_mode);
  if (p.in_place) {
    p.target = path;
    return true;
  }
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return false;
  p.target = real;
  p.mode = st.st_mode & 07777;
  return true;
}

// --- Writing -------------------------------------------------------------------

// Every write goes through here, so that the first failure's reason is kept
// whether it happens in the middle of a run (a buffer flushed) or at the end.
struct Sink {
  int fd;
  int error = 0;
};

ssize_t sink_write(void* cookie, const char* buf, size_t n) {
  Sink& s = *static_cast<Sink*>(cookie);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(s.fd, buf + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (!s.error) s.error = w < 0 ? errno : EIO;
      return done ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(w);
  }
  return static_cast<ssize_t>(done);
}

int sink_close(void* cookie) {
  Sink& s = *static_cast<Sink*>(cookie);
  const int r = ::close(s.fd);
  if (r != 0 && !s.error) s.error = errno;
  return r;
}

}  // namespace

// The ostream over the same FILE, for writers that take one.
struct OutputFile::Stream : std::streambuf {
  explicit Stream(std::FILE* f) : file(f) {}
  // After the commit (file null) the stream takes nothing.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return file && std::fputc(c, file) != EOF ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return file ? static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), file)) : 0;
  }
  int sync() override { return file && std::fflush(file) == 0 ? 0 : -1; }

  std::FILE* file;
  Sink sink{-1};
  std::ostream out{this};
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  if (slot_ >= 0) g_temporaries[slot_].store(nullptr);
  if (temporary_) {
    ::unlinkat(temporary_->dir, temporary_->name, 0);
    ::close(temporary_->dir);
  }
}

std::string OutputFile::failure(int error_number) const { return cannot_write(path_, std::strerror(error_number)); }

bool OutputFile::open(const std::string& path, std::string& error) {
  path_ = path;
  Plan p;
  if (!plan(path, p)) {
    const int why = errno;
    error = failure(why);
    errno = why;
    return false;
  }
  target_ = p.target;
  int fd = -1;
  if (p.stream >= 0) {
    fd = ::fcntl(p.stream, F_DUPFD_CLOEXEC, 0);  // shares the stream's offset: nothing overwritten
  } else if (p.in_place) {
    fd = ::open(p.target.c_str(), O_WRONLY | O_CLOEXEC);
  } else {
    temporary_ = std::make_unique<Temporary>();
    const int dir = open_folder(p.target);
    fd = dir >= 0 ? make_temporary(dir, p.target, *temporary_) : -1;
    if (fd >= 0) {
      slot_ = list_temporary(temporary_.get());
      ::fchmod(fd, p.mode);
    } else if (dir >= 0) {
      const int why = errno;
      ::close(dir);
      errno = why;
    }
  }
  if (fd < 0) {
    const int why = errno;
    error = failure(why);
    temporary_.reset();
    errno = why;
    return false;
  }
  stream_ = std::make_unique<Stream>(nullptr);
  stream_->sink.fd = fd;
  file_ = ::fopencookie(&stream_->sink, "w", {nullptr, sink_write, nullptr, sink_close});
  if (!file_) {
    ::close(fd);
    error = failure(ENOMEM);
    errno = ENOMEM;
    return false;
  }
  stream_->file = file_;
  return true;
}

std::ostream& OutputFile::stream() { return stream_->out; }

int OutputFile::error_number() const { return stream_ ? stream_->sink.error : 0; }

bool OutputFile::commit(std::string& error) {
  if (!file_) {
    error = failure(EBADF);
    return false;
  }
  stream_->out.flush();
  std::fflush(file_);
  std::fclose(file_);  // closes the descriptor through sink_close
  file_ = stream_->file = nullptr;
  int err = stream_->sink.error;
  if (!err && temporary_ &&
      ::renameat(temporary_->dir, temporary_->name, temporary_->dir, name_of(target_).c_str()) != 0)
    err = errno;
  if (err) {
    error = failure(err);
    errno = err;
    return false;
  }
  if (slot_ >= 0) g_temporaries[slot_].store(nullptr);
  slot_ = -1;
  ::close(temporary_ ? temporary_->dir : -1);
  temporary_.reset();
  return true;
}

bool OutputFile::check(const std::string& path, std::string& error) {
  Plan p;
  bool ok = plan(path, p);
  if (ok && !p.in_place) {
    Temporary probe;
    const int dir = open_folder(p.target);
    const int fd = dir >= 0 ? make_temporary(dir, p.target, probe) : -1;
    ok = fd >= 0;
    const int why = errno;
    if (ok) {
      ::close(fd);
      ::unlinkat(dir, probe.name, 0);
    }
    if (dir >= 0) ::close(dir);
    errno = why;
  }
  if (!ok) {
    const int why = errno;
    error = cannot_write(path, std::strerror(why));
    errno = why;
  }
  return ok;
}

std::string cannot_write(const std::string& path, std::string_view why) {
  return "cannot write '" + printable(path) + "': " + std::string(why);
}

std::string printable(std::string_view text) {
  std::string out;
  const auto escape = [&out](unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    switch (c) {
      case '\n':
        out += "\\n";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\r':
        out += "\\r";
        return;
      case 0x1B:
        out += "\\e";
        return;
      default:
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F)
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence stays, but for the C1 controls (U+0080 to
    // U+009F), which some terminals obey as escapes; anything else is a byte.
    const std::size_t len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    bool whole = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole && len == 3) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      whole = (c != 0xE0 || c1 >= 0xA0) && (c != 0xED || c1 < 0xA0);  // not overlong, not a surrogate
    }
    if (whole && len == 4) {
      const auto c1 = static_cast<unsigned char>(text[i + 1]);
      whole = (c != 0xF0 || c1 >= 0x90) && (c != 0xF4 || c1 < 0x90);
    }
    if (whole && len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) whole = false;
    if (!whole) {
      escape(c);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

bool write_file(const std::string& path, std::string_view bytes, std::string& error) {
  OutputFile out;
  if (!out.open(path, error)) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), out.file());
  return out.commit(error);
}

}  // namespace scanline
