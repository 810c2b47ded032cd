#ifndef ORLIVANE_PICTURES_H
#define ORLIVANE_PICTURES_H

// Pictures in the formats people have: BMP of every common flavour, PNG (libspng), JPEG
// (libjpeg-turbo; CMYK and YCCK converted to RGB), and where this build has their libraries
// WebP (libwebp), TIFF (libtiff), GIF's first frame (giflib) and HEIF/AVIF (libheif), told
// apart by their first bytes, never by their names. Every decoder gives packed 0x00RRGGBB
// pixels, top row first: gray becomes R = G = B, palettes expand, alpha is dropped (not
// composited), 16-bit samples keep their high byte (a float TIFF's 0 to 1 is taken as 16 bits).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orlivane/bmp.h"
#include "orlivane/picture.h"
#include "orlivane/status.h"

namespace orlivane {

// The format of a file from its first bytes ("BM", the PNG signature, FF D8 FF, RIFF....WEBP,
// II*\0 or MM\0*, GIF87a or GIF89a, an ftyp box of a HEIF brand).
PictureFormat detectFormat(const std::uint8_t* bytes, std::size_t size);

// The names the files of a format go by, lower case, the usual one first (".jpg", ".jpeg");
// none for Unknown. The format itself is always told by the first bytes.
std::vector<std::string> formatExtensions(PictureFormat format);

// The format whose file names end like this one, in any case ("Cat.JPEG": Jpeg); Unknown
// for none. For naming outputs after their input, never for reading.
PictureFormat formatOfName(const std::string& name);

// Whether this build has the PNG and JPEG codecs (a build may leave them out).
bool hasPictureCodecs();

struct DecodeOptions {
    // A JPEG's EXIF Orientation 2-8 is applied, so the picture is upright as it is shown;
    // true keeps the stored orientation.
    bool keepOrientation = false;
    // 0, or the longest side wanted for a decision that needs no full picture (a crop, a
    // focal point): a JPEG is decoded by libjpeg-turbo's DCT-domain scaling at the smallest
    // of 1/2, 1/4 and 1/8 whose longest side is still more than half of this, for a fraction
    // of the cost, and every picture still larger is then reduced by whole-block area
    // averages (reducePicture) until it fits.
    std::int32_t reduceTo = 0;
};

// Decodes a picture of any of the formats. A BMP that Orlivane reads as a picture (24 bits,
// no compression, the 40-byte header or a longer one) goes through decodeBmp, with its
// outcomes; every other BMP flavour (1, 2, 4, 8 bits with palettes, RLE4 and RLE8, 16 and 32
// bits with or without bit fields, OS/2 headers) through a decoder of its own. The declared
// size is checked against the limits before anything is allocated (UnsupportedSize past
// 2^31 - 1 pixels, TooManyPixels past the pixel limit, OutOfMemory beyond the memory
// limit). NotAPicture for other files; Corrupt* and Unsupported* for files the decoders
// refuse, with the decoder's own words in the detail where it gives any. The picture is empty after a failure (but as decodeBmp
// leaves it). Never throws.
Outcome decodePicture(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits = {},
                      const DecodeOptions& options = {});

// A picture file read in two steps and opened once: its header first, so that the caller
// can decide on the size (the memory it needs besides the pixels, the threads) before a
// pixel is decoded, then its pixels. A BMP that decodeBmp reads, a PNG and a JPEG are
// decoded from the file as the decoder asks, never read past their picture; every other
// BMP flavour (and any file from a stream that cannot go back, a FIFO) is read whole, once
// its size is known to fit in memory, and decoded from memory.
class PictureFile {
public:
    // Every format decodePicture reads, or BMP alone as Orlivane reads it: every file
    // through decodeBmp's reader (other bit counts black, compression refused).
    enum class Formats { Any, BmpAsOrlivane };

    PictureFile();
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // Opens the file and reads its header: Ok; CantOpenForReading (with the system's words);
    // NotAPicture; or the outcome the header or its size is refused with, as decoding would
    // (UnsupportedSize past 2^31 - 1 pixels; no memory limit yet).
    Outcome open(const std::string& path, Formats formats = Formats::Any);

    // The declared size, after an Ok open (a JPEG's before its EXIF turn), and the format.
    std::int32_t width() const;
    std::int32_t height() const;
    PictureFormat format() const;
    std::uint64_t fileBytes() const;  // the file's size (0 when not a regular file)
    int orientation() const;          // after decode: a JPEG file's EXIF Orientation, 1 to 8 (else 1)
    // After decode: a JPEG file's EXIF, its first APP1 segment's payload ("Exif\0\0" and on,
    // as it is stored, Orientation included); empty for none and for other formats.
    const std::vector<std::uint8_t>& exif() const;

    // The pixels, once, after an Ok open, with decodePicture's outcomes (decodeBmp's for
    // Formats::BmpAsOrlivane): the size checked against the limits before anything is
    // allocated (TooManyPixels with the size and the limit in its detail). The picture is empty after a failure (but as decodeBmp leaves it).
    Outcome decode(Picture& picture, const DecodeLimits& limits = {}, const DecodeOptions& options = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A PictureFile opened and decoded.
Outcome loadPicture(const std::string& path, Picture& picture, const DecodeLimits& limits = {},
                    const DecodeOptions& options = {});

// The declared width and height of a picture file: PictureFile::open alone.
Outcome probePicture(const std::string& path, std::int32_t& width, std::int32_t& height);

// What a PNG holds of a picture: one gray channel (taken from the blue byte; a gray map has
// three equal bytes) or red, green and blue. 8 bits a sample, no interlacing.
enum class PngChannels { Gray, Rgb };

// How hard a PNG is compressed, 0 to 9 (values past either end are taken as that end).
// 0 stores the rows as they are. 1, the default, filters each row by the one above and
// deflates with run-length matches only: on maps and overlays the fastest choice measured,
// at about the size of zlib's default search (bench/README.md). 2 to 9 filter by Paeth and
// search as zlib's levels do for filtered data, smaller and much slower.
constexpr int kDefaultPngLevel = 1;

// The PNG file of a picture (libspng). UnsupportedSize or SizeMismatch as for encodeBmp;
// WriteError with the library's words.
Outcome encodePng(const PictureView& picture, PngChannels channels, std::vector<std::uint8_t>& file,
                  int level = kDefaultPngLevel);

// A width x height picture made row by row as it is written, for one too large to hold that
// is derived from a smaller one (a mask at a photograph's size from its map's): row(y) gives
// row y's width pixels, read before the next call. Asked for in order, each row once.
using PictureRows = std::function<const std::uint32_t*(std::int32_t y)>;

// The same file from the picture's rows; UnsupportedSize for an empty picture.
Outcome encodePng(std::int32_t width, std::int32_t height, const PictureRows& rows, PngChannels channels,
                  std::vector<std::uint8_t>& file, int level = kDefaultPngLevel);

// encodePng into a file at path, replacing it whole or not at all, as saveBmp does.
Outcome savePng(const std::string& path, const PictureView& picture, PngChannels channels,
                int level = kDefaultPngLevel);

// The baseline JPEG file of a picture (libjpeg-turbo) at `quality` (1 to 100; values past
// either end are taken as that end), 4:2:0 as the library's defaults have it.
// UnsupportedSize past JPEG's 65500 pixels a side or for an empty picture; SizeMismatch as
// for encodeBmp.
constexpr int kDefaultJpegQuality = 90;
Outcome encodeJpeg(const PictureView& picture, int quality, std::vector<std::uint8_t>& file);

// The WebP file of a picture (libwebp): lossless, or lossy at `quality` (1 to 100, values past
// either end taken as that end) as a photograph's JPEG would be. UnsupportedSize past WebP's
// 16383 pixels a side or for an empty picture; SizeMismatch as for encodeBmp; NoCodec in a
// build without libwebp; WriteError with the library's words.
Outcome encodeWebp(const PictureView& picture, bool lossless, int quality, std::vector<std::uint8_t>& file);

// Whether this build writes WebP files.
bool hasWebpWriter();

// The picture resampled to width x height (stb_image_resize's Catmull-Rom filter on the
// stored values, edges clamped), for thumbnails; at its own size, its pixels as they are. UnsupportedSize for an empty picture or
// size, SizeMismatch as for encodeBmp; NoCodec in a build without the resampler.
Status resizePicture(const PictureView& picture, std::int32_t width, std::int32_t height, Picture& resized);

// The picture reduced in place by the smallest whole factor k that brings its longest side to
// at most maxSide: each pixel the rounded mean of a k x k block, the blocks at the right and
// bottom edges over the pixels they hold. Unchanged when it fits already.
Status reducePicture(Picture& picture, std::int32_t maxSide);
// The same into another picture, the view left as it is (a copy when it fits already).
Status reducePicture(const PictureView& picture, std::int32_t maxSide, Picture& reduced);

// One file of a set written together. A WebP has no gray flavour: a gray picture is stored
// as its RGB, which its lossless coder takes at about a gray picture's cost.
enum class FileKind { Bmp, PngGray, PngRgb, Jpeg, WebpLossless, WebpLossy };
struct OutputFile {
    std::string path;
    PictureView picture;
    FileKind kind = FileKind::Bmp;
    // Carried by a PNG as a tEXt chunk "Software" after IHDR, by a JPEG as a COM segment
    // after SOI (and JFIF's APP0), by a WebP as its XMP's xmp:CreatorTool; not by a BMP.
    // Empty: none.
    std::string note = {};
    // A JPEG APP1 payload ("Exif\0\0" and on) carried by a JPEG after JFIF's APP0; not by
    // the other kinds. With `upright`, its Orientation is set to 1: the pixels are turned
    // already. Empty: none.
    std::vector<std::uint8_t> exif = {};
    bool upright = false;
    // Where set, a PNG's rows come from it as it is encoded, picture.pixels unread (its width
    // and height are the file's); the other kinds refuse it (SizeMismatch).
    PictureRows rows = {};
};

// The kind of file a crop or thumbnail of a picture of this format is written as: the
// format itself for JPEG and WebP (at a photograph's quality), else PNG. And the name ending of a kind (".bmp", ".png", ".jpg", ".webp").
FileKind photographFileKind(PictureFormat format);
const char* fileKindExtension(FileKind kind);

struct SaveOptions {
    // false: a FIFO at a name without a reader is refused at once (ENXIO), and a write that
    // waits for its reader gives up when abandonWaitingWrites(true) is called.
    bool waitForFifoReader = true;
    int pngLevel = kDefaultPngLevel;        // for every PNG of the set
    int jpegQuality = kDefaultJpegQuality;  // for every JPEG and lossy WebP of the set
    // The threads a BMP's rows may be packed and written on, in blocks at their offsets
    // (the same bytes): the caller's grant, 1 for its own thread alone.
    int threads = 1;
};

// Bytes writing a BMP of this width holds besides its picture, on `threads` threads: the
// blocks its rows are packed into.
std::uint64_t bmpWritingBytes(std::int32_t width, int threads);

// What saveFiles did: Ok, or the outcome of the file at index `failed`, with the system's
// words ("No space left on device"; "No reader on FIFO" for a FIFO without one).
struct SaveOutcome : Outcome {
    std::size_t failed = 0;
};

// Writes each file as saveBmp or savePng would, each under its temporary name first, and
// renames them into place, in order, only once every one is complete: a failure before the
// renames leaves every old file as it was. (A rename failing after an earlier one succeeded
// leaves the earlier file new; a rename in one folder fails only where the name itself is
// refused, which open already checks.) Every view is checked before any file is opened.
SaveOutcome saveFiles(const std::vector<OutputFile>& files, const SaveOptions& options = {});

}  // namespace orlivane

#endif
