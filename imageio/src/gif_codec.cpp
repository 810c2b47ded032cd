// GIF through giflib: the first frame alone, drawn on its logical screen; nothing after the
// first frame's rows is read, however many frames follow. Transparency is ignored, as alpha is.
#include "more_codecs.h"

#ifdef ORLIVANE_HAVE_GIF
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoders.h"
#include "orlivane/size_rule.h"

namespace orlivane {

namespace {

// The read position giflib draws from. giflib keeps only a pointer to it (UserData), so it must
// outlive the handle: both callers declare it before their Gif, which is then destroyed first.
struct Memory {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
};

// giflib's input callback. Near the end it hands over fewer bytes than asked, then 0, which giflib
// takes as a failed read, so a file cut short ends in an error rather than a read past the buffer.
int readMemory(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<Memory*>(gif->UserData);
    if (n <= 0 || m->at >= m->size) return 0;
    const std::size_t got = std::min<std::size_t>(static_cast<std::size_t>(n), m->size - m->at);
    std::memcpy(out, m->bytes + m->at, got);
    m->at += got;
    return static_cast<int>(got);
}

struct Close {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using Gif = std::unique_ptr<GifFileType, Close>;

// Turns a giflib error code into a status and its words. GifErrorString gives null for a code it
// does not know, hence the fallback text.
Status failure(int error, std::string& detail) {
    const char* words = GifErrorString(error);
    detail = words != nullptr ? words : "unknown GIF error";
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? Status::OutOfMemory : Status::CorruptGif;
}

// DGifOpen reads the signature and the logical screen descriptor, so SWidth, SHeight and the
// global colour map are set once this returns a handle; on failure the handle is null and `error`
// says why.
Gif open(Memory& memory, int& error) {
    error = 0;
    return Gif(DGifOpen(&memory, readMemory, &error));
}

// An index past the map, or no map at all, gives black instead of a read out of bounds. Red 255,
// green 128, blue 0 pack to 0x00FF8000.
std::uint32_t colour(const ColorMapObject* map, int index) {
    if (map == nullptr || index < 0 || index >= map->ColorCount) return 0;
    const GifColorType& c = map->Colors[index];
    return (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
}

// The first frame's rows onto the picture, its background around them.
Status drawFirstFrame(GifFileType* gif, Picture& picture, std::string& detail) {
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return failure(gif->Error, detail);
        if (record == TERMINATE_RECORD_TYPE) {
            detail = "no frame";
            return Status::CorruptGif;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return failure(gif->Error, detail);
            // The extension's sub-blocks must be read to their end, where block becomes null,
            // before the next record can be read.
            while (block != nullptr)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failure(gif->Error, detail);
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif) == GIF_ERROR) return failure(gif->Error, detail);
        const GifImageDesc& d = gif->Image;
        // A frame's own map takes precedence over the global one.
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        if (map == nullptr) {
            detail = "no colour map";
            return Status::CorruptGif;
        }
        // A frame without rows would otherwise skip the loop below and return Ok with no picture
        // allocated.
        if (d.Width <= 0 || d.Height <= 0) {
            detail = "an empty frame";
            return Status::CorruptGif;
        }
        std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
        // The screen is allocated once the frame's first row has come: a header that declares
        // a large screen over no data costs little.
        bool allocated = false;
        // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        static const int kFirst[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        const int passes = d.Interlace ? 4 : 1;
        // Rows arrive in file order while `row` is where they belong. An interlaced frame of 10
        // rows comes as 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (int pass = 0; pass < passes; ++pass)
            for (int row = d.Interlace ? kFirst[pass] : 0; row < d.Height; row += d.Interlace ? kStep[pass] : 1) {
                if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return failure(gif->Error, detail);
                if (!allocated) {
                    if (decoders::allocatePicture(picture, gif->SWidth, gif->SHeight) != Status::Ok)
                        return Status::OutOfMemory;
                    // The background index refers to the global map even where the frame has its
                    // own; without a global map it is black.
                    std::fill(picture.pixels.begin(), picture.pixels.end(),
                              colour(gif->SColorMap, gif->SBackGroundColor));
                    allocated = true;
                }
                // The test comes after DGifGetLine because the compressed rows are one sequence: a
                // clipped row must still be decoded to reach the next.
                const long y = static_cast<long>(d.Top) + row;
                if (y < 0 || y >= picture.height) continue;  // outside the screen: clipped
                std::uint32_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * picture.width;
                for (int x = 0; x < d.Width; ++x) {
                    const long at = static_cast<long>(d.Left) + x;
                    // Clipped by column too: with Left 6 on a screen 8 wide, only x = 0 and 1 are
                    // drawn.
                    if (at >= 0 && at < picture.width) out[at] = colour(map, line[static_cast<std::size_t>(x)]);
                }
            }
        return Status::Ok;
    }
}

}  // namespace

// Reads no further than the screen descriptor, and sets width and height only on success.
Status decoders::probeGif(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                          std::int32_t& height, std::string& detail) {
    Memory memory{bytes, size, 0};
    int error = 0;
    Gif gif = open(memory, error);
    if (!gif) return failure(error, detail);
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        detail = "an empty logical screen";
        return Status::CorruptGif;
    }
    width = gif->SWidth;
    height = gif->SHeight;
    return Status::Ok;
}

Status decoders::decodeGif(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                           const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    picture = Picture{};
    Memory memory{bytes, size, 0};
    int error = 0;
    Gif gif = open(memory, error);
    if (!gif) return failure(error, detail);
    if (gif->SWidth <= 0 || gif->SHeight <= 0) {
        detail = "an empty logical screen";
        return Status::CorruptGif;
    }
    // One row of indices beside the picture.
    Status status = checkPictureSize(gif->SWidth, gif->SHeight, limits, 1);
    // Refused before any frame data is decoded or any pixels allocated.
    if (status != Status::Ok) return status;
    try {
        status = drawFirstFrame(gif.get(), picture, detail);
    } catch (const std::bad_alloc&) {
        // The row buffer in drawFirstFrame can throw; the handle is still closed by its owner.
        status = Status::OutOfMemory;
    }
    // An error midway leaves rows already drawn, which are dropped so that a failure gives an
    // empty picture.
    if (status != Status::Ok) picture = Picture{};
    return status;
}

}  // namespace orlivane

#else
namespace orlivane {
// Without giflib both functions report NoCodec and leave their outputs untouched.
Status decoders::probeGif(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&, std::string&) {
    return Status::NoCodec;
}
Status decoders::decodeGif(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&,
                           const DecodeOptions&, std::string&) {
    return Status::NoCodec;
}
}  // namespace orlivane
#endif
