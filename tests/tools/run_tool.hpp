// Runs build/scanline as a user would and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the scanline binary of this build with the given arguments. `stdin_data`
// is fed to its standard input.
ToolResult run_scanline(const std::vector<std::string>& args, const std::string& stdin_data = {});

// Where the tool's standard streams lead, for tests of the streams themselves.
struct ToolStreams {
  int stdin_fd = -1;        // >= 0: this descriptor as standard input (else /dev/null)
  std::string stdout_path;  // non-empty: standard output opened on this path (`out` stays empty)
};
ToolResult run_scanline(const std::vector<std::string>& args, const ToolStreams& streams);

// The whole contents of a file, empty if it cannot be read.
std::string read_file(const std::string& path);

// Path of a file in the source tree, e.g. source_path("examples/demo.ans").
std::string source_path(const std::string& relative);
// A fresh path in the build's temporary folder for test outputs.
std::string temp_path(const std::string& name);
// `bytes` in the file temp_path(name); its path.
std::string write_temp(const std::string& name, const std::string& bytes);
