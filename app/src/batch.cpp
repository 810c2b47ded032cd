#include "batch.h"

#include <chrono>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "batch_executor.h"
#include "batch_inputs.h"
#include "batch_options.h"
#include "batch_outputs.h"
#include "batch_plan.h"
#include "batch_reporter.h"
#include "interrupts.h"

#ifndef ORLIVANE_VERSION
#define ORLIVANE_VERSION "unknown"
#endif

namespace orlivane {

namespace {

// The reason and where to read more, as GNU tools say it: the whole help would bury it.
BatchExit usageError(std::FILE* err, const std::string& reason) {
    std::fprintf(err, "orlivane-batch: %s\nTry 'orlivane-batch --help'.\n", reason.c_str());
    return BatchExit::UsageError;
}

BatchExit printed(bool whole) { return whole ? BatchExit::Done : BatchExit::Failed; }

// What the summary counts as written for each picture: its map, else the decisions' files.
std::string writtenWhat(const RunOptions& run) {
    if (!run.noMap) return "maps";
    std::vector<std::string> kinds;
    if (run.decisions.mask) kinds.push_back("masks");
    if (run.decisions.crop) kinds.push_back("crops");
    if (run.decisions.thumbnail) kinds.push_back("thumbnails");
    if (kinds.empty()) return "pictures' reports";
    std::string text = "pictures' ";
    for (std::size_t i = 0; i < kinds.size(); ++i)
        text += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
    return text;
}

}  // namespace

BatchStatus runBatch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    const ParsedCommand command = parseBatchCommand(args);
    const BatchOptions& o = command.options;
    switch (command.what) {
        case ParsedCommand::UsageError:
            return usageError(err, command.error);
        case ParsedCommand::Help:
            return printed(std::fputs(batchUsage().c_str(), out) >= 0 && std::fflush(out) == 0);
        case ParsedCommand::Version:
            return printed(std::fprintf(out, "orlivane-batch %s\n", ORLIVANE_VERSION) > 0 && std::fflush(out) == 0);
        case ParsedCommand::Run:
            break;
    }
    const auto start = std::chrono::steady_clock::now();
#if defined(__GLIBC__)
    // Large buffers mapped on their own and returned when freed, whatever was freed before:
    // glibc otherwise raises this threshold with each large free (up to 32 MiB), and then a
    // picture's buffers land in a thread's heap, whose address space outlives them as the
    // order of the threads' frees decides; under ulimit -v a run then held more than it
    // counted, now and then.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    InterruptScope interrupts;
    const Inputs inputs = collectInputs(o, in);
    const Plan plan = makePlan(inputs.pictures, o, inputs.list);
    if (!plan.reportConflict.empty()) return usageError(err, plan.reportConflict);
    // -o DIR must take files before any picture is computed.
    if (!o.outDir.empty()) {
        const std::string why = checkOutputFolder(o.outDir);
        if (!why.empty()) {
            std::fprintf(err, "%s%s: %s\n", o.outDir.c_str(), o.outDir.back() == '/' ? "" : "/", why.c_str());
            return BatchExit::Failed;
        }
    }
    std::FILE* report = o.report == "-" ? out : nullptr;
    // Appended to, so that the report of a resumed run still holds the earlier runs' lines.
    std::string why;
    if (!o.report.empty() && o.report != "-" && (report = openReport(o.report, o.newReport, why)) == nullptr) {
        std::fprintf(err, "--report %s: %s\n", o.report.c_str(), why.c_str());
        return InterruptScope::received() ? BatchStatus::interruptedBy(InterruptScope::received())
                                          : BatchStatus(BatchExit::Failed);
    }
    Reporter reporter(out, err, report, o.report, o.quiet, o.progress);
    for (const Failure& failure : inputs.failures) reporter.failed(failure);
    reporter.leftOut(inputs.leftOut.size());
    reporter.passedOver(inputs.notEntered, inputs.notRead);
    for (const std::string& empty : inputs.empty) reporter.note(empty);
    reporter.writes(writtenWhat(o.run));
    const Tally tally = execute(plan, o, reporter);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool whole = reporter.summary(tally.written, tally.skipped, plan.otherShards, tally.notStarted, seconds);
    if (InterruptScope::received() != 0) return BatchStatus::interruptedBy(InterruptScope::received());
    return printed(whole && reporter.failures() == 0);
}

}  // namespace orlivane
