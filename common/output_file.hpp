// Files the tools write: whole, or not at all, and never in place of
// something the tool did not create.
//
// A regular file (or a name not taken yet) is written to a temporary file
// beside it, in the folder a symbolic link leads to, and renamed over it once
// every byte is written and the file is closed: a failed or interrupted write
// leaves the old file as it was, and a link stays a link. A device or a pipe
// is written as it is and never removed, and a file that is this process's
// standard output or error (/dev/stdout) is written through that stream, so
// that what else it prints stays. A folder is refused.
//
//   scanline::OutputFile out;
//   if (!out.open("run.vcd", error)) ...   // before the work: fails early
//   std::fprintf(out.file(), ...);         // or out.stream() << ...
//   if (!out.commit(error)) ...            // every step checked, through close
//
// Errors are one line: "cannot write 'PATH': why", and where a call fails
// errno holds the reason's number (EPIPE: the reader of a pipe went away).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace scanline {

class OutputFile {
 public:
  OutputFile();
  // Not committed: the temporary file goes; what `path` named stays.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Makes the temporary file beside where `path` leads, or opens the device
  // or pipe it names.
  bool open(const std::string& path, std::string& error);
  // Where to write, after a successful open: the same file both ways.
  std::FILE* file() { return file_; }
  std::ostream& stream();
  // Flushes and closes the file, checking each, and renames the temporary
  // file into place. False, with the error, if any write failed.
  bool commit(std::string& error);
  // The errno of the first write that failed so far, 0 while none has: an
  // output written as a run goes (a waveform) fails the moment its disk is
  // full or its reader goes.
  int error_number() const;

  // That `path` could be opened now, without creating, truncating or opening
  // it (a probe file beside it comes and goes): for outputs written only at
  // the end of a long run.
  static bool check(const std::string& path, std::string& error);

  struct Temporary;

 private:
  std::string failure(int error_number) const;

  std::string path_;    // as given, for messages
  std::string target_;  // where the temporary file is renamed to
  std::FILE* file_ = nullptr;
  int slot_ = -1;                         // in the list of temporary files removed on a signal
  std::unique_ptr<Temporary> temporary_;  // none when writing a device or a pipe in place
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// stdout or stderr when `path` names the file this process already writes
// there (`--serial-out /dev/stdout` with the output redirected): a second
// writer opened on it would start at offset 0, over what the first wrote.
// Else null.
std::FILE* standard_stream_at(const std::string& path);

// Which file `path` names, to tell whether two names are one file: an
// existing regular file by its device and inode (whichever links lead to
// it), a name not taken yet by the path the file would be made at. Nothing
// for a device, a pipe, a folder or this process's standard output or
// error: written in place, they may be shared (and a folder is refused).
struct FileKey {
  std::uint64_t device = 0, inode = 0;
  std::string made_at;  // for a name not taken yet
  bool operator==(const FileKey&) const = default;
};
std::optional<FileKey> file_key(const std::string& path);
// The same for an open descriptor (standard input).
std::optional<FileKey> file_key(int fd);

// The one line of every error writing an output: "cannot write 'PATH': why",
// the path printable.
std::string cannot_write(const std::string& path, std::string_view why);

// `text` (a file name) as it may be printed on a terminal: control
// characters and bytes that are not UTF-8 as C escapes ("\n", "\e",
// "\x9B"), so that a name cannot move the cursor, recolour or clear the
// screen it is printed on. Text without them is returned as it is.
std::string printable(std::string_view text);

// `bytes` to `path`, whole or not at all, as OutputFile does.
bool write_file(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace scanline
