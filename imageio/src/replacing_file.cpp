#include "replacing_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "orlivane/saving.h"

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

std::atomic<bool> abandonWaiting{false};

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
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

constexpr char kMarker[] = ".orlivane-";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
constexpr std::size_t kRandomLength = 6;     // mkstemp's XXXXXX
constexpr std::size_t kKeptNameBytes = 200;  // the pattern must stay a valid file name

// "<folder>/.<name>.orlivane-XXXXXX": hidden, recognisable, unique by mkstemp.
std::string temporaryPattern(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > kKeptNameBytes) name.resize(kKeptNameBytes);
    return folder + "." + name + kMarker + std::string(kRandomLength, 'X');
}

// Writes into a FIFO opened without blocking: waits for room in short polls, so that a
// reader that never reads holds the write only until abandonWaitingWrites.
ssize_t writeWithoutHanging(void* cookie, const char* data, std::size_t size) {
    const int fd = *static_cast<int*>(cookie);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return 0;  // stdio reads 0 as an error
        if (abandonWaiting.load()) {
            errno = EINTR;
            return 0;
        }
        pollfd wait{fd, POLLOUT, 0};
        poll(&wait, 1, 100);
    }
    return static_cast<ssize_t>(done);
}

int closeFifo(void* cookie) {
    int* fd = static_cast<int*>(cookie);
    const int result = ::close(*fd);
    delete fd;
    return result;
}

std::FILE* openFifoWithoutWaiting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = fifoStream(fd);
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool isRandomPart(const std::string& name, std::size_t from) {
    if (name.size() != from + kRandomLength) return false;
    for (std::size_t i = from; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

void removeTemporaryFiles() noexcept {
    for (Slot& slot : slots) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 3)) unlink(slot.path);
    }
}

void abandonWaitingWrites(bool abandon) noexcept { abandonWaiting.store(abandon); }

std::FILE* fifoStream(int fd) noexcept {
    int* cookie = new (std::nothrow) int(fd);
    std::FILE* file =
        cookie != nullptr ? fopencookie(cookie, "w", {nullptr, writeWithoutHanging, nullptr, closeFifo}) : nullptr;
    if (file == nullptr) {
        delete cookie;
        errno = ENOMEM;
    }
    return file;
}

bool isTemporaryFileName(const std::string& name) {
    const std::size_t at = name.rfind(kMarker);
    return name.size() > 1 && name[0] == '.' && at != std::string::npos && at > 1 &&
           isRandomPart(name, at + kMarkerLength);
}

bool isTemporaryFileOf(const std::string& name, const std::string& fileName) {
    const std::string kept = fileName.substr(0, kKeptNameBytes);
    const std::size_t random = 1 + kept.size() + kMarkerLength;
    return !kept.empty() && name.size() > random && name[0] == '.' && name.compare(1, kept.size(), kept) == 0 &&
           name.compare(1 + kept.size(), kMarkerLength, kMarker) == 0 && isRandomPart(name, random);
}

ReplacingFile::~ReplacingFile() { abandon(); }

std::string ReplacingFile::reason() const {
    if (noReader_) return "No reader on FIFO";
    return error_ != 0 ? std::strerror(error_) : "";
}

Status ReplacingFile::open(const std::string& path, bool waitForReader) {
    path_ = path;
    error_ = 0;
    noReader_ = false;
    finished_ = false;
    struct stat info {};
    const bool exists = lstat(path.c_str(), &info) == 0;
    // A name the system refuses (too long, a file where a folder should be) is not worth a
    // whole temporary file that cannot be renamed to it.
    if (!exists && errno != ENOENT) {
        error_ = errno;
        return Status::CantOpenForWriting;
    }
    if (exists && !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) {
        // A FIFO or a device: there is no file to replace, only a stream to write into.
        const bool nowait = !waitForReader && S_ISFIFO(info.st_mode);
        file_ = nowait ? openFifoWithoutWaiting(path) : std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) error_ = errno;
        noReader_ = nowait && file_ == nullptr && error_ == ENXIO;
        if (file_ == nullptr) return Status::CantOpenForWriting;
        bufferStream();
        return Status::Ok;
    }
    // A file that could not be overwritten in place is not replaced behind its back either.
    if (exists && S_ISREG(info.st_mode) && access(path.c_str(), W_OK) != 0) {
        error_ = errno;
        return Status::CantOpenForWriting;
    }
    std::string pattern = temporaryPattern(path);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return Status::CantOpenForWriting;
    }
    temporary_ = name.data();
    slot_ = claimSlot(temporary_);
    // Marked as a write in progress until finished: a stale temporary file is then told
    // from a user's file of a like name (isTemporaryFileOf's pattern alone is no proof).
    // Where the file system refuses the bit (FAT), the file goes unmarked: never cleaned.
    mode_ = newFileMode();
    if ((fchmod(fd, mode_ | S_ISVTX) != 0 && fchmod(fd, mode_) != 0) || (file_ = fdopen(fd, "wb")) == nullptr) {
        error_ = errno;
        close(fd);
        abandon();
        return Status::CantOpenForWriting;
    }
    bufferStream();
    return Status::Ok;
}

void ReplacingFile::bufferStream() {
    // Writes of 64 KiB: the kernel then caches the file in large pages, much cheaper than
    // in pieces of a row each (bench/README.md).
    constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
    buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
}

bool ReplacingFile::finish() {
    if (file_ == nullptr) return finished_;
    const bool unmarked = temporary_.empty() || (std::fflush(file_) == 0 && fchmod(fileno(file_), mode_) == 0);
    if (!unmarked) error_ = errno;
    finished_ = std::fclose(file_) == 0 && unmarked;
    if (!finished_ && error_ == 0) error_ = errno;
    file_ = nullptr;
    return finished_;
}

bool ReplacingFile::place() {
    if (!finished_) {
        abandon();
        return false;
    }
    bool placed = true;
    if (!temporary_.empty()) {
        placed = std::rename(temporary_.c_str(), path_.c_str()) == 0;
        if (!placed) {
            error_ = errno;
            std::remove(temporary_.c_str());
        }
        releaseSlot(slot_);
        slot_ = -1;
        temporary_.clear();
    }
    finished_ = false;
    return placed;
}

void ReplacingFile::abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    finished_ = false;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
}

}  // namespace orlivane
