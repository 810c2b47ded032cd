// Files the batch tool must not destroy or be held by: the report through links and FIFOs,
// inputs and a user's files at output names, look-alikes of its temporary files, and what
// --skip-existing takes for done. Each case is built here as a hostile user would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "batch.h"
#include "batch_inputs.h"
#include "bmp_fixture.h"
#include "orlivane/pictures.h"
#include "run_program.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::readAll;

struct RunResult {
    int status;
    std::string out, err;
};

// The run in this process, `in` as its standard input (null: an empty one).
RunResult batch(const std::vector<std::string>& args, std::FILE* in = nullptr) {
    std::FILE* none = in == nullptr ? std::tmpfile() : nullptr;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult r;
    r.status = runBatch(args, in != nullptr ? in : none, out, err);
    if (none != nullptr) std::fclose(none);
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

void writePicture(const std::string& path, std::int32_t w, std::int32_t h, std::uint32_t seed) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, test::makeBmp24(w, h, test::randomPixels(static_cast<std::size_t>(w) * h, seed)));
}

// A started program's exit status, 128 + its signal, or -1 when it was still running after
// `seconds` (it is then killed).
int waitAtMost(pid_t pid, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A report reached through a link to a file of the run is refused before it is opened: the
// file keeps every byte, and nothing is computed.
TEST(BatchReportFile, ALinkToAFileOfTheRunIsRefused) {
    const struct {
        const char* name;
        bool symbolic;       // else a hard link
        const char* target;  // in.bmp: the input; in_saliency.bmp: its map, there already
        const char* option;
        const char* said;
    } cases[] = {
        {"a symbolic link to the input", true, "in.bmp", "--new-report", "is the input "},
        {"a hard link to the input", false, "in.bmp", "--new-report", "is the input "},
        {"a hard link to the input, appended to", false, "in.bmp", "--report", "is the input "},
        {"a symbolic link to the map", true, "in_saliency.bmp", "--report", ", an output of "},
        {"a hard link to the map", false, "in_saliency.bmp", "--new-report", ", an output of "},
        {"a symbolic link to the map not made yet", true, "in_saliency.bmp", "--report", "is a link to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        writePicture(dir / "in.bmp", 6, 4, 1);
        const bool made = std::string(c.said) != "is a link to ";
        if (made) writePicture(dir / "in_saliency.bmp", 6, 4, 2);
        const Bytes before = made ? test::readFile(dir / c.target) : Bytes{};
        if (c.symbolic) fs::create_symlink(dir / c.target, dir / "rep.jsonl");
        else fs::create_hard_link(dir / c.target, dir / "rep.jsonl");
        const RunResult r = batch({"-q", c.option, dir / "rep.jsonl", dir / "in.bmp"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.find("orlivane-batch: --report " + (dir / "rep.jsonl") + " is "), 0u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (made) EXPECT_EQ(test::readFile(dir / c.target), before);
        else EXPECT_FALSE(fs::exists(dir / c.target));
        EXPECT_EQ(r.out, "");  // nothing computed
    }
}

TEST(BatchReportFile, TheNameListBeingReadIsRefused) {
    test::TempDir dir;
    writePicture(dir / "in.bmp", 6, 4, 1);
    const std::string names = (dir / "in.bmp") + "\n";
    test::writeFile(dir / "names.txt", Bytes(names.begin(), names.end()));
    std::FILE* in = std::fopen((dir / "names.txt").c_str(), "r");
    ASSERT_NE(in, nullptr);
    const RunResult r = batch({"-q", "--new-report", dir / "names.txt", "-"}, in);
    std::fclose(in);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the list of names being read"), std::string::npos) << r.err;
    EXPECT_EQ(text(test::readFile(dir / "names.txt")), names);
}

// Started afresh, a report of several names gets a file of its own: the other name keeps
// its lines. Appended to through a link, the linked file grows.
TEST(BatchReportFile, ANewReportLeavesTheOtherNamesOfItsFile) {
    test::TempDir dir;
    writePicture(dir / "in.bmp", 6, 4, 1);
    const std::string kept = "{\"kept\":1}\n";
    test::writeFile(dir / "old.jsonl", Bytes(kept.begin(), kept.end()));
    fs::create_hard_link(dir / "old.jsonl", dir / "rep.jsonl");
    const RunResult fresh = batch({"-q", "--new-report", dir / "rep.jsonl", dir / "in.bmp"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(text(test::readFile(dir / "old.jsonl")), kept);
    const std::string report = text(test::readFile(dir / "rep.jsonl"));
    EXPECT_EQ(report.rfind("{\"input\":", 0), 0u) << report;
    EXPECT_EQ(fs::hard_link_count(dir / "rep.jsonl"), 1u);
    // A symbolic link to a file of several names is not started afresh through the link.
    fs::create_hard_link(dir / "old.jsonl", dir / "again.jsonl");
    fs::create_symlink(dir / "old.jsonl", dir / "via.jsonl");
    const RunResult via = batch({"-q", "--new-report", dir / "via.jsonl", dir / "in.bmp"});
    EXPECT_EQ(via.status, 1);
    EXPECT_NE(via.err.find("a link to a file of 2 names: not started afresh"), std::string::npos) << via.err;
    EXPECT_EQ(text(test::readFile(dir / "old.jsonl")), kept);
}

// A report cut short by a full disk: the resumed run's lines start on a line of their own,
// so only the cut line is lost.
TEST(BatchReportFile, AResumedReportStartsOnALineOfItsOwn) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 6, 4, 1);
    writePicture(dir / "b.bmp", 4, 6, 2);
    const std::string torn = "{\"input\":\"x.bmp\",\"status\":\"written\"}\n{\"input\":\"y.bmp\",\"sta";
    for (const std::string& before : {torn, std::string("{\"whole\":1}\n"), std::string()}) {
        SCOPED_TRACE(before);
        test::writeFile(dir / "rep.jsonl", Bytes(before.begin(), before.end()));
        ASSERT_EQ(batch({"-q", "--report", dir / "rep.jsonl", dir / "a.bmp", dir / "b.bmp"}).status, 0);
        const std::string report = text(test::readFile(dir / "rep.jsonl"));
        ASSERT_EQ(report.compare(0, before.size(), before), 0);
        std::istringstream after(report.substr(before.size()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(after, line);) lines.push_back(line);
        if (!before.empty() && before.back() != '\n') {
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), "");  // the end of the cut line
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), 2u) << report;
        for (const std::string& line : lines) EXPECT_EQ(line.rfind("{\"input\":\"" + dir.path(), 0), 0u) << line;
    }
}

// A FIFO as the report: without a reader the run fails at once; with a reader that never
// reads, the first signal ends the run.
TEST(BatchReportFile, AFifoReportNeverHoldsTheRun) {
    test::TempDir dir;
    writePicture(dir / "a.bmp", 6, 4, 1);
    ASSERT_EQ(mkfifo((dir / "rep.fifo").c_str(), 0600), 0);
    const int err = open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = test::startProgramWith(ORLIVANE_BATCH_EXE, {"-q", "--report", dir / "rep.fifo", dir / "a.bmp"},
                                       dir.path(), -1, -1, err);
    close(err);
    EXPECT_EQ(waitAtMost(pid, 20), 1);
    EXPECT_EQ(text(test::readFile(dir / "err.txt")), "--report " + (dir / "rep.fifo") + ": No reader on FIFO\n");
    EXPECT_FALSE(test::fileExists(dir / "a_saliency.bmp"));
    // More failure lines than a pipe holds, from names of files that are not there.
    std::string names;
    for (int i = 0; i < 600; ++i) names += (dir / (std::string(200, 'm') + std::to_string(i) + ".bmp")) + "\n";
    test::writeFile(dir / "names.txt", Bytes(names.begin(), names.end()));
    const int reader = open((dir / "rep.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int list = open((dir / "names.txt").c_str(), O_RDONLY);
    pid =
        test::startProgramWith(ORLIVANE_BATCH_EXE, {"-q", "--report", dir / "rep.fifo", "-"}, dir.path(), list, -1, -1);
    close(list);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // until the pipe is full
    kill(pid, SIGTERM);
    EXPECT_EQ(waitAtMost(pid, 20), 128 + SIGTERM);
    close(reader);
}

// A walk leaves out the names of the outputs this run writes, and says how many; pictures
// named as other outputs are pictures like any.
TEST(BatchWalk, LeavesOutOnlyTheNamesOfThisRunsOutputs) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG: masks and crops are PNG and JPEG files";
    test::TempDir dir;
    // BMP files all, whatever their names: read by their content.
    for (const char* name : {"a.bmp", "b_crop.png", "c_thumb.jpg", "d_saliency.bmp", "e_mask.png"})
        writePicture(dir / ("in/" + std::string(name)), 5, 3, 1);
    const struct {
        std::vector<std::string> options;
        std::size_t written, leftOut;
        const char* what;  // the summary's word for what was written
    } cases[] = {
        {{}, 4, 1, "maps"},                                 // d_saliency.bmp
        {{"--no-map", "--mask"}, 4, 1, "pictures' masks"},  // e_mask.png
        {{"--crop", "1:1"}, 3, 2, "maps"},                  // b_crop.png, d_saliency.bmp
        {{"--no-map", "--thumbnail", "2x2", "--crop", "2x2"},
         3,
         2,
         "pictures' crops and thumbnails"},  // b_crop.png, c_thumb.jpg
        {{"--format", "png"}, 5, 0, "maps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        fs::remove_all(dir / "out");
        std::vector<std::string> args{"-q", "-o", dir / "out"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "in");
        const RunResult r = batch(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected = std::to_string(c.written) + " " + c.what +
                               " written, 0 failed, 0 skipped (already done), 0 left to other shards, ";
        if (c.leftOut > 0) expected += std::to_string(c.leftOut) + " left out (named as this run's outputs), ";
        EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    }
}

// A map's format follows its picture's unless --format chooses: BMP for BMP (told by the
// content, whatever the name), PNG for every other; overlays go with their maps.
TEST(BatchMapFormat, FollowsThePictureUnlessChosen) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    fs::create_directories(dir / "in");
    const std::string fixtures = std::string(ORLIVANE_TEST_DATA) + "/pictures/";
    fs::copy_file(fixtures + "rgb8.png", dir / "in/p.png");
    fs::copy_file(fixtures + "baseline.jpg", dir / "in/j.jpg");
    test::writeFile(dir / "in/b.bmp", test::makeBmp24(5, 3, test::randomPixels(15, 1)));
    test::writeFile(dir / "in/named.png", test::makeBmp24(3, 5, test::randomPixels(15, 2)));  // a BMP
    const struct {
        std::vector<std::string> format;
        const char* p;
        const char* j;
        const char* b;
        const char* named;  // the format of each map and overlay
    } cases[] = {
        {{}, "png", "png", "bmp", "bmp"},
        {{"--format", "bmp"}, "bmp", "bmp", "bmp", "bmp"},
        {{"--format=PNG"}, "png", "png", "png", "png"},
    };
    auto formatOf = [](const std::string& path) {
        const Bytes b = test::readFile(path);
        const PictureFormat f = detectFormat(b.data(), b.size());
        return f == PictureFormat::Bmp ? "bmp" : f == PictureFormat::Png ? "png" : "?";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.format));
        fs::remove_all(dir / "out");
        std::vector<std::string> args = {"-q", "--overlay", "--skip-existing", "-o", dir / "out"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        args.push_back(dir / "in");
        const RunResult r = batch(args);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto& [name, format] :
             {std::pair<std::string, std::string>{"p", c.p}, {"j", c.j}, {"b", c.b}, {"named", c.named}}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(formatOf(dir / ("out/" + name + "_saliency." + format)), format);
            EXPECT_EQ(formatOf(dir / ("out/" + name + "_overlay." + format)), format);
        }
        // A rerun finds them whole, of the format it would write.
        EXPECT_EQ(batch(args).out.rfind("0 maps written, 0 failed, 4 skipped", 0), 0u);
    }
}

// A file named on the command line whose first bytes are no picture's claims no output
// name: the picture of the same name keeps its map, and the file fails as what it is.
TEST(BatchMapFormat, AFileThatIsNoPictureTakesNoPicturesName) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    fs::copy_file(std::string(ORLIVANE_TEST_DATA) + "/pictures/rgb8.png", dir / "rgb.png");
    test::writeFile(dir / "rgb.pdf", Bytes{'%', 'P', 'D', 'F', '-', '1', '.', '4'});  // sorts first
    const RunResult r = batch({"-q", dir / "rgb.png", dir / "rgb.pdf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, r.err.find("failed, by name")), (dir / "rgb.pdf") + ": not a picture this build reads\n");
    EXPECT_TRUE(fs::exists(dir / "rgb_saliency.png"));
}

// What a walk passes over it counts by kind, by the extension or, without one, by the first
// bytes; such a file never claims a picture's output name.
TEST(BatchWalk, CountsTheFilesItDoesNotReadByKind) {
    test::TempDir dir;
    fs::create_directories(dir / "in");
    test::writeFile(dir / "in/rgb.bmp", test::makeBmp24(5, 3, test::randomPixels(15, 1)));
    const Bytes pdf = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n'};
    for (const char* name : {"rgb.pdf", "rgb.PDF", "scan", "rgb.tar.gz", "a.xmp", "b.xmp", "c.xmp"})
        test::writeFile(dir / ("in/" + std::string(name)), pdf);
    test::writeFile(dir / "in/.hidden", Bytes{'x'});
    test::writeFile(dir / "in/photo", test::makeBmp24(2, 2, test::randomPixels(4, 2)));  // a picture without its name
    test::writeFile(dir / "in/archive", Bytes{'P', 'K', 3, 4, 0});
    for (const char* kind : {"h1", "h2", "h3", "h4"}) test::writeFile(dir / ("in/x." + std::string(kind)), pdf);
    const RunResult r = batch({"-q", dir / "in"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The kinds most files are of first, then by name; six at most, the rest as other.
    EXPECT_EQ(r.out.substr(0, r.out.rfind(',')),
              "1 maps written, 0 failed, 0 skipped (already done), 0 left to other shards, 14 not read (3 PDF, 3 XMP, "
              "1 BMP, 1 GZ, 1 H1, 1 H2, 4 other)");
    EXPECT_TRUE(fs::exists(dir / "in/rgb_saliency.bmp"));
    // Without an extension and without a known start.
    EXPECT_EQ(notReadKind(dir / "in/.hidden", ".hidden"), "no extension");
    EXPECT_EQ(notReadKind(dir / "in/archive", "archive"), "ZIP");
}

// A file at a crop's, thumbnail's or mask's name that this tool did not write (it carries
// no note of this tool's) is never written over: that picture fails and says why.
TEST(BatchOwnFiles, AUsersFileAtADecisionsNameIsLeftAsItIs) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    const std::string photo = std::string(ORLIVANE_TEST_DATA) + "/pictures/baseline.jpg";
    const struct {
        const char* output;
        std::vector<std::string> options;
    } cases[] = {
        {"beach_crop.jpg", {"--crop", "16:9"}},
        {"beach_thumb.jpg", {"--no-map", "--thumbnail", "32x18"}},
        {"beach_mask.png", {"--mask"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        for (const bool named : {false, true}) {
            test::TempDir dir;
            fs::create_directories(dir / "photos");
            fs::copy_file(photo, dir / "photos/beach.jpg");
            // The user's own picture under that name, and an empty file.
            for (const bool empty : {false, true}) {
                if (empty) test::writeFile(dir / ("photos/" + std::string(c.output)), Bytes{});
                else
                    fs::copy_file(photo, dir / ("photos/" + std::string(c.output)),
                                  fs::copy_options::overwrite_existing);
                const Bytes before = test::readFile(dir / ("photos/" + std::string(c.output)));
                std::vector<std::string> args{"-q"};
                args.insert(args.end(), c.options.begin(), c.options.end());
                if (named) {
                    // Named as an input too: the input is read, never written over.
                    args.push_back(dir / "photos/beach.jpg");
                    args.push_back(dir / ("photos/" + std::string(c.output)));
                } else {
                    args.push_back(dir / "photos");
                }
                const RunResult r = batch(args);
                EXPECT_EQ(r.status, 1);
                const std::string said =
                    named
                        ? (dir / "photos/beach.jpg") + ": " + (dir / ("photos/" + std::string(c.output))) +
                              " is an input of this run: not written over\n"
                        : (dir / ("photos/" + std::string(c.output))) + ": not made by orlivane-batch: left as it is\n";
                EXPECT_EQ(r.err.substr(0, said.size()), said) << named << empty;
                EXPECT_EQ(test::readFile(dir / ("photos/" + std::string(c.output))), before);
                if (named) break;  // an empty file is no picture
            }
        }
    }
}

// --skip-existing takes an output for done only where it is a regular, whole file of its
// kind and size, made with the same settings; anything else is computed again, and written
// where the file is this tool's or nobody's.
TEST(BatchOwnFiles, SkipExistingTakesOnlyWholeOutputsMadeTheSameWay) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    test::TempDir dir;
    fs::create_directories(dir / "in");
    fs::copy_file(std::string(ORLIVANE_TEST_DATA) + "/pictures/exif6.jpg", dir / "in/p.jpg");  // turned by its EXIF
    const std::vector<std::string> decisions = {"--crop", "16:9", "--mask", "--thumbnail", "24x10", "--quality", "80"};
    const char* names[] = {"p_mask.png", "p_crop.jpg", "p_thumb.jpg"};
    for (const bool noMap : {true, false}) {
        SCOPED_TRACE(noMap ? "without the map" : "with the map");
        fs::remove_all(dir / "out");
        auto run = [&](const std::vector<std::string>& more) {
            std::vector<std::string> args{"-q", "-o", dir / "out", "--skip-existing"};
            if (noMap) args.push_back("--no-map");
            args.insert(args.end(), decisions.begin(), decisions.end());
            args.insert(args.end(), more.begin(), more.end());
            args.push_back(dir / "in");  // a walk: the outputs straight under out/
            return batch(args);
        };
        ASSERT_EQ(run({}).status, 0);
        std::map<std::string, Bytes> made;
        for (const char* name : names) made[name] = test::readFile(dir / ("out/" + std::string(name)));
        const auto later = fs::last_write_time(dir / "in/p.jpg") + std::chrono::seconds(5);
        const struct {
            const char* name;
            const char* file;  // of names[], or null for every one as made
            std::function<void(const std::string&)> make;
            std::vector<std::string> more;
            const char* summary;
        } cases[] = {
            {"all done", nullptr, nullptr, {}, "0 maps written, 0 failed, 1 skipped"},
            {"the crop asked for anew", nullptr, nullptr, {"--crop", "1:1"}, "1 maps written, 0 failed, 0 skipped"},
            {"the mask asked for anew", nullptr, nullptr, {"--mask=otsu"}, "1 maps written, 0 failed, 0 skipped"},
            {"the thumbnail at another quality",
             nullptr,
             nullptr,
             {"--quality", "81"},
             "1 maps written, 0 failed, 0 skipped"},
            {"a crop cut short",
             "p_crop.jpg",
             [&](const std::string& at) {
                 const Bytes& b = made["p_crop.jpg"];
                 test::writeFile(at, Bytes(b.begin(), b.end() - 100));
             },
             {},
             "1 maps written, 0 failed, 0 skipped"},
            {"an empty mask",
             "p_mask.png",
             [](const std::string& at) { test::writeFile(at, Bytes{}); },
             {},
             "0 maps written, 1 failed, 0 skipped"},
            {"garbage as the thumbnail",
             "p_thumb.jpg",
             [](const std::string& at) { test::writeFile(at, Bytes(500, 'g')); },
             {},
             "0 maps written, 1 failed, 0 skipped"},
            {"a folder as the crop",
             "p_crop.jpg",
             [](const std::string& at) { fs::create_directory(at); },
             {},
             "0 maps written, 1 failed, 0 skipped"},
            {"a FIFO as the mask",
             "p_mask.png",
             [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
             {},
             "0 maps written, 1 failed, 0 skipped"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (const char* name : names) {
                fs::remove_all(dir / ("out/" + std::string(name)));
                if (c.file != nullptr && std::string(c.file) == name) c.make(dir / ("out/" + std::string(name)));
                else test::writeFile(dir / ("out/" + std::string(name)), made[name]);
                fs::last_write_time(dir / ("out/" + std::string(name)), later);
            }
            const RunResult r = run(c.more);
            // "1 maps written" or "1 pictures' masks, crops and thumbnails written": the counts alone.
            const std::string what = noMap ? " pictures' masks, crops and thumbnails written" : " maps written";
            std::string counts = r.out;
            if (counts.find(what) != std::string::npos) counts.replace(counts.find(what), what.size(), " maps written");
            EXPECT_EQ(counts.substr(0, std::strlen(c.summary)), c.summary) << r.out << r.err;
            if (c.more.empty() && r.status == 0) {
                for (const char* name : names)
                    EXPECT_EQ(test::readFile(dir / ("out/" + std::string(name))), made[name]) << name;
            }
        }
    }
}

}  // namespace
}  // namespace orlivane
