#include "batch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <vector>

#include "orlivane/path_components.h"
#include "orlivane/pictures.h"
#include "picture_decisions.h"

namespace orlivane {

namespace {

// A file's identity as a place to write: its folder's device and inode and its name, so
// that two spellings of one folder (a link, "a/../a") are one place. A folder that does not
// exist (yet) is known by its normalised path.
class Places {
public:
    std::string of(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto at = folders_.find(folder);
        if (at == folders_.end()) {
            struct stat info {};
            std::string id;
            if (stat(folder.c_str(), &info) == 0)
                id = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/";
            at = folders_.emplace(folder, id).first;
        }
        if (at->second.empty()) return std::filesystem::path(path).lexically_normal().string();
        return at->second + name;
    }

private:
    std::map<std::string, std::string> folders_;
};

bool endsWithSlash(const std::string& s) { return !s.empty() && s.back() == '/'; }

// Where a symbolic link that leads nowhere yet would have the report created, or empty.
std::string danglingTarget(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || stat(path.c_str(), &info) == 0) return "";
    std::vector<char> target(4096);
    const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return "";
    const std::string to(target.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.find_last_of('/');
    return to[0] == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
}

// Why the report file cannot be written without destroying a file of the run, or empty.
std::string reportConflict(const std::vector<Job>& all, const std::map<std::string, std::string>& writers,
                           Places& places, const BatchOptions& o, const FileId& list) {
    // A link to an output not made yet would have the report made there, then replaced.
    const std::string dangling = danglingTarget(o.report);
    const auto future = dangling.empty() ? writers.end() : writers.find(places.of(dangling));
    if (future != writers.end())
        return "--report " + o.report + " is a link to " + dangling + ", an output of " + future->second;
    const std::string report = places.of(o.report);
    const auto output = writers.find(report);
    if (output != writers.end()) return "--report " + o.report + " is an output of " + output->second;
    for (const Job& job : all)
        if (places.of(job.input.path) == report) return "--report " + o.report + " is an input";
    // Through a link (symbolic or hard), the same file under another name.
    struct stat info {
    }, link{};
    if (stat(o.report.c_str(), &info) != 0) return "";
    const FileId id{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    if (list.known() && id == list) return "--report " + o.report + " is the list of names being read";
    for (const Job& job : all)
        if (job.input.id == id) return "--report " + o.report + " is the input " + job.input.path;
    // A file of one name that is no link is only ever reached by its own place, checked above.
    const bool linked = lstat(o.report.c_str(), &link) == 0 && (S_ISLNK(link.st_mode) || info.st_nlink > 1);
    if (!linked) return "";
    for (const Job& job : all)
        for (const std::string& name : job.outputs) {
            struct stat out {};
            if (stat(name.c_str(), &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino)
                return "--report " + o.report + " is " + name + ", an output of " + job.input.path;
        }
    return "";
}

}  // namespace

std::vector<OutputKind> outputKinds(const RunOptions& run) {
    std::vector<OutputKind> kinds;
    if (!run.noMap) kinds.push_back(OutputKind::Map);
    if (run.overlay) kinds.push_back(OutputKind::Overlay);
    if (run.decisions.mask) kinds.push_back(OutputKind::Mask);
    if (run.decisions.crop) kinds.push_back(OutputKind::Crop);
    if (run.decisions.thumbnail) kinds.push_back(OutputKind::Thumbnail);
    return kinds;
}

namespace {

// What a regular file holds, from its first bytes (by its name where they say nothing): the
// map, the crop and the thumbnail are written in a kind that follows the one decoded, so
// their names must be planned so. `noPicture`: the first bytes are of no picture.
PictureFormat storedFormat(const std::string& path, bool& noPicture) {
    std::uint8_t head[32];
    ssize_t got = 0;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            got = read(fd, head, sizeof head);
            close(fd);
        }
    }
    const PictureFormat found = got > 0 ? detectFormat(head, static_cast<std::size_t>(got)) : PictureFormat::Unknown;
    noPicture = got > 0 && found == PictureFormat::Unknown;
    return found != PictureFormat::Unknown ? found : formatOfName(path);
}

}  // namespace

Plan makePlan(const std::vector<Input>& inputs, const BatchOptions& o, const FileId& list) {
    std::vector<Job> all;
    all.reserve(inputs.size());
    Places places;
    std::map<std::string, std::string> writers;  // place of each output -> the input writing it
    const std::vector<OutputKind> kinds = outputKinds(o.run);
    for (const Input& input : inputs) {
        Job job{input, "", {}, ""};
        job.folder =
            o.outDir.empty() ? folderOf(input.path) : o.outDir + (endsWithSlash(o.outDir) ? "" : "/") + input.subfolder;
        const bool cuts = o.run.decisions.crop || o.run.decisions.thumbnail;
        bool noPicture = false;
        const PictureFormat stored =
            cuts || o.run.mapFollowsInput ? storedFormat(input.path, noPicture) : PictureFormat::Unknown;
        const RunOptions run = outputsFor(o.run, stored);
        for (const OutputKind kind : kinds) {
            const std::string suffix = kind == OutputKind::Map       ? mapSuffix(run)
                                       : kind == OutputKind::Overlay ? overlaySuffix(run)
                                       : kind == OutputKind::Mask    ? kMaskSuffix
                                       : kind == OutputKind::Crop    ? cropSuffix(stored)
                                                                     : thumbnailSuffix(stored);
            job.outputs.push_back(mapFileName(input.path, job.folder, suffix));
        }
        struct stat info {};
        if (input.named && stat(input.path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            job.refusal = "not a regular file";
        // A file that is no picture writes nothing: it takes no picture's names from it.
        if (noPicture && job.refusal.empty()) job.refusal = Outcome{Status::NotAPicture}.reason();
        for (const std::string& name : job.refusal.empty() ? job.outputs : std::vector<std::string>{}) {
            const auto [at, fresh] = writers.emplace(places.of(name), input.path);
            if (!fresh && job.refusal.empty()) job.refusal = "another input already writes " + name;
        }
        all.push_back(std::move(job));
    }
    std::map<std::string, std::string> read;  // place of each input -> its path
    for (const Job& job : all) read.emplace(places.of(job.input.path), job.input.path);
    for (Job& job : all)
        for (const std::string& name : job.outputs) {
            const auto input = read.find(places.of(name));
            if (input != read.end() && job.refusal.empty())
                job.refusal = name + " is an input of this run: not written over";
        }
    Plan plan;
    if (!o.report.empty() && o.report != "-") plan.reportConflict = reportConflict(all, writers, places, o, list);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i % o.shards == o.shard) plan.jobs.push_back(std::move(all[i]));
        else ++plan.otherShards;
    }
    return plan;
}

}  // namespace orlivane
