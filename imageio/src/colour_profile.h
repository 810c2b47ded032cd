#ifndef ORLIVANE_COLOUR_PROFILE_H
#define ORLIVANE_COLOUR_PROFILE_H

// Pixels into sRGB through the ICC profile their file carries, or the colours it declares
// otherwise (Little CMS), where the build has the library: the map's L*a*b* conversion takes every pixel as sRGB. One rule for every
// reader that finds a profile; without the library, or a profile it cannot read, the pixels
// stay as stored.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane::decoders {

// Converts a decoded picture in place from the colours of an RGB profile (or of a gray one,
// taking its R = G = B) to sRGB. Nothing changes, bit for bit, without a profile, for one
// whose primaries and curves are sRGB's, or for one of another colour space (a CMYK profile
// is CmykProfile's). OutOfMemory for the row it converts through; else Ok.
Status convertToSrgb(Picture& picture, const std::uint8_t* icc, std::size_t size);

// The same from the colours H.273's code points declare, as a HEIF's nclx box gives them:
// colour primaries and transfer characteristics (the matrix is the decoder's, which gives RGB).
// Nothing changes for BT.709's primaries (sRGB's), unspecified ones, or code points the
// table does not hold; a transfer it does not support (the HDR curves among them) is taken as
// sRGB's.
Status convertToSrgb(Picture& picture, int primaries, int transfer);

// Whether a profile is sRGB's as convertToSrgb judges it (false without the library or for a
// profile it cannot read).
bool isSrgbProfile(const std::uint8_t* icc, std::size_t size);

// CMYK pixels to sRGB through a CMYK profile, the same way; the caller converts plainly where
// there is none.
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
