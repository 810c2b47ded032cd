// TIFF through libtiff, from memory: the first directory. Gray and RGB in strips of 8 or 16
// bits or 32-bit floats are converted here (16 bits keep their high byte, as PNG's do; a
// float is taken as 0 to 1); every other kind the library can turn into RGB goes through
// its RGBA reader.
#include "more_codecs.h"

#ifdef ORLIVANE_HAVE_TIFF
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "colour_profile.h"
#include "decoders.h"
#include "orlivane/size_rule.h"

namespace orlivane {

namespace {

// What the library's callbacks read from. It does not own the bytes, and the TIFF handle keeps a
// pointer to it, so it must be declared before the Tiff and outlive it.
struct Memory {
    const std::uint8_t* bytes;
    std::size_t size;
    toff_t at = 0;
    std::string words;  // the library's first error
};

// Position and size are compared before they are subtracted, since the unsigned difference would
// wrap after a seek past the end. A read that crosses the end is shortened, and one that starts
// there gets 0.
tmsize_t readMemory(thandle_t handle, void* out, tmsize_t n) {
    auto* m = static_cast<Memory*>(handle);
    if (n < 0 || m->at >= m->size) return 0;
    const std::size_t got = std::min<std::size_t>(static_cast<std::size_t>(n), m->size - m->at);
    std::memcpy(out, m->bytes + m->at, got);
    m->at += got;
    return static_cast<tmsize_t>(got);
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }
// toff_t is unsigned, so a backward offset arrives as a huge number and the sum wraps to the right
// place: from 100, an offset of -4 gives 96.
toff_t seekMemory(thandle_t handle, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(handle);
    const toff_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
    m->at = base + offset;  // past the end reads nothing
    return m->at;
}
int closeNothing(thandle_t) { return 0; }
toff_t sizeOfMemory(thandle_t handle) { return static_cast<Memory*>(handle)->size; }
// Mapped: strips are read in place, and one that the file is too short for fails.
int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* m = static_cast<Memory*>(handle);
    *base = const_cast<std::uint8_t*>(m->bytes);
    *size = m->size;
    return 1;
}
void unmapNothing(thandle_t, void*, toff_t) {}

// Keeps the first error, as later ones are often just its consequences. Text beyond 511 characters
// is cut by vsnprintf.
int keepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* m = static_cast<Memory*>(user);
    if (m->words.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        m->words = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : text;
    }
    return 1;  // not passed on to the library's handler, which prints
}
int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Close {
    // unique_ptr does not call this for a null handle, so a failed open needs no special case.
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using Tiff = std::unique_ptr<TIFF, Close>;

// `allocLimit` bounds every allocation the library makes for one strip, tile or table.
Tiff open(Memory& memory, tmsize_t allocLimit) {
    // Without options the result is null and no words are recorded, so the caller's own text
    // becomes the detail.
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, &memory);
    // The limit holds for one allocation at a time, not for their sum. With 0 or less the
    // library's default stays.
    if (allocLimit > 0) TIFFOpenOptionsSetMaxSingleMemAlloc(options, allocLimit);
    Tiff tif(TIFFClientOpenExt("memory", "rm", &memory, readMemory, writeNothing, seekMemory, closeNothing,
                               sizeOfMemory, mapMemory, unmapNothing, options));
    // The open call has copied what it needs from the options, so they are freed whether it
    // succeeded or not.
    TIFFOpenOptionsFree(options);
    return tif;
}

// Prefers the library's own words and falls back on `otherwise` when it reported nothing. The
// status is CorruptTiff even if the library stopped at an allocation it refused.
Status failure(Memory& memory, std::string& detail, const char* otherwise) {
    detail = memory.words.empty() ? otherwise : memory.words;
    return Status::CorruptTiff;
}

// TIFFGetField writes through untyped variable arguments, so the widths of these fields must match
// the tags: 32 bits for the dimensions and 16 for the rest. A wider or narrower type would compile
// and be filled wrongly.
struct Layout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK,
                  planar = PLANARCONFIG_CONTIG;
};

Status readLayout(TIFF* tif, Memory& memory, Layout& l, std::string& detail) {
    // Width and height have no default in TIFF, so a file without them fails. The tags below fall
    // back to the standard's defaults when absent.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height))
        return failure(memory, detail, "no image width or length");
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    // A missing photometric tag is guessed from the sample count: three or more are taken as RGB,
    // fewer as gray with 0 as black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    return Status::Ok;
}

// The kinds converted here, strip by strip.
bool ownPath(TIFF* tif, const Layout& l) {
    // readStrips walks rows of interleaved samples, which neither tiles nor separate planes
    // provide, so those go to readRgba. So does a palette picture, whose photometric is neither
    // gray nor RGB. Samples beyond the ones needed, such as alpha, do not rule a picture out.
    if (TIFFIsTiled(tif) || l.planar != PLANARCONFIG_CONTIG) return false;
    const bool gray =
        (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) && l.samples >= 1;
    const bool rgb = l.photometric == PHOTOMETRIC_RGB && l.samples >= 3;
    const bool integer = l.format == SAMPLEFORMAT_UINT && (l.bits == 8 || l.bits == 16);
    const bool real = l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32;
    return (gray || rgb) && (integer || real);
}

// Brings one sample to 0..255. Sixteen bits are truncated, not rounded: 0x12FF gives 0x12. memcpy
// is used because p need not be aligned for the wider types.
std::uint32_t sampleByte(const std::uint8_t* p, const Layout& l) {
    if (l.bits == 8) return *p;
    if (l.bits == 16) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);  // host order once decoded
        return v >> 8u;
    }
    float f;
    std::memcpy(&f, p, 4);
    if (!(f > 0.0f)) return 0;  // NaN too
    // Infinity ends here too, which leaves lround only values between 0 and 1 to scale.
    if (f >= 1.0f) return 255;
    // Scaled to 16 bits first and then cut like an integer sample: 0.5 becomes 32767.5, rounds to
    // 32768 and gives 128.
    return static_cast<std::uint32_t>(std::lround(f * 65535.0f)) >> 8u;
}

// Needs a layout that ownPath accepted and a picture already allocated at width by height.
Status readStrips(TIFF* tif, Memory& memory, const Layout& l, Picture& picture, std::string& detail) {
    std::uint32_t rowsPerStrip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag may exceed the height, as its default does to mean one single strip. The lower bound
    // of 1 keeps the loop over `top` moving if a file says 0; clamp itself needs a height of at
    // least 1.
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, l.height);
    const tmsize_t stripSize = TIFFStripSize(tif);
    const std::size_t bytesPerSample = l.bits / 8u;
    const std::size_t pixelBytes = bytesPerSample * l.samples;
    const std::size_t rowBytes = pixelBytes * l.width;
    // A size of 0 is how the library reports one it cannot compute. The cast to unsigned comes
    // after that test.
    if (stripSize <= 0 || static_cast<std::uint64_t>(stripSize) < rowBytes)
        return failure(memory, detail, "strip size too small for its rows");
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripSize));
    const bool white = l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool rgb = l.photometric == PHOTOMETRIC_RGB;
    for (std::uint32_t top = 0; top < l.height; top += rowsPerStrip) {
        // The last strip may hold fewer rows: 100 rows in strips of 32 start at 0, 32, 64 and 96,
        // and the last has 4.
        const std::uint32_t rows = std::min(rowsPerStrip, l.height - top);
        const tmsize_t want = static_cast<tmsize_t>(rows * rowBytes);
        // Asks for just the bytes the rows need. An error comes back as -1, so this one comparison
        // catches it along with a short strip.
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), want) < want)
            return failure(memory, detail, "a strip cut short");
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* in = strip.data() + r * rowBytes;
            std::uint32_t* out = picture.pixels.data() + static_cast<std::size_t>(top + r) * l.width;
            // `in` moves by whole pixels, so extra samples are stepped over: 16-bit RGBA reads 6
            // bytes and advances 8.
            for (std::uint32_t x = 0; x < l.width; ++x, in += pixelBytes) {
                if (rgb) {
                    out[x] = (sampleByte(in, l) << 16) | (sampleByte(in + bytesPerSample, l) << 8) |
                             sampleByte(in + 2 * bytesPerSample, l);
                } else {
                    std::uint32_t v = sampleByte(in, l);
                    // With MINISWHITE 0 is white, so the byte is inverted once it has been
                    // reduced.
                    if (white) v = 255 - v;
                    // Repeats the gray byte in all three channels: 0x80 becomes 0x808080.
                    out[x] = v * 0x010101u;
                }
            }
        }
    }
    return Status::Ok;
}

// The library's RGBA words (red in the low byte) turned into 0x00RRGGBB in place.
Status readRgba(TIFF* tif, Memory& memory, const Layout& l, Picture& picture, std::string& detail) {
    // The library writes its reason here and expects room for 1024 characters.
    char words[1024] = {};
    if (!TIFFRGBAImageOK(tif, words)) {
        detail = memory.words.empty() ? words : memory.words;
        return Status::CorruptTiff;
    }
    // Writes width times height words, so the picture must have been allocated. The orientation
    // puts the top row first, where the plain call starts at the bottom; the final 1 makes the
    // library stop at an error.
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, picture.pixels.data(), ORIENTATION_TOPLEFT, 1))
        return failure(memory, detail, "the pixels could not be read");
    // Swaps red and blue and drops alpha: 0xFF332211 becomes 0x00112233.
    for (std::uint32_t& p : picture.pixels) p = ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
    return Status::Ok;
}

// The first strip or tile is decoded before the picture is allocated: a header that declares
// a large picture over data that is not there costs little.
Status firstBlockDecodes(TIFF* tif, Memory& memory, std::uint64_t bound, std::string& detail) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (size <= 0) return failure(memory, detail, "no strip or tile size");
    // Checked before `block` is allocated, because the size comes from the file's header.
    if (static_cast<std::uint64_t>(size) > bound) {
        detail = tiled ? "a tile larger than the picture can hold" : "a strip larger than the picture can hold";
        return Status::CorruptTiff;
    }
    // Its first rows alone, as many as any subsampling or JPEG block spans.
    std::uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &rows);
    // An unset tag leaves rows at 0, and a strip may claim billions; both are brought into 1..16.
    // For a strip of 1000 rows, 1000 pixels wide in 8-bit RGB, this reads 48,000 bytes instead of
    // 3,000,000.
    rows = std::clamp<std::uint32_t>(rows, 1, 16);
    const tmsize_t part = std::min(size, tiled ? TIFFVTileSize(tif, rows) : TIFFVStripSize(tif, rows));
    if (part <= 0) return failure(memory, detail, "no strip or tile size");
    std::vector<std::uint8_t> block(static_cast<std::size_t>(part));
    const tmsize_t got =
        tiled ? TIFFReadEncodedTile(tif, 0, block.data(), part) : TIFFReadEncodedStrip(tif, 0, block.data(), part);
    // An error alone fails here; a short count passes, and readStrips later checks the length of
    // the strips it reads.
    return got < 0 ? failure(memory, detail, "the first strip or tile cannot be read") : Status::Ok;
}

}  // namespace

Status decoders::probeTiff(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                           std::int32_t& height, std::string& detail) {
    Memory memory{bytes, size, 0, {}};
    // The picture's size is not known yet, so a fixed 64 MiB bounds the library's single
    // allocations.
    Tiff tif = open(memory, tmsize_t{64} << 20);
    if (!tif) return failure(memory, detail, "not a TIFF file");
    Layout l;
    const Status status = readLayout(tif.get(), memory, l, detail);
    if (status != Status::Ok) return status;
    // The rule is applied to the unsigned values, before they are narrowed to int32.
    if (!withinSizeRule(l.width, l.height)) return Status::UnsupportedSize;
    width = static_cast<std::int32_t>(l.width);
    height = static_cast<std::int32_t>(l.height);
    return Status::Ok;
}

Status decoders::decodeTiff(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                            const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    picture = Picture{};
    std::int32_t width = 0, height = 0;
    Status status = probeTiff(bytes, size, 0, width, height, detail);
    if (status != Status::Ok) return status;
    status = checkPictureSize(width, height, limits, 8);
    if (status != Status::Ok) return status;
    // Opened again with every allocation bounded by the picture's own size: a strip or tile
    // that declares more than a picture of this size can hold is refused, not allocated.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // 16 bytes a pixel leave room for four 32-bit samples, and the fixed 16 MiB keep small
    // pictures from too tight a limit. A picture of 1000 by 1000 gets 16,000,000 + 16,777,216 =
    // 32,777,216 bytes.
    const std::uint64_t bound = pixels * 16 + (std::uint64_t{16} << 20);
    Memory memory{bytes, size, 0, {}};
    Tiff tif = open(memory, static_cast<tmsize_t>(std::min<std::uint64_t>(bound, std::uint64_t{1} << 40)));
    if (!tif) return failure(memory, detail, "not a TIFF file");
    Layout l;
    // The layout is read again because it belongs to the new handle, and the probe passed on just
    // the dimensions.
    if ((status = readLayout(tif.get(), memory, l, detail)) != Status::Ok) return status;
    try {
        if ((status = firstBlockDecodes(tif.get(), memory, bound, detail)) != Status::Ok) return status;
        if (allocatePicture(picture, width, height) != Status::Ok) return Status::OutOfMemory;
        status = ownPath(tif.get(), l) ? readStrips(tif.get(), memory, l, picture, detail)
                                       : readRgba(tif.get(), memory, l, picture, detail);
        std::uint32_t iccSize = 0;
        const void* icc = nullptr;
        // The profile's bytes belong to the library and last as long as the handle, so they are
        // converted while `tif` is open and not freed here. A picture without a profile keeps its
        // values.
        if (status == Status::Ok && TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc))
            status = convertToSrgb(picture, static_cast<const std::uint8_t*>(icc), iccSize);
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    // A failure halfway leaves rows already written, so the picture is emptied for the caller.
    if (status != Status::Ok) picture = Picture{};
    return status;
}

}  // namespace orlivane

#else
namespace orlivane {
// In a build without libtiff the width, height and detail are left untouched, so the status is the
// caller's one sign.
Status decoders::probeTiff(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&,
                           std::string&) {
    return Status::NoCodec;
}
// The picture is not emptied here, unlike in the decoder above.
Status decoders::decodeTiff(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&,
                            const DecodeOptions&, std::string&) {
    return Status::NoCodec;
}
}  // namespace orlivane
#endif
