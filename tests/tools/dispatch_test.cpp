// The verb registry as a user meets it: `scanline --help` lists the verbs,
// `scanline VERB --help` gives a verb's usage line and one described line per
// option, and the manual's synopses (docs/tools.md, and any other page that
// writes one out) are those usage lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/docs/manual_pages.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

std::string collapsed(const std::string& text) {
  std::string s = std::regex_replace(text, std::regex("\\s+"), " ");
  if (!s.empty() && s.front() == ' ') s.erase(0, 1);
  if (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The verbs `scanline --help` lists: "  NAME  what it does".
std::vector<std::string> listed_verbs() {
  const ToolResult r = run_scanline({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  std::vector<std::string> verbs;
  bool listing = false;
  for (const std::string& line : lines_of(r.out)) {
    if (line == "verbs:") listing = true;
    std::smatch m;
    if (listing && std::regex_match(line, m, std::regex("  (\\S+)  +\\S.*"))) verbs.push_back(m[1]);
  }
  return verbs;
}

struct VerbHelp {
  std::string usage;                         // "run [--elf IMAGE] ...", unwrapped
  std::map<std::string, std::string> lines;  // option ("--elf IMAGE") -> its description
};

VerbHelp verb_help(const std::string& verb) {
  const ToolResult r = run_scanline({verb, "--help"});
  EXPECT_EQ(r.exit_code, 0) << verb;
  EXPECT_TRUE(r.err.empty()) << verb;
  VerbHelp h;
  const std::vector<std::string> lines = lines_of(r.out);
  std::size_t i = 0;
  std::string usage;
  for (; i < lines.size() && !lines[i].empty(); ++i) usage += lines[i] + " ";
  h.usage = collapsed(usage);
  EXPECT_TRUE(h.usage.starts_with("usage: scanline " + verb)) << r.out;
  h.usage.erase(0, std::string("usage: scanline ").size());
  for (; i < lines.size(); ++i) {
    std::smatch m;
    if (std::regex_match(lines[i], m, std::regex("  (\\S.*?)  +(\\S.*)"))) h.lines[m[1]] = m[2];
  }
  return h;
}

const std::set<std::string> kVerbs = {"bench", "bench-board", "keys", "run", "screen", "trace", "version"};

TEST(Dispatch, EveryVerbDescribesEachOptionOfItsUsageLine) {
  const std::vector<std::string> verbs = listed_verbs();
  EXPECT_EQ(std::set<std::string>(verbs.begin(), verbs.end()), kVerbs);
  for (const std::string& verb : verbs) {
    const VerbHelp h = verb_help(verb);
    // Each option of the usage line ("--gdb", "--") has its line, and each
    // line is of an option (or operand) of the usage line.
    const std::regex word("(?:^| |\\[)(--[a-z-]*)(?= |\\]|$)");
    std::set<std::string> in_usage;
    for (auto it = std::sregex_iterator(h.usage.begin() + verb.size(), h.usage.end(), word);
         it != std::sregex_iterator(); ++it)
      in_usage.insert((*it)[1]);
    std::set<std::string> described;
    for (const auto& [option, description] : h.lines) {
      described.insert(option.substr(0, option.find(' ')));
      EXPECT_NE(h.usage.find(option), std::string::npos) << verb << ": " << option << " is not in its usage line";
    }
    for (const std::string& w : in_usage)
      EXPECT_TRUE(described.count(w)) << verb << ": " << w << " has no line in --help";
  }
}

TEST(Dispatch, AnUnknownVerbIsOneErrorLine) {
  const ToolResult r = run_scanline({"frobnicate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos) << r.err;
}

// Every verb parses by its table: an unknown option is one line with its usage.
TEST(Dispatch, EveryVerbRefusesAnUnknownOptionWithItsUsage) {
  for (const std::string& verb : kVerbs) {
    const ToolResult r = run_scanline({verb, "--no-such-option"});
    EXPECT_EQ(r.exit_code, 2) << verb;
    EXPECT_TRUE(r.out.empty()) << verb;
    const std::string usage =
        verb == "version" ? "takes no arguments" : "(usage: scanline " + verb_help(verb).usage + ")";
    EXPECT_NE(r.err.find(usage), std::string::npos) << verb << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << verb << ": " << r.err;
  }
}

std::string read_source(const std::string& relative) {
  const std::string text = read_file(source_path(relative));
  EXPECT_FALSE(text.empty()) << relative;
  return text;
}

// The verb reference gives each verb's synopsis as a block of its own.
TEST(Dispatch, TheVerbReferenceGivesEveryUsageLine) {
  const std::string manual = read_source("docs/tools.md");
  std::map<std::string, int> blocks;
  const std::regex block("```\\n(build/scanline ([a-z-]+)[^`]*)```");
  for (auto it = std::sregex_iterator(manual.begin(), manual.end(), block); it != std::sregex_iterator(); ++it) {
    const std::string verb = (*it)[2];
    ++blocks[verb];
    EXPECT_EQ(collapsed((*it)[1]), "build/scanline " + verb_help(verb).usage) << "docs/tools.md, " << verb;
  }
  for (const std::string& verb : kVerbs) EXPECT_EQ(blocks[verb], 1) << verb << "'s synopsis in docs/tools.md";
}

// The synopses a page writes out in its prose (a code span with "scanline
// VERB" and a bracket; code blocks left out): each verb, and what follows
// "scanline " with its wraps undone.
std::vector<std::pair<std::string, std::string>> synopses_in(const std::string& page) {
  const std::string text = std::regex_replace(page, std::regex("```[^`]*```"), "");
  const std::regex span("`((?:build/)?scanline ([a-z-]+)[^`]*\\[[^`]*)`");
  std::vector<std::pair<std::string, std::string>> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), span); it != std::sregex_iterator(); ++it) {
    const std::string written = collapsed((*it)[1]);
    found.emplace_back((*it)[2], written.substr(written.find("scanline ") + 9));
  }
  return found;
}

// Any other page that writes a synopsis out writes the whole of it.
TEST(Dispatch, ASynopsisWrittenOutElsewhereIsTheUsageLine) {
  std::map<std::string, std::string> usage;
  for (const std::string& verb : kVerbs) usage[verb] = verb_help(verb).usage;
  // What the check sees of a page: a synopsis in prose, whole or cut short,
  // and none in a code block.
  const auto seen = synopses_in("see `build/scanline " + usage["run"] + "` or `scanline run [--elf IMAGE]`\n```\n" +
                                "scanline run [--pty]\n```\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("run"), usage["run"]));
  EXPECT_EQ(seen[1], std::make_pair(std::string("run"), std::string("run [--elf IMAGE]")));
  const std::vector<std::filesystem::path> pages = manual_pages(source_path(""));
  EXPECT_GT(pages.size(), 10u);
  for (const auto& page : pages)
    for (const auto& [verb, written] : synopses_in(read_file(page.string())))
      if (usage.count(verb)) {
        EXPECT_EQ(written, usage[verb]) << page;
      }
}

}  // namespace
