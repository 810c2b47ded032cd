/*
 * Prepares the folders a run writes into and recognises outputs that are already whole on disk.
 * OutputFolders first groups the jobs' output names by folder; prepare then creates a folder once
 * and uses those names to choose which temporary files may go. One mutex guards both the names and
 * the remembered outcomes. isCompleteOutput judges a BMP or PNG by its length and its first and
 * last bytes, without decoding pixels.
 */
#include "batch_outputs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "orlivane/bmp.h"

namespace orlivane {

namespace {

std::string nameIn(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An hour without a write is far longer than any write of a map takes.
void removeStaleTemporaryFiles(const std::string& folder, const std::set<std::string>& names) {
    // An empty folder means the current directory, which opendir needs as ".". Paths below are
    // built as folder + name, so a non-empty folder must end in '/'.
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (!isTemporaryFileName(name)) continue;
        bool ours = false;
        for (const std::string& output : names) ours = ours || isTemporaryFileOf(name, output);
        if (!ours) continue;
        const std::string path = folder + name;
        struct stat info {};
        // lstat does not follow links, so a symbolic link with a matching name is not a regular
        // file here and stays.
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime > 3600) unlink(path.c_str());
    }
    closedir(d);
}

std::uint32_t little(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t big(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

OutputFolders::OutputFolders(const std::vector<Job>& jobs) {
    for (const Job& job : jobs)
        for (const std::string& output : job.outputs) names_[job.folder].insert(nameIn(output));
}

std::string OutputFolders::prepare(const std::string& folder) {
    // The lock is held through creation and cleaning, so a second thread asking for the same
    // folder waits until it is ready, then gets the remembered outcome, even a failure.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = prepared_.find(folder);
    if (known != prepared_.end()) return known->second;
    std::string why;
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) why = ec.message();
    else removeStaleTemporaryFiles(folder, names_[folder]);
    prepared_.emplace(folder, why);
    return why;
}

std::string checkOutputFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    // folder must not be empty, because back() reads its last character. mkstemp replaces the six
    // X in place, hence the writable, NUL-terminated copy.
    std::string probe = folder + (folder.back() == '/' ? "" : "/") + ".orlivane-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(name.data());
    return "";
}

bool isCompleteOutput(const std::string& path, std::int32_t width, std::int32_t height, bool png, bool overlay) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || width <= 0 || height <= 0) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char head[54] = {}, tail[12] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool tailRead = info.st_size >= 12 && std::fseek(file, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, file) == 12;
    std::fclose(file);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (!png) {
        // BMP rows are padded to a multiple of four bytes: width 5 gives 15, padded to 16, so a 5
        // x 2 picture must be 54 + 32 = 86 bytes long.
        const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
        return got == 54 && head[0] == 'B' && head[1] == 'M' && little(head + 2, 4) == size && little(head + 10, 4) == 54 &&
               little(head + 14, 4) == 40 && little(head + 18, 4) == static_cast<std::uint32_t>(width) &&
               little(head + 22, 4) == static_cast<std::uint32_t>(height) && little(head + 28, 2) == 24 &&
               little(head + 30, 4) == 0 && size == 54 + row * static_cast<std::uint64_t>(height);
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // 26 bytes of head are needed because the colour type is read from head[25]. The tail catches
    // a file that has a good head but was cut short.
    return got >= 26 && tailRead && std::memcmp(head, kSignature, 8) == 0 && big(head + 8) == 13 &&
           std::memcmp(head + 12, "IHDR", 4) == 0 && big(head + 16) == static_cast<std::uint32_t>(width) &&
           big(head + 20) == static_cast<std::uint32_t>(height) && head[24] == 8 && head[25] == (overlay ? 2 : 0) &&
           std::memcmp(tail, kEnd, 12) == 0;
}

}  // namespace orlivane
