// The raw and normalised maps of fixed pictures, as hashes of their doubles, against the
// table committed in data/expected_maps.txt. Every architecture and instruction-set level
// must give the same table; a change to it shows in `git diff`. A failure prints the table
// this build gives.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "orlivane/bmp.h"
#include "orlivane/saliency.h"

namespace orlivane {
namespace {

std::uint64_t fnv1a(const std::vector<double>& values) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (double v : values) {
        unsigned char b[8];
        std::memcpy(b, &v, 8);  // little-endian on every architecture built here
        for (unsigned char c : b) h = (h ^ c) * 0x100000001b3u;
    }
    return h;
}

struct Fixture {
    std::string name;
    Picture picture;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    Fixture sample{"coffee.bmp", {}};
    EXPECT_EQ(loadBmp(ORLIVANE_SAMPLE, sample.picture), Status::Ok);
    out.push_back(std::move(sample));
    const struct {
        std::int32_t w, h;
        std::uint32_t seed, colours;
    } made[] = {{1, 1, 1, 0},     {3, 1, 2, 0},    {17, 5, 3, 0},       {64, 64, 4, 0},  {101, 37, 5, 6},
                {250, 199, 6, 0}, {640, 3, 7, 40}, {700, 400, 8, 2000}, {800, 400, 9, 0}};
    for (const auto& m : made) {
        Fixture f;
        f.name = "random " + std::to_string(m.w) + "x" + std::to_string(m.h) + " seed " + std::to_string(m.seed) +
                 " colours " + std::to_string(m.colours);
        f.picture.width = m.w;
        f.picture.height = m.h;
        f.picture.pixels = test::randomPixels(static_cast<std::size_t>(m.w * m.h), m.seed, m.colours);
        out.push_back(std::move(f));
    }
    return out;
}

std::string tableOf(const std::vector<Fixture>& pictures) {
    std::ostringstream table;
    for (const Fixture& f : pictures) {
        std::vector<double> raw, normalised;
        EXPECT_EQ(computeSaliencyMap(f.picture.view(), raw, false), Status::Ok);
        EXPECT_EQ(computeSaliencyMap(f.picture.view(), normalised, true), Status::Ok);
        table << std::hex << fnv1a(raw) << " " << fnv1a(normalised) << std::dec << " " << f.name << "\n";
    }
    return table.str();
}

class ExpectedMapsAtLevel : public test::PerCpuLevel {};
ORLIVANE_FOR_EACH_CPU_LEVEL(ExpectedMapsAtLevel);

TEST_P(ExpectedMapsAtLevel, EqualTheCommittedTable) {
    std::ifstream in(std::string(ORLIVANE_TEST_DATA) + "/expected_maps.txt");
    std::ostringstream expected;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') expected << line << "\n";
    EXPECT_EQ(tableOf(fixtures()), expected.str());
}

}  // namespace
}  // namespace orlivane
