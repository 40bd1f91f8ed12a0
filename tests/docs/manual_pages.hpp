// The manual's pages, for the tests that hold them to the tree.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// README.md, every page of docs/, and the README of every folder and
// subfolder of the tree that has one (build folders and hidden ones left
// out), under the source tree `root`.
inline std::vector<std::filesystem::path> manual_pages(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> pages = {root / "README.md"};
  for (const auto& e : fs::directory_iterator(root / "docs"))
    if (e.path().extension() == ".md") pages.push_back(e.path());
  const auto kept = [](const fs::directory_entry& e) {
    const std::string name = e.path().filename().string();
    return e.is_directory() && !name.starts_with(".") && !name.starts_with("build") && name != "node_modules";
  };
  for (const auto& top : fs::directory_iterator(root)) {
    if (!kept(top)) continue;
    if (fs::exists(top.path() / "README.md")) pages.push_back(top.path() / "README.md");
    for (const auto& sub : fs::directory_iterator(top.path()))
      if (kept(sub) && fs::exists(sub.path() / "README.md")) pages.push_back(sub.path() / "README.md");
  }
  return pages;
}
