#include "batch.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "orlivane/bmp.h"
#include "orlivane/path_components.h"
#include "picture_run.h"
#include "command_line.h"
#include "interrupts.h"

#ifndef ORLIVANE_VERSION
#define ORLIVANE_VERSION "unknown"
#endif

namespace orlivane {

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "Usage: orlivane-batch [options] PATH...\n"
    "Writes the saliency map of every picture named, or found in a named folder, as\n"
    "<base name>_saliency.bmp. Pictures are BMP, PNG or JPEG, known by their content; a\n"
    "BMP that Orlivane reads gives byte for byte the map Orlivane writes.\n"
    "\n"
    "  -r                  also walk the subfolders of folders (files ending in _saliency\n"
    "                      or _overlay and .bmp or .png are this tool's output, left out)\n"
    "  -o DIR              write the maps under DIR, keeping the subfolders of walked\n"
    "                      folders (default: beside each input)\n"
    "  -j N                N pictures at once (default: the cores this process may use)\n"
    "  --format bmp|png    maps as 24-bit BMP (the default) or 8-bit gray PNG\n"
    "  --overlay           also write <base name>_overlay.bmp (or .png), the picture\n"
    "                      blended with a colour map of its saliency\n"
    "  --keep-orientation  do not turn JPEG files upright by their EXIF Orientation\n"
    "  --shard K/N         only the inputs whose position in the sorted list is K modulo N\n"
    "  -q                  no progress bar\n"
    "  --help              this text\n"
    "  --version           the version\n"
    "  -                   as the only PATH: read file names from standard input, one a line\n"
    "\n"
    "Folder walks take names ending in .bmp, .png, .jpg and .jpeg in any case; a file named\n"
    "on the command line or on standard input is tried whatever its name.\n"
    "Exit status: 0 every map written, 1 a picture failed, 2 usage error.\n";

struct Options {
    bool recursive = false;
    RunOptions run{false, /*anyFormat=*/true, false, false};
    bool quiet = false;
    bool fromInput = false;
    std::string outDir;
    unsigned jobs = 0;
    std::uint64_t shard = 0, shards = 1;
    std::vector<std::string> paths;
};

struct Input {
    std::string path;
    std::string subfolder;  // below the walked folder, with its final '/'; empty otherwise
};

bool parseCount(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

// Returns an error message, or empty when the options are good.
std::string parse(const std::vector<std::string>& args, Options& o, bool& help, bool& version) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name, std::string& into) {
            if (i + 1 >= args.size()) return std::string(name) + " needs a value";
            into = args[++i];
            return std::string();
        };
        std::string v, error;
        if (a == "--help") help = true;
        else if (a == "--version") version = true;
        else if (a == "-r") o.recursive = true;
        else if (a == "-q") o.quiet = true;
        else if (a == "--overlay") o.run.overlay = true;
        else if (a == "--keep-orientation") o.run.keepOrientation = true;
        else if (a == "--format") {
            if (!(error = value("--format", v)).empty()) return error;
            if (v != "bmp" && v != "png") return "--format takes bmp or png";
            o.run.png = v == "png";
        }
        else if (a == "-o") {
            if (!(error = value("-o", o.outDir)).empty()) return error;
            if (o.outDir.empty()) return "-o needs a folder";
        } else if (a == "-j") {
            std::uint64_t n = 0;
            if (!(error = value("-j", v)).empty()) return error;
            if (!parseCount(v, n) || n == 0 || n > 4096) return "-j takes a count from 1 to 4096";
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--shard") {
            if (!(error = value("--shard", v)).empty()) return error;
            const std::size_t slash = v.find('/');
            if (slash == std::string::npos || !parseCount(v.substr(0, slash), o.shard) ||
                !parseCount(v.substr(slash + 1), o.shards) || o.shards == 0 || o.shard >= o.shards)
                return "--shard takes K/N with 0 <= K < N";
        } else if (a.size() > 1 && a[0] == '-') {
            return "unknown option " + a;
        } else {
            o.paths.push_back(a);
        }
    }
    if (help || version) return "";
    if (o.paths.empty()) return "no PATH given";
    if (std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end()) {
        if (o.paths.size() != 1) return "- must be the only PATH";
        o.fromInput = true;
    }
    return "";
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// What a folder walk takes: names ending in .bmp, .png, .jpg or .jpeg, in any case. A file
// named on the command line is tried whatever its name; its bytes tell its format.
bool isPictureName(const std::string& name) {
    const std::string lower = lowerCase(name);
    for (const char* ending : {".bmp", ".png", ".jpg", ".jpeg"})
        if (lower.size() > std::strlen(ending) && lower.compare(lower.size() - std::strlen(ending), std::string::npos, ending) == 0)
            return true;
    return false;
}

bool endsWith(const std::string& name, const std::string& tail) {
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// Maps and overlays this tool wrote are not pictures to walk into again.
bool isOwnOutput(const std::string& name) {
    for (const char* tail : {"_saliency.bmp", "_saliency.png", "_overlay.bmp", "_overlay.png"})
        if (endsWith(name, tail)) return true;
    return false;
}

using FileId = std::pair<dev_t, ino_t>;

struct Failure {
    std::string name;
    std::string reason;
};

// A folder's pictures, in name order, and with `recursive` its subfolders' (links to
// folders followed, each folder once). A folder that cannot be read is a failure.
void walk(const std::string& root, const std::string& dir, const std::string& sub, bool recursive,
          std::set<FileId>& visited, std::vector<Input>& inputs, std::vector<Failure>& failures) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        failures.push_back({dir, std::strerror(errno)});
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
    if (readError != 0) failures.push_back({dir, std::strerror(readError)});
    std::sort(names.begin(), names.end());
    const std::string prefix = endsWith(dir, "/") ? dir : dir + "/";
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        struct stat info {};
        if (stat(path.c_str(), &info) != 0) continue;  // a dangling link is no picture
        if (S_ISDIR(info.st_mode)) {
            if (recursive && visited.insert({info.st_dev, info.st_ino}).second)
                walk(root, path, sub + name + "/", recursive, visited, inputs, failures);
        } else if (S_ISREG(info.st_mode) && isPictureName(name) && !isOwnOutput(name)) {
            inputs.push_back({path, sub});
        }
    }
}

void collect(const Options& o, std::FILE* in, std::vector<Input>& inputs, std::vector<Failure>& failures) {
    if (o.fromInput) {
        char* line = nullptr;
        std::size_t capacity = 0;
        ssize_t length;
        while ((length = getline(&line, &capacity, in)) > 0) {
            std::string name(line, static_cast<std::size_t>(length));
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (!name.empty()) inputs.push_back({name, ""});
        }
        std::free(line);
    }
    for (const std::string& path : o.fromInput ? std::vector<std::string>{} : o.paths) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::set<FileId> visited{{info.st_dev, info.st_ino}};
            walk(path, path, "", o.recursive, visited, inputs, failures);
        } else {
            inputs.push_back({path, ""});
        }
    }
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
}

unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Working memory a picture will take, from its header; 0 when the header cannot be read.
std::uint64_t workingBytes(const std::string& path) {
    std::int32_t width = 0, height = 0;
    if (probePicture(path, width, height) != Status::Ok) return 0;
    return runWorkingBytes(width, height);
}

// Lets pictures start only while their working memory fits beside the running ones; a
// picture that alone exceeds the whole runs by itself, and its reader refuses it.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    void acquire(std::uint64_t bytes) {
        std::unique_lock<std::mutex> lock(mutex_);
        free_.wait(lock, [&] { return used_ == 0 || total_ == 0 || used_ + bytes <= total_; });
        used_ += bytes;
    }
    void release(std::uint64_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            used_ -= bytes;
        }
        free_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    std::uint64_t total_;
    std::uint64_t used_ = 0;
};

struct Job {
    Input input;
    std::string folder;   // where its map goes, with its final separator (or empty)
    std::string refusal;  // why it is refused before any work starts, or empty
};

// A file's identity as a place to write: its folder's device and inode and its name, so
// that two spellings of one folder (a link, "a/../a") are one place. A folder that does not
// exist (yet) is known by its normalised path.
std::string placeOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + name;
    return fs::path(path).lexically_normal().string();
}

// Temporary files that a run killed outright left in a folder: an hour without a write
// is far longer than any write of a map takes.
void removeStaleTemporaryFiles(const std::string& folder) {
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(d)) {
        if (!isTemporaryFileName(entry->d_name)) continue;
        const std::string path = folder + entry->d_name;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime > 3600)
            unlink(path.c_str());
    }
    closedir(d);
}

void drawProgress(std::FILE* err, std::size_t done, std::size_t total, double seconds) {
    const int width = 30;
    const int filled = total == 0 ? width : static_cast<int>(width * done / total);
    const double rate = seconds > 0 ? done / seconds : 0;
    const double left = rate > 0 ? (total - done) / rate : 0;
    std::fprintf(err, "\r[%.*s%*s] %zu/%zu  %.1f pictures/s  %.0f s left ", filled,
                 "##############################", width - filled, "", done, total, rate, left);
    std::fflush(err);
}

}  // namespace

int runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    Options o;
    bool help = false, version = false;
    const std::string error = parse(args, o, help, version);
    if (!error.empty()) {
        std::fprintf(err, "orlivane-batch: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (help) {
        std::fputs(kUsage, out);
        return 0;
    }
    if (version) {
        std::fprintf(out, "orlivane-batch %s\n", ORLIVANE_VERSION);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Input> all;
    std::vector<Failure> walkFailures;
    collect(o, in, all, walkFailures);

    std::vector<Job> jobs;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i % o.shards == o.shard) jobs.push_back({all[i], "", ""});
    const std::size_t skipped = all.size() - jobs.size();

    // Output names, decided before any picture runs: a second input whose map lands on the
    // same file fails, and so does an input that is another input's output.
    std::map<std::string, std::string> writers;  // place of each output -> the input writing it
    std::set<std::string> folders;
    for (Job& job : jobs) {
        if (o.outDir.empty()) {
            job.folder = folderOf(job.input.path);
        } else {
            job.folder = o.outDir + (o.outDir.back() == '/' ? "" : "/") + job.input.subfolder;
            std::error_code ec;
            fs::create_directories(job.folder, ec);
        }
        folders.insert(job.folder);
        struct stat info {};
        if (job.input.subfolder.empty() && stat(job.input.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            job.refusal = "not a regular file";
            continue;
        }
        std::vector<std::string> outputs{mapFileName(job.input.path, job.folder, mapSuffix(o.run))};
        if (o.run.overlay) outputs.push_back(mapFileName(job.input.path, job.folder, overlaySuffix(o.run)));
        for (const std::string& name : outputs) {
            const auto [at, fresh] = writers.emplace(placeOf(name), job.input.path);
            if (!fresh && job.refusal.empty()) job.refusal = "another input already writes " + name;
        }
    }
    for (Job& job : jobs) {
        const auto at = writers.find(placeOf(job.input.path));
        if (at != writers.end() && job.refusal.empty()) job.refusal = "this run writes it as the output of " + at->second;
    }
    for (const std::string& folder : folders) removeStaleTemporaryFiles(folder);

    const unsigned workers = std::max(1u, std::min<unsigned>(o.jobs ? o.jobs : usableCores(),
                                                             static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1))));
    MemoryBudget budget(physicalMemoryBytes());
    std::atomic<std::size_t> next{0}, done{0}, written{0}, failed{0};
    std::mutex report;
    const bool progress = !o.quiet && isatty(fileno(err));

    auto fail = [&](const std::string& name, const std::string& why) {
        std::lock_guard<std::mutex> lock(report);
        if (progress) std::fputs("\r\033[K", err);
        std::fprintf(err, "%s: %s\n", name.c_str(), why.c_str());
        ++failed;
    };
    for (const Failure& f : walkFailures) fail(f.name, f.reason);
    InterruptScope interrupts;
    auto work = [&] {
        for (;;) {
            if (InterruptScope::received() != 0) return;  // no new picture once asked to stop
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const Job& job = jobs[i];
            if (!job.refusal.empty()) {
                fail(job.input.path, job.refusal);
            } else {
                const std::uint64_t bytes = workingBytes(job.input.path);
                budget.acquire(bytes);
                const PictureResult result = makeSaliencyMap(job.input.path, job.folder, o.run);
                budget.release(bytes);
                if (result.written) ++written;
                else fail(job.input.path, result.status);
            }
            ++done;
        }
    };

    // As many workers as can be had: a thread that cannot be created is done without.
    std::atomic<unsigned> active{0};
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        try {
            ++active;
            pool.emplace_back([&] {
                work();
                --active;
            });
        } catch (const std::system_error&) {
            --active;
            break;
        }
    }
    if (pool.empty()) work();
    if (progress && !pool.empty()) {
        while (active.load() > 0) {
            {
                std::lock_guard<std::mutex> lock(report);
                drawProgress(err, done.load(), jobs.size(),
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    for (auto& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress) {
        drawProgress(err, done.load(), jobs.size(), seconds);
        std::fputc('\n', err);
    }
    const int signal = InterruptScope::received();
    if (signal != 0) std::fprintf(err, "orlivane-batch: interrupted; %zu pictures not started\n", jobs.size() - done.load());
    std::fprintf(out, "%zu maps written, %zu failed, %zu skipped, %.2f seconds\n", written.load(), failed.load(),
                 skipped, seconds);
    if (signal != 0) return 128 + signal;
    return failed.load() > 0 ? 1 : 0;
}

}  // namespace orlivane
