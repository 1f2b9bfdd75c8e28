// tests/unit/platform/scratchFolder.hpp: a fresh folder under the system's temporary
// folder for one test, removed with everything in it afterwards, and small file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace qmcp::test {

class scratchFolder {
 public:
  scratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmcp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    // The real location, so that paths compare equal once links are followed.
    root = std::filesystem::canonical(pattern).string();
  }
  ~scratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  scratchFolder(const scratchFolder&) = delete;
  scratchFolder& operator=(const scratchFolder&) = delete;

  // `rest` under the folder.
  [[nodiscard]] std::string at(std::string_view rest) const { return root + "/" + std::string(rest); }

  // Writes `bytes` to `rest`, making the folders above it.
  std::string write(std::string_view rest, std::string_view bytes) const {
    const std::string p = at(rest);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

  std::string folder(std::string_view rest) const {
    const std::string p = at(rest);
    std::filesystem::create_directories(p);
    return p;
  }

  // The names in `rest` (the folder itself when empty).
  [[nodiscard]] std::set<std::string> names(std::string_view rest = "") const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(rest.empty() ? root : at(rest)))
      out.insert(e.path().filename().string());
    return out;
  }

  std::string root;
};

inline std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace qmcp::test
