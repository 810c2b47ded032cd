// HEIF and AVIF through libheif: the primary picture, its transformations applied, as 8-bit
// RGB (alpha dropped, deeper samples brought to 8 bits by the library).
#include "more_codecs.h"

#ifdef ORLIVANE_HAVE_HEIF
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "colour_profile.h"
#include "decoders.h"
#include "orlivane/size_rule.h"

namespace orlivane {

namespace {

struct FreeContext {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct FreeHandle {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct FreeImage {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

Status failure(const heif_error& error, std::string& detail) {
    detail = error.message != nullptr && *error.message != '\0' ? error.message : "unknown HEIF error";
    // A file past the security limits comes as an allocation error too: it is the file's fault.
    const bool memory =
        error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded;
    return memory ? Status::OutOfMemory : Status::CorruptHeif;
}

struct Opened {
    std::unique_ptr<heif_context, FreeContext> context;
    std::unique_ptr<heif_image_handle, FreeHandle> primary;
};

// `largestSide`, when not 0, is the library's security limit: an image (a grid's tile too)
// that declares a side this long or longer is refused as the file is read.
Status open(const std::uint8_t* bytes, std::size_t size, int largestSide, Opened& file, std::string& detail) {
    file.context.reset(heif_context_alloc());
    if (!file.context) return Status::OutOfMemory;
    if (largestSide > 0) heif_context_set_maximum_image_size_limit(file.context.get(), largestSide);
    heif_error error = heif_context_read_from_memory_without_copy(file.context.get(), bytes, size, nullptr);
    if (error.code != heif_error_Ok) return failure(error, detail);
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(file.context.get(), &handle);
    file.primary.reset(handle);
    if (error.code != heif_error_Ok) return failure(error, detail);
    return Status::Ok;
}

}  // namespace

Status decoders::probeHeif(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                           std::int32_t& height, std::string& detail) {
    Opened file;
    const Status status = open(bytes, size, 0, file, detail);
    if (status != Status::Ok) return status;
    width = heif_image_handle_get_width(file.primary.get());
    height = heif_image_handle_get_height(file.primary.get());
    return withinSizeRule(width, height) && width > 0 && height > 0 ? Status::Ok : Status::UnsupportedSize;
}

Status decoders::decodeHeif(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                            const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    picture = Picture{};
    Opened file;
    Status status = open(bytes, size, 0, file, detail);
    if (status != Status::Ok) return status;
    const int width = heif_image_handle_get_width(file.primary.get());
    const int height = heif_image_handle_get_height(file.primary.get());
    const int storedWidth = heif_image_handle_get_ispe_width(file.primary.get());
    const int storedHeight = heif_image_handle_get_ispe_height(file.primary.get());
    // The coded planes and the library's RGB image beside the picture: 8 bytes a pixel at most.
    if ((status = checkPictureSize(width, height, limits, 8)) != Status::Ok) return status;
    if ((status = checkPictureSize(storedWidth, storedHeight, limits, 8)) != Status::Ok) return status;
    // Read again with no image, nor tile of a grid, allowed a side longer than the picture's
    // (and the padding of its coded blocks, up to 128 pixels).
    const int largest = std::max({width, height, storedWidth, storedHeight});
    if ((status = open(bytes, size, largest + 128, file, detail)) != Status::Ok) return status;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(file.primary.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    std::unique_ptr<heif_image, FreeImage> image(decoded);
    if (error.code != heif_error_Ok) return failure(error, detail);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* rows = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (rows == nullptr || w != width || h != height || stride < 3 * w) {
        detail = "the decoded picture is not of the declared size";
        return Status::CorruptHeif;
    }
    if (allocatePicture(picture, w, h) != Status::Ok) return Status::OutOfMemory;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = rows + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint32_t* out = picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x, in += 3)
            out[x] = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    }
    // An ICC profile first, as for the other formats (the library gives it where there are
    // both); else the colours the nclx box declares by their code points.
    const heif_color_profile_type kind = heif_image_handle_get_color_profile_type(file.primary.get());
    if (kind == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        const bool read =
            heif_image_handle_get_nclx_color_profile(file.primary.get(), &nclx).code == heif_error_Ok && nclx;
        const int primaries = read ? nclx->color_primaries : 0, transfer = read ? nclx->transfer_characteristics : 0;
        // The library may hand back a profile with its error: freed either way.
        if (nclx) heif_nclx_color_profile_free(nclx);
        if (!read) return Status::Ok;
        status = convertToSrgb(picture, primaries, transfer);
        if (status != Status::Ok) picture = Picture{};
        return status;
    }
    if (kind != heif_color_profile_type_prof && kind != heif_color_profile_type_rICC) return Status::Ok;
    std::vector<std::uint8_t> icc;
    try {
        icc.resize(heif_image_handle_get_raw_color_profile_size(file.primary.get()));
    } catch (const std::bad_alloc&) {
        picture = Picture{};
        return Status::OutOfMemory;
    }
    if (icc.empty() || heif_image_handle_get_raw_color_profile(file.primary.get(), icc.data()).code != heif_error_Ok)
        return Status::Ok;
    status = convertToSrgb(picture, icc.data(), icc.size());
    if (status != Status::Ok) picture = Picture{};
    return status;
}

}  // namespace orlivane

#else
namespace orlivane {
Status decoders::probeHeif(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&,
                           std::string&) {
    return Status::NoCodec;
}
Status decoders::decodeHeif(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&,
                            const DecodeOptions&, std::string&) {
    return Status::NoCodec;
}
}  // namespace orlivane
#endif
