#ifndef ORLIVANE_FUZZ_SUPPORT_H
#define ORLIVANE_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstring>

#include "orlivane/status.h"

namespace orlivane::fuzz {

// Every status a failed read may give.
inline bool isReadFailure(Status status) {
    switch (status) {
        case Status::ReadErrorHeader:
        case Status::NotBmp:
        case Status::Compressed:
        case Status::CorruptPalette:
        case Status::ReadErrorPad:
        case Status::UnsupportedSize:
        case Status::OutOfMemory:
            return true;
        default:
            return false;
    }
}

// The declared width and height, when the input is long enough to hold them.
inline bool declaredSize(const std::uint8_t* data, std::size_t size, std::int64_t& width, std::int64_t& height) {
    if (size < 26) return false;
    std::int32_t w, h;
    std::memcpy(&w, data + 18, 4);
    std::memcpy(&h, data + 22, 4);
    width = w;
    height = h < 0 ? -std::int64_t{h} : std::int64_t{h};
    return true;
}

}  // namespace orlivane::fuzz

#endif
