// The manual against the tree: the README stays a front door whose links, and
// those of every page of docs/ and every folder's README, lead somewhere; and
// the architecture's table of who may use whom is the CMake link graph and
// the includes, folder by folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/docs/manual_pages.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = SCANLINE_SOURCE_DIR;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  EXPECT_TRUE(in) << p;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The folders of the project's sources, as the architecture names them.
const std::vector<std::string> kFolders = {"firmware",   "host",           "common",      "board",       "board/cpu",
                                           "board/chip", "board/attached", "board/bench", "board/debug", "tools"};

// A heading's anchor as the usual Markdown renderers make it: lower case, the
// punctuation dropped, spaces as hyphens.
std::string anchor(const std::string& heading) {
  std::string a;
  for (const unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_')
      a += static_cast<char>(std::tolower(c));
    else if (c == ' ')
      a += '-';
  }
  return a;
}

std::set<std::string> anchors(const std::string& page) {
  std::set<std::string> out;
  std::stringstream in(page);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, std::regex("#+ +(.*)"))) out.insert(anchor(m[1]));
  }
  return out;
}

TEST(Manual, TheReadmeIsAFrontDoor) {
  const std::string readme = read(kRoot / "README.md");
  EXPECT_LE(std::count(readme.begin(), readme.end(), '\n'), 200);
  // The map of the tree is one of its doors.
  EXPECT_NE(readme.find("(docs/architecture.md)"), std::string::npos);
}

TEST(Manual, EveryLinkOfEveryPageLeadsSomewhere) {
  const std::regex link("\\]\\(([^)\\s]+)\\)");
  for (const fs::path& page : manual_pages(kRoot)) {
    // Code is not prose: a link-like text in a code block or span is no link.
    const std::string text =
        std::regex_replace(std::regex_replace(read(page), std::regex("```[^`]*```"), ""), std::regex("`[^`\n]*`"), "");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link); it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.starts_with("http://") || target.starts_with("https://") || target.starts_with("mailto:")) continue;
      const auto hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path to = file.empty() ? page : page.parent_path() / file;
      const std::string where = fs::relative(page, kRoot).string() + ": " + target;
      if (!fs::exists(to)) {
        ADD_FAILURE() << where << ": no such file";
        continue;
      }
      if (hash != std::string::npos && to.extension() == ".md") {
        EXPECT_TRUE(anchors(read(to)).count(target.substr(hash + 1))) << where << ": no such heading";
      }
    }
  }
}

using Edges = std::map<std::string, std::set<std::string>>;  // folder -> the folders it uses

// The folder of a file or folder path within the tree, as kFolders names them.
std::string folder_of(const std::string& relative) {
  std::string best;
  for (const std::string& f : kFolders)
    if ((relative == f || relative.starts_with(f + "/")) && f.size() > best.size()) best = f;
  return best;
}

// The CMake targets each folder's CMakeLists.txt defines, and the project
// targets each one links.
Edges link_edges() {
  std::map<std::string, std::string> folder_of_target;
  std::vector<std::pair<std::string, std::string>> links;  // target -> library, as written
  for (const std::string& folder : kFolders) {
    const fs::path lists = kRoot / folder / "CMakeLists.txt";
    if (!fs::exists(lists)) continue;
    const std::string text = read(lists);
    const std::regex defined("add_(?:library|executable)\\((\\w+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), defined); it != std::sregex_iterator(); ++it)
      folder_of_target[(*it)[1]] = folder;
    const std::regex linked("target_link_libraries\\((\\w+)([^)]*)\\)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), linked); it != std::sregex_iterator(); ++it) {
      std::stringstream words((*it)[2].str());
      for (std::string w; words >> w;) links.emplace_back((*it)[1], w);
    }
  }
  EXPECT_GT(folder_of_target.size(), 10u) << "the targets were not found";
  Edges edges;
  for (const auto& [target, library] : links) {
    if (!folder_of_target.count(library)) continue;  // PUBLIC, a system library
    const std::string from = folder_of_target.at(target), to = folder_of_target.at(library);
    if (from != to) edges[from].insert(to);
  }
  return edges;
}

// The folders of the headers each folder's sources include (rooted at the
// repository; the firmware's flat includes are its own).
Edges include_edges() {
  Edges edges;
  const std::regex include("#include \"([^\"]+)\"");
  for (const std::string& folder : kFolders)
    for (const auto& e : fs::directory_iterator(kRoot / folder)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp") continue;
      const std::string text = read(e.path());
      for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it) {
        const std::string header = (*it)[1];
        if (header.find('/') == std::string::npos) continue;
        const std::string to = folder_of(fs::path(header).parent_path().string());
        EXPECT_FALSE(to.empty()) << e.path() << " includes " << header << ", of no source folder";
        if (!to.empty() && to != folder) edges[folder].insert(to);
      }
    }
  return edges;
}

// The architecture's table: `folder/` | `a/`, `b/` | why.
Edges allowed() {
  Edges table;
  std::stringstream in(read(kRoot / "docs/architecture.md"));
  const std::regex row("\\| `([a-z/]+)/` \\|([^|]*)\\|.*");
  const std::regex name("`([a-z/]+)/`");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    const std::string cell = m[2];
    auto& uses = table[m[1]];
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator(); ++it)
      uses.insert((*it)[1]);
  }
  return table;
}

TEST(Architecture, WhoMayUseWhomIsTheLinkGraphAndTheIncludes) {
  const Edges table = allowed();
  for (const std::string& folder : kFolders) EXPECT_TRUE(table.count(folder)) << folder << "/ has no row";
  const Edges links = link_edges(), includes = include_edges();
  for (const auto* found : {&links, &includes})
    for (const auto& [from, tos] : *found)
      for (const std::string& to : tos)
        EXPECT_TRUE(table.count(from) && table.at(from).count(to))
            << from << "/ " << (found == &links ? "links" : "includes") << " " << to
            << "/, which the table does not allow";
  for (const auto& [from, tos] : table)
    for (const std::string& to : tos) {
      const bool used =
          (links.count(from) && links.at(from).count(to)) || (includes.count(from) && includes.at(from).count(to));
      EXPECT_TRUE(used) << "the table lets " << from << "/ use " << to << "/, which nothing there does";
    }
}

}  // namespace
