#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "orlivane/size_rule.h"
#include "colour_profile.h"
#include "decoders.h"
#include "orlivane/pictures.h"

namespace orlivane {

namespace {

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

constexpr std::uint32_t kMostSide = static_cast<std::uint32_t>(kLargestCount);
// Far above what any picture needs, far below what a hostile file could ask for.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

Status failure(int error, std::string& detail) {
    detail = spng_strerror(error);
    return error == SPNG_EMEM ? Status::OutOfMemory : Status::CorruptPng;
}

// Where Adam7 puts the pixels of each pass in its rows: the first column and the step.
constexpr std::uint32_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr std::uint32_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};

}  // namespace

struct decoders::PngDecoder::State {
    Context ctx;
    int openError = 0;  // why the context could not take its source
    spng_ihdr ihdr{};
    bool headerRead = false;

    // The pixels, row by row as they come. 16-bit samples keep their high byte: decoded as RGBA16 and cut here,
    // since the library's own 8-bit conversion rounds. RGB8 expands gray and drops alpha (no
    // tRNS applied). Palette indices are read raw and looked up here: the library draws an
    // index past the end of PLTE black, and such a file is refused instead.
    Status decode(Picture& picture, std::string& detail);
};

decoders::PngDecoder::PngDecoder(const EncodedSource& source) : state_(new State) {
    state_->ctx.reset(spng_ctx_new(0));
    spng_ctx* ctx = state_->ctx.get();
    if (ctx == nullptr) return;
    spng_set_image_limits(ctx, kMostSide, kMostSide);
    spng_set_chunk_limits(ctx, kChunkLimit, kChunkLimit);
    // Ancillary chunks with bad checksums are dropped, as other readers do; critical ones fail.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    state_->openError = source.file != nullptr ? spng_set_png_file(ctx, source.file)
                                               : spng_set_png_buffer(ctx, source.bytes, source.size);
}

decoders::PngDecoder::~PngDecoder() = default;

std::int32_t decoders::PngDecoder::width() const { return static_cast<std::int32_t>(state_->ihdr.width); }
std::int32_t decoders::PngDecoder::height() const { return static_cast<std::int32_t>(state_->ihdr.height); }

Status decoders::PngDecoder::readHeader(std::string& detail) {
    if (!state_->ctx) return failure(SPNG_EMEM, detail);
    if (state_->openError != 0) return failure(state_->openError, detail);
    const int error = spng_get_ihdr(state_->ctx.get(), &state_->ihdr);
    if (error != 0) {
        state_->ihdr = spng_ihdr{};
        return failure(error, detail);
    }
    state_->headerRead = true;
    return Status::Ok;
}

Status decoders::PngDecoder::decode(Picture& picture, const DecodeLimits& limits, std::string& detail) {
    picture = Picture{};
    if (!state_->headerRead) return failure(SPNG_EBADSTATE, detail);
    state_->headerRead = false;  // once
    const Status sizeOk = checkPictureSize(state_->ihdr.width, state_->ihdr.height, limits);
    if (sizeOk != Status::Ok) return sizeOk;
    Status status;
    try {
        status = state_->decode(picture, detail);
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    if (status != Status::Ok) picture = Picture{};
    return status;
}

Status decoders::PngDecoder::State::decode(Picture& picture, std::string& detail) {
    spng_ctx* c = ctx.get();
    const bool indexed = ihdr.color_type == SPNG_COLOR_TYPE_INDEXED;
    const bool wide = ihdr.bit_depth == 16;
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    const int format = indexed ? SPNG_FMT_PNG : wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
    const std::size_t w = ihdr.width;
    int error = 0;
    // The library takes raw rows of an interlaced file only whole: for an indexed one (at most
    // a byte a pixel) the passes are gathered first. Every other file comes row by row.
    const bool whole = indexed && interlaced;
    std::size_t imageBytes = 0;
    if ((error = spng_decoded_image_size(c, format, &imageBytes)) != 0) return failure(error, detail);
    const std::size_t rowBytes = imageBytes / ihdr.height;
    std::vector<std::uint8_t> row(whole ? imageBytes : rowBytes);
    if ((error = spng_decode_image(c, whole ? row.data() : nullptr, whole ? row.size() : 0, format,
                                   whole ? 0 : SPNG_DECODE_PROGRESSIVE)) != 0)
        return failure(error, detail);
    spng_plte plte{};
    if (indexed && (error = spng_get_plte(c, &plte)) != 0) return failure(error, detail);

    auto pack = [&](const std::uint8_t* in, std::uint32_t* out, std::uint32_t first, std::uint32_t step) -> Status {
        for (std::size_t x = first; x < w; x += step) {
            if (indexed) {
                const int bits = ihdr.bit_depth;
                const std::size_t bit = x * static_cast<std::size_t>(bits);
                const unsigned index = (in[bit / 8] >> (8 - bits - static_cast<int>(bit % 8))) & ((1u << bits) - 1);
                if (index >= plte.n_entries) {
                    detail = "a palette index past the end of PLTE";
                    return Status::CorruptPng;
                }
                const spng_plte_entry& e = plte.entries[index];
                out[x] = (std::uint32_t{e.red} << 16) | (std::uint32_t{e.green} << 8) | e.blue;
            } else if (wide) {
                std::uint16_t v[4];
                std::memcpy(v, in + x * 8, sizeof v);  // host order
                out[x] = (static_cast<std::uint32_t>(v[0] >> 8) << 16) | (static_cast<std::uint32_t>(v[1] >> 8) << 8) |
                         (v[2] >> 8u);
            } else {
                const std::uint8_t* p = in + x * 3;
                out[x] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
            }
        }
        return Status::Ok;
    };
    auto allocate = [&] {
        return allocatePicture(picture, static_cast<std::int32_t>(ihdr.width), static_cast<std::int32_t>(ihdr.height));
    };

    if (whole) {
        if (allocate() != Status::Ok) return Status::OutOfMemory;
        for (std::size_t y = 0; y < ihdr.height; ++y) {
            const Status packed = pack(row.data() + y * rowBytes, picture.pixels.data() + y * w, 0, 1);
            if (packed != Status::Ok) return packed;
        }
    } else {
        // The picture is allocated once its first row has come from the file: a header that
        // declares a large picture over no data costs nothing.
        spng_row_info info{};
        do {
            if ((error = spng_get_row_info(c, &info)) != 0) break;
            error = spng_decode_row(c, row.data(), row.size());
            if (error != 0 && error != SPNG_EOI) break;
            if (picture.pixels.empty() && allocate() != Status::Ok) return Status::OutOfMemory;
            // An interlaced row holds its pass's pixels in their places; the rest is stale.
            const int pass = interlaced ? info.pass : 6;
            const Status packed = pack(row.data(), picture.pixels.data() + info.row_num * w, kPassFirstColumn[pass],
                                       kPassColumnStep[pass]);
            if (packed != Status::Ok) return packed;
        } while (error == 0);
        if (error != SPNG_EOI) return failure(error, detail);
    }
    // The chunks after the image data, IEND included, read and their checksums checked: a bad
    // checksum on the last IDAT or on IEND fails the file as one on any earlier chunk does.
    if ((error = spng_decode_chunks(c)) != 0) return failure(error, detail);
    // Only an ICC profile counts: gAMA and cHRM are left alone, as other readers mostly do.
    spng_iccp iccp{};
    if (spng_get_iccp(c, &iccp) == 0)
        return convertToSrgb(picture, reinterpret_cast<const std::uint8_t*>(iccp.profile), iccp.profile_len);
    return Status::Ok;
}

Status decoders::probePng(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                          std::string& detail) {
    PngDecoder decoder({bytes, size, nullptr});
    const Status status = decoder.readHeader(detail);
    if (status == Status::Ok) {
        width = decoder.width();
        height = decoder.height();
    }
    return status;
}

Status decoders::decodePng(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                           std::string& detail) {
    picture = Picture{};
    PngDecoder decoder({bytes, size, nullptr});
    const Status status = decoder.readHeader(detail);
    return status == Status::Ok ? decoder.decode(picture, limits, detail) : status;
}

Outcome encodePng(const PictureView& picture, PngChannels channels, std::vector<std::uint8_t>& file, int level) {
    file.clear();
    if (picture.width < 0 || picture.height < 0) return {Status::UnsupportedSize};
    if (picture.width == 0 || picture.height == 0) return {Status::UnsupportedSize};  // PNG has no empty picture
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return {Status::SizeMismatch};
    return encodePng(
        picture.width, picture.height,
        [&](std::int32_t y) { return picture.pixels + static_cast<std::size_t>(y) * picture.stride; }, channels, file,
        level);
}

Outcome encodePng(std::int32_t width, std::int32_t height, const PictureRows& rows, PngChannels channels,
                  std::vector<std::uint8_t>& file, int level) {
    file.clear();
    if (width <= 0 || height <= 0) return {Status::UnsupportedSize};  // PNG has no empty picture
    if (!rows) return {Status::SizeMismatch};
    level = std::clamp(level, 0, 9);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t perPixel = channels == PngChannels::Gray ? 1 : 3;
    try {
        Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx) return {Status::OutOfMemory};
        spng_ctx* c = ctx.get();
        spng_set_option(c, SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<std::uint32_t>(w);
        ihdr.height = static_cast<std::uint32_t>(h);
        ihdr.bit_depth = 8;
        ihdr.color_type = perPixel == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
        spng_set_ihdr(c, &ihdr);
        spng_set_option(c, SPNG_IMG_COMPRESSION_LEVEL, level);
        spng_set_option(c, SPNG_FILTER_CHOICE,
                        level == 0   ? SPNG_DISABLE_FILTERING
                        : level == 1 ? SPNG_FILTER_CHOICE_UP
                                     : SPNG_FILTER_CHOICE_PAETH);
        spng_set_option(c, SPNG_IMG_COMPRESSION_STRATEGY, level == 1 ? Z_RLE : Z_FILTERED);
        // Row by row: no copy of the whole picture's samples is held beside the file.
        int error = spng_encode_image(c, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
        std::vector<std::uint8_t> row(w * perPixel);
        for (std::size_t y = 0; y < h && error == 0; ++y) {
            const std::uint32_t* in = rows(static_cast<std::int32_t>(y));
            std::uint8_t* out = row.data();
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = in[x];
                if (perPixel == 1) {
                    *out++ = static_cast<std::uint8_t>(p);
                } else {
                    *out++ = static_cast<std::uint8_t>(p >> 16);
                    *out++ = static_cast<std::uint8_t>(p >> 8);
                    *out++ = static_cast<std::uint8_t>(p);
                }
            }
            error = spng_encode_row(c, row.data(), row.size());
        }
        if (error != SPNG_EOI)
            return {error == SPNG_EMEM ? Status::OutOfMemory : Status::WriteError, spng_strerror(error)};
        std::size_t length = 0;
        std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(c, &length, &error), &std::free);
        if (!buffer || error != 0) return {Status::OutOfMemory};
        const auto* begin = static_cast<const std::uint8_t*>(buffer.get());
        file.assign(begin, begin + length);
    } catch (const std::bad_alloc&) {
        file.clear();
        return {Status::OutOfMemory};
    }
    return {};
}

}  // namespace orlivane
