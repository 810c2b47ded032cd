#ifndef ORLIVANE_PICTURE_FUZZER_H
#define ORLIVANE_PICTURE_FUZZER_H

// Checks shared by the decoder targets: a picture of exactly width x height pixels with
// bits 24-31 clear, or a refusal with an empty picture and a reason.
#include <cstdlib>
#include <string>

#include "orlivane/picture.h"
#include "orlivane/bmp.h"
#include "orlivane/status.h"

namespace orlivane::fuzz {

// A declared size may ask for gigabytes: the targets allow 256 MiB.
inline DecodeLimits fuzzLimits() {
    DecodeLimits limits;
    limits.memoryBytes = std::uint64_t{256} << 20;
    return limits;
}

inline void checkOutcome(Status status, const Picture& picture, const std::string& detail) {
    if (status == Status::Ok) {
        if (picture.width < 0 || picture.height < 0) std::abort();
        if (picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
            std::abort();
        for (std::uint32_t p : picture.pixels)
            if (p >> 24 != 0) std::abort();
    } else {
        if (!picture.pixels.empty()) std::abort();
        if (statusMessage(status)[0] == '\0') std::abort();
        (void)detail;
    }
}

}  // namespace orlivane::fuzz

#endif
