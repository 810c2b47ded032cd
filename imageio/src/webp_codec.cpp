// WebP through libwebp: the still picture, alpha dropped (not composited), as for PNG.
#include "more_codecs.h"

#ifdef ORLIVANE_HAVE_WEBP
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "colour_profile.h"
#include "decoders.h"

namespace orlivane {

namespace {

// libwebp says why with a status code alone; these are its names for them.
Status failure(VP8StatusCode code, std::string& detail) {
    // Running out of memory keeps a status of its own, as it says nothing about the file. The
    // other codes, a file cut short among them, become CorruptWebp and differ in `detail` alone.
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

// Reads the header without decoding pixels, so probing and the size check before a decode cost
// little. An animation is refused here because WebPDecode handles a single still picture.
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
    // Set only on success; after a failure the caller's width and height are as they were.
    width = features.width;
    height = features.height;
    return Status::Ok;
}

Status decoders::decodeWebp(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                            const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    // Emptied first, so that the early returns below leave no old picture behind.
    picture = Picture{};
    WebPDecoderConfig config;
    // The config must be initialised before a field is used. This fails when the library's version
    // does not match the headers.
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
    // A pixel of red 0x11, green 0x22, blue 0x33 and alpha 0xFF lies in memory as 33 22 11 FF,
    // which a little-endian machine reads as 0xFF112233.
    config.output.colorspace = MODE_BGRA;
#endif
    // Tells the library that the buffer is the caller's: it writes into the picture's own memory
    // and does not free it.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(picture.pixels.data());
    // Stride and size are in bytes, at four a pixel: a width of 500 gives a stride of 2000.
    config.output.u.RGBA.stride = picture.width * 4;
    config.output.u.RGBA.size = picture.pixels.size() * 4;
    const VP8StatusCode code = WebPDecode(bytes, size, &config);
    // Called before the code is looked at, so both outcomes release what the library holds. The
    // picture's pixels are external memory and survive it.
    WebPFreeDecBuffer(&config.output);
    if (code != VP8_STATUS_OK) {
        // The decoder may have written some rows before it failed.
        picture = Picture{};
        return failure(code, detail);
    }
    // Clears alpha and leaves the colours as stored, since MODE_BGRA is not premultiplied:
    // 0x80112233 becomes 0x00112233.
    for (std::uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
    // The profile is a chunk of the extended format, beside the picture's.
    WebPData data{bytes, size};
    // The demuxer refers to the input bytes without copying them, so they must stay in place until
    // it is deleted.
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), &WebPDemuxDelete);
    WebPChunkIterator chunk;
    // A file without a profile is the plain case, and its picture is returned as decoded. So is
    // one that the demuxer cannot open, since the pixels have already been read. Chunks are
    // numbered from 1.
    if (!demux || !WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) return Status::Ok;
    status = convertToSrgb(picture, chunk.chunk.bytes, chunk.chunk.size);
    // The chunk's bytes are not a copy, so the iterator is released after the conversion has read
    // them.
    WebPDemuxReleaseChunkIterator(&chunk);
    if (status != Status::Ok) picture = Picture{};
    return status;
}

namespace {

// Wording for an outcome's detail; the status itself is chosen by encodeWebpNoted.
const char* encodingError(WebPEncodingError code) {
    switch (code) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "bad dimension";
        case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
        case VP8_ENC_ERROR_PARTITION_OVERFLOW:
            return "partition overflow";
        case VP8_ENC_ERROR_BAD_WRITE:
            return "bad write";
        case VP8_ENC_ERROR_FILE_TOO_BIG:
            return "file too big";
        default:
            return "encoding error";
    }
}

// The note as an XMP packet's creator tool, the field a PNG's "Software" text stands for.
std::string xmpOf(const std::string& note) {
    // The note ends up in an attribute quoted with apostrophes, so an apostrophe would end it
    // early, and an ampersand or a less-than sign would break the XML. A double quote or a
    // greater-than sign may stand there as it is.
    std::string text;
    for (const char c : note) {
        if (c == '&') text += "&amp;";
        else if (c == '<') text += "&lt;";
        else if (c == '\'') text += "&apos;";
        else text += c;
    }
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='" +
           text + "'/></rdf:RDF></x:xmpmeta><?xpacket end='r'?>";
}

}  // namespace

Outcome decoders::encodeWebpNoted(const PictureView& picture, bool lossless, int quality, const std::string& note,
                                  std::vector<std::uint8_t>& file) {
    // Cleared first and filled at the very end, so the returns in between leave it empty.
    file.clear();
    // The format stores each dimension in 14 bits, hence the library's limit of 16383.
    if (picture.width <= 0 || picture.height <= 0 || picture.width > WEBP_MAX_DIMENSION ||
        picture.height > WEBP_MAX_DIMENSION)
        return {Status::UnsupportedSize};
    // The stride counts pixels, not bytes, and may exceed the width where rows are padded.
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return {Status::SizeMismatch};
    WebPConfig config;
    if (!WebPConfigInit(&config)) return {Status::WriteError, "version mismatch"};
    if (lossless) {
        // The fastest lossless preset (bench/README.md): a map is written on every run.
        WebPConfigLosslessPreset(&config, 0);
    } else {
        // Out of range qualities are moved to the nearest end: 0 becomes 1 and 250 becomes 100. A
        // lossless encoding ignores the argument.
        config.quality = static_cast<float>(std::clamp(quality, 1, 100));
    }
    WebPPicture in;
    if (!WebPPictureInit(&in)) return {Status::WriteError, "version mismatch"};
    // Must be set before the import, which goes by it: 1 keeps the exact ARGB values that lossless
    // needs, 0 converts to YUV.
    in.use_argb = lossless ? 1 : 0;
    in.width = picture.width;
    in.height = picture.height;
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // The encoder hands its output over in pieces, and this writer gathers them in a buffer that
    // grows.
    in.writer = WebPMemoryWrite;
    in.custom_ptr = &writer;
    // Frees both on each return below. It stands after both have been initialised, so it does not
    // free an unset structure, and before the muxer, which is therefore destroyed first, while
    // writer.mem still exists.
    struct Cleanup {
        WebPPicture& in;
        WebPMemoryWriter& writer;
        ~Cleanup() {
            WebPPictureFree(&in);
            WebPMemoryWriterClear(&writer);
        }
    } cleanup{in, writer};
    // The pixels as they lie, 0x00RRGGBB: blue, green, red and a byte ignored in memory on a
    // little-endian machine.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::vector<std::uint8_t> bgrx;
    try {
        // This branch packs the rows without the stride's padding, so the copy holds width times
        // height pixels of four bytes.
        bgrx.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4);
    } catch (const std::bad_alloc&) {
        return {Status::OutOfMemory};
    }
    for (std::int32_t y = 0; y < picture.height; ++y)
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.pixels[static_cast<std::size_t>(y) * picture.stride + x];
            std::uint8_t* to = bgrx.data() + (static_cast<std::size_t>(y) * picture.width + x) * 4;
            // The low byte of the word is blue. The fourth byte stays 0 and is ignored by the
            // import.
            to[0] = static_cast<std::uint8_t>(p);
            to[1] = static_cast<std::uint8_t>(p >> 8);
            to[2] = static_cast<std::uint8_t>(p >> 16);
        }
    const int imported = WebPPictureImportBGRX(&in, bgrx.data(), picture.width * 4);
#else
    // The import makes its own copy, so the caller's pixels are only read. The stride is turned
    // into bytes: 512 pixels become 2048.
    const int imported = WebPPictureImportBGRX(&in, reinterpret_cast<const std::uint8_t*>(picture.pixels),
                                               static_cast<int>(picture.stride * 4));
#endif
    // The dimensions and the pointer were checked above, so a failed import is reported as a lack
    // of memory.
    if (!imported) return {Status::OutOfMemory};
    if (!WebPEncode(&config, &in))
        return {in.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ? Status::OutOfMemory : Status::WriteError,
                encodingError(in.error_code)};
    try {
        // Without a note the encoder's output is the finished file, and the muxer is not needed.
        if (note.empty()) {
            file.assign(writer.mem, writer.mem + writer.size);
            return {};
        }
        const WebPData image{writer.mem, writer.size};
        // The 0 tells the muxer to refer to writer.mem and not copy it, so the writer must live
        // until the file is assembled.
        std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&image, 0), &WebPMuxDelete);
        const std::string xmp = xmpOf(note);
        const WebPData chunk{reinterpret_cast<const std::uint8_t*>(xmp.data()), xmp.size()};
        WebPData assembled;
        WebPDataInit(&assembled);
        // The chunk's name must have four characters, hence the space after XMP. `xmp` is also
        // passed without a copy and has to last through the assembly.
        if (!mux || WebPMuxSetChunk(mux.get(), "XMP ", &chunk, 0) != WEBP_MUX_OK ||
            WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
            return {Status::OutOfMemory};
        // The assembled bytes belong to the library, so they are copied out before WebPDataClear
        // frees them.
        file.assign(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
    } catch (const std::bad_alloc&) {
        return {Status::OutOfMemory};
    }
    return {};
}

// An empty note makes the encoder skip the XMP chunk.
Outcome encodeWebp(const PictureView& picture, bool lossless, int quality, std::vector<std::uint8_t>& file) {
    return decoders::encodeWebpNoted(picture, lossless, quality, "", file);
}

bool hasWebpWriter() { return true; }

}  // namespace orlivane

#else
namespace orlivane {
// In a build without libwebp the output is still cleared, as in the real encoder, so bytes from an
// earlier call cannot be taken for a result.
Outcome decoders::encodeWebpNoted(const PictureView&, bool, int, const std::string&, std::vector<std::uint8_t>& file) {
    file.clear();
    return {Status::NoCodec, noCodecDetail(PictureFormat::Webp, true, formatsWritten())};
}
Outcome encodeWebp(const PictureView&, bool, int, std::vector<std::uint8_t>& file) {
    file.clear();
    return {Status::NoCodec, decoders::noCodecDetail(PictureFormat::Webp, true, decoders::formatsWritten())};
}
bool hasWebpWriter() { return false; }
Status decoders::probeWebp(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&,
                           std::string&) {
    return Status::NoCodec;
}
// The picture is left as it came, where the real decoder empties it first.
Status decoders::decodeWebp(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&,
                            const DecodeOptions&, std::string&) {
    return Status::NoCodec;
}
}  // namespace orlivane
#endif
