#ifndef ORLIVANE_MAP_VALUES_H
#define ORLIVANE_MAP_VALUES_H

// What every decision asks of a map: its view checked, and what a value counts for. Internal.

#include <cstddef>

#include "orlivane/map_view.h"
#include "orlivane/size_rule.h"
#include "orlivane/status.h"

namespace orlivane {

// UnsupportedSize past the size rule, SizeMismatch for a view without values or a stride
// below the width; else Ok, with the count of values in n.
inline Status checkMap(const MapView& map, std::size_t& n) {
    if (!withinSizeRule(map.width, map.height)) return Status::UnsupportedSize;
    n = static_cast<std::size_t>(map.width) * static_cast<std::size_t>(map.height);
    if (n > 0 && (map.values == nullptr || map.stride < static_cast<std::size_t>(map.width)))
        return Status::SizeMismatch;
    return Status::Ok;
}

// What a value counts for: negative and NaN values hold no saliency.
inline double weight(double v) { return v > 0 ? v : 0; }

}  // namespace orlivane

#endif
