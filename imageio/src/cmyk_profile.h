#ifndef ORLIVANE_CMYK_PROFILE_H
#define ORLIVANE_CMYK_PROFILE_H

// CMYK pixels to RGB through the ICC profile a file carries (Little CMS), where the build has
// the library and the profile is a CMYK one; the caller converts plainly otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orlivane::decoders {

class CmykProfile {
public:
    // `inverted`: the file stores 255 for no ink, as Adobe's do.
    CmykProfile(const std::uint8_t* icc, std::size_t size, bool inverted);
    ~CmykProfile();
    CmykProfile(const CmykProfile&) = delete;
    CmykProfile& operator=(const CmykProfile&) = delete;

    bool usable() const { return transform_ != nullptr; }
    // `n` pixels of 4 bytes (C, M, Y, K) into packed 0x00RRGGBB.
    void toRgb(const std::uint8_t* cmyk, std::uint32_t* rgb, std::size_t n) const;

private:
    void* transform_ = nullptr;
};

}  // namespace orlivane::decoders

#endif
