// The batch tool's parts on their own: the command line, the plan and the outputs' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "batch_executor.h"
#include "batch_options.h"
#include "batch_outputs.h"
#include "batch_plan.h"
#include "batch_work_left.h"
#include "bmp_fixture.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Sets up a job array's environment for as long as the object lives. The environment belongs to
// the whole process, so the destructor clears it again to keep one case from leaking into the
// next.
class SlurmVariables {
public:
    // A null pointer stands for a variable that is not set, which differs from one set to an empty
    // string.
    SlurmVariables(const char* id, const char* min, const char* max, const char* step, const char* count) {
        set("SLURM_ARRAY_TASK_ID", id);
        set("SLURM_ARRAY_TASK_MIN", min);
        set("SLURM_ARRAY_TASK_MAX", max);
        set("SLURM_ARRAY_TASK_STEP", step);
        set("SLURM_ARRAY_TASK_COUNT", count);
    }
    // Removes all five variables whatever they held before the constructor ran: earlier values are
    // not put back.
    ~SlurmVariables() {
        for (const char* name : kNames) unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
                                             "SLURM_ARRAY_TASK_STEP", "SLURM_ARRAY_TASK_COUNT"};
    static void set(const char* name, const char* value) {
        // The last argument of setenv makes it replace a value already there, so the test's value
        // wins over one inherited from the shell.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
};

// The shard is the task's place in the array, (id - min) / step. Task 3 of 1 to 7 by 2 gives (3 -
// 1) / 2 = 1, the second of 4 shards. The count must agree with the range too: 0 to 3 by 1 is 4
// tasks, so 100 is refused. An id between two steps, such as 4, or past the maximum, such as 9,
// belongs to no shard.
TEST(BatchOptions, ShardFromASlurmJobArray) {
    const struct {
        const char *id, *min, *max, *step, *count;
        std::uint64_t shard, shards;  // 0 shards: a usage error naming `error`
        const char* error;
    } cases[] = {
        {"3", "1", "7", "2", "4", 1, 4, ""},      // tasks 1, 3, 5, 7
        {"0", "0", "2", nullptr, "3", 0, 3, ""},  // step 1 when unset
        {"12", "0", "12", "4", "4", 3, 4, ""},    // 0-15:4 ends at 12
        {"4", "1", "7", "2", "4", 0, 0, "SLURM_ARRAY_TASK_ID 4 is not one of"},
        {"9", "1", "7", "2", "4", 0, 0, "SLURM_ARRAY_TASK_ID 9 is not one of"},
        {"2", "0", "3", "1", "100", 0, 0, "SLURM_ARRAY_TASK_COUNT 100 is not the number of tasks"},
        {"2", "0", "3", "2", "2", 0, 0, "is not the number of tasks"},  // 3 is not on the way by 2
        {"1", "0", "3", "0", "4", 0, 0, "SLURM_ARRAY_TASK_STEP 0"},
        {nullptr, "0", "2", "1", "3", 0, 0, "needs SLURM_ARRAY_TASK_ID"},
        {"1", "0", nullptr, "1", "3", 0, 0, "needs SLURM_ARRAY_TASK_MAX"},
        {"1", "0", "2", "1", nullptr, 0, 0, "needs SLURM_ARRAY_TASK_COUNT"},
        {"1", "x", "2", "1", "3", 0, 0, "SLURM_ARRAY_TASK_MIN (not a count)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The object needs a name. An unnamed temporary would be destroyed at the end of this
        // statement, and the variables would be gone before the command line is parsed.
        const SlurmVariables slurm(c.id, c.min, c.max, c.step, c.count);
        const ParsedCommand command = parseBatchCommand({"--shard", "auto", "in"});
        // A count of 0 shards marks a case that must be refused; the message then has to name the
        // variable at fault.
        if (c.shards == 0) {
            EXPECT_EQ(command.what, ParsedCommand::UsageError);
            EXPECT_NE(command.error.find(c.error), std::string::npos) << command.error;
        } else {
            ASSERT_EQ(command.what, ParsedCommand::Run) << command.error;
            EXPECT_EQ(command.options.shard, c.shard);
            EXPECT_EQ(command.options.shards, c.shards);
        }
    }
}

TEST(BatchOptions, UsageErrors) {
    // With a valid array in the environment, "--shard auto" works by itself. The case that follows
    // it with "--shard 1/4" is then refused for giving the option twice, not for missing
    // variables.
    const SlurmVariables slurm("0", "0", "1", "1", "2");
    // The first entry is an empty command line, which is an error as well. Giving --shard twice is
    // refused even when both values are the same, as in 0/2 and 0/2.
    const std::vector<std::vector<std::string>> errors = {{},
                                                          {"-j", "0", "x"},
                                                          {"-j"},
                                                          {"--shard", "3/3", "x"},
                                                          {"--shard", "1", "x"},
                                                          {"--bogus", "x"},
                                                          {"-", "x"},
                                                          {"-o"},
                                                          {"--shard", "auto", "--shard", "1/4", "x"},
                                                          {"--shard", "0/2", "--shard", "0/2", "x"},
                                                          {"-0", "x"},
                                                          {"--report", "", "x"},
                                                          {"--format", "gif", "x"},
                                                          {"--png-level", "10", "x"},
                                                          {"--max-pixels", "-1", "x"}};
    // The arguments aren't printed on a failure, only how many there were.
    for (const auto& args : errors) EXPECT_EQ(parseBatchCommand(args).what, ParsedCommand::UsageError) << args.size();
    EXPECT_EQ(parseBatchCommand({"--help"}).what, ParsedCommand::Help);
    EXPECT_EQ(parseBatchCommand({"--version"}).what, ParsedCommand::Version);
}

// Large pictures sorted last: the megapixels left count them at their declared size, and
// the ones not yet probed at the mean of those known.
// -j gives threads, not pictures: a lone picture takes them all, the last pictures of a run
// share them, and a run of many pictures gives each one.
TEST(BatchExecutor, ThreadsGoToThePicturesInFlight) {
    // The expected workers are the smaller of threads and pictures, and at least 1. The threads to
    // ask for are threads / left rounded down, also at least 1: 15 threads with 4 pictures left
    // give 3 each, and with 60 left give 1. A lean run asks for 1 even for a lone picture, and
    // with no pictures at all both numbers are 1, with no division by zero.
    const struct {
        unsigned threads;
        std::size_t pictures, left;
        bool lean;
        unsigned workers;
        int asked;
    } cases[] = {
        {15, 1, 1, false, 1, 15},   {15, 1, 1, true, 1, 1},      {8, 3, 3, false, 3, 2},      {8, 100, 3, false, 8, 2},
        {15, 100, 4, false, 15, 3}, {15, 100, 15, false, 15, 1}, {15, 100, 60, false, 15, 1}, {1, 1, 1, false, 1, 1},
        {6, 0, 0, false, 1, 1},     {7, 2, 2, false, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.pictures << " pictures, " << c.left
                                          << " left" << (c.lean ? ", lean" : ""));
        EXPECT_EQ(workersFor(c.threads, c.pictures), c.workers);
        EXPECT_EQ(threadsToAsk(c.threads, c.left, c.lean), c.asked);
    }
}

// Follows four pictures from an empty start to the end of the run, checking the estimate as sizes
// become known and pictures finish.
TEST(WorkLeft, CountsDeclaredSizesThenTheMean) {
    WorkLeft left(4);
    EXPECT_EQ(left.megapixelsLeft(), 0);  // nothing known yet
    left.declared(0, 1.0);
    left.declared(3, 20.0);
    // Pictures 0 and 3 are known, 1 + 20 = 21. Pictures 1 and 2 are not and count at the mean of
    // the known ones, 21 / 2 = 10.5 each, which makes 42 in all.
    EXPECT_DOUBLE_EQ(left.megapixelsLeft(), 21.0 + 2 * 10.5);
    left.finished(0, 1.0);
    left.finished(1, 3.0);  // not probed: its real size joins the mean
    // Picture 3 still counts 20 and only picture 2 is unknown. The mean is now (1 + 20 + 3) / 3 =
    // 8, so 28 are left: finished pictures no longer count as work but still shape the mean.
    EXPECT_DOUBLE_EQ(left.megapixelsLeft(), 20.0 + (1.0 + 20.0 + 3.0) / 3);
    left.declared(1, 5.0);  // a probe after the end changes nothing
    left.finished(2, 0);    // failed before it was read
    // The last picture finishes, so the sum must come back to exactly 0, with no remainder from
    // the picture that failed or from the late probe.
    left.finished(3, 20.0);
    EXPECT_EQ(left.megapixelsLeft(), 0);
}

// Makes inputs straight from paths, without looking at the disk. Apart from the path, all of them
// get the same fields.
std::vector<Input> named(const std::vector<std::string>& paths) {
    std::vector<Input> inputs;
    for (const std::string& p : paths) inputs.push_back({p, "", true, {}});
    return inputs;
}

// Collisions are found on the whole list, so every shard comes to the same verdict.
TEST(BatchPlan, EveryShardSeesTheSameCollisions) {
    // Only the folder is created, not the two pictures, so the plan is made from the paths alone.
    test::TempDir dir;
    fs::create_directories(dir / "t");
    const std::vector<Input> inputs = named({dir / "t/x.jpg", dir / "t/x.png"});
    BatchOptions o;
    std::vector<std::string> refusals;
    // Plans the same list once for each shard. Each plan holds one job and counts the other input
    // in otherShards, so refusals[k] is the verdict of shard k. Shard 1 has to refuse x.png
    // although x.jpg, which claims the same map, is not among its own jobs.
    for (std::uint64_t k = 0; k < 2; ++k) {
        o.shard = k;
        o.shards = 2;
        const Plan plan = makePlan(inputs, o);
        ASSERT_EQ(plan.jobs.size(), 1u);
        EXPECT_EQ(plan.otherShards, 1u);
        refusals.push_back(plan.jobs[0].refusal);
    }
    EXPECT_EQ(refusals[0], "");
    // A JPEG's map and a PNG's are both PNG files.
    EXPECT_EQ(refusals[1], "another input already writes " + (dir / "t/x_saliency.png"));
}

// Every output is in the plan, the decisions' too: a second input writing one of them is
// refused, and so is an input one of whose outputs is another input.
TEST(BatchPlan, EveryOutputOfEveryKindIsPlanned) {
    // Each case asks for one kind of output and lists the refusal expected for each input, empty
    // for none. Of two inputs that claim one file, the first in the list keeps it and the later
    // one is refused.
    test::TempDir dir;
    const std::string t = dir / "t/";
    fs::create_directories(t);
    // The refusals follow the sorted paths, not the order of the inputs in the case. "a.jpeg"
    // sorts before "a.jpg" and so keeps the thumbnail; "x.bmp" sorts before "x_crop.png" because
    // '.' comes before '_'. Crops of a.jpg and a.png don't collide, while those of a.bmp and a.png
    // do. In the last case x_crop.png is an input, but no crop is written, so nothing is refused.
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        std::function<void(RunOptions&)> ask;
        std::vector<std::string> refusals;  // of the inputs in sorted order
    } cases[] = {
        {"thumbnails of a.jpeg and a.jpg",
         {"a.jpg", "a.jpeg"},
         [](RunOptions& r) { r.decisions.thumbnail = true; },
         {"", "another input already writes " + t + "a_thumb.jpg"}},
        {"crops of a.bmp and a.png",
         {"a.png", "a.bmp"},
         [](RunOptions& r) { r.decisions.crop = true; },
         {"", "another input already writes " + t + "a_crop.png"}},
        {"masks of a.bmp and a.png",
         {"a.png", "a.bmp"},
         [](RunOptions& r) { r.decisions.mask = true; },
         {"", "another input already writes " + t + "a_mask.png"}},
        {"crops of a.jpg and a.png", {"a.png", "a.jpg"}, [](RunOptions& r) { r.decisions.crop = true; }, {"", ""}},
        {"a crop that is an input",
         {"x_crop.png", "x.bmp"},
         [](RunOptions& r) { r.decisions.crop = true; },
         {t + "x_crop.png is an input of this run: not written over", ""}},
        {"a thumbnail that is an input",
         {"x.jpg", "x_thumb.jpg"},
         [](RunOptions& r) { r.decisions.thumbnail = true; },
         {t + "x_thumb.jpg is an input of this run: not written over", ""}},
        {"no crop asked for", {"x_crop.png", "x.bmp"}, [](RunOptions& r) { r.decisions.mask = true; }, {"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const std::string& name : c.inputs) paths.push_back(t + name);
        std::vector<Input> inputs = named(paths);
        // The order decides which of two inputs keeps an output, so the list is sorted by path
        // before it is planned.
        std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        BatchOptions o;
        // With maps on, a.jpg and a.png would both write a_saliency.png, and the case that expects
        // no refusal for their crops would fail.
        o.run.noMap = true;  // the decisions' own outputs alone
        c.ask(o.run);
        const Plan plan = makePlan(inputs, o);
        // Stops the test when the number of jobs differs, since the loop below uses the same index
        // for both lists.
        ASSERT_EQ(plan.jobs.size(), c.refusals.size());
        for (std::size_t i = 0; i < plan.jobs.size(); ++i)
            EXPECT_EQ(plan.jobs[i].refusal, c.refusals[i]) << plan.jobs[i].input.path;
    }
}

TEST(BatchPlan, AReportThatIsAnInputOrAnOutputIsAConflict) {
    test::TempDir dir;
    fs::create_directories(dir / "in");
    const std::vector<Input> inputs = named({dir / "in/a.bmp", dir / "in/c.bmp"});
    // The second path names a.bmp by way of "..", so comparing the spelling alone would miss it.
    // The next two name files that the run would write for c.bmp, and "-" is standard output,
    // which can't clash with a file.
    const struct {
        std::string report;
        std::string conflict;  // a word of it, or empty for none
    } cases[] = {
        {dir / "in/a.bmp", "is an input"},
        {dir / "in/../in/a.bmp", "is an input"},
        {dir / "in/c_saliency.bmp", "is an output of " + (dir / "in/c.bmp")},
        {dir / "in/c_overlay.bmp", "is an output of"},
        {dir / "report.json", ""},
        {"-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        BatchOptions o;
        // Without overlays asked for, c_overlay.bmp would not be an output, and its case would
        // find no conflict.
        o.run.overlay = true;
        o.report = c.report;
        const std::string conflict = makePlan(inputs, o).reportConflict;
        if (c.conflict.empty()) EXPECT_EQ(conflict, "");
        else EXPECT_NE(conflict.find(c.conflict), std::string::npos) << conflict;
    }
}

// A file counts as complete only if its kind, its size in pixels and its length all fit. Starting
// from one good map, each further case breaks one of these, or puts something other than a regular
// file in its place.
TEST(BatchOutputs, OnlyACompleteMapOfTheInputCounts) {
    test::TempDir dir;
    const Picture gray{6, 4, std::vector<std::uint32_t>(6 * 4, 0x202020)};
    ASSERT_EQ(saveBmp(dir / "map.bmp", gray.view()), Status::Ok);
    const Bytes bmp = test::readFile(dir / "map.bmp");
    // One byte short: the header is whole and still declares 6 by 4, so the header alone can't
    // settle it.
    test::writeFile(dir / "cut.bmp", Bytes(bmp.begin(), bmp.end() - 1));
    test::writeFile(dir / "empty.bmp", Bytes{});
    fs::create_directories(dir / "folder.bmp");
    // Opening a pipe to read normally waits until someone opens it to write. Nobody does here, so
    // a check that simply opened the path would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((dir / "fifo.bmp").c_str(), 0600), 0);
    // The 4 by 6 case has the same 24 pixels as the map but the sides swapped, so a check of the
    // pixel count alone would accept it. The third case asks for a PNG where the file is a BMP.
    const struct {
        std::string name;
        std::int32_t width, height;
        bool png, overlay, complete;
    } cases[] = {
        {"map.bmp", 6, 4, false, false, true},    {"map.bmp", 4, 6, false, false, false},
        {"map.bmp", 6, 4, true, false, false},    {"cut.bmp", 6, 4, false, false, false},
        {"empty.bmp", 6, 4, false, false, false}, {"folder.bmp", 6, 4, false, false, false},
        {"fifo.bmp", 6, 4, false, false, false},  {"missing.bmp", 6, 4, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCompleteOutput(dir / c.name, c.width, c.height, c.png, c.overlay), c.complete);
    }
    // A plain return rather than a skip: the BMP checks above have already run and should count as
    // a pass.
    if (!hasPictureCodecs()) return;
    ASSERT_EQ(savePng(dir / "map.png", gray.view(), PngChannels::Gray), Status::Ok);
    ASSERT_EQ(savePng(dir / "overlay.png", gray.view(), PngChannels::Rgb), Status::Ok);
    const Bytes png = test::readFile(dir / "map.png");
    // The closing IEND chunk has no data and takes 12 bytes: 4 for the length, 4 for the type and
    // 4 for the checksum. All the picture data is still there, so only the missing end shows that
    // the file was cut.
    test::writeFile(dir / "cut.png", Bytes(png.begin(), png.end() - 12));  // no IEND
    EXPECT_TRUE(isCompleteOutput(dir / "map.png", 6, 4, true, false));
    EXPECT_FALSE(isCompleteOutput(dir / "map.png", 6, 4, true, true));  // gray is no overlay
    EXPECT_TRUE(isCompleteOutput(dir / "overlay.png", 6, 4, true, true));
    EXPECT_FALSE(isCompleteOutput(dir / "cut.png", 6, 4, true, false));
    EXPECT_FALSE(isCompleteOutput(dir / "map.png", 6, 5, true, false));
}

// Old temporary files of this run's own outputs go, known by the mark of a write in
// progress; a user's look-alike stays, whatever its name.
TEST(BatchOutputs, CleanUpRemovesOnlyOwnStaleTemporaryFiles) {
    test::TempDir dir;
    fs::create_directories(dir / "out");
    // A file goes only if it is marked, is old and is named after an output of this run. Each of
    // the other cases lacks at least one of these. "backup" has six characters like the real
    // endings, so the name can't tell a user's file from a leftover; the mark does.
    const struct {
        const char* name;
        bool marked, old, removed;
    } cases[] = {
        {".a_saliency.bmp.orlivane-Ab12Cd", true, true, true},
        {".a_saliency.bmp.orlivane-backup", false, true, false},  // a user's, named alike
        {".a_saliency.bmp.orlivane-Zz99aa", false, true, false},
        {".settings.orlivane-config", true, true, false},
        {".b_saliency.bmp.orlivane-Ab12Cd", true, true, false},   // not an output of this run
        {".a_saliency.bmp.orlivane-fresh1", true, false, false},  // may be another run's write
    };
    // Two hours is old enough for a write to count as abandoned. The file left at the present time
    // must stay, since its writer may still be at work.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& c : cases) {
        const std::string path = dir / ("out/" + std::string(c.name));
        test::writeFile(path, Bytes{'B', 'M'});
        // The mark is the sticky bit, the leading 1 in 01644; the other permissions are the same
        // in both modes.
        chmod(path.c_str(), c.marked ? 01644 : 0644);
        // The time is set last, because writing the file gives it the present time.
        if (c.old) fs::last_write_time(path, old);
    }
    const std::string folder = dir / "out/";
    // The job names a_saliency.bmp as its only output, which is why the marked and old leftover of
    // b_saliency.bmp has to stay.
    OutputFolders folders({Job{{dir / "in/a.bmp", "", false, {}}, folder, {folder + "a_saliency.bmp"}, ""}});
    // An empty string means that the folder is ready. The stale files are removed during this
    // call, so the check below must come after it.
    EXPECT_EQ(folders.prepare(folder), "");
    for (const auto& c : cases) EXPECT_EQ(test::fileExists(dir / ("out/" + std::string(c.name))), !c.removed) << c.name;
    // A file written whole keeps no mark.
    const Picture gray{6, 4, std::vector<std::uint32_t>(6 * 4, 0x202020)};
    ASSERT_EQ(saveBmp(dir / "out/a_saliency.bmp", gray.view()), Status::Ok);
    struct stat info {};
    ASSERT_EQ(stat((dir / "out/a_saliency.bmp").c_str(), &info), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once. It holds for
    // the whole process: a file that another thread creates in between would get no mask.
    const mode_t mask = umask(0);
    umask(mask);
    // 07777 keeps the sticky bit in the comparison, so a mark left behind would show. With a umask
    // of 022 the mode must be 0644, the same as for a file created the ordinary way.
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(0666 & ~mask));
}

}  // namespace
}  // namespace orlivane
