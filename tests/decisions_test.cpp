// The words and the scaling every front door shares, from the one table of cases that the
// Python and npm packages read too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json_reader.h"
#include "orlivane/decisions.h"

namespace orlivane {
namespace {

using test::Json;

// The file is read on the first call and kept until the program ends, so the references handed out
// stay valid.
const Json& cases() {
    static const Json table = test::readJsonFile(ORLIVANE_TEST_DATA "/decisions/cases.json");
    return table;
}

// The cast drops any fraction, so it is only for table entries that are whole numbers.
std::int32_t int32(const Json& v) { return static_cast<std::int32_t>(v.number); }

TEST(Decisions, ThresholdWordsOfTheTable) {
    // A table cut short would let the loop pass with little checked, so the number of rows is
    // tested first.
    ASSERT_GT(cases()["thresholds"].items.size(), 20u);
    for (const Json& row : cases()["thresholds"].items) {
        const std::string text = row["text"].text;
        SCOPED_TRACE("threshold \"" + text + "\"");
        // Top 42 percent is a marker: after a refused text both fields must still hold it, which
        // shows that a failed parse writes nothing.
        const Threshold untouched{Threshold::TopPercent, 42};
        Threshold t = untouched;
        const bool read = parseThreshold(text, t);
        if (row["error"].boolean) {
            EXPECT_FALSE(read);
            EXPECT_EQ(t.kind, untouched.kind);
            EXPECT_EQ(t.value, untouched.value);
            continue;
        }
        // Stops the test here, since the checks below would only be reading the marker.
        ASSERT_TRUE(read);
        EXPECT_STREQ(thresholdKindName(t.kind), row["kind"].text.c_str());
        EXPECT_EQ(t.value, row["value"].number);
        // Its canonical words read back as the same threshold.
        Threshold again{Threshold::Adaptive, -1};
        // The value starts at -1 so that a parse which forgets to set it shows up. Equality is
        // exact, so the canonical text has to keep every digit that matters.
        ASSERT_TRUE(parseThreshold(thresholdText(t), again)) << thresholdText(t);
        EXPECT_EQ(again.kind, t.kind);
        EXPECT_EQ(again.value, t.value);
    }
}

TEST(Decisions, CanonicalThresholdWords) {
    // The value is left out for kinds that have no use for it: Adaptive with 7 is still
    // "adaptive". A kind outside the enumeration gives an empty text.
    const struct {
        Threshold threshold;
        const char* text;
    } rows[] = {{{Threshold::Adaptive, 7}, "adaptive"}, {{Threshold::Otsu, 0}, "otsu"},
                {{Threshold::TopPercent, 5}, "top5%"},  {{Threshold::TopPercent, 12.5}, "top12.5%"},
                {{Threshold::Fixed, 128}, "128"},       {{Threshold::Fixed, 0.1}, "0.1"},
                {{Threshold::Fixed, 0.05}, "0.05"},     {{Threshold::Fixed, 254.999}, "254.999"},
                {{Threshold::Fixed, 0}, "0"},           {{static_cast<Threshold::Kind>(9), 1}, ""}};
    for (const auto& row : rows) EXPECT_EQ(thresholdText(row.threshold), row.text);
}

TEST(Decisions, ThresholdKindsByName) {
    const char* names[] = {"adaptive", "fixed", "otsu", "topPercent"};
    // Has to hold before the loop, which uses kThresholdKinds as the bound for indexing names.
    ASSERT_EQ(kThresholdKinds, std::size(names));
    for (std::size_t i = 0; i < kThresholdKinds; ++i) {
        // The position in names is the enumerator's number, so reordering the enumeration fails
        // here even if each name still maps back.
        const auto kind = static_cast<Threshold::Kind>(i);
        EXPECT_STREQ(thresholdKindName(kind), names[i]);
        Threshold::Kind back = Threshold::Otsu;
        ASSERT_TRUE(thresholdKindOf(names[i], back));
        EXPECT_EQ(back, kind);
    }
    EXPECT_EQ(Threshold::Fixed, 1);  // the numbers the bindings pass
    // There are four kinds, 0 to 3, so 4 and -1 are the nearest numbers outside on either side.
    EXPECT_STREQ(thresholdKindName(static_cast<Threshold::Kind>(4)), "");
    EXPECT_STREQ(thresholdKindName(static_cast<Threshold::Kind>(-1)), "");
    Threshold::Kind kind = Threshold::Otsu;
    EXPECT_FALSE(thresholdKindOf("Fixed", kind));
    EXPECT_FALSE(thresholdKindOf("", kind));
    // Neither failed lookup above may have written to its output.
    EXPECT_EQ(kind, Threshold::Otsu);
}

TEST(Decisions, CropAndSizeWordsOfTheTable) {
    ASSERT_GT(cases()["crops"].items.size(), 10u);
    for (const Json& row : cases()["crops"].items) {
        const std::string text = row["text"].text;
        SCOPED_TRACE("crop \"" + text + "\"");
        // Markers again: a refused crop must leave all three fields as they are here.
        WindowSpec window{false, 7, 8};
        const bool read = parseCropSpec(text, window);
        if (row["error"].boolean) {
            EXPECT_FALSE(read);
            EXPECT_FALSE(window.byAspect);
            EXPECT_EQ(window.width, 7);
            EXPECT_EQ(window.height, 8);
            continue;
        }
        ASSERT_TRUE(read);
        // An accepted row holds its pair under "aspect" or under "size", and which key is present
        // also decides the expected byAspect.
        const Json& pair = row.has("aspect") ? row["aspect"] : row["size"];
        EXPECT_EQ(window.byAspect, row.has("aspect"));
        EXPECT_EQ(window.width, int32(pair[0]));
        EXPECT_EQ(window.height, int32(pair[1]));
    }
    ASSERT_GT(cases()["sizes"].items.size(), 10u);
    for (const Json& row : cases()["sizes"].items) {
        const std::string text = row["text"].text;
        SCOPED_TRACE("size \"" + text + "\"");
        // 7 and 8 differ, so a refused text that swapped the sides or wrote just one of them would
        // be noticed.
        std::int32_t w = 7, h = 8;
        const bool read = parseSizeSpec(text, w, h);
        if (row["error"].boolean) {
            EXPECT_FALSE(read);
            EXPECT_EQ(w, 7);
            EXPECT_EQ(h, 8);
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(w, int32(row["size"][0]));
        EXPECT_EQ(h, int32(row["size"][1]));
    }
}

TEST(Decisions, ScalingOfTheTable) {
    ASSERT_GT(cases()["scaling"].items.size(), 10u);
    for (const Json& row : cases()["scaling"].items) {
        const std::int32_t mw = int32(row["map"][0]), mh = int32(row["map"][1]);
        const std::int32_t pw = int32(row["picture"][0]), ph = int32(row["picture"][1]);
        SCOPED_TRACE(::testing::Message() << mw << " x " << mh << " to " << pw << " x " << ph);
        // Rows come in two kinds: those with a point test pointInPicture alone, the others
        // describe a box and go through regionInPicture.
        if (row.has("point")) {
            const Point p = pointInPicture({row["point"][0].number, row["point"][1].number}, mw, mh, pw, ph);
            EXPECT_NEAR(p.x, row["expect"][0].number, 1e-9);
            EXPECT_NEAR(p.y, row["expect"][1].number, 1e-9);
            continue;
        }
        Region r;
        r.x = int32(row["box"][0]);
        r.y = int32(row["box"][1]);
        r.width = int32(row["box"][2]);
        r.height = int32(row["box"][3]);
        r.pixels = static_cast<std::int64_t>(row["pixels"].number);
        // The sum and mean do not come from the table; they are arbitrary values that must come
        // out unchanged, since scaling a region alters its geometry and pixel count but not its
        // saliency figures.
        r.saliencySum = 1234.5;
        r.meanSaliency = 99.25;
        // The two offsets differ and are fractional, so mixing up the axes or rounding the
        // centroid would show.
        r.centroid = {r.x + 0.5, r.y + 0.75};
        const Region s = regionInPicture(r, mw, mh, pw, ph);
        SCOPED_TRACE(::testing::Message() << "box " << r.x << ", " << r.y << ", " << r.width << ", " << r.height);
        EXPECT_EQ(s.x, int32(row["expectBox"][0]));
        EXPECT_EQ(s.y, int32(row["expectBox"][1]));
        EXPECT_EQ(s.width, int32(row["expectBox"][2]));
        EXPECT_EQ(s.height, int32(row["expectBox"][3]));
        EXPECT_EQ(s.pixels, static_cast<std::int64_t>(row["expectPixels"].number));
        EXPECT_EQ(s.saliencySum, 1234.5);
        EXPECT_EQ(s.meanSaliency, 99.25);
        // The centroid must match pointInPicture exactly, without a tolerance, so both functions
        // have to keep to the same arithmetic.
        const Point c = pointInPicture(r.centroid, mw, mh, pw, ph);
        EXPECT_EQ(s.centroid.x, c.x);
        EXPECT_EQ(s.centroid.y, c.y);
    }
    // Sides below 1 leave the answer alone rather than divide by them.
    const Point p = pointInPicture({3, 4}, 0, 10, 100, 100);
    // One side of 0, here the map's width, is enough to leave both coordinates: y stays 4 although
    // the heights, 10 and 100, are usable.
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);
}

// A thumbnail takes the size asked only from a window that holds it both ways, or when asked
// to enlarge; else the window's own size, whichever side fell short.
TEST(Decisions, ThumbnailsAreNotEnlargedByDefault) {
    // The rows below pass enlarge explicitly, so this line alone pins the default.
    EXPECT_FALSE(kThumbnailEnlarges);
    const struct {
        // The window's size, then the size asked; thumbW and thumbH are the expected answer.
        std::int32_t windowW, windowH, w, h;
        bool enlarge;
        std::int32_t thumbW, thumbH;
    } cases[] = {
        {427, 427, 1000, 1000, false, 427, 427},    // a 640 x 427 picture's largest square
        {640, 320, 1000, 500, false, 640, 320},     // 2:1, wider than tall
        {427, 427, 1000, 1000, true, 1000, 1000},   // asked to enlarge
        {999, 1001, 1000, 1000, false, 999, 1001},  // one side short: the window as it is
        {1000, 1000, 1000, 1000, false, 1000, 1000}, {1600, 900, 320, 180, false, 320, 180},  // reduced, as ever
        {1600, 900, 320, 180, true, 320, 180},
    };
    // In the 999 x 1001 row the height would do but the width is one short of 1000, so the answer
    // is 999 x 1001 and not a mix such as 999 x 1000.
    for (const auto& c : cases) {
        std::int32_t w = 0, h = 0;
        thumbnailSize(c.windowW, c.windowH, c.w, c.h, c.enlarge, w, h);
        // Compared as a pair, so that a failure prints both sides together.
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.thumbW, c.thumbH))
            << c.windowW << "x" << c.windowH << " asked " << c.w << "x" << c.h << (c.enlarge ? " enlarged" : "");
    }
}

}  // namespace
}  // namespace orlivane
