/*
 * Encodes small pictures with the optional libraries' own encoders and gives the suites helpers
 * that run the decoder, the saliency map and the batch tool on the results. Pixels travel as
 * 0xRRGGBB words, row by row from the top; a maker that takes them rearranges them into the bytes
 * or palette indices its encoder wants and returns the whole file as Bytes. WebP and JPEG files
 * are copied out of a buffer the library allocated, GIF and HEIF ones grow through a write
 * callback, and a TIFF passes through a temporary folder. The memory-limit check lowers its own
 * process's limit and exits, so it has to run in a child.
 */
#include "format_fixtures.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#ifdef ORLIVANE_HAVE_WEBP
#include <webp/encode.h>
#endif
#ifdef ORLIVANE_HAVE_GIF
#include <gif_lib.h>
#endif
#if defined(ORLIVANE_HAVE_HEIF) && defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "batch.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane::test {
std::vector<std::uint32_t> patternPixels() {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x) {
            // c stays in 0 to 63, and green, 255 - 3c, differs for each c, which makes the colours
            // distinct. At x = 1, y = 1, c is 7 + 3 + 1 = 11, giving red 44, green 222 and blue
            // 407 & 0xFF = 151. The unequal factors for x and y keep a transposed picture from
            // matching.
            const std::uint32_t c = static_cast<std::uint32_t>(x * 7 + y * 3 + x * y) % 64;
            pixels[static_cast<std::size_t>(y) * kWidth + x] =
                ((c * 4) << 16) | ((255 - c * 3) << 8) | ((c * 37) & 0xFF);
        }
    return pixels;
}

Bytes rgbBytes(const std::vector<std::uint32_t>& pixels) {
    Bytes rgb;
    for (std::uint32_t p : pixels) {
        rgb.push_back(static_cast<std::uint8_t>(p >> 16));
        rgb.push_back(static_cast<std::uint8_t>(p >> 8));
        rgb.push_back(static_cast<std::uint8_t>(p));
    }
    return rgb;
}

// The normalised map. The check is an EXPECT because an ASSERT returns without a value and so
// compiles only in a void function; after a failure the caller still gets whatever the vector
// holds.
std::vector<double> mapOf(const Picture& picture) {
    std::vector<double> map;
    EXPECT_EQ(computeSaliencyMap(picture.view(), map, true), Status::Ok);
    return map;
}

#ifdef ORLIVANE_HAVE_WEBP
Bytes webpOf(const std::vector<std::uint32_t>& pixels, bool alpha) {
    std::uint8_t* out = nullptr;
    std::size_t size = 0;
    if (alpha) {
        Bytes rgba;
        for (std::uint32_t p : pixels) {
            // The remainder is taken before the 1 is added, so alpha runs from 1 to 254. It is
            // never 0, where the encoder's default lossless settings may alter the hidden colour,
            // and never 255, so no pixel is fully opaque.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                     static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(1 + p * 13 % 254)});
        }
        size = WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out);
    } else {
        const Bytes rgb = rgbBytes(pixels);
        size = WebPEncodeLosslessRGB(rgb.data(), kWidth, kHeight, kWidth * 3, &out);
    }
    Bytes file(out, out + size);
    // The encoder allocated this buffer, so it goes back through the library's own free, after the
    // copy.
    WebPFree(out);
    return file;
}
#endif

#ifdef ORLIVANE_HAVE_TIFF
// Calls `row` once for each y, from the top down, in both layouts. The tags are set before any
// pixel is written, since the library sizes its tiles and strips from them.
Bytes tiffOf(const TiffKind& k, const std::function<void(std::int32_t y, std::uint8_t* row)>& row) {
    test::TempDir dir;
    const std::string path = dir / "t.tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, k.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, k.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, k.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, k.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, k.compression);
    if (k.samples == 4) {
        // The fourth sample is declared as alpha that is not multiplied into the colours; RGB
        // itself accounts for only three.
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Bytes in a packed row: 37 pixels of 3 samples at 8 bits make 111, at 16 bits 222. `row` must
    // fill exactly this many.
    const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * k.samples * k.bits / 8;
    if (k.tiled) {
        // TIFF wants tile sides in multiples of 16. At 37 x 23 this gives 3 x 2 tiles, the right
        // ones holding 5 picture columns and the bottom ones 7 rows.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        const std::size_t pixelBytes = rowBytes / kWidth;
        std::vector<std::uint8_t> whole(rowBytes * kHeight);
        for (std::int32_t y = 0; y < kHeight; ++y) row(y, whole.data() + y * rowBytes);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)));
        for (std::int32_t ty = 0; ty < kHeight; ty += 16)
            for (std::int32_t tx = 0; tx < kWidth; tx += 16) {
                // Edge tiles are written at full size, so without this their padding would hold
                // pixels of the tile before.
                std::fill(tile.begin(), tile.end(), 0);
                for (std::int32_t y = ty; y < std::min(ty + 16, kHeight); ++y)
                    for (std::int32_t x = tx; x < std::min(tx + 16, kWidth); ++x)
                        std::memcpy(tile.data() + ((y - ty) * 16 + (x - tx)) * pixelBytes,
                                    whole.data() + y * rowBytes + x * pixelBytes, pixelBytes);
                TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
            }
    } else {
        // With the default of 5, the 23 rows make five strips, the last of 3 rows.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, k.rowsPerStrip);
        std::vector<std::uint8_t> line(rowBytes);
        for (std::int32_t y = 0; y < kHeight; ++y) {
            row(y, line.data());
            TIFFWriteScanline(tif, line.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    // Closing writes out the directory and what is still buffered, so the file can be read only
    // after it. The folder must live until that read is done.
    TIFFClose(tif);
    return test::readFile(path);
}

// `k` needs 1 to 4 samples, as `c` holds four, and 8 or 16 bits, as any depth but 8 is written as
// two bytes.
Bytes rgbTiff(const std::vector<std::uint32_t>& pixels, TiffKind k) {
    return tiffOf(k, [&](std::int32_t y, std::uint8_t* out) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kWidth + x];
            const std::uint8_t c[4] = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                       static_cast<std::uint8_t>(p), 0x80};
            for (int s = 0; s < k.samples; ++s) {
                if (k.bits == 8) {
                    *out++ = c[s];
                } else {  // the low byte past the half, so that rounding would show
                    // A sample of 0x40 becomes 0x40C1: its high byte is still 0x40, while scaling
                    // by 255/65535 and rounding would give 0x41. It is copied in the machine's
                    // byte order, as the library expects from its caller.
                    const std::uint16_t v = static_cast<std::uint16_t>(c[s] << 8 | 0xC1);
                    std::memcpy(out, &v, 2);
                    out += 2;
                }
            }
        }
    });
}
#endif

#ifdef ORLIVANE_HAVE_GIF
namespace {
// The library's write callback: UserData is the Bytes given to EGifOpen. Returning n reports
// everything written; a smaller count would be taken as a failed write.
int appendBytes(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* file = static_cast<Bytes*>(gif->UserData);
    file->insert(file->end(), bytes, bytes + n);
    return n;
}

}  // namespace

Bytes gifOf(const std::vector<std::uint32_t>& pixels, bool interlaced, int margin) {
    std::vector<std::uint32_t> palette;
    std::vector<GifPixelType> indices;
    for (std::uint32_t p : pixels) {
        auto at = std::find(palette.begin(), palette.end(), p);
        // Colours get indices in order of first appearance. insert can move the storage, so the
        // iterator it returns replaces the old one.
        if (at == palette.end()) at = palette.insert(palette.end(), p);
        indices.push_back(static_cast<GifPixelType>(at - palette.begin()));
    }
    // The colour map's size must be a power of two. Entries past the picture's own colours get a
    // filler, so the background index 127 has a colour the pattern does not use.
    palette.resize(128, 0x123456);
    std::vector<GifColorType> colours;
    for (std::uint32_t p : palette)
        colours.push_back(
            {static_cast<GifByteType>(p >> 16), static_cast<GifByteType>(p >> 8), static_cast<GifByteType>(p)});
    Bytes file;
    int error = 0;
    GifFileType* gif = EGifOpen(&file, appendBytes, &error);
    ColorMapObject* map = GifMakeMapObject(128, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, kWidth + 2 * margin, kHeight + 2 * margin, 8, 127, map);
    EGifPutImageDesc(gif, margin, margin, kWidth, kHeight, interlaced, nullptr);
    // Interlaced rows go in pass order.
    std::vector<int> order;
    if (interlaced) {
        // The four passes start at rows 0, 4, 2 and 1 with steps of 8, 8, 4 and 2. For 23 rows
        // they hold 3, 3, 6 and 11 rows, so each row comes once.
        for (int start : {0, 4, 2, 1})
            for (int y = start; y < kHeight; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
                order.push_back(y);
    } else {
        for (int y = 0; y < kHeight; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(gif, indices.data() + static_cast<std::size_t>(y) * kWidth, kWidth);
    // Closing writes the trailer, so `file` is complete only from here. The screen descriptor took
    // its own copy of the colour map, which leaves ours to free.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return file;
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
// Never returns, and the lowered limit cannot be undone, hence the child process. The file's bytes
// are already in memory when the limit is set, so `room` is left to the decoder.
void decodeWithAddressSpace(std::uint64_t room, const Bytes& file, Status status) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    // The first field of statm is the process's whole virtual size in pages, the quantity
    // RLIMIT_AS bounds. At 4096 bytes a page, 50000 pages and 100 MiB of room give 204800000 +
    // 104857600 bytes.
    statm >> pages;
    const rlim_t most = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    const rlimit limit{most, most};
    setrlimit(RLIMIT_AS, &limit);
    // The budget taken as ample, so that what is refused is refused by what the reader does.
    DecodeLimits ample;
    ample.memoryBytes = std::uint64_t{16} << 30;
    Picture picture;
    const Outcome outcome = decodePicture(file.data(), file.size(), picture, ample);
    std::fprintf(stderr, "%s\n", outcome.text().c_str());
    std::exit(outcome.status == status ? 0 : 1);
}

#endif

void expectRefusedInLittleMemory([[maybe_unused]] const Bytes& file, [[maybe_unused]] Status status) {
#if !defined(__SANITIZE_ADDRESS__)
    // The exit code alone decides; the empty pattern accepts whatever the child prints.
    EXPECT_EXIT(decodeWithAddressSpace(kHostileRoom, file, status), ::testing::ExitedWithCode(0), "");
#endif
}

// A file that fails to load is reported but still returns its pixels, perhaps none, so two failed
// loads could compare equal; a caller comparing two files may want to check for empty as well.
std::vector<std::uint32_t> pixelsOf(const std::string& path) {
    Picture picture;
    EXPECT_EQ(loadPicture(path, picture).status, Status::Ok) << path;
    return picture.pixels;
}

std::pair<int, std::string> batchRun(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = static_cast<int>(runBatch(args, nullptr, out, err));
    const std::string said = test::readAll(out);
    // Standard output comes first because callers look for the summary line at position 0.
    return {status, said + test::readAll(err)};
}

#ifdef ORLIVANE_HAVE_CODECS
Bytes cmykJpeg(J_COLOR_SPACE stored, bool adobe, bool inverted, const Bytes& icc) {
    // C, M, Y, K for each band, 255 being full ink. Column x takes band x / 16; inverted, the cyan
    // band is stored as 0, 255, 255, 255 and the half black has K = 127.
    static const std::uint8_t kInk[4][4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}};
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = 64;
    cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // This call sets the Adobe marker flag itself for CMYK and YCCK, so the caller's choice has to
    // be assigned after it.
    jpeg_set_colorspace(&cinfo, stored);
    jpeg_set_quality(&cinfo, 100, TRUE);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // A profile goes in after compression starts and before the first scanline; the library
    // rejects it at other times.
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<std::uint8_t> row(64 * 4);
    for (int x = 0; x < 64; ++x)
        for (int i = 0; i < 4; ++i)
            row[x * 4 + i] = static_cast<std::uint8_t>(inverted ? 255 - kInk[x / 16][i] : kInk[x / 16][i]);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(buffer, buffer + length);
    // Given a null buffer, the memory destination allocates with malloc and leaves the result to
    // the caller.
    std::free(buffer);
    return file;
}
#endif

#ifdef ORLIVANE_HAVE_HEIF
namespace {
// Appends, since the writer may hand over the file in several pieces.
heif_error appendHeif(heif_context*, const void* data, std::size_t size, void* file) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<Bytes*>(file)->insert(static_cast<Bytes*>(file)->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

Bytes heifFile(const std::vector<std::uint32_t>& pixels, std::int32_t width, std::int32_t height,
               const HeifSettings& settings) {
    if (!heif_have_encoder_for_format(settings.format) || !heif_have_decoder_for_format(settings.format)) return {};
#if defined(__SANITIZE_ADDRESS__)
    // x265 keeps a block of its own for good once it has encoded: the encoder's, not ours.
    struct Disabled {
        // Blocks allocated until the destructor runs, at the function's return, are not reported
        // as leaks.
        Disabled() { __lsan_disable(); }
        ~Disabled() { __lsan_enable(); }
    } disabled;
#endif
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, settings.format, &encoder);
    heif_encoder_set_lossy_quality(encoder, settings.quality);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    if (!settings.icc.empty())
        heif_image_set_raw_color_profile(image, "prof", settings.icc.data(), settings.icc.size());
    int stride = 0;
    std::uint8_t* rows = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
            // Rows are `stride` bytes apart, which may exceed 3 * width because the library can
            // pad them.
            std::uint8_t* out = rows + y * stride + 3 * x;
            out[0] = static_cast<std::uint8_t>(p >> 16);
            out[1] = static_cast<std::uint8_t>(p >> 8);
            out[2] = static_cast<std::uint8_t>(p);
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // With primaries 0, `transfer` is ignored and no colour profile of this kind is attached.
    if (settings.primaries != 0) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(nclx, static_cast<std::uint16_t>(settings.primaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, static_cast<std::uint16_t>(settings.transfer));
        heif_image_set_nclx_color_profile(image, nclx);
        // The image keeps its own copy, so the profile can be freed before encoding.
        heif_nclx_color_profile_free(nclx);
        // Else the box is left out for one of the makers' readers.
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_context_encode_image(context, image, encoder, options, nullptr);
    heif_encoding_options_free(options);
    Bytes file;
    heif_writer writer{1, appendHeif};
    heif_context_write(context, &writer, &file);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

// Quality stays at the HeifSettings default of 100, with no ICC profile.
Bytes heifOf(const std::vector<std::uint32_t>& pixels, heif_compression_format format, int primaries, int transfer) {
    HeifSettings settings;
    settings.format = format;
    settings.primaries = primaries;
    settings.transfer = transfer;
    return heifFile(pixels, kWidth, kHeight, settings);
}
#endif

}  // namespace orlivane::test
