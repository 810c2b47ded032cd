#ifndef ORLIVANE_SUBJECT_GRID_H
#define ORLIVANE_SUBJECT_GRID_H

// What the subject decisions share: the map and its detail gathered on a grid of blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "orlivane/subject.h"

namespace orlivane {

// The map and a detail plane of its size.
Status checkPair(const MapView& map, const MapView& detail, std::size_t& n);

// The decisions are taken on the map and the detail in blocks of factor x factor pixels
// (those of the last row and column may be cut), a longest side of kGridSide at most: the
// subject is an object, not a pixel, and its cues are as clear there for a fraction of the cost.
constexpr std::int32_t kGridSide = 512;

struct Grid {
    std::int32_t factor = 1, width = 0, height = 0;
    std::vector<double> map;    // the blocks' mean values (negative and NaN as 0)
    std::vector<double> focus;  // 0 to 1: the fine detail, gathered and scaled
};

void buildGrid(const MapView& map, const MapView& detail, Grid& g);

// The blocks' sums of a width x height map and detail made means, the focus gathered and
// scaled: the map's part and the focus's, each reading its own plane alone.
void finishGrid(std::int32_t width, std::int32_t height, Grid& g);
void finishMap(std::int32_t width, std::int32_t height, Grid& g);
void finishFocus(std::int32_t width, std::int32_t height, Grid& g);

// The grid's map times its focus (or the focus's square root, for the crop).
std::vector<double> weightsOf(const Grid& g, bool root);

}  // namespace orlivane

#endif
