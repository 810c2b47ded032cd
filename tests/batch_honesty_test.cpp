#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bmp_fixture.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "batch.h"
#include "batch_executor.h"
#include "batch_options.h"
#include "batch_texts.h"
#include "batch_run.h"
#include "picture_run.h"
#include "reference_saliency.h"
#include "run_program.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using namespace test::batch_run;  // batch(), counts(), writePicture()
using test::readAll;

// Nothing the run may not own is destroyed: each case below once lost or deleted a file.
TEST(BatchHonesty, AReportOnAnInputOrAnOutputIsAUsageError) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 4, 4, 1);
    writePicture(dir / "c.bmp", 4, 4, 2);
    const Bytes a = test::readFile(dir / "a.bmp");
    for (const std::string& report : {dir / "a.bmp", dir / "c_saliency.bmp"}) {
        SCOPED_TRACE(report);
        const BatchResult r = batch({"-q", "--report", report, dir / "a.bmp", dir / "c.bmp"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--report " + report + " is an"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::readFile(dir / "a.bmp"), a);
    EXPECT_FALSE(test::fileExists(dir / "c_saliency.bmp"));
}

TEST(BatchHonesty, FoldersAreMadeOnlyForPicturesAboutToBeWritten) {
    test::TempDir dir;
    writePicture(dir / "in/good.bmp", 4, 4, 1);
    writePicture(dir / "in/good2.bmp", 4, 4, 2);
    test::writeFile(dir / "in/broken.bmp", Bytes{'B', 'M', 'x'});
    test::writeFile(dir / "plain", Bytes{'x'});
    // Without -o: a missing input's folder is not made, and one whose folder cannot be made
    // (below a file) fails alone.
    const BatchResult beside = batch({"-q", dir / "zz/yy/missing.bmp", dir / "plain/sub/x.bmp", dir / "in/good.bmp"});
    EXPECT_EQ(beside.status, 1);
    EXPECT_FALSE(fs::exists(dir / "zz"));
    EXPECT_EQ(counts(beside.out), "1 maps written, 2 failed, 0 skipped (already done), 0 left to other shards");
    // With -o and names from standard input, whose paths are kept below it: refused and
    // failed inputs get no folder under it.
    const BatchResult under =
        batch({"-q", "-o", dir / "mk", "-"}, "/dev/zero\n" + (dir / "zz/missing.bmp") + "\n" + (dir / "in/broken.bmp") +
                                                 "\n" + (dir / "in/good2.bmp") + "\n");
    EXPECT_EQ(counts(under.out), "1 maps written, 3 failed, 0 skipped (already done), 0 left to other shards");
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(dir / "mk"))
        made.push_back(e.path().lexically_relative(dir / "mk"));
    std::sort(made.begin(), made.end());
    std::vector<std::string> expected;
    std::string sub;
    for (const auto& part : fs::path(dir / "in").relative_path()) {
        sub += (sub.empty() ? "" : "/") + part.string();
        expected.push_back(sub);
    }
    expected.push_back(sub + "/good2_saliency.bmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(made, expected);
}

// A closed standard output stops the run like an interrupt: no partial files, exit 1.
TEST(BatchHonesty, AClosedPipeStopsTheRunAndLeavesNoTemporaryFiles) {
    test::TempDir dir;
    for (int i = 0; i < 6; ++i)
        writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 400, 300, static_cast<std::uint32_t>(i));
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    close(pipeFds[0]);  // nobody reads
    const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid =
        test::startProgramWith(ORLIVANE_BATCH_EXE, {"--report", "-", "-j", "2", "-o", dir / "rp", dir / "in"},
                               dir.path(), -1, pipeFds[1], err);
    close(pipeFds[1]);
    close(err);
    EXPECT_EQ(test::waitForExit(pid), 1);
    const Bytes told = test::readFile(dir / "err.txt");
    EXPECT_NE(std::string(told.begin(), told.end()).find("orlivane-batch: standard output: Broken pipe"),
              std::string::npos);
    for (const auto& e : fs::directory_iterator(dir / "rp"))
        EXPECT_FALSE(isTemporaryFileName(e.path().filename())) << e.path();
}

TEST(BatchHonesty, AReportThatCannotBeWrittenFailsTheRun) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 4, 4, 1);
    const BatchResult full = batch({"-q", "--report", "/dev/full", dir / "a.bmp"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("orlivane-batch: --report /dev/full: No space left on device"), std::string::npos)
        << full.err;
    const BatchResult nowhere = batch({"-q", "--report", dir / "no/such/folder/r.json", dir / "a.bmp"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
}

// The map and the overlay go into place together: a map that cannot be written leaves the
// old overlay as it was.
TEST(BatchHonesty, OverlayAndMapAreReplacedTogether) {
    test::TempDir dir;
    writePicture(dir / "p.bmp", 5, 5, 1);
    test::writeFile(dir / "p_overlay.bmp", Bytes{'o', 'l', 'd'});
    fs::create_directory(dir / "p_saliency.bmp");
    const BatchResult r = batch({"-q", "--overlay", dir / "p.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, (dir / "p_saliency.bmp") + ": Is a directory\n");
    EXPECT_EQ(test::readFile(dir / "p_overlay.bmp"), (Bytes{'o', 'l', 'd'}));
}

TEST(BatchHonesty, SkipExistingTakesOnlyACompleteMapOfTheInput) {
    test::TempDir dir;
    writePicture(dir / "p.bmp", 40, 30, 1);
    ASSERT_EQ(batch({"-q", dir / "p.bmp"}).status, 0);
    const Bytes map = test::readFile(dir / "p_saliency.bmp");
    const auto later = fs::last_write_time(dir / "p.bmp") + std::chrono::seconds(5);
    const struct {
        const char* name;
        std::function<void()> make;
        const char* summary;
    } cases[] = {
        {"a complete map", [&] { test::writeFile(dir / "p_saliency.bmp", map); },
         "0 maps written, 0 failed, 1 skipped"},
        {"an empty file", [&] { test::writeFile(dir / "p_saliency.bmp", Bytes{}); },
         "1 maps written, 0 failed, 0 skipped"},
        {"a cut-short map", [&] { test::writeFile(dir / "p_saliency.bmp", Bytes(map.begin(), map.begin() + 1000)); },
         "1 maps written, 0 failed, 0 skipped"},
        {"another picture's map", [&] { writePicture(dir / "p_saliency.bmp", 30, 40, 2); },
         "1 maps written, 0 failed, 0 skipped"},
        {"a folder", [&] { fs::create_directory(dir / "p_saliency.bmp"); }, "0 maps written, 1 failed, 0 skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "p_saliency.bmp");
        c.make();
        fs::last_write_time(dir / "p_saliency.bmp", later);
        const BatchResult r = batch({"-q", "--skip-existing", dir / "p.bmp"});
        EXPECT_EQ(counts(r.out).substr(0, std::strlen(c.summary)), c.summary) << r.out;
        if (r.status == 0) {
            EXPECT_EQ(test::readFile(dir / "p_saliency.bmp"), map);
        }
    }
}

TEST(BatchHonesty, ANameListThatCannotBeReadIsAFailure) {
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    std::FILE* folder = std::fopen((dir / "folder").c_str(), "r");
    ASSERT_NE(folder, nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(runBatch({"-q", "-"}, folder, out, err), 1);
    std::fclose(folder);
    readAll(out);
    EXPECT_NE(readAll(err).find("standard input: Is a directory"), std::string::npos);
    // An empty list is nothing to do.
    const BatchResult empty = batch({"-q", "-"}, "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(counts(empty.out), "0 maps written, 0 failed, 0 skipped (already done), 0 left to other shards");
}

// The system's reason reaches the user where it is the cause.
TEST(BatchHonesty, ReasonsNameTheSystemsCause) {
    test::TempDir dir;
    // A map name past the system's limit for a name: refused before any temporary file.
    const std::string longBase(245, 'n');
    writePicture(dir / (longBase + ".bmp"), 4, 4, 1);
    const BatchResult tooLong = batch({"-q", dir / (longBase + ".bmp")});
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, (dir / (longBase + "_saliency.bmp")) + ": File name too long\n");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(isTemporaryFileName(e.path().filename())) << e.path();
}

#if !defined(__SANITIZE_ADDRESS__)
// Runs in a child: every descriptor but the streams taken, then one picture. (Not under the
// sanitizers, whose own checks need descriptors of their own.)
void batchWithoutDescriptors(const std::string& input) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const rlimit limit{64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
    while (dup(0) >= 0) {
    }
    const int status = runBatch({"-q", input}, in, out, err);
    const std::string said = readAll(err);
    std::exit(status == 1 && said.find("Too many open files") != std::string::npos ? 0 : 2);
}

TEST(BatchHonesty, TooManyOpenFilesIsSaid) {
    test::TempDir dir;
    writePicture(dir / "p.bmp", 4, 4, 1);
    EXPECT_EXIT(batchWithoutDescriptors(dir / "p.bmp"), ::testing::ExitedWithCode(0), "");
}
#endif

// A FIFO at the map's name: without a reader the picture fails at once; with a reader that
// never reads, a signal ends the run instead of leaving it stuck.
TEST(BatchHonesty, AFifoAtTheMapsNameNeverHoldsTheRun) {
    test::TempDir dir;
    writePicture(dir / "p.bmp", 300, 300, 1);  // a map larger than a pipe holds
    ASSERT_EQ(mkfifo((dir / "p_saliency.bmp").c_str(), 0600), 0);
    const BatchResult none = batch({"-q", dir / "p.bmp"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, (dir / "p_saliency.bmp") + ": No reader on FIFO\n");
    const int reader = open((dir / "p_saliency.bmp").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const pid_t pid = test::startProgram(ORLIVANE_BATCH_EXE, {"-q", dir / "p.bmp"}, dir.path());
    // Until the pipe is full, then once more after the signal.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    while (std::chrono::steady_clock::now() < giveUp && (ioctl(reader, FIONREAD, &queued) != 0 || queued < 4096))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGINT);
    EXPECT_EQ(test::waitForSignal(pid), SIGINT);
    close(reader);
}

// The most bytes live through operator new, counted while `countLive` is set.
std::atomic<bool> countLive{false};
std::atomic<std::int64_t> liveBytes{0}, mostLiveBytes{0};

// What a picture holds at its most is what it is admitted with: its decisions (the mask,
// the crop's copy, the thumbnail, their files) count too, or pictures that fit one at a
// time run out of memory side by side.
TEST(BatchHonesty, APictureHoldsNoMoreThanItIsAdmittedWith) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG: masks and crops are PNG and JPEG files";
    test::TempDir dir;
    const std::int32_t w = 1200, h = 700;
    writePicture(dir / "noise.bmp", w, h, 5);
    const std::vector<std::vector<std::string>> asked = {
        {"--crop", "16:9", "--mask", "--report", "/dev/null"},
        {"--low-memory", "--crop", "16:9", "--mask", "--report", "/dev/null"},  // lean: few bytes to spare
        {"--low-memory", "--mask=otsu"},
        {"--no-map", "--crop", "3:4", "--mask"},
        {"--crop", "300x200", "--thumbnail", "1900x1500", "--format", "png"},
        {"--overlay", "--mask=top5%"},
    };
    for (const auto& options : asked) {
        SCOPED_TRACE(::testing::PrintToString(options));
        std::vector<std::string> args{"-q", "-j", "1", "-o", dir / "out"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(dir / "noise.bmp");
        const ParsedCommand command = parseBatchCommand(args);
        ASSERT_EQ(command.what, ParsedCommand::Run);
        const RunOptions& run = command.options.run;
        // The computation's tables and map come from its workspace, not from operator new:
        // what is counted here is the rest, the pixels, the file and the decisions.
        const std::uint64_t file = fs::file_size(dir / "noise.bmp"), pixels = std::uint64_t{4} * w * h;
        const std::uint64_t admitted = pixels + file + outputWorkingBytes(w, h, run);
        EXPECT_EQ(admittedBytes(w, h, file, 1, false, run),
                  runWorkingBytes(w, h, 1, false) + file + outputWorkingBytes(w, h, run));
        fs::remove_all(dir / "out");
        liveBytes = 0;
        mostLiveBytes = 0;
        countLive = true;
        const BatchResult r = batch(args);
        countLive = false;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_LE(static_cast<std::uint64_t>(mostLiveBytes.load()), admitted);
    }
}

// Allocations on the workers' threads fail one after another: every picture still ends,
// each failure with its reason, and the run goes on.
std::atomic<int> failWorkerAllocation{0};
std::atomic<bool> mainThreadKnown{false};
std::thread::id mainThread;
thread_local int allocations = 0;

TEST(BatchHonesty, NothingEscapesAWorker) {
    test::TempDir dir;
    for (int i = 0; i < 4; ++i)
        writePicture(dir / ("in/p" + std::to_string(i) + ".bmp"), 20, 10, static_cast<std::uint32_t>(i));
    mainThread = std::this_thread::get_id();
    mainThreadKnown = true;
    int failedSomewhere = 0;
    for (int n = 1; n < 60; ++n) {
        failWorkerAllocation = n;
        const BatchResult r = batch({"-q", "-j", "2", "-o", dir / ("out" + std::to_string(n)), dir / "in"});
        failWorkerAllocation = 0;
        EXPECT_TRUE(r.status == 0 || r.status == 1) << n;
        std::size_t written = 0, failed = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%zu maps written, %zu failed", &written, &failed), 2) << n << r.out;
        EXPECT_EQ(written + failed, 4u) << n;
        failedSomewhere += failed > 0;
    }
    mainThreadKnown = false;
    EXPECT_GT(failedSomewhere, 0);
}

TEST(BatchTexts, ValidUtf8StaysAsItIsUpToTheLastByte) {
    const struct {
        std::string bytes, json;
    } cases[] = {
        {"Caf\xC3\xA9", "\"Caf\xC3\xA9\""},           {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}, {"Caf\xC3", "\"Caf\\udcc3\""},
        {"\xE2\x82", "\"\\udce2\\udc82\""},           {"a\"b\\\n\x01", "\"a\\\"b\\\\\\n\\u0001\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.bytes), c.json) << c.bytes;
}

}  // namespace
}  // namespace orlivane

// Counts each worker thread's allocations for NothingEscapesAWorker, and fails its n-th.
// Every form of new and delete is replaced, so that all of them meet in malloc and free.
namespace {
void* allocate(std::size_t size, bool nothrow) {
    using namespace orlivane;
    if (failWorkerAllocation.load(std::memory_order_relaxed) > 0 && mainThreadKnown.load(std::memory_order_relaxed) &&
        std::this_thread::get_id() != mainThread && ++allocations == failWorkerAllocation.load()) {
        if (nothrow) return nullptr;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        if (countLive.load(std::memory_order_relaxed)) {
            const std::int64_t now = liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
            for (std::int64_t most = mostLiveBytes.load();
                 now > most && !mostLiveBytes.compare_exchange_weak(most, now);) {
            }
        }
        return p;
    }
    if (nothrow) return nullptr;
    throw std::bad_alloc();
}

void release(void* p) noexcept {
    if (p != nullptr && orlivane::countLive.load(std::memory_order_relaxed))
        orlivane::liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size, false); }
void* operator new[](std::size_t size) { return allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, true); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
