#ifndef ORLIVANE_WINDOW_PLACEMENT_H
#define ORLIVANE_WINDOW_PLACEMENT_H

// How a window chosen on the map of a reduced copy becomes one of the picture: its size on
// the map, and the picture's window of the size asked for centred where the map's was.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "orlivane/regions.h"

namespace orlivane {

// A side of the picture's window on the map: scaled by the sides' ratio, rounded, at least 1.
inline std::int32_t sideOnMap(std::int32_t side, std::int32_t pictureSide, std::int32_t mapSide) {
    return std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::lround(side / (static_cast<double>(pictureSide) / mapSide))));
}

// `onMap`'s centre scaled to the picture (rounded half away from zero), a window of cw x ch
// there, moved inside the picture.
inline Crop placedOnPicture(const Crop& onMap, std::int32_t mapWidth, std::int32_t mapHeight, std::int32_t pictureWidth,
                            std::int32_t pictureHeight, std::int32_t cw, std::int32_t ch) {
    const double sx = static_cast<double>(pictureWidth) / mapWidth, sy = static_cast<double>(pictureHeight) / mapHeight;
    const auto place = [](double centre, std::int32_t side, std::int32_t room) {
        return std::min(std::max<std::int32_t>(0, static_cast<std::int32_t>(std::lround(centre - side / 2.0))),
                        room - side);
    };
    return {place((onMap.x + onMap.width / 2.0) * sx, cw, pictureWidth),
            place((onMap.y + onMap.height / 2.0) * sy, ch, pictureHeight), cw, ch};
}

}  // namespace orlivane

#endif
