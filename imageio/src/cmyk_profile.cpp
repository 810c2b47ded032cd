/*
 * Builds one Little CMS transform from an embedded CMYK profile to sRGB and runs pixels through
 * it. Failure at any step of the constructor leaves transform_ null, as does a build without the
 * library, so callers must see usable() return true before they call toRgb.
 */
#include "cmyk_profile.h"

#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif

namespace orlivane::decoders {

#ifdef ORLIVANE_HAVE_LCMS
CmykProfile::CmykProfile(const std::uint8_t* icc, std::size_t size, bool inverted) {
    if (icc == nullptr || size == 0) return;
    cmsHPROFILE in = cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size));
    if (in == nullptr) return;
    if (cmsGetColorSpace(in) == cmsSigCmykData) {
        cmsHPROFILE out = cmsCreate_sRGBProfile();
        // Blue, green, red and a byte left alone, which is 0x..RRGGBB as a word on a little-endian machine.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const cmsUInt32Number rgb = TYPE_ARGB_8;
#else
        const cmsUInt32Number rgb = TYPE_BGRA_8;
#endif
        if (out != nullptr)
            transform_ =
                cmsCreateTransform(in, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, out, rgb, INTENT_PERCEPTUAL, 0);
        if (out != nullptr) cmsCloseProfile(out);
    }
    // A finished transform no longer needs the profiles it was made from, so both are closed here
    // whether or not it was made.
    cmsCloseProfile(in);
}

CmykProfile::~CmykProfile() {
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykProfile::toRgb(const std::uint8_t* cmyk, std::uint32_t* rgb, std::size_t n) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb, static_cast<cmsUInt32Number>(n));
    // The transform does not write the fourth byte, so whatever the buffer held there is cleared:
    // 0xFF336699 becomes 0x00336699.
    for (std::size_t x = 0; x < n; ++x) rgb[x] &= 0x00FFFFFFu;
}
#else
CmykProfile::CmykProfile(const std::uint8_t*, std::size_t, bool) {}
CmykProfile::~CmykProfile() = default;
void CmykProfile::toRgb(const std::uint8_t*, std::uint32_t*, std::size_t) const {}
#endif

}  // namespace orlivane::decoders
