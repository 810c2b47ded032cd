#include "batch_inputs.h"
#include "orlivane/pictures.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace orlivane {

namespace {

// With `anyCase` only the name is lowered, so `tail` must be given in lower case or it can never
// match a letter.
bool endsWith(const std::string& name, const char* tail, bool anyCase) {
    const std::size_t n = std::strlen(tail);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[name.size() - n + i];
        if ((anyCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c) != tail[i]) return false;
    }
    return true;
}

FileId idOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

FileId idOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? idOf(info) : FileId{};
}

// What a walk takes of a folder's names.
struct WalkRule {
    bool recursive = false;
    std::vector<std::string> outputs;  // the endings of the run's outputs, left out
    bool leftOut(const std::string& name) const {
        for (const std::string& tail : outputs)
            if (endsWith(name, tail.c_str(), false)) return true;
        return false;
    }
};

void walk(const std::string& dir, const std::string& sub, const WalkRule& rule, std::set<FileId>& visited,
          Inputs& found) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        found.failures.push_back({dir, std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int readError = errno;
    closedir(d);
    if (readError != 0) found.failures.push_back({dir, std::strerror(readError)});
    std::sort(names.begin(), names.end());
    const std::string prefix = endsWith(dir, "/", false) ? dir : dir + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) continue;  // a dangling link is no picture
        if (S_ISDIR(info.st_mode)) {
            if (!rule.recursive) ++found.notEntered;
            else if (visited.insert(idOf(info)).second) walk(path, sub + name + "/", rule, visited, found);
        } else if (S_ISREG(info.st_mode) && isPictureName(name)) {
            if (rule.leftOut(name)) found.leftOut.push_back(path);
            else found.pictures.push_back({path, sub, false, idOf(info)});
        } else if (S_ISREG(info.st_mode)) {
            ++found.notRead[notReadKind(path, name)];
        }
    }
}

// What is said of a folder without pictures: how many its subfolders hold when they were
// not walked.
std::string noPicturesReason(const std::string& path, const WalkRule& rule) {
    const std::string folder = "no pictures in " + path + (endsWith(path, "/", false) ? "" : "/");
    if (rule.recursive) return folder;
    Inputs below;
    std::set<FileId> visited{idOf(path)};
    WalkRule deeper = rule;
    deeper.recursive = true;
    walk(path, "", deeper, visited, below);
    if (below.pictures.empty()) return folder;
    return folder + " (" + std::to_string(below.pictures.size()) + " in subfolders: use -r)";
}

// What the first bytes of a file without an extension say it is, or empty.
std::string kindOfBytes(const std::string& path) {
    std::uint8_t head[16] = {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const PictureFormat format = detectFormat(head, got);
    if (format != PictureFormat::Unknown) return formatExtensions(format)[0].substr(1);  // without its dot
    if (got >= 5 && std::memcmp(head, "%PDF-", 5) == 0) return "pdf";
    if (got >= 4 && std::memcmp(head, "PK\x03\x04", 4) == 0) return "zip";
    return "";
}

// Where a named file's map goes below DIR: its path as written, without a leading '/',
// '.' and '..' components, and without its own name.
std::string namedSubfolder(const std::string& path) {
    // "../a//b/c.png" gives "a/b/": "..", the empty part and the file's name are left out. "c.png"
    // gives an empty string.
    std::string sub;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;  // the last component is the file itself
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != "." && part != "..") sub += part + "/";
        start = slash + 1;
    }
    return sub;
}

// Names a line (or with `nul` a NUL-terminated entry) each. A list that cannot be read to
// its end is a failure: the names before it are still taken.
void readNames(std::FILE* in, bool nul, Inputs& found) {
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    errno = 0;
    while (in != nullptr && (length = getdelim(&line, &capacity, nul ? '\0' : '\n', in)) > 0) {
        std::string name(line, static_cast<std::size_t>(length));
        if (nul) {
            if (!name.empty() && name.back() == '\0') name.pop_back();
        } else {
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (name.find_first_not_of(' ') == std::string::npos) continue;  // blank: no path
        }
        if (!name.empty()) found.pictures.push_back({name, namedSubfolder(name), true, idOf(name)});
        errno = 0;
    }
    const int error = errno;
    std::free(line);
    if (in == nullptr || std::ferror(in))
        found.failures.push_back({"standard input", std::strerror(in == nullptr ? EBADF : error != 0 ? error : EIO)});
}

}  // namespace

// The readers' own table says which names are pictures: a new format is walked as it is read.
bool isPictureName(const std::string& name) { return formatOfName(name) != PictureFormat::Unknown; }

std::string notReadKind(const std::string& path, const std::string& name) {
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.find_last_of('.');
    std::string kind =
        dot != std::string::npos && dot > 0 && dot + 1 < name.size() ? name.substr(dot + 1) : kindOfBytes(path);
    for (char& c : kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kind.empty() ? "no extension" : kind;
}

std::vector<std::string> outputSuffixes(const RunOptions& run) {
    std::vector<std::string> tails;
    // Where the map's format follows the input, a map of either format may be this run's.
    std::vector<RunOptions> kinds = {run};
    if (run.mapFollowsInput) kinds = {outputsFor(run, PictureFormat::Bmp), outputsFor(run, PictureFormat::Png)};
    for (const RunOptions& kind : kinds) {
        if (!run.noMap) tails.push_back(mapSuffix(kind));
        if (run.overlay) tails.push_back(overlaySuffix(kind));
    }
    if (run.decisions.mask) tails.push_back(kMaskSuffix);
    // Every ending: a crop is a JPEG, a WebP or a PNG by what its input holds.
    for (const PictureFormat kind : {PictureFormat::Jpeg, PictureFormat::Webp, PictureFormat::Png}) {
        if (run.decisions.crop) tails.push_back(cropSuffix(kind));
        if (run.decisions.thumbnail) tails.push_back(thumbnailSuffix(kind));
    }
    return tails;
}

Inputs collectInputs(const BatchOptions& options, std::FILE* in) {
    Inputs found;
    if (options.fromInput) {
        struct stat info {};
        if (in != nullptr && fstat(fileno(in), &info) == 0) found.list = idOf(info);
        readNames(in, options.nulSeparated, found);
    }
    WalkRule rule;
    rule.recursive = options.recursive;
    rule.outputs = outputSuffixes(options.run);
    for (const std::string& path : options.fromInput ? std::vector<std::string>{} : options.paths) {
        struct stat info {};
        const bool known = stat(path.c_str(), &info) == 0;
        if (known && S_ISDIR(info.st_mode)) {
            std::set<FileId> visited{idOf(info)};
            const std::size_t before = found.pictures.size(), failedBefore = found.failures.size();
            const std::size_t leftBefore = found.leftOut.size();
            walk(path, "", rule, visited, found);
            if (found.pictures.size() == before && found.failures.size() == failedBefore &&
                found.leftOut.size() == leftBefore)
                found.empty.push_back(noPicturesReason(path, rule));
        } else {
            // As cp and rsync copy a file named: into DIR itself, whatever folders lead to it.
            found.pictures.push_back({path, "", true, known ? idOf(info) : FileId{}});
        }
    }
    std::stable_sort(found.pictures.begin(), found.pictures.end(),
                     [](const Input& a, const Input& b) { return a.path < b.path; });
    std::sort(found.leftOut.begin(), found.leftOut.end());
    return found;
}

}  // namespace orlivane
