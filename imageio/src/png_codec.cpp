#include <spng.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoders.h"
#include "orlivane/pictures.h"

namespace orlivane {

namespace {

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

constexpr std::uint32_t kMostSide = 0x7FFFFFFF;
// Far above what any picture needs, far below what a hostile file could ask for.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

Context openDecoder(const std::uint8_t* bytes, std::size_t size, std::string& detail, int& error) {
    Context ctx(spng_ctx_new(0));
    if (!ctx) {
        error = SPNG_EMEM;
        return ctx;
    }
    spng_set_image_limits(ctx.get(), kMostSide, kMostSide);
    spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit);
    // Ancillary chunks with bad checksums are dropped, as other readers do; critical ones fail.
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    error = spng_set_png_buffer(ctx.get(), bytes, size);
    if (error != 0) detail = spng_strerror(error);
    return ctx;
}

Status failure(int error, std::string& detail) {
    detail = spng_strerror(error);
    return error == SPNG_EMEM ? Status::OutOfMemory : Status::CorruptPng;
}

// The chunks after the image data, IEND included, read and their checksums checked: a bad
// checksum on the last IDAT or on IEND fails the file as one on any earlier chunk does.
Status finishChunks(spng_ctx* ctx, Picture& picture, std::string& detail) {
    const int error = spng_decode_chunks(ctx);
    if (error == 0) return Status::Ok;
    picture = Picture{};
    return failure(error, detail);
}

}  // namespace

Status decoders::probePng(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                          std::string& detail) {
    int error = 0;
    Context ctx = openDecoder(bytes, size, detail, error);
    if (error != 0) return failure(error, detail);
    spng_ihdr ihdr{};
    if ((error = spng_get_ihdr(ctx.get(), &ihdr)) != 0) return failure(error, detail);
    width = static_cast<std::int32_t>(ihdr.width);
    height = static_cast<std::int32_t>(ihdr.height);
    return Status::Ok;
}

Status decoders::decodePng(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                           std::string& detail) {
    picture = Picture{};
    int error = 0;
    Context ctx = openDecoder(bytes, size, detail, error);
    if (error != 0) return failure(error, detail);
    spng_ihdr ihdr{};
    if ((error = spng_get_ihdr(ctx.get(), &ihdr)) != 0) return failure(error, detail);
    // 16-bit samples keep their high byte: decoded as RGBA16 and cut here, since the
    // library's own 8-bit conversion rounds. RGB8 expands gray and palettes and drops alpha
    // (no tRNS applied).
    const bool wide = ihdr.bit_depth == 16;
    const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
    const std::size_t sampleBytes = wide ? 8 : 3;
    auto pack = [&](const std::uint8_t* in, std::uint32_t* out, std::size_t count) {
        for (std::size_t x = 0; x < count; ++x, in += sampleBytes) {
            if (wide) {
                std::uint16_t v[4];
                std::memcpy(v, in, sizeof v);  // host order
                out[x] = (static_cast<std::uint32_t>(v[0] >> 8) << 16) | (static_cast<std::uint32_t>(v[1] >> 8) << 8) |
                         (v[2] >> 8u);
            } else {
                out[x] = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
            }
        }
    };
    const std::size_t w = ihdr.width;
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row, straight into the picture: one row of samples beside it.
        const Status sizeOk = checkPictureSize(ihdr.width, ihdr.height, limits);
        if (sizeOk != Status::Ok) return sizeOk;
        std::vector<std::uint8_t> row;
        try {
            row.resize(w * sampleBytes);
        } catch (const std::bad_alloc&) {
            return Status::OutOfMemory;
        }
        const Status allocated = allocatePicture(picture, static_cast<std::int32_t>(ihdr.width),
                                                 static_cast<std::int32_t>(ihdr.height));
        if (allocated != Status::Ok) return allocated;
        if ((error = spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_PROGRESSIVE)) != 0) {
            picture = Picture{};
            return failure(error, detail);
        }
        spng_row_info info{};
        do {
            if ((error = spng_get_row_info(ctx.get(), &info)) != 0) break;
            error = spng_decode_row(ctx.get(), row.data(), row.size());
            if (error == 0 || error == SPNG_EOI) pack(row.data(), picture.pixels.data() + info.row_num * w, w);
        } while (error == 0);
        if (error != SPNG_EOI) {
            picture = Picture{};
            return failure(error, detail);
        }
        return finishChunks(ctx.get(), picture, detail);
    }
    // Adam7: the passes fill the whole picture's samples, held beside it for a moment.
    const Status sizeOk = checkPictureSize(ihdr.width, ihdr.height, limits, sampleBytes);
    if (sizeOk != Status::Ok) return sizeOk;
    std::size_t bytesNeeded = 0;
    if ((error = spng_decoded_image_size(ctx.get(), format, &bytesNeeded)) != 0) return failure(error, detail);
    std::vector<std::uint8_t> samples;
    try {
        samples.resize(bytesNeeded);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if ((error = spng_decode_image(ctx.get(), samples.data(), samples.size(), format, 0)) != 0)
        return failure(error, detail);
    const Status allocated = allocatePicture(picture, static_cast<std::int32_t>(ihdr.width),
                                             static_cast<std::int32_t>(ihdr.height));
    if (allocated != Status::Ok) return allocated;
    for (std::size_t y = 0; y < ihdr.height; ++y) pack(samples.data() + y * w * sampleBytes, picture.pixels.data() + y * w, w);
    return finishChunks(ctx.get(), picture, detail);
}

Status encodePng(const PictureView& picture, PngChannels channels, std::vector<std::uint8_t>& file) {
    file.clear();
    if (picture.width < 0 || picture.height < 0) return Status::UnsupportedSize;
    if (picture.width == 0 || picture.height == 0) return Status::UnsupportedSize;  // PNG has no empty picture
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return Status::SizeMismatch;
    const std::size_t w = static_cast<std::size_t>(picture.width);
    const std::size_t h = static_cast<std::size_t>(picture.height);
    const std::size_t perPixel = channels == PngChannels::Gray ? 1 : 3;
    try {
        std::vector<std::uint8_t> samples(w * h * perPixel);
        std::uint8_t* out = samples.data();
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint32_t* row = picture.pixels + y * picture.stride;
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint32_t p = row[x];
                if (perPixel == 1) {
                    *out++ = static_cast<std::uint8_t>(p);
                } else {
                    *out++ = static_cast<std::uint8_t>(p >> 16);
                    *out++ = static_cast<std::uint8_t>(p >> 8);
                    *out++ = static_cast<std::uint8_t>(p);
                }
            }
        }
        Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
        if (!ctx) return Status::OutOfMemory;
        spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
        spng_ihdr ihdr{};
        ihdr.width = static_cast<std::uint32_t>(w);
        ihdr.height = static_cast<std::uint32_t>(h);
        ihdr.bit_depth = 8;
        ihdr.color_type = perPixel == 1 ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
        spng_set_ihdr(ctx.get(), &ihdr);
        int error = spng_encode_image(ctx.get(), samples.data(), samples.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        if (error != 0) return error == SPNG_EMEM ? Status::OutOfMemory : Status::WriteError;
        std::size_t length = 0;
        std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error),
                                                           &std::free);
        if (!buffer || error != 0) return Status::OutOfMemory;
        const auto* begin = static_cast<const std::uint8_t*>(buffer.get());
        file.assign(begin, begin + length);
    } catch (const std::bad_alloc&) {
        file.clear();
        return Status::OutOfMemory;
    }
    return Status::Ok;
}

}  // namespace orlivane
