/*
 * Reads scales, thresholds and crop sizes from text, writes scales and thresholds back as text,
 * and carries points and regions from a map's pixels to a picture's. The parsers share two strict
 * number readers, decimal() and wholeNumber(), and write their outputs only once the whole text is
 * accepted, so a caller's value survives a refusal. numberText() is the way back from a double.
 * Nothing is kept between calls, so the functions need no order.
 */
#include "orlivane/decisions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "orlivane/size_rule.h"

namespace orlivane {

namespace {

// Indexed by the kind's number, so the names must stand in the enumeration's order.
constexpr const char* kKindNames[kThresholdKinds] = {"adaptive", "fixed", "otsu", "topPercent"};
static_assert(Threshold::TopPercent + 1 == kThresholdKinds, "every kind named");

// Every power of ten a double holds exactly.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kMostSignificantDigits = 15;  // below 2^53: the digits are exact in a double

// ASCII letters only, so the answer does not change with the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is folded to lower case, so `word` must be given in lower case.
bool sameWord(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// Digits, or digits, a point and digits, whatever the locale says a point is. With both the
// digits and the power of ten exact, one division rounds the decimal as a full conversion would.
bool decimal(std::string_view text, double& value) {
    std::uint64_t digits = 0;
    int significant = 0, fraction = 0;
    bool point = false, before = false, after = false;
    for (const char c : text) {
        if (c == '.') {
            // "1.2.3" and ".5" stop here; "5." gets past and is refused after the loop.
            if (point || !before) return false;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        (point ? after : before) = true;
        if (point) ++fraction;
        // Leading zeros are not significant, but those after the point still count in `fraction`:
        // "0.05" has one significant digit and a fraction of 2.
        if (digits > 0 || c != '0') ++significant;
        // The bound on `fraction` also keeps the index into kPowersOfTen inside the table.
        if (significant > kMostSignificantDigits || fraction > 22) return false;
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!before || (point && !after)) return false;
    // "12.5" leaves digits 125 and fraction 1, and 125 / 10 is 12.5.
    value = static_cast<double>(digits) / kPowersOfTen[fraction];
    return true;
}

// A whole number from 1 to 2^31 - 1, digits only.
bool wholeNumber(std::string_view text, std::int32_t& value) {
    if (text.empty()) return false;
    std::int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // Tested after each digit, so n stays far below the 64-bit limit however long the text is.
        if (n > kLargestCount) return false;
    }
    if (n < 1) return false;
    value = static_cast<std::int32_t>(n);
    return true;
}

bool pairAt(std::string_view text, std::size_t at, std::int32_t& a, std::int32_t& b) {
    std::int32_t first = 0, second = 0;
    // With the separator last, substr(at + 1) is empty rather than out of range, and wholeNumber()
    // refuses it.
    if (!wholeNumber(text.substr(0, at), first) || !wholeNumber(text.substr(at + 1), second)) return false;
    a = first;
    b = second;
    return true;
}

// The fewest decimals that give `value` back through decimal() above.
std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (value < 0) return "-" + numberText(-value);
    for (int k = 0; k <= kMostSignificantDigits; ++k) {
        const double scaled = value * kPowersOfTen[k];
        // From 2^53 on, a double no longer holds every whole number; infinity leaves the loop here
        // too.
        if (!(scaled < 9007199254740992.0)) break;
        const auto digits = static_cast<std::uint64_t>(std::llround(scaled));
        // For 12.5, k = 0 rounds to 13 and fails; k = 1 gives 125, and 125 / 10 is 12.5 again.
        if (static_cast<double>(digits) / kPowersOfTen[k] != value) continue;
        std::string text = std::to_string(digits);
        if (k == 0) return text;
        // 0.05 gives the single digit 5 at k = 2; padded to "005", it becomes "0.05" once the
        // point is in.
        if (text.size() <= static_cast<std::size_t>(k))
            text.insert(0, static_cast<std::size_t>(k) + 1 - text.size(), '0');
        text.insert(text.size() - static_cast<std::size_t>(k), 1, '.');
        return text;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace

const char* thresholdKindName(Threshold::Kind kind) noexcept {
    const auto i = static_cast<std::size_t>(kind);
    // A number outside the enumeration gets an empty name rather than a read past the table.
    return kind >= 0 && i < kThresholdKinds ? kKindNames[i] : "";
}

bool thresholdKindOf(std::string_view name, Threshold::Kind& kind) noexcept {
    // The match is exact, case included, unlike the words parseThreshold() takes.
    for (std::size_t i = 0; i < kThresholdKinds; ++i)
        if (name == kKindNames[i]) {
            kind = static_cast<Threshold::Kind>(i);
            return true;
        }
    return false;
}

// NaN fails the comparison, so it is refused along with zero and the negatives.
bool minScaleAccepted(double scale) noexcept { return scale > 0 && scale <= 1; }

bool parseMinScale(std::string_view text, double& scale) noexcept {
    double value = 0;
    if (!decimal(text, value) || !minScaleAccepted(value)) return false;
    scale = value;
    return true;
}

std::string minScaleText(double scale) { return numberText(scale); }

bool parseThreshold(std::string_view text, Threshold& threshold) noexcept {
    if (sameWord(text, "adaptive") || sameWord(text, "otsu")) {
        threshold = {lower(text[0]) == 'a' ? Threshold::Adaptive : Threshold::Otsu, 0};
        return true;
    }
    double value = 0;
    // The length test leaves at least one character between "top" and the percent sign: "top5%"
    // passes "5" on to decimal().
    if (text.size() > 4 && sameWord(text.substr(0, 3), "top") && text.back() == '%') {
        if (!decimal(text.substr(3, text.size() - 4), value) || value > 100) return false;
        threshold = {Threshold::TopPercent, value};
        return true;
    }
    // decimal() takes no sign, so only the upper bound needs a test.
    if (!decimal(text, value) || value > 255) return false;
    threshold = {Threshold::Fixed, value};
    return true;
}

bool parseCropSpec(std::string_view text, WindowSpec& window) noexcept {
    const std::size_t at = text.find_first_of(":xX");
    // Exactly one separator may appear: "16:9" is an aspect, "800x600" a size, and "1x2x3" is
    // refused.
    if (at == std::string_view::npos || text.find_first_of(":xX", at + 1) != std::string_view::npos) return false;
    WindowSpec read;
    read.byAspect = text[at] == ':';
    if (!pairAt(text, at, read.width, read.height)) return false;
    window = read;
    return true;
}

bool parseSizeSpec(std::string_view text, std::int32_t& width, std::int32_t& height) noexcept {
    WindowSpec read;
    if (!parseCropSpec(text, read) || read.byAspect) return false;
    width = read.width;
    height = read.height;
    return true;
}

std::string thresholdText(const Threshold& threshold) {
    switch (threshold.kind) {
        case Threshold::Adaptive:
            return "adaptive";
        case Threshold::Otsu:
            return "otsu";
        case Threshold::TopPercent:
            // The form parseThreshold() reads, so the text can be parsed again.
            return "top" + numberText(threshold.value) + "%";
        case Threshold::Fixed:
            return numberText(threshold.value);
    }
    return "";
}

Point pointInPicture(Point p, std::int32_t mapWidth, std::int32_t mapHeight, std::int32_t pictureWidth,
                     std::int32_t pictureHeight) noexcept {
    if (mapWidth < 1 || mapHeight < 1 || pictureWidth < 1 || pictureHeight < 1) return p;
    const double sx = static_cast<double>(pictureWidth) / mapWidth, sy = static_cast<double>(pictureHeight) / mapHeight;
    // Points are continuous, so nothing is rounded: x = 12.5 on a map 100 wide is 50 in a picture
    // 400 wide.
    return {p.x * sx, p.y * sy};
}

Region regionInPicture(const Region& r, std::int32_t mapWidth, std::int32_t mapHeight, std::int32_t pictureWidth,
                       std::int32_t pictureHeight) noexcept {
    if (mapWidth < 1 || mapHeight < 1 || pictureWidth < 1 || pictureHeight < 1) return r;
    const double sx = static_cast<double>(pictureWidth) / mapWidth, sy = static_cast<double>(pictureHeight) / mapHeight;
    // Edges [from, to) of one axis, rounded, inside 0..room and at least one pixel apart.
    const auto edges = [](std::int32_t from, std::int32_t side, double scale, std::int32_t room, std::int32_t& start,
                          std::int32_t& length) {
        // Both edges are rounded, not the length, so regions that touch on the map still touch: at
        // scale 2.5, [1, 2) becomes [3, 5) and [2, 3) starts at 5.
        const double a = std::round(from * scale), b = std::round((static_cast<double>(from) + side) * scale);
        // Stopping at room - 1 leaves space for the one pixel that `last` needs.
        const double first = std::min(std::max(a, 0.0), room - 1.0);
        const double last = std::min(std::max(b, first + 1), static_cast<double>(room));
        start = static_cast<std::int32_t>(first);
        length = static_cast<std::int32_t>(last - first);
    };
    // The saliency figures are not rescaled: they keep the map's values.
    Region out = r;
    edges(r.x, r.width, sx, pictureWidth, out.x, out.width);
    edges(r.y, r.height, sy, pictureHeight, out.y, out.height);
    const double area =
        (static_cast<double>(pictureWidth) * pictureHeight) / (static_cast<double>(mapWidth) * mapHeight);
    // A region that had pixels keeps at least one, however small the picture; a count of 0 stays
    // 0.
    if (r.pixels > 0) out.pixels = std::max<std::int64_t>(1, std::llround(static_cast<double>(r.pixels) * area));
    out.centroid = pointInPicture(r.centroid, mapWidth, mapHeight, pictureWidth, pictureHeight);
    return out;
}

void thumbnailSize(std::int32_t windowWidth, std::int32_t windowHeight, std::int32_t width, std::int32_t height,
                   bool enlarge, std::int32_t& thumbWidth, std::int32_t& thumbHeight) noexcept {
    // One short side is enough to keep the window's own size on both: a 300 x 500 window asked for
    // 400 x 400 stays 300 x 500 unless `enlarge` is set.
    const bool smaller = windowWidth < width || windowHeight < height;
    thumbWidth = smaller && !enlarge ? windowWidth : width;
    thumbHeight = smaller && !enlarge ? windowHeight : height;
}

}  // namespace orlivane
