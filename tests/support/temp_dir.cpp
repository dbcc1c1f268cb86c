/*
 * Gives a test its own randomly named folder, deletes it with its contents at the end, and moves
 * whole files in and out as raw bytes. Problems are recorded as non-fatal test failures, so the
 * calling test runs on after them. An empty `m_path` marks a folder that could not be made, and
 * the destructor then has nothing to remove.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace veltra::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / fmt::format("veltra-test-{:016x}", random());
        std::error_code ec;
        // A name already in use gives false with no error set, so it is passed over like a failure
        // and another name is drawn.
        if (fs::create_directory(candidate, ec)) {
            m_path = std::move(candidate);
            return;
        }
    }
    ADD_FAILURE() << "could not create a temporary folder under " << base;
}

TempDir::~TempDir() {
    if (m_path.empty())
        return;
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (ec)
        ADD_FAILURE() << "could not remove " << m_path << ": " << ec.message();
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(m_path))
        out.push_back(entry.path().filename().string());
    // A directory iterator promises no order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "could not read " << path;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out)
        ADD_FAILURE() << "could not write " << path;
}

}  // namespace veltra::test
