#ifndef ORLIVANE_DECODERS_H
#define ORLIVANE_DECODERS_H

// The decoders behind decodePicture and PictureFile. Each checks the
// declared size with checkPictureSize before it allocates; on failure the picture is
// empty and `detail` may hold the decoder's own words. Internal: the fuzz targets call them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orlivane/bmp.h"
#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane::decoders {

// Ok when a width x height picture may be allocated under the limits (4 bytes a pixel and
// the decoder's own `extraPerPixel`); UnsupportedSize past 2^31 - 1 pixels or a negative
// size; TooManyPixels past the pixel limit.
Status checkPictureSize(std::int64_t width, std::int64_t height, const DecodeLimits& limits,
                        std::uint64_t extraPerPixel = 0);

// Gives the picture its size and pixels (all 0), or OutOfMemory.
Status allocatePicture(Picture& picture, std::int32_t width, std::int32_t height);

// Where a PNG or JPEG decoder reads from: bytes in memory, or an open file from where it
// stands, read only as far as the decoder asks (the file is not closed by it).
struct EncodedSource {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = nullptr;
};

// A PNG decoder in two steps, as StreamedBmp: the header, then the pixels, once. The picture
// is allocated only once its first row has been decoded.
class PngDecoder {
public:
    explicit PngDecoder(const EncodedSource& source);
    ~PngDecoder();
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    Status readHeader(std::string& detail);
    std::int32_t width() const;
    std::int32_t height() const;
    Status decode(Picture& picture, const DecodeLimits& limits, std::string& detail);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The same for JPEG; decode gives the EXIF Orientation of the file (1 when it has none).
class JpegDecoder {
public:
    explicit JpegDecoder(const EncodedSource& source);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    Status readHeader(std::string& detail);
    std::int32_t width() const;
    std::int32_t height() const;
    // `shrinkTo` as DecodeOptions::reduceTo says it, by DCT-domain scaling alone.
    Status decode(Picture& picture, const DecodeLimits& limits, int& orientation, std::string& detail,
                  std::int32_t shrinkTo = 0);
    // After decode: the payload of the file's first EXIF segment ("Exif\0\0" and on), or empty.
    const std::vector<std::uint8_t>& exif() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Both steps on bytes in memory, and the header alone.
Status decodePng(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                 std::string& detail);
Status probePng(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                std::string& detail);
Status decodeJpeg(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                  int& orientation, std::string& detail, std::int32_t shrinkTo = 0);
Status probeJpeg(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                 std::string& detail);

// Whether `bytes` fit in the limits' memory (memoryBudgetBytes() for 0).
bool fitsInMemory(std::uint64_t bytes, const DecodeLimits& limits);

// decodeBmp streamed from an open file at its start, in two steps: the header (with the
// size checks), then, once the caller has decided on the size, the pixels. Closes the file.
class StreamedBmp {
public:
    explicit StreamedBmp(std::FILE* file);
    ~StreamedBmp();
    StreamedBmp(const StreamedBmp&) = delete;
    StreamedBmp& operator=(const StreamedBmp&) = delete;

    Status readHeader();
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    // After an accepted header, once: as decodeBmp does from its memory check on.
    Status decode(Picture& picture, const DecodeLimits& limits);

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
    std::int32_t width_ = 0, height_ = 0;
};

// The size the header of a BMP that decodeBmp reads declares, checked as decodeBmp checks it.
Status probePlainBmp(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height);

// The size a BMP of any flavour declares, checked as decodeBmpFlavour checks it.
Status probeBmpFlavour(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                       std::string& detail, std::uint64_t fileSize = 0);

// Every BMP flavour but the one decodeBmp reads as a picture. `size` bytes at `bytes` are the
// first of a file of `fileSize` bytes (0: size), at least its bmpFlavourExtent.
Status decodeBmpFlavour(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                        std::string& detail, std::uint64_t fileSize = 0);

// How many of a file's first bytes decodeBmpFlavour looks at, from the first 54 or more
// (`head`): its headers and palette, and the pixel rows the header declares (the rows whole,
// or as many run-length bytes as such rows can take), never more than the file's size. What
// follows is never read, however large.
std::uint64_t bmpFlavourExtent(const std::uint8_t* head, std::size_t size, std::uint64_t fileSize);
// Whether decodeBmp reads this file as a picture: 24 bits, no compression, a header of 40
// bytes or more; or a BMP too short to tell, which it reports as cut short.
bool isPlainBmp(const std::uint8_t* bytes, std::size_t size);

// The EXIF Orientation (1 to 8) in an APP1 segment's payload ("Exif\0\0" and a TIFF
// structure); 1 when there is none or it cannot be read. Every read is bounds-checked.
int exifOrientation(const std::uint8_t* payload, std::size_t size);

// The same payload saying Orientation 1 (upright) where it gives one; else left as it is.
void setExifUpright(std::vector<std::uint8_t>& payload);

// Turns a picture stored with EXIF Orientation 2-8 upright, as it is shown.
Status applyOrientation(Picture& picture, int orientation);

}  // namespace orlivane::decoders

#endif
