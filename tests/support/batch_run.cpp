/*
 * Runs a batch inside the test process with temporary files as its three streams, then splits the
 * error text into live reports and the sorted list. It also makes picture files for such runs.
 */
#include "batch_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "batch.h"
#include "bmp_fixture.h"
#include "streams.h"

namespace orlivane::test::batch_run {

namespace fs = std::filesystem;

BatchResult batch(const std::vector<std::string>& args, const std::string& input) {
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Without this the run would start reading at the end of the input just written.
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    BatchResult r;
    r.status = runBatch(args, in, out, err);
    std::fclose(in);
    r.out = readAll(out);
    r.err = readAll(err);
    const std::size_t list = r.err.find("failed, by name:\n");
    if (list != std::string::npos) {
        // The heading is 17 characters long with its line break. If it is absent, sorted stays
        // empty and nothing is compared.
        r.sorted = r.err.substr(list + 17);
        r.err.resize(list);
        // The sorted list holds the same lines as the live reports.
        std::vector<std::string> live, again;
        std::istringstream a(r.err), b(r.sorted);
        for (std::string line; std::getline(a, line);)
            if (line.find(" maps written, ") == std::string::npos) live.push_back(line);
        for (std::string line; std::getline(b, line);) again.push_back(line);
        std::sort(live.begin(), live.end());
        // Only the live lines were sorted here, so this checks the list's order and repeats as
        // well.
        EXPECT_EQ(live, again);
    }
    return r;
}

void writePicture(const std::string& path, std::int32_t w, std::int32_t h, std::uint32_t seed, std::uint32_t colours) {
    fs::create_directories(fs::path(path).parent_path());
    test::writeFile(path, test::makeBmp24(w, h, test::randomPixels(static_cast<std::size_t>(w * h), seed, colours)));
}

}  // namespace orlivane::test::batch_run
