// The subject decisions' answers on one picture, tests/data/decisions/subject_answers.json,
// which the Python and Node tests check too: the library still gives them, and the batch
// tool's report and files give the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "batch.h"
#include "bmp_fixture.h"
#include "json_reader.h"
#include "orlivane/decisions.h"
#include "orlivane/pictures.h"
#include "streams.h"
#include "subject_answers.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;

// Ends in a slash, so the tests append bare file names to it.
const std::string kData = std::string(ORLIVANE_TEST_DATA) + "/decisions/";

// Reads in binary so the comparison is byte for byte, with no newline translation. A file that
// can't be opened gives an empty string, which shows up as a mismatch in the caller, not as an
// error here.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SubjectAnswers, TheLibraryStillGivesThem) {
    Picture picture;
    ASSERT_TRUE(loadPicture(kData + "subject.bmp", picture).ok());
    // Compares the whole text, so a change of key order, spacing or number format fails as surely
    // as a changed decision.
    EXPECT_EQ(test::subjectAnswersJson(picture, "subject.bmp"), fileText(kData + "subject_answers.json"))
        << "the subject decisions decide otherwise now: if that is meant, run scripts/update-subject-answers.sh "
           "and commit tests/data/decisions/subject_answers.json";
}

// The one report line of a run on one picture.
test::Json reportOf(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runBatch(args, nullptr, out, err);
    // Both streams are read before the status is checked, so a failed run prints its errors and
    // its report.
    const std::string errors = test::readAll(err), report = test::readAll(out);
    // EXPECT, not ASSERT: a fatal assertion needs a function returning void. After a failure the
    // parse below still runs.
    EXPECT_EQ(status, 0) << errors << report;
    // Without a newline, find gives npos and substr keeps the whole report.
    return test::parseJson(report.substr(0, report.find('\n')));
}

void expectBox(const test::Json& got, const test::Json& expected, const std::string& what) {
    for (const char* key : {"x", "y", "width", "height"})
        EXPECT_EQ(got[key].number, expected[key].number) << what << " " << key;
}

TEST(SubjectAnswers, TheBatchToolGivesThem) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG: the mask is a PNG file";
    const test::Json answers = test::readJsonFile(kData + "subject_answers.json");
    test::TempDir dir;
    const std::string input = dir / "subject.bmp";
    // The tool writes the mask beside its input, so it works on a copy and the test data stays
    // untouched.
    fs::copy_file(kData + "subject.bmp", input);
    // Takes the arguments by value to wrap them: {"--crop", "4:5"} becomes -q --new-report -
    // --crop 4:5 and then the picture's path.
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-q", "--new-report", "-"});
        args.push_back(input);
        return reportOf(args);
    };
    {
        SCOPED_TRACE("1:1, the subject's mask");
        const test::Json line = run({"--crop", "1:1", "--mask"});
        expectBox(line["crop"], answers["crop"]["1:1"], "crop");
        // The report gives the focus to two decimals.
        EXPECT_NEAR(line["focus"][0].number, answers["focus"]["x"].number, 0.0051);
        // Rounding to two decimals moves a value by at most 0.005; the extra 0.0001 leaves room
        // for floating-point error.
        EXPECT_NEAR(line["focus"][1].number, answers["focus"]["y"].number, 0.0051);
        expectBox(line["box"], answers["box"], "box");
        expectBox(line["regions"][0], answers["box"], "first region");
        Picture mask;
        ASSERT_TRUE(loadPicture(dir / "subject_mask.png", mask).ok());
        // 32-bit FNV-1a over each pixel's low byte, wrapping modulo 2^32. It depends on order, so
        // it catches mask pixels that moved while their count stayed the same.
        std::uint32_t hash = 2166136261u;
        double on = 0;
        for (const std::uint32_t p : mask.pixels) {
            hash = (hash ^ (p & 0xFF)) * 16777619u;
            on += (p & 0xFF) != 0;
        }
        EXPECT_EQ(on, answers["mask"]["pixels"].number);
        // A double holds every 32-bit integer exactly, so equality is sound here.
        EXPECT_EQ(static_cast<double>(hash), answers["mask"]["fnv1a"].number);
    }
    {
        SCOPED_TRACE("4:5");
        expectBox(run({"--crop", "4:5"})["crop"], answers["crop"]["4:5"], "crop");
    }
    {
        SCOPED_TRACE("ranked, tighter windows allowed");
        const test::Json& ranked = answers["ranked"];
        // The count and the scale come from the constants in subject_answers.h, the aspect from
        // the answers themselves.
        const test::Json line = run({"--crop", ranked["aspect"].text, "--crops", std::to_string(test::kRankedCount),
                                     "--min-scale", minScaleText(test::kRankedMinScale)});
        // Fatal, because the loop below indexes both lists by the expected size.
        ASSERT_EQ(line["crops"].items.size(), ranked["crops"].items.size());
        for (std::size_t i = 0; i < ranked["crops"].items.size(); ++i) {
            expectBox(line["crops"][i], ranked["crops"][i], "crop " + std::to_string(i));
            EXPECT_EQ(line["crops"][i]["score"].number, ranked["crops"][i]["score"].number) << i;
        }
        // With several crops asked for, the single "crop" must still be the best ranked one.
        expectBox(line["crop"], ranked["crops"][0], "the first");
    }
    {
        SCOPED_TRACE("decided on a reduced copy");
        // The reduced copy has expected values of its own, kept apart from the full-size answers.
        const test::Json& reduced = answers["reduced"];
        const test::Json line =
            run({"--no-map", "--decide-at", std::to_string(test::kAnswersDecideAt), "--crop", "1:1"});
        expectBox(line["crop"], reduced["crop"]["1:1"], "crop");
        EXPECT_NEAR(line["focus"][0].number, reduced["focus"]["x"].number, 0.0051);
        EXPECT_NEAR(line["focus"][1].number, reduced["focus"]["y"].number, 0.0051);
    }
}

}  // namespace
}  // namespace orlivane
