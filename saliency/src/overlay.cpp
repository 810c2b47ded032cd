/*
 * Turns a grey map into colours through a 256-entry table, built once on first use from nine
 * interpolated anchors, and blends them with the picture pixel by pixel.
 */
#include "orlivane/saliency.h"

namespace orlivane {

const std::array<std::uint32_t, 256>& overlayColourMap() {
    static const std::array<std::uint32_t, 256> table = [] {
        // Anchor colours of the inferno ramp, every eighth of the way.
        static const int anchors[9][3] = {{0, 0, 4},     {31, 12, 72},   {85, 15, 109},  {136, 34, 106}, {186, 54, 85},
                                          {227, 89, 51}, {249, 140, 10}, {249, 201, 50}, {252, 255, 164}};
        std::array<std::uint32_t, 256> t{};
        for (int g = 0; g < 256; ++g) {
            const int i = g * 8 / 255;
            const int r = g * 8 - i * 255;  // position between anchor i and i + 1, in 255ths
            std::uint32_t colour = 0;
            for (int c = 0; c < 3; ++c) {
                // Only g = 255 gives i = 8, where anchor i + 1 would not exist. The 127 rounds to
                // nearest: g = 100 gives i = 3, r = 35, first channel 36557 / 255 = 143.
                const int v = i == 8 ? anchors[8][c] : (anchors[i][c] * (255 - r) + anchors[i + 1][c] * r + 127) / 255;
                colour = (colour << 8) | static_cast<std::uint32_t>(v);
            }
            t[static_cast<std::size_t>(g)] = colour;
        }
        return t;
    }();
    return table;
}

void overlayPixels(const std::uint32_t* picture, const std::uint32_t* grayMap, std::size_t n,
                   std::uint32_t* out) noexcept {
    const auto& colours = overlayColourMap();
    // Only the low byte of a map entry counts, which keeps the index inside the table.
    for (std::size_t i = 0; i < n; ++i) out[i] = blendHalf(picture[i], colours[grayMap[i] & 0xFF]);
}

}  // namespace orlivane
