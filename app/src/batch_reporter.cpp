/*
 * Opens the report file and writes all a run has to say: report lines, failures, progress and the
 * closing summary. openReport() refuses what it must before it changes a file's contents, and the
 * stream it gives is meant for a Reporter, which writes through print() and check(). check()
 * flushes each text and keeps the first error, while failures gather in one list as they are
 * shown. summary() comes last, because it sorts that list, closes the report and returns whether
 * everything could be written.
 */
#include "batch_reporter.h"
#include "orlivane/saving.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "interrupts.h"

namespace orlivane {

namespace {

// One line of a reason: Orlivane's two-line messages joined with a space.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Whether the file `info` describes, at `path`, ends with a line break (or cannot be read).
bool endsALine(const std::string& path, const struct stat& info) {
    // The report's own descriptor is open for writing only, so the last byte is read through a
    // second one. The name could lead to another file by now, hence the comparison of device and
    // inode.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat same {};
    // Starting from a line break makes each failure to read count as a finished line, so no break
    // is added on a guess. The file must not be empty, as the offset is its size less one.
    char last = '\n';
    if (fd >= 0 && fstat(fd, &same) == 0 && same.st_dev == info.st_dev && same.st_ino == info.st_ino &&
        pread(fd, &last, 1, same.st_size - 1) != 1)
        last = '\n';
    if (fd >= 0) ::close(fd);
    return last == '\n';
}

// The reason arrives as a string already made from errno, so closing the descriptor cannot change
// what is reported.
std::FILE* failedOpen(int fd, std::string& why, const std::string& reason) {
    if (fd >= 0) ::close(fd);
    why = reason;
    return nullptr;
}

}  // namespace

std::FILE* openReport(const std::string& path, bool fresh, std::string& why) {
    struct stat name {};
    // A fresh report under a name with other hard links starts as a new file: only this name is
    // removed, and the others keep their contents. lstat leaves a symbolic link out of this.
    if (fresh && lstat(path.c_str(), &name) == 0 && S_ISREG(name.st_mode) && name.st_nlink > 1 &&
        unlink(path.c_str()) != 0)
        return failedOpen(-1, why, std::strerror(errno));
    // Not truncated on opening: a file of another kind, or of other names through a
    // symbolic link, is refused with nothing written.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (fresh ? 0 : O_APPEND), 0666);
    // O_NONBLOCK makes opening a FIFO that nobody reads fail with ENXIO at once, where a plain
    // open would wait for a reader.
    if (fd < 0) return failedOpen(fd, why, errno == ENXIO ? "No reader on FIFO" : std::strerror(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0) return failedOpen(fd, why, std::strerror(errno));
    if (S_ISFIFO(info.st_mode)) {
        // Its writes give up once a signal asks the run to stop: a reader that never reads
        // cannot hold the run.
        std::FILE* file = fifoStream(fd);
        return file != nullptr ? file : failedOpen(fd, why, std::strerror(errno));
    }
    // Character devices pass, so a terminal or /dev/null can take the report.
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) return failedOpen(fd, why, "not a regular file");
    // Still more than one name here means that the path led through a symbolic link, or that a
    // name was added since the look above. Truncating would empty the file under all its names.
    if (fresh && S_ISREG(info.st_mode) && info.st_nlink > 1)
        return failedOpen(fd, why,
                          "a link to a file of " + std::to_string(info.st_nlink) + " names: not started afresh");
    // Non-blocking mode was for the opening only. Left on, a write to a slow terminal could fail
    // instead of waiting. The other flags, O_APPEND among them, are kept.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return failedOpen(fd, why, std::strerror(errno));
    if (fresh && S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) return failedOpen(fd, why, std::strerror(errno));
    // A resumed report's first line starts on a line of its own.
    if (!fresh && S_ISREG(info.st_mode) && info.st_size > 0 && !endsALine(path, info) && ::write(fd, "\n", 1) != 1)
        return failedOpen(fd, why, std::strerror(errno));
    // fdopen does not truncate, even with "w": the emptying was done by ftruncate above.
    std::FILE* file = fdopen(fd, fresh ? "w" : "a");
    if (file == nullptr) return failedOpen(fd, why, std::strerror(errno));
    return file;
}

// Members are initialised in the order the class declares them, so columns_ must be declared
// before plainProgress_, which reads it. Zero columns means no line is redrawn in place.
Reporter::Reporter(std::FILE* out, std::FILE* err, std::FILE* report, const std::string& reportName, bool quiet,
                   bool progress)
    : out_(out),
      err_(err),
      report_(report),
      summary_(report == out ? err : out),  // with the report on standard output, the summary goes to error
      reportName_(reportName == "-" ? "standard output" : reportName),
      columns_(quiet ? 0 : terminalColumns(err)),
      plainProgress_(!quiet && columns_ == 0 && progress) {}

// `written` is the result of the output call, negative when it failed. The flush brings an error
// such as a full disk to light at once, not at some later write.
bool Reporter::check(std::FILE* stream, int written) {
    if (written >= 0 && std::fflush(stream) == 0) return true;
    // exchange gives the former value, so only the first failure sets the reason and later ones
    // cannot replace it.
    if (!broken_.exchange(true)) {
        const std::string name = stream == out_      ? std::string("standard output")
                                 : stream == report_ ? "--report " + reportName_
                                                     : std::string("standard error");
        brokenReason_ = name + ": " + std::strerror(errno);
    }
    return false;
}

void Reporter::print(std::FILE* stream, const std::string& text) { check(stream, std::fputs(text.c_str(), stream)); }

// A line of its own, clearing the progress line first on a terminal.
void Reporter::say(const std::string& line) { print(err_, std::string(columns_ > 0 ? "\r\033[K" : "") + line + "\n"); }

// The same one-line reason goes to the screen, the closing list and the report.
void Reporter::failed(const Failure& failure) {
    const Failure f{failure.name, oneLine(failure.reason)};
    say(f.name + ": " + f.reason);
    failures_.push_back(f);
    if (report_ != nullptr) print(report_, reportJson(failedLine(f.name, f.reason)) + "\n");
}

void Reporter::finished(const JobOutcome& outcome) {
    ReportLine line = outcome.line;
    // Whatever the outcome held is replaced by a new failed line that keeps only the input and its
    // time.
    if (outcome.outOfMemory) line = failedLine(outcome.line.input, "Out of memory", outcome.line.ms);
    if (line.status == "failed") {
        line.reason = oneLine(line.reason);
        // People are shown the shown name where there is one, while the report line keeps its own
        // input.
        const std::string& name = outcome.shownName.empty() || outcome.outOfMemory ? line.input : outcome.shownName;
        say(name + ": " + line.reason);
        failures_.push_back({name, line.reason});
    }
    if (report_ != nullptr) print(report_, reportJson(line) + "\n");
}

void Reporter::progress(std::size_t done, std::size_t total, double seconds, double megapixels, double megapixelsLeft,
                        bool last) {
    if (columns_ > 0) {
        // The width is asked for again on every call, so a resized terminal is followed. After the
        // last update a line break keeps the line from being cleared by what comes next.
        const std::string text = progressLine(done, total, seconds, megapixels, megapixelsLeft, terminalColumns(err_));
        print(err_, "\r\033[K" + text + (last ? "\n" : ""));
    } else if (plainProgress_ && (last || seconds - lastPlain_ >= 5)) {
        // Without a terminal a line comes out at most every five seconds: after one at 10, a call
        // at 14.9 is silent and one at 15 prints. The last one is printed regardless.
        lastPlain_ = seconds;
        print(err_, "progress: " + progressLine(done, total, seconds, megapixels, megapixelsLeft, 0) + "\n");
    }
}

void Reporter::interrupted(std::size_t inFlight) {
    say("orlivane-batch: finishing " + std::to_string(inFlight) + " pictures; Ctrl-C again to stop now");
}

// Adds to the earlier counts, so it may be called more than once: 2 PDF and then 3 PDF make 5.
void Reporter::passedOver(std::size_t subfolders, const std::map<std::string, std::size_t>& notRead) {
    notEntered_ += subfolders;
    for (const auto& [kind, files] : notRead) notRead_[kind] += files;
}

namespace {

// "3 not read (2 PDF, 1 TXT)": the kinds most files are of first, six at most.
std::string notReadText(const std::map<std::string, std::size_t>& kinds) {
    std::vector<std::pair<std::string, std::size_t>> order(kinds.begin(), kinds.end());
    // Kinds with equal counts stay in the map's order, by name, so the text is the same from run
    // to run.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::size_t files = 0, shown = 0, rest = 0;
    std::string list;
    for (const auto& [kind, n] : order) {
        files += n;
        // `rest` counts files, not kinds. With counts 9, 5, 4, 3, 2, 2, 1, 1 the total is 27, six
        // kinds are named and the list ends in "2 other".
        if (++shown <= 6) list += (list.empty() ? "" : ", ") + std::to_string(n) + " " + kind;
        else rest += n;
    }
    if (rest > 0) list += ", " + std::to_string(rest) + " other";
    return std::to_string(files) + " not read (" + list + ")";
}

}  // namespace

bool Reporter::summary(std::size_t written, std::size_t skipped, std::size_t otherShards, std::size_t notStarted,
                       double seconds) {
    if (notStarted > 0)
        print(err_, "orlivane-batch: stopped; " + std::to_string(notStarted) + " pictures not started\n");
    // What a walk passed over is said only where there is some: the line is otherwise as it
    // always was.
    std::string passed;
    // Each piece starts with a space and ends with a comma, so any of them can be missing between
    // "other shards," and the time, which brings its own space.
    if (leftOut_ > 0) passed += " " + std::to_string(leftOut_) + " left out (" + kLeftOutReason + "),";
    if (notEntered_ > 0)
        passed += " " + std::to_string(notEntered_) + (notEntered_ == 1 ? " subfolder" : " subfolders") +
                  " not entered (no -r),";
    if (!notRead_.empty()) passed += " " + notReadText(notRead_) + ",";
    char time[48];
    std::snprintf(time, sizeof time, " %.2f seconds\n", seconds);
    print(summary_, std::to_string(written) + " " + written_ + " written, " + std::to_string(failures_.size()) +
                        " failed, " + std::to_string(skipped) + " skipped (already done), " +
                        std::to_string(otherShards) + " left to other shards," + passed + time);
    if (!failures_.empty()) {
        // Failures were added as they came in. The sort puts them by name, and several of one name
        // keep the order they came in.
        std::stable_sort(failures_.begin(), failures_.end(),
                         [](const Failure& a, const Failure& b) { return a.name < b.name; });
        std::string list = "failed, by name:\n";
        for (const Failure& f : failures_) list += f.name + ": " + f.reason + "\n";
        print(err_, list);
    }
    // Standard output is not closed here, even when it carries the report. Closing can bring up a
    // last write error, so its result counts too, and the null pointer keeps later calls from
    // using a closed stream.
    if (report_ != nullptr && report_ != out_) {
        if (std::fclose(report_) != 0 && !broken_.exchange(true))
            brokenReason_ = "--report " + reportName_ + ": " + std::strerror(errno);
        report_ = nullptr;
    }
    // What could not be written is said where it still can be.
    if (broken_) std::fprintf(err_, "orlivane-batch: %s\n", brokenReason_.c_str());
    return !broken_;
}

}  // namespace orlivane
