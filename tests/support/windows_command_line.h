#pragma once

// A command line split into its arguments the way the started program's runtime splits it.

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

namespace veltra::test {

inline std::vector<std::wstring> split_like_the_system(const std::wstring& line) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; words && i < count; ++i)
        out.emplace_back(words[i]);
    ::LocalFree(words);
    return out;
}

}  // namespace veltra::test
