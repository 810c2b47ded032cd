#ifndef ORLIVANE_BATCH_REPORTER_H
#define ORLIVANE_BATCH_REPORTER_H

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "batch_inputs.h"
#include "batch_texts.h"

namespace orlivane {

// Opens the report file before anything is written to it: appended to (after a line break
// when its last line was cut short, by a full disk say) or, `fresh`, started afresh. A FIFO
// is opened without waiting for a reader (none: "No reader on FIFO"), and a write into it
// that waits for its reader gives up once a signal asks the run to stop. A file of several
// names (hard links) started afresh gets a new file under this name: the others keep their
// lines. A folder, a block device or a socket is refused. Null with the reason otherwise.
std::FILE* openReport(const std::string& path, bool fresh, std::string& why);

// How one input ended, as a worker leaves it for the reporter.
struct JobOutcome {
    ReportLine line;           // status written, failed or skipped
    std::string shownName;     // the file a failure is about: the input, or an output it could not write
    bool outOfMemory = false;  // the worker ran out of memory before it could say more
};

// The only owner of standard error, the report file, the progress line and the summary,
// called from one thread. Every write, flush and close is checked: the first that fails
// (a closed pipe, a full disk) makes the reporter broken, and a broken run ends with 1.
class Reporter {
public:
    // `report`: the open report file, `out` itself for "-", or null for none.
    Reporter(std::FILE* out, std::FILE* err, std::FILE* report, const std::string& reportName, bool quiet,
             bool progress);

    void failed(const Failure& failure);  // something that was not a picture's run
    // Walked pictures named as the run's outputs are: their count ends the summary.
    void leftOut(std::size_t pictures) { leftOut_ += pictures; }
    // What a walk passed over, said in the summary: subfolders not entered, files not read.
    void passedOver(std::size_t subfolders, const std::map<std::string, std::size_t>& notRead);
    // A line that is no failure ("no pictures in x/").
    void note(const std::string& line) { say(line); }
    // What the summary says was written: "maps", or without a map the decisions' files.
    void writes(const std::string& what) { written_ = what; }
    void finished(const JobOutcome& outcome);
    // The progress line now and then: on a terminal at every call, else with --progress
    // every five seconds (and with `last` once more).
    void progress(std::size_t done, std::size_t total, double seconds, double megapixels, double megapixelsLeft,
                  bool last);
    void interrupted(std::size_t inFlight);
    // The summary and the sorted failures; closes the report. Returns false when anything
    // the run had to write could not be written.
    bool summary(std::size_t written, std::size_t skipped, std::size_t otherShards, std::size_t notStarted,
                 double seconds);
    static constexpr const char* kLeftOutReason = "named as this run's outputs";

    std::size_t failures() const { return failures_.size(); }
    // Whether a write has failed: the run then takes no new picture.
    bool broken() const { return broken_.load(); }
    bool showsProgress() const { return columns_ > 0 || plainProgress_; }

private:
    bool check(std::FILE* stream, int written);
    void print(std::FILE* stream, const std::string& text);
    void say(const std::string& line);

    std::FILE* out_;
    std::FILE* err_;
    std::FILE* report_;
    std::FILE* summary_;
    std::string reportName_;
    int columns_;
    bool plainProgress_;
    double lastPlain_ = -1e9;
    std::vector<Failure> failures_;
    std::size_t leftOut_ = 0, notEntered_ = 0;
    std::map<std::string, std::size_t> notRead_;
    std::string written_ = "maps";
    std::atomic<bool> broken_{false};
    std::string brokenReason_;
};

}  // namespace orlivane

#endif
