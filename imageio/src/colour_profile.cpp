#include "colour_profile.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#ifdef ORLIVANE_HAVE_LCMS
#include <lcms2.h>
#endif

namespace orlivane::decoders {

#ifdef ORLIVANE_HAVE_LCMS
namespace {

// Packed 0x00RRGGBB as bytes in memory: blue, green, red and a byte left alone on a
// little-endian machine; the byte, red, green and blue on a big-endian one.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr cmsUInt32Number kPacked = TYPE_ARGB_8;
constexpr cmsUInt32Number kPackedGray =
    COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(1) | SWAPFIRST_SH(1);
#else
constexpr cmsUInt32Number kPacked = TYPE_BGRA_8;
// The blue byte first, which is the gray of a gray picture, and three bytes skipped.
constexpr cmsUInt32Number kPackedGray = COLORSPACE_SH(PT_GRAY) | EXTRA_SH(3) | CHANNELS_SH(1) | BYTES_SH(1);
#endif
// One intent for every conversion: a matrix profile has no other, a table profile's
// perceptual table is the one its maker meant for pictures.
constexpr cmsUInt32Number kIntent = INTENT_PERCEPTUAL;

struct Profile {
    cmsHPROFILE handle;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    ~Profile() {
        if (handle != nullptr) cmsCloseProfile(handle);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
};

struct Transform {
    cmsHTRANSFORM handle = nullptr;
    ~Transform() {
        if (handle != nullptr) cmsDeleteTransform(handle);
    }
};

// Curves within a fifth of an 8-bit step of sRGB's, at every 8-bit value: a camera's sRGB
// profile in a table of its own counts, a plain gamma of 2.2 (two steps off in the shadows) does not.
bool sameCurve(const cmsToneCurve* curve, const cmsToneCurve* srgb) {
    if (curve == nullptr || srgb == nullptr) return false;
    for (int v = 0; v <= 255; ++v) {
        const float at = static_cast<float>(v) / 255.0f;
        if (std::fabs(cmsEvalToneCurveFloat(curve, at) - cmsEvalToneCurveFloat(srgb, at)) > 0.2f / 255.0f) return false;
    }
    return true;
}

bool sameColourant(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature tag) {
    const auto* x = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, tag));
    const auto* y = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, tag));
    // Far finer than any other gamut's primaries, coarser than a profile's fixed-point rounding
    // and the adaptations to D50 different makers chose.
    constexpr double kNear = 0.002;
    return x != nullptr && y != nullptr && std::fabs(x->X - y->X) < kNear && std::fabs(x->Y - y->Y) < kNear &&
           std::fabs(x->Z - y->Z) < kNear;
}

// The colour space a profile's header declares, read from its bytes: any 32 bits a file
// holds, which Little CMS's enumeration of the known ones cannot stand for.
std::uint32_t spaceOf(const std::uint8_t* icc, std::size_t size) {
    if (icc == nullptr || size < 20) return 0;
    return std::uint32_t{icc[16]} << 24 | std::uint32_t{icc[17]} << 16 | std::uint32_t{icc[18]} << 8 | icc[19];
}

constexpr std::uint32_t kRgb = static_cast<std::uint32_t>(cmsSigRgbData);
constexpr std::uint32_t kGray = static_cast<std::uint32_t>(cmsSigGrayData);
constexpr std::uint32_t kCmyk = static_cast<std::uint32_t>(cmsSigCmykData);

// sRGB's primaries and curves: a matrix-shaper RGB profile of its colourants and tone
// curves, or a gray one of its curve.
bool isSrgb(cmsHPROFILE profile, std::uint32_t space) {
    const Profile srgb(cmsCreate_sRGBProfile());
    if (srgb.handle == nullptr) return false;
    const auto* srgbCurve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.handle, cmsSigRedTRCTag));
    if (space == kGray)
        return cmsIsTag(profile, cmsSigGrayTRCTag) && !cmsIsTag(profile, cmsSigAToB0Tag) &&
               sameCurve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, cmsSigGrayTRCTag)), srgbCurve);
    if (space != kRgb || !cmsIsMatrixShaper(profile) || cmsIsTag(profile, cmsSigAToB0Tag)) return false;
    for (const cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag})
        if (!sameColourant(profile, srgb.handle, tag)) return false;
    for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
        if (!sameCurve(static_cast<const cmsToneCurve*>(cmsReadTag(profile, tag)), srgbCurve)) return false;
    return true;
}

Profile open(const std::uint8_t* icc, std::size_t size) {
    if (icc == nullptr || size == 0 || size > 0xFFFFFFFFu) return Profile(nullptr);
    return Profile(cmsOpenProfileFromMem(icc, static_cast<cmsUInt32Number>(size)));
}

}  // namespace

bool isSrgbProfile(const std::uint8_t* icc, std::size_t size) {
    const Profile profile = open(icc, size);
    return profile.handle != nullptr && isSrgb(profile.handle, spaceOf(icc, size));
}

namespace {

Status transformToSrgb(Picture& picture, cmsHPROFILE in, std::uint32_t space);

// The chromaticities of H.273's colour primaries, by code point. Not BT.709's (1, sRGB's),
// which need no conversion, nor CIE XYZ (10), which is no RGB gamut.
struct Primaries {
    int code;
    cmsCIExyYTRIPLE rgb;
    cmsCIExyY white;
};
constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kIlluminantC = {0.310, 0.316, 1.0};
constexpr cmsCIExyYTRIPLE kSmpte170 = {{0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}};
constexpr cmsCIExyYTRIPLE kP3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
constexpr Primaries kPrimaries[] = {
    {4, {{0.67, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.14, 0.08, 1.0}}, kIlluminantC},
    {5, {{0.64, 0.33, 1.0}, {0.29, 0.60, 1.0}, {0.15, 0.06, 1.0}}, kD65},
    {6, kSmpte170, kD65},
    {7, kSmpte170, kD65},
    {8, {{0.681, 0.319, 1.0}, {0.243, 0.692, 1.0}, {0.145, 0.049, 1.0}}, kIlluminantC},
    {9, {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}, kD65},
    {11, kP3, {0.314, 0.351, 1.0}},
    {12, kP3, kD65},
    {22, {{0.630, 0.340, 1.0}, {0.295, 0.605, 1.0}, {0.155, 0.077, 1.0}}, kD65},
};

// The curve from coded values to linear light of an H.273 transfer characteristic, as Little
// CMS's parametric curves have it: Y = (aX + b)^g from X = d on, cX below.
cmsToneCurve* transferCurve(int transfer) {
    const double kBt709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 4.5 * 0.018};
    const double kSmpte240[5] = {1 / 0.45, 1 / 1.1115, 0.1115 / 1.1115, 1 / 4.0, 4.0 * 0.0228};
    const double kSrgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    switch (transfer) {
        case 1:   // BT.709
        case 6:   // BT.601
        case 14:  // BT.2020, 10 and 12 bits: BT.709's curve at 8 bits
        case 15:
            return cmsBuildParametricToneCurve(nullptr, 4, kBt709);
        case 4:
            return cmsBuildGamma(nullptr, 2.2);
        case 5:
            return cmsBuildGamma(nullptr, 2.8);
        case 7:
            return cmsBuildParametricToneCurve(nullptr, 4, kSmpte240);
        case 8:
            return cmsBuildGamma(nullptr, 1.0);
        default:
            // sRGB's (13), and in place of those not supported: unspecified, logarithmic,
            // xvYCC's and BT.1361's extended ranges, and the HDR curves (PQ, HLG), whose tone
            // mapping to a picture of 8 bits would be a choice of its own.
            return cmsBuildParametricToneCurve(nullptr, 4, kSrgb);
    }
}

}  // namespace

Status convertToSrgb(Picture& picture, int primaries, int transfer) {
    const Primaries* found = nullptr;
    for (const Primaries& p : kPrimaries)
        if (p.code == primaries) found = &p;
    if (found == nullptr || picture.pixels.empty()) return Status::Ok;
    cmsToneCurve* curve = transferCurve(transfer);
    if (curve == nullptr) return Status::Ok;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    const Profile in(cmsCreateRGBProfile(&found->white, &found->rgb, curves));
    cmsFreeToneCurve(curve);
    if (in.handle == nullptr) return Status::Ok;
    return transformToSrgb(picture, in.handle, kRgb);
}

Status convertToSrgb(Picture& picture, const std::uint8_t* icc, std::size_t size) {
    const Profile in = open(icc, size);
    if (in.handle == nullptr || picture.pixels.empty()) return Status::Ok;
    const std::uint32_t space = spaceOf(icc, size);
    if ((space != kRgb && space != kGray) || isSrgb(in.handle, space)) return Status::Ok;
    // A gray profile on a picture in colour is a broken file's: it would take blue for gray.
    if (space == kGray)
        for (const std::uint32_t p : picture.pixels)
            if (((p >> 16) & 0xFF) != (p & 0xFF) || ((p >> 8) & 0xFF) != (p & 0xFF)) return Status::Ok;
    return transformToSrgb(picture, in.handle, space);
}

namespace {

// The pixels from `in` (an RGB or a gray profile) to sRGB, in place, row by row.
Status transformToSrgb(Picture& picture, cmsHPROFILE in, std::uint32_t space) {
    const Profile out(cmsCreate_sRGBProfile());
    if (out.handle == nullptr) return Status::Ok;
    Transform transform;
    transform.handle = cmsCreateTransform(in, space == kGray ? kPackedGray : kPacked, out.handle, kPacked, kIntent, 0);
    if (transform.handle == nullptr) return Status::Ok;
    const std::size_t w = static_cast<std::size_t>(picture.width);
    std::vector<std::uint32_t> row;
    try {
        row.resize(w);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    for (std::int32_t y = 0; y < picture.height; ++y) {
        std::uint32_t* pixels = picture.pixels.data() + static_cast<std::size_t>(y) * w;
        std::memcpy(row.data(), pixels, w * sizeof(std::uint32_t));
        cmsDoTransform(transform.handle, row.data(), pixels, static_cast<cmsUInt32Number>(w));
        for (std::size_t x = 0; x < w; ++x) pixels[x] &= 0x00FFFFFFu;
    }
    return Status::Ok;
}

}  // namespace

CmykProfile::CmykProfile(const std::uint8_t* icc, std::size_t size, bool inverted) {
    const Profile in = open(icc, size);
    if (in.handle == nullptr || spaceOf(icc, size) != kCmyk) return;
    const Profile out(cmsCreate_sRGBProfile());
    if (out.handle != nullptr)
        transform_ =
            cmsCreateTransform(in.handle, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, out.handle, kPacked, kIntent, 0);
}

CmykProfile::~CmykProfile() {
    if (transform_ != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_));
}

void CmykProfile::toRgb(const std::uint8_t* cmyk, std::uint32_t* rgb, std::size_t n) const {
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), cmyk, rgb, static_cast<cmsUInt32Number>(n));
    for (std::size_t x = 0; x < n; ++x) rgb[x] &= 0x00FFFFFFu;
}
#else
Status convertToSrgb(Picture&, const std::uint8_t*, std::size_t) { return Status::Ok; }
Status convertToSrgb(Picture&, int, int) { return Status::Ok; }
bool isSrgbProfile(const std::uint8_t*, std::size_t) { return false; }
CmykProfile::CmykProfile(const std::uint8_t*, std::size_t, bool) {}
CmykProfile::~CmykProfile() = default;
void CmykProfile::toRgb(const std::uint8_t*, std::uint32_t*, std::size_t) const {}
#endif

}  // namespace orlivane::decoders
