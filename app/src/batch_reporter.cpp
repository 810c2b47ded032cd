/*
 * Writes what a run has to tell: failures as they happen, JSON report lines, progress and the
 * closing summary. Text passes through print to check, which flushes at once and records the first
 * error; only the last notice about a broken stream goes out directly. failed and finished also
 * collect the failures that summary lists. summary belongs at the end, since it closes the report
 * and sorts that list.
 */
#include "batch_reporter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orlivane {

namespace {

// One line of a reason: Orlivane's two-line messages joined with a space.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

// columns_ must be initialised before plainProgress_, which reads it; members are initialised in
// their declared order, so keep that order in the class.
Reporter::Reporter(std::FILE* out, std::FILE* err, std::FILE* report, const std::string& reportName, bool quiet,
                   bool progress)
    : out_(out),
      err_(err),
      report_(report),
      summary_(report == out ? err : out),  // with the report on standard output, the summary goes to error
      reportName_(reportName == "-" ? "standard output" : reportName),
      columns_(quiet ? 0 : terminalColumns(err)),
      plainProgress_(!quiet && columns_ == 0 && progress) {}

bool Reporter::check(std::FILE* stream, int written) {
    // Flushing after each write brings a full disk or a closed pipe to light here rather than at
    // exit.
    if (written >= 0 && std::fflush(stream) == 0) return true;
    // exchange lets only the first failure set the reason; later ones leave it as it is.
    if (!broken_.exchange(true)) {
        const std::string name = stream == out_      ? std::string("standard output")
                                 : stream == report_ ? "--report " + reportName_
                                                     : std::string("standard error");
        brokenReason_ = name + ": " + std::strerror(errno);
    }
    return false;
}

void Reporter::print(std::FILE* stream, const std::string& text) {
    check(stream, std::fputs(text.c_str(), stream));
}

// A line of its own, clearing the progress line first on a terminal.
void Reporter::say(const std::string& line) { print(err_, std::string(columns_ > 0 ? "\r\033[K" : "") + line + "\n"); }

void Reporter::failed(const Failure& failure) {
    const Failure f{failure.name, oneLine(failure.reason)};
    say(f.name + ": " + f.reason);
    failures_.push_back(f);
    if (report_ != nullptr) print(report_, reportJson(failedLine(f.name, f.reason)) + "\n");
}

void Reporter::finished(const JobOutcome& outcome) {
    ReportLine line = outcome.line;
    // Only the input's name and the time are carried over; outputs, sizes and decisions the worker
    // had filled in are dropped.
    if (outcome.outOfMemory) line = failedLine(outcome.line.input, "Out of memory", outcome.line.ms);
    if (line.status == "failed") {
        line.reason = oneLine(line.reason);
        // On screen the failure goes under the file it is about, which may be an output; the
        // report line keeps the input's name.
        const std::string& name = outcome.shownName.empty() || outcome.outOfMemory ? line.input : outcome.shownName;
        say(name + ": " + line.reason);
        failures_.push_back({name, line.reason});
    }
    if (report_ != nullptr) print(report_, reportJson(line) + "\n");
}

void Reporter::progress(std::size_t done, std::size_t total, double seconds, double megapixels, double megapixelsLeft,
                        bool last) {
    if (columns_ > 0) {
        // The width is asked for again at each call, so the line follows a resized window.
        const std::string text = progressLine(done, total, seconds, megapixels, megapixelsLeft, terminalColumns(err_));
        print(err_, "\r\033[K" + text + (last ? "\n" : ""));
    } else if (plainProgress_ && (last || seconds - lastPlain_ >= 5)) {
        // lastPlain_ starts far below zero, so the first call prints at once; after a line at 12
        // seconds the next comes at 17 or later, unless last is set.
        lastPlain_ = seconds;
        print(err_, "progress: " + progressLine(done, total, seconds, megapixels, megapixelsLeft, 0) + "\n");
    }
}

void Reporter::interrupted(std::size_t inFlight) {
    say("orlivane-batch: finishing " + std::to_string(inFlight) + " pictures; Ctrl-C again to stop now");
}

bool Reporter::summary(std::size_t written, std::size_t skipped, std::size_t otherShards, std::size_t notStarted,
                       double seconds) {
    if (notStarted > 0)
        print(err_, "orlivane-batch: stopped; " + std::to_string(notStarted) + " pictures not started\n");
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu maps written, %zu failed, %zu skipped (already done), %zu left to other shards, %.2f seconds\n",
                  written, failures_.size(), skipped, otherShards, seconds);
    print(summary_, text);
    if (!failures_.empty()) {
        std::stable_sort(failures_.begin(), failures_.end(), [](const Failure& a, const Failure& b) { return a.name < b.name; });
        std::string list = "failed, by name:\n";
        for (const Failure& f : failures_) list += f.name + ": " + f.reason + "\n";
        print(err_, list);
    }
    // Closing can still fail, so it is checked like a write. Standard output is not closed here,
    // and the null pointer keeps later calls from writing to a closed stream.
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
