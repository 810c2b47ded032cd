// A lone picture's decisions on the threads the run grants it: the same report and the same
// files, to the byte, as on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "batch.h"
#include "bmp_fixture.h"
#include "orlivane/pictures.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;

// The report of a run into `folder`, its times taken out, its folder's name too.
std::string reported(std::vector<std::string> args, const std::string& folder) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    args.insert(args.begin(), {"-q", "-o", folder, "--report", "-"});
    const int status = runBatch(args, nullptr, out, err);
    const std::string errors = test::readAll(err);
    EXPECT_EQ(status, 0) << errors;
    std::string report = test::readAll(out);
    // Erases every occurrence of `from` along with the run of characters out of `through` that
    // follows it. A time thus loses its key, its number and the comma after it, while an empty
    // `through` takes out just `from` itself.
    const auto cut = [&](const std::string& from, const char* through) {
        for (std::size_t at; (at = report.find(from)) != std::string::npos;)
            report.erase(at, report.find_first_not_of(through, at + from.size()) - at);
    };
    cut("\"ms\":", "0123456789.e+-,");
    // The two runs write to different folders, so a path left in the report would make equal
    // reports differ.
    cut(folder + "/", "");
    return report;
}

TEST(BatchThreads, ALonePictureDecidesAsOnOneThread) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG";
    // 961 x 641, decided at its own size: blocks of 2, the last row and column of them cut.
    test::TempDir dir;
    std::vector<std::uint32_t> pixels(961 * 641);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t x = static_cast<std::uint32_t>(i % 961), y = static_cast<std::uint32_t>(i / 961);
        const bool patch = x > 600 && x < 760 && y > 200 && y < 420;
        // A grey pattern of 0 to 96 with a coloured patch added on top. The sums never carry from
        // one channel into the next: the top byte reaches at most 96 + 2 x 60 = 216 and the middle
        // one 96 + 60 = 156.
        pixels[i] = ((x * 7 + y * 3) % 97) * 0x010101u + (patch ? ((x * 13 + y * 5) % 61) * 0x020100u : 0u);
    }
    ASSERT_EQ(savePng(dir / "wide.png", PictureView{pixels.data(), 961, 641, 961}, PngChannels::Rgb), Status::Ok);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"the report and mask alone", {"--no-map", "--mask"}},
        {"no map, cut", {"--no-map", "--mask", "--crop", "4:3", "--crops", "3", "--thumbnail", "64x48"}},
        {"reduced first", {"--no-map", "--decide-at", "700", "--mask", "--crop", "5:4"}},
        {"with the map", {"--mask", "--crop", "4:3", "--crops", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 holds the run with -j 1, the reference, and index 1 the run with -j 5.
        std::vector<std::pair<std::string, test::Bytes>> files[2];
        std::string reports[2];
        for (int k = 0; k < 2; ++k) {
            // Each run gets a folder of its own, so a file left by the first can't stand in for
            // one the second failed to write.
            const std::string folder = dir / (std::string(c.name) + (k == 0 ? " one" : " five"));
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-j", k == 0 ? "1" : "5", dir / "wide.png"});
            reports[k] = reported(args, folder);
            for (const auto& entry : fs::directory_iterator(folder))
                files[k].emplace_back(entry.path().filename().string(), test::readFile(entry.path().string()));
            // directory_iterator gives entries in no set order, so they are sorted by name before
            // the two lists are compared.
            std::sort(files[k].begin(), files[k].end());
        }
        // Guards against a hollow pass: two empty reports, or further down two empty folders,
        // would compare equal as well.
        EXPECT_NE(reports[0].find("\"regions\":"), std::string::npos) << reports[0];
        EXPECT_EQ(reports[1], reports[0]);
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[1], files[0]);
    }
}

}  // namespace
}  // namespace orlivane
