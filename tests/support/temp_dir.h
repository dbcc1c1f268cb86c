#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::test {

// A fresh folder under the system temp folder, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    // Names of the entries directly inside the folder, sorted.
    std::vector<std::string> names() const;

  private:
    std::filesystem::path m_path;
};

// Whole-file helpers that fail the current test instead of returning errors.
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace veltra::test
