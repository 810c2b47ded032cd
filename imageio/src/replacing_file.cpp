#include "replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "orlivane/bmp.h"

namespace orlivane {

namespace {

// Temporary files being written, for a signal handler to remove: a slot is free (0), being
// filled (1), holds a path (2), or taken by the handler (3). Only lock-free atomics and
// unlink are touched from the handler.
constexpr int kSlots = 256;
constexpr std::size_t kPathBytes = 4096;
struct Slot {
    std::atomic<int> state{0};
    char path[kPathBytes];
};
Slot slots[kSlots];

int claimSlot(const std::string& path) {
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;  // more writes at once than slots: that file is cleaned by age instead
}

void releaseSlot(int i) {
    if (i < 0) return;
    int expected = 2;
    slots[i].state.compare_exchange_strong(expected, 0);
}

// The permissions a newly created file gets: 0666 less the umask, read where the system
// tells it without changing it (the umask is the whole process's, other threads create
// files too); set and put back only where it cannot be read.
mode_t newFileMode() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

constexpr char kMarker[] = ".orlivane-";

// "<folder>/.<name>.orlivane-XXXXXX": hidden, recognisable, unique by mkstemp.
std::string temporaryPattern(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 200) name.resize(200);  // the pattern must stay a valid file name
    return folder + "." + name + kMarker + "XXXXXX";
}

thread_local int lastError = 0;

// Keeps the system's reason for a failure, for lastWriteError.
void noteError() { lastError = errno; }

}  // namespace

int lastWriteError() { return lastError; }
void setLastWriteError(int error) { lastError = error; }

void removeTemporaryFiles() noexcept {
    for (Slot& slot : slots) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 3)) unlink(slot.path);
    }
}

bool isTemporaryFileName(const std::string& name) {
    const std::size_t at = name.rfind(kMarker);
    return !name.empty() && name[0] == '.' && at != std::string::npos && name.size() == at + sizeof kMarker - 1 + 6;
}

ReplacingFile::~ReplacingFile() { abandon(); }

Status ReplacingFile::open(const std::string& path) {
    path_ = path;
    struct stat info {};
    const bool exists = lstat(path.c_str(), &info) == 0;
    lastError = 0;
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        // A FIFO or a device: there is no file to replace, only a stream to write into.
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) noteError();
        return file_ != nullptr ? Status::Ok : Status::CantOpenForWriting;
    }
    // A file that could not be overwritten in place is not replaced behind its back either.
    if (exists && S_ISREG(info.st_mode) && access(path.c_str(), W_OK) != 0) {
        noteError();
        return Status::CantOpenForWriting;
    }
    std::string pattern = temporaryPattern(path);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        noteError();
        return Status::CantOpenForWriting;
    }
    temporary_ = name.data();
    slot_ = claimSlot(temporary_);
    if (fchmod(fd, newFileMode()) != 0 || (file_ = fdopen(fd, "wb")) == nullptr) {
        noteError();
        close(fd);
        abandon();
        return Status::CantOpenForWriting;
    }
    return Status::Ok;
}

bool ReplacingFile::commit() {
    if (file_ == nullptr) return false;
    const bool closed = std::fclose(file_) == 0;
    if (!closed) noteError();
    file_ = nullptr;
    if (temporary_.empty()) return closed;
    const bool placed = closed && std::rename(temporary_.c_str(), path_.c_str()) == 0;
    if (closed && !placed) noteError();
    if (!placed) std::remove(temporary_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    return placed;
}

void ReplacingFile::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
}

Status writeWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    ReplacingFile file;
    if (file.open(path) != Status::Ok) return Status::CantOpenForWriting;
    if (size == 0 || std::fwrite(bytes, size, 1, file.stream()) != 1) {
        noteError();
        file.abandon();
        return Status::WriteError;
    }
    return file.commit() ? Status::Ok : Status::WriteError;
}

}  // namespace orlivane
