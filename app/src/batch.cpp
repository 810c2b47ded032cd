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
#include "batch_report.h"
#include "interrupts.h"

#ifndef ORLIVANE_VERSION
#define ORLIVANE_VERSION "unknown"
#endif

namespace orlivane {

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "Usage: orlivane-batch [options] PATH...\n"
    "Writes the saliency map of every picture named, or found in a named folder,\n"
    "as <base name>_saliency.bmp. Pictures are BMP, PNG or JPEG, known by their\n"
    "content; a BMP that Orlivane reads gives byte for byte the map Orlivane writes.\n"
    "\n"
    "  -r                 also walk subfolders, links to folders too (names ending\n"
    "                     in _saliency or _overlay and .bmp or .png are left out)\n"
    "  -o DIR             write the maps under DIR: pictures of a walked folder keep\n"
    "                     their path below it, a named file its path as written\n"
    "                     (less a leading / and any ..); default: beside each input\n"
    "  -j N               N threads (default: the cores this process may use)\n"
    "  --format bmp|png   maps as 24-bit BMP (the default) or 8-bit gray PNG\n"
    "  --overlay          also write <base name>_overlay.bmp (or .png), the picture\n"
    "                     blended with a colour map of its saliency\n"
    "  --keep-orientation do not turn JPEG files upright by their EXIF Orientation\n"
    "  --low-memory       number a photograph's colours instead of storing planes:\n"
    "                     about half the memory, in about 1.5 times the time\n"
    "  --skip-existing    leave out inputs whose outputs exist and are not older\n"
    "  --report FILE      a JSON object a line for each input as it ends (- for\n"
    "                     standard output; the summary then goes to standard error)\n"
    "  --shard K/N        only the inputs at positions K modulo N of the sorted list\n"
    "  --shard auto       K and N from a Slurm job array (SLURM_ARRAY_TASK_ID, _MIN,\n"
    "                     _STEP, _COUNT)\n"
    "  --progress         a progress line every few seconds off a terminal\n"
    "  -q                 no progress at all\n"
    "  -0                 with -, names on standard input end with NUL bytes\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "  -                  as the only PATH: file names from standard input, a line\n"
    "                     each\n"
    "\n"
    "Folder walks take names ending in .bmp, .png, .jpg and .jpeg in any case; a\n"
    "file named on the command line or on standard input is tried whatever its name.\n"
    "Exit status: 0 every map written (or already there), 1 a picture failed,\n"
    "2 usage error, 128 + the signal after SIGINT, SIGTERM or SIGHUP.\n";

struct Options {
    bool recursive = false;
    RunOptions run{false, /*anyFormat=*/true, false, false};
    bool quiet = false;
    bool progress = false;
    bool fromInput = false;
    bool nulSeparated = false;
    bool skipExisting = false;
    bool shardAuto = false;
    std::string report;
    std::string outDir;
    unsigned jobs = 0;
    std::uint64_t shard = 0, shards = 1;
    std::vector<std::string> paths;
};

struct Input {
    std::string path;
    std::string subfolder;  // below DIR with -o, with its final '/'; empty for none
    bool named = false;     // given on the command line or standard input, not found in a walk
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
        else if (a == "--progress") o.progress = true;
        else if (a == "-0") o.nulSeparated = true;
        else if (a == "--skip-existing") o.skipExisting = true;
        else if (a == "--report") {
            if (!(error = value("--report", o.report)).empty()) return error;
            if (o.report.empty()) return "--report needs a file";
        }
        else if (a == "--overlay") o.run.overlay = true;
        else if (a == "--keep-orientation") o.run.keepOrientation = true;
        else if (a == "--low-memory") o.run.leanMemory = true;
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
            if (v == "auto") {
                o.shardAuto = true;
                continue;
            }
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
    if (o.nulSeparated && !o.fromInput) return "-0 goes with - as the PATH";
    return "";
}

// --shard auto: K = (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / SLURM_ARRAY_TASK_STEP and
// N = SLURM_ARRAY_TASK_COUNT. Returns an error naming what is missing or inconsistent.
std::string shardFromSlurm(Options& o) {
    auto number = [](const char* name, std::uint64_t& value, bool required, std::string& missing) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0') {
            if (required) missing += std::string(missing.empty() ? "" : ", ") + name;
            return false;
        }
        if (!parseCount(text, value)) {
            missing += std::string(missing.empty() ? "" : ", ") + name + " (not a count)";
            return false;
        }
        return true;
    };
    std::uint64_t id = 0, min = 0, step = 1, count = 0;
    std::string missing;
    number("SLURM_ARRAY_TASK_ID", id, true, missing);
    number("SLURM_ARRAY_TASK_MIN", min, true, missing);
    number("SLURM_ARRAY_TASK_COUNT", count, true, missing);
    number("SLURM_ARRAY_TASK_STEP", step, false, missing);
    if (!missing.empty()) return "--shard auto needs " + missing + " of a Slurm job array";
    if (step == 0 || count == 0 || id < min || (id - min) % step != 0 || (id - min) / step >= count)
        return "--shard auto: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not one of the " + std::to_string(count) +
               " tasks from SLURM_ARRAY_TASK_MIN " + std::to_string(min) + " by SLURM_ARRAY_TASK_STEP " +
               std::to_string(step);
    o.shard = (id - min) / step;
    o.shards = count;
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

// Where a named file's map goes below DIR: its path as written, without a leading '/',
// '.' and '..' components, and without its own name.
std::string namedSubfolder(const std::string& path) {
    std::string sub;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) break;  // the last component is the file itself
        const std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != "." && part != "..") sub += part + "/";
        start = slash + 1;
    }
    return sub;
}

void collect(const Options& o, std::FILE* in, std::vector<Input>& inputs, std::vector<Failure>& failures) {
    if (o.fromInput) {
        char* line = nullptr;
        std::size_t capacity = 0;
        ssize_t length;
        while ((length = getdelim(&line, &capacity, o.nulSeparated ? '\0' : '\n', in)) > 0) {
            std::string name(line, static_cast<std::size_t>(length));
            if (o.nulSeparated) {
                if (!name.empty() && name.back() == '\0') name.pop_back();
            } else {
                while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
                if (name.find_first_not_of(' ') == std::string::npos) continue;  // blank: no path
            }
            if (!name.empty()) inputs.push_back({name, namedSubfolder(name), true});
        }
        std::free(line);
    }
    for (const std::string& path : o.fromInput ? std::vector<std::string>{} : o.paths) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::set<FileId> visited{{info.st_dev, info.st_ino}};
            const std::size_t before = inputs.size(), failedBefore = failures.size();
            walk(path, path, "", o.recursive, visited, inputs, failures);
            if (inputs.size() == before && failures.size() == failedBefore) failures.push_back({path, "no pictures"});
        } else {
            inputs.push_back({path, namedSubfolder(path), true});
        }
    }
    std::stable_sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
}

unsigned usableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Working memory a picture will take, from its header, with the file itself, which is read
// whole before it is decoded; 0 when the header cannot be read.
std::uint64_t workingBytes(const std::string& path, int threads) {
    std::int32_t width = 0, height = 0;
    if (probePicture(path, width, height) != Status::Ok) return 0;
    struct stat info {};
    const std::uint64_t file = stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return runWorkingBytes(width, height, threads) + file;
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

// One line of a reason: Orlivane's two-line messages joined with a space.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Whether a path exists and was changed no earlier than `than`.
bool upToDate(const std::string& path, const struct stat& than) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    return info.st_mtim.tv_sec > than.st_mtim.tv_sec ||
           (info.st_mtim.tv_sec == than.st_mtim.tv_sec && info.st_mtim.tv_nsec >= than.st_mtim.tv_nsec);
}

// Creates a folder that a run will write into, with its parents, and proves it takes new
// files by making and removing one. Empty when it can, else the system's reason.
std::string prepareFolder(const std::string& folder) {
    const std::string dir = folder.empty() ? "." : folder;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec.message();
    std::string probe = (endsWith(dir, "/") ? dir : dir + "/") + ".orlivane-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(name.data());
    return "";
}

}  // namespace

int runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    Options o;
    bool help = false, version = false;
    std::string error = parse(args, o, help, version);
    if (error.empty() && o.shardAuto && !help && !version) error = shardFromSlurm(o);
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
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    // With the report on standard output, the summary goes to standard error.
    std::FILE* report = nullptr;
    if (o.report == "-") {
        report = out;
    } else if (!o.report.empty() && (report = std::fopen(o.report.c_str(), "w")) == nullptr) {
        std::fprintf(err, "%s: %s\n", o.report.c_str(), std::strerror(errno));
        return 1;
    }
    std::FILE* summary = report == out ? err : out;

    std::vector<Input> all;
    std::vector<Failure> walkFailures;
    collect(o, in, all, walkFailures);

    std::vector<Job> jobs;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i % o.shards == o.shard) jobs.push_back({all[i], "", ""});
    const std::size_t otherShards = all.size() - jobs.size();

    // Output names, decided before any picture runs: a second input whose map lands on the
    // same file fails, and so does an input that is another input's output.
    std::map<std::string, std::string> writers;  // place of each output -> the input writing it
    std::set<std::string> folders;
    for (Job& job : jobs) {
        if (o.outDir.empty()) job.folder = folderOf(job.input.path);
        else job.folder = o.outDir + (endsWith(o.outDir, "/") ? "" : "/") + job.input.subfolder;
        folders.insert(job.folder);
    }
    // Every folder the run writes into is made and tried first: one that takes no file
    // ends the run before any picture is computed.
    for (const std::string& folder : folders) {
        const std::string why = prepareFolder(folder);
        if (!why.empty()) {
            std::fprintf(err, "%s: %s\n", (folder.empty() ? std::string(".") : folder).c_str(), why.c_str());
            if (report != nullptr && report != out) std::fclose(report);
            return 1;
        }
        removeStaleTemporaryFiles(folder);
    }
    for (Job& job : jobs) {
        struct stat info {};
        if (job.input.named && stat(job.input.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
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

    const unsigned workers = std::max(1u, std::min<unsigned>(o.jobs ? o.jobs : usableCores(),
                                                             static_cast<unsigned>(std::max<std::size_t>(jobs.size(), 1))));
    MemoryBudget budget(physicalMemoryBytes());
    std::atomic<std::size_t> next{0}, done{0}, written{0}, skipped{0};
    std::atomic<std::uint64_t> pixelsDone{0};
    std::mutex lock;  // the streams and the list of failures
    std::vector<Failure> failures;
    const int columns = o.quiet ? 0 : terminalColumns(err);
    const bool plainProgress = !o.quiet && columns == 0 && o.progress;

    auto fail = [&](const std::string& name, const std::string& why) {
        std::lock_guard<std::mutex> guard(lock);
        if (columns > 0) std::fputs("\r\033[K", err);
        std::fprintf(err, "%s: %s\n", name.c_str(), oneLine(why).c_str());
        failures.push_back({name, oneLine(why)});
    };
    auto record = [&](const ReportLine& line) {
        if (report == nullptr) return;
        std::lock_guard<std::mutex> guard(lock);
        std::fprintf(report, "%s\n", reportJson(line).c_str());
        std::fflush(report);
    };
    for (const Failure& f : walkFailures) {
        fail(f.name, f.reason);
        record({f.name, "failed", f.reason, {}, 0, 0, 0});
    }
    InterruptScope interrupts;
    // Threads in use: one a picture while pictures remain for every worker, then the idle
    // ones join the last pictures.
    std::atomic<int> busyThreads{0};
    const int threadBudget = static_cast<int>(workers);
    auto work = [&] {
        RunContext context;
        std::uint64_t held = 0;  // of the memory budget, for what the worker keeps
        for (;;) {
            if (InterruptScope::received() != 0) break;  // no new picture once asked to stop
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) break;
            const Job& job = jobs[i];
            const auto began = std::chrono::steady_clock::now();
            ReportLine line{job.input.path, "failed", "", {}, 0, 0, 0};
            struct stat input {};
            const std::string mapName = mapFileName(job.input.path, job.folder, mapSuffix(o.run));
            const std::string overlayName = mapFileName(job.input.path, job.folder, overlaySuffix(o.run));
            if (!job.refusal.empty()) {
                line.reason = job.refusal;
                fail(job.input.path, job.refusal);
            } else if (o.skipExisting && stat(job.input.path.c_str(), &input) == 0 && upToDate(mapName, input) &&
                       (!o.run.overlay || upToDate(overlayName, input))) {
                line.status = "skipped";
                ++skipped;
            } else {
                const std::size_t left = jobs.size() - i;
                const int wanted = left >= workers ? 1 : std::max(1, threadBudget / static_cast<int>(left));
                // Several threads need whole tables: counted as if all were granted.
                const std::uint64_t bytes = workingBytes(job.input.path, wanted);
                if (bytes > held) {
                    // Never wait while holding: what is kept goes first, then the whole is asked for.
                    budget.release(held);
                    context = RunContext{};
                    budget.acquire(bytes);
                    held = bytes;
                }
                const int granted = std::max(1, std::min(wanted, threadBudget - busyThreads.load()));
                busyThreads += granted;
                context.threads = granted;
                const PictureResult result = makeSaliencyMap(job.input.path, job.folder, o.run, &context);
                busyThreads -= granted;
                line.width = result.width;
                line.height = result.height;
                if (result.written) {
                    ++written;
                    line.status = "written";
                    line.outputs = result.outputs;
                    pixelsDone += static_cast<std::uint64_t>(result.width) * static_cast<std::uint64_t>(result.height);
                } else if (!result.failedFile.empty()) {
                    // A write that failed names the file and the system's reason.
                    line.reason = result.systemError != 0 ? std::strerror(result.systemError) : oneLine(result.status);
                    fail(result.failedFile, line.reason);
                } else {
                    line.reason = oneLine(result.status);
                    fail(job.input.path, line.reason);
                }
            }
            line.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
            record(line);
            ++done;
        }
        budget.release(held);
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
    auto showProgress = [&](bool last) {
        const std::string text = progressLine(done.load(), jobs.size(), elapsed(), pixelsDone.load() / 1e6,
                                              columns > 0 ? terminalColumns(err) : 0);
        std::lock_guard<std::mutex> guard(lock);
        if (columns > 0) std::fprintf(err, "\r\033[K%s%s", text.c_str(), last ? "\n" : "");
        else std::fprintf(err, "progress: %s\n", text.c_str());
        std::fflush(err);
    };
    if ((columns > 0 || plainProgress) && !pool.empty()) {
        auto lastShown = std::chrono::steady_clock::now();
        while (active.load() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (columns > 0 || now - lastShown >= std::chrono::seconds(5)) {
                showProgress(false);
                lastShown = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    for (auto& t : pool) t.join();
    if (columns > 0 || plainProgress) showProgress(true);
    const int signal = InterruptScope::received();
    if (signal != 0) std::fprintf(err, "orlivane-batch: interrupted; %zu pictures not started\n", jobs.size() - done.load());
    std::fprintf(summary, "%zu maps written, %zu failed, %zu skipped (already done), %zu left to other shards, %.2f seconds\n",
                 written.load(), failures.size(), skipped.load(), otherShards, elapsed());
    std::fflush(summary);
    if (!failures.empty()) {
        std::stable_sort(failures.begin(), failures.end(), [](const Failure& a, const Failure& b) { return a.name < b.name; });
        std::fprintf(err, "failed, by name:\n");
        for (const Failure& f : failures) std::fprintf(err, "%s: %s\n", f.name.c_str(), f.reason.c_str());
    }
    if (report != nullptr && report != out) std::fclose(report);
    if (signal != 0) return 128 + signal;
    return failures.empty() ? 0 : 1;
}

}  // namespace orlivane
