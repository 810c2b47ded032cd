#ifndef ORLIVANE_FUZZ_SUPPORT_H
#define ORLIVANE_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orlivane::fuzz {

// A private folder for the process's files, made once.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/orlivane-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        return std::string(pattern) + "/";
    }();
    return dir;
}

inline std::string writeInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::string path = scratchDir() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Every text a failed read may leave.
inline bool isReadFailureText(const std::string& text) {
    static const char* const kTexts[] = {"Read Error!",     "Not a valid BMP File", "This is a compressed file.",
                                         "Corrupt palette", "Read Error",           "Unsupported picture size",
                                         "Out of memory"};
    for (const char* t : kTexts)
        if (text == t) return true;
    return false;
}

}  // namespace orlivane::fuzz

#endif
