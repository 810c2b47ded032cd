// WebP through libwebp: the still picture, alpha dropped (not composited), as for PNG.
#include "more_codecs.h"

#ifdef ORLIVANE_HAVE_WEBP
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

#include "colour_profile.h"
#include "decoders.h"

namespace orlivane {

namespace {

// libwebp says why with a status code alone; these are its names for them.
Status failure(VP8StatusCode code, std::string& detail) {
    switch (code) {
        case VP8_STATUS_OUT_OF_MEMORY:
            detail = "out of memory";
            return Status::OutOfMemory;
        case VP8_STATUS_INVALID_PARAM:
            detail = "invalid parameter";
            break;
        case VP8_STATUS_BITSTREAM_ERROR:
            detail = "bitstream error";
            break;
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            detail = "unsupported feature";
            break;
        case VP8_STATUS_SUSPENDED:
            detail = "suspended";
            break;
        case VP8_STATUS_USER_ABORT:
            detail = "user abort";
            break;
        case VP8_STATUS_NOT_ENOUGH_DATA:
            detail = "not enough data";
            break;
        default:
            detail = "unknown error";
            break;
    }
    return Status::CorruptWebp;
}

Status readFeatures(const std::uint8_t* bytes, std::size_t size, WebPBitstreamFeatures& features, std::string& detail) {
    const VP8StatusCode code = WebPGetFeatures(bytes, size, &features);
    if (code != VP8_STATUS_OK) return failure(code, detail);
    if (features.has_animation) {
        detail = "animated WebP";
        return Status::CorruptWebp;
    }
    return Status::Ok;
}

}  // namespace

Status decoders::probeWebp(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                           std::int32_t& height, std::string& detail) {
    WebPBitstreamFeatures features;
    const Status status = readFeatures(bytes, size, features, detail);
    if (status != Status::Ok) return status;
    width = features.width;
    height = features.height;
    return Status::Ok;
}

Status decoders::decodeWebp(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                            const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    picture = Picture{};
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return failure(VP8_STATUS_INVALID_PARAM, detail);
    Status status = readFeatures(bytes, size, config.input, detail);
    if (status != Status::Ok) return status;
    // A lossless picture keeps about a row set and a pixel cache beside the output: 4 bytes a pixel at most.
    status = checkPictureSize(config.input.width, config.input.height, limits, 4);
    if (status != Status::Ok) return status;
    if (allocatePicture(picture, config.input.width, config.input.height) != Status::Ok) return Status::OutOfMemory;
        // Straight into the picture's rows, in the byte order that makes 0xAARRGGBB a word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    config.output.colorspace = MODE_ARGB;
#else
    config.output.colorspace = MODE_BGRA;
#endif
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(picture.pixels.data());
    config.output.u.RGBA.stride = picture.width * 4;
    config.output.u.RGBA.size = picture.pixels.size() * 4;
    const VP8StatusCode code = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (code != VP8_STATUS_OK) {
        picture = Picture{};
        return failure(code, detail);
    }
    for (std::uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
    // The profile is a chunk of the extended format, beside the picture's.
    WebPData data{bytes, size};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), &WebPDemuxDelete);
    WebPChunkIterator chunk;
    if (!demux || !WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) return Status::Ok;
    status = convertToSrgb(picture, chunk.chunk.bytes, chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
    if (status != Status::Ok) picture = Picture{};
    return status;
}

}  // namespace orlivane

#else
namespace orlivane {
Status decoders::probeWebp(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&,
                           std::string&) {
    return Status::NoCodec;
}
Status decoders::decodeWebp(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&,
                            const DecodeOptions&, std::string&) {
    return Status::NoCodec;
}
}  // namespace orlivane
#endif
