#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>

#include "decoders.h"

namespace orlivane {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// decoder with the message kept. Nothing with a destructor lives between setjmp and the jump.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr, int) {}  // warnings are not printed

struct Decoder {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    bool created = false;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The steps up to the header, shared by probe and decode. Returns false after an error.
bool readHeader(Decoder& d, const std::uint8_t* bytes, std::size_t size, bool withMarkers) {
    d.cinfo.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = onError;
    d.errors.base.emit_message = onMessage;
    if (setjmp(d.errors.jump) != 0) return false;
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    jpeg_mem_src(&d.cinfo, bytes, static_cast<unsigned long>(size));
    if (withMarkers) jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d.cinfo, TRUE);
    return true;
}

}  // namespace

Status decoders::probeJpeg(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                           std::string& detail) {
    Decoder d;
    if (!readHeader(d, bytes, size, false)) {
        detail = d.errors.message;
        return Status::CorruptJpeg;
    }
    width = static_cast<std::int32_t>(d.cinfo.image_width);
    height = static_cast<std::int32_t>(d.cinfo.image_height);
    return Status::Ok;
}

Status decoders::decodeJpeg(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                            int& orientation, std::string& detail) {
    picture = Picture{};
    orientation = 1;
    Decoder d;
    if (!readHeader(d, bytes, size, true)) {
        detail = d.errors.message;
        return Status::CorruptJpeg;
    }
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            const int found = exifOrientation(m->data, m->data_length);
            if (found != 1) {
                orientation = found;
                break;
            }
        }
    const J_COLOR_SPACE space = d.cinfo.jpeg_color_space;
    if (space == JCS_CMYK || space == JCS_YCCK) {
        detail = "CMYK and YCCK pictures are not read";
        return Status::UnsupportedJpeg;
    }
    // Coefficients of a progressive file are held whole: up to 6 bytes a pixel besides it.
    const Status sizeOk = checkPictureSize(d.cinfo.image_width, d.cinfo.image_height, limits, 6);
    if (sizeOk != Status::Ok) return sizeOk;
    // The library's defaults otherwise: the accurate integer IDCT and fancy upsampling, as
    // other readers on this system decode the same file.
    d.cinfo.out_color_space = JCS_RGB;
    std::vector<JSAMPLE> row;
    try {
        row.resize(static_cast<std::size_t>(d.cinfo.image_width) * 3);
        if (allocatePicture(picture, static_cast<std::int32_t>(d.cinfo.image_width),
                            static_cast<std::int32_t>(d.cinfo.image_height)) != Status::Ok)
            return Status::OutOfMemory;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    if (setjmp(d.errors.jump) != 0) {
        detail = d.errors.message;
        picture = Picture{};
        return Status::CorruptJpeg;
    }
    jpeg_start_decompress(&d.cinfo);
    const std::size_t w = d.cinfo.output_width;
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        const std::size_t y = d.cinfo.output_scanline;
        jpeg_read_scanlines(&d.cinfo, rows, 1);
        std::uint32_t* out = picture.pixels.data() + y * w;
        for (std::size_t x = 0; x < w; ++x)
            out[x] = (std::uint32_t{row[3 * x]} << 16) | (std::uint32_t{row[3 * x + 1]} << 8) | row[3 * x + 2];
    }
    jpeg_finish_decompress(&d.cinfo);
    return Status::Ok;
}

}  // namespace orlivane
