/*
 * Maps picture bytes, formats and file names to the functions that handle them, through the one
 * table kCodecs. A codec is found by its leading bytes or by its format, and the work then goes
 * through that row's function pointers: probe for the size, decode from memory, a stream decoder
 * over an open file, and an extent saying how much of the file is needed. The adapters here give
 * readers with different parameters one common signature. Build flags swap the PNG and JPEG
 * functions for stubs but keep their rows, so a format can be recognised and still answer NoCodec.
 */
#include "codecs.h"

#include <cstring>
#include <new>

#include "decoders.h"
#include "more_codecs.h"

namespace orlivane::decoders {

namespace {

// The extent for formats with no shorter bound worked out from their head: all the bytes are
// needed.
std::uint64_t wholeFile(const std::uint8_t*, std::size_t, std::uint64_t fileSize) { return fileSize; }

// BMP: what Orlivane reads as a picture through its own reader, with its outcomes; every
// other flavour through the flavour decoder, read only as far as its pixels go.
bool isBmp(const std::uint8_t* bytes, std::size_t size) { return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// The plain reader takes neither fileSize nor detail, so on that path a failure leaves detail as
// the caller passed it.
Status probeBmpFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                    std::int32_t& height, std::string& detail) {
    return isPlainBmp(bytes, size) ? probePlainBmp(bytes, size, width, height)
                                   : probeBmpFlavour(bytes, size, width, height, detail, fileSize);
}

Status decodeBmpFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                     const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    return isPlainBmp(bytes, size) ? decodeBmp(bytes, size, picture, limits).status
                                   : decodeBmpFlavour(bytes, size, picture, limits, detail, fileSize);
}

// Fits StreamedBmp to the StreamDecoder interface. Unlike the PNG and JPEG streams below, it does
// not close the file itself; it only passes it on to bmp_.
class PlainBmpStream : public StreamDecoder {
public:
    explicit PlainBmpStream(std::FILE* file) : bmp_(file) {}
    Status readHeader(std::string&) override { return bmp_.readHeader(); }
    std::int32_t width() const override { return bmp_.width(); }
    std::int32_t height() const override { return bmp_.height(); }
    Status decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions&, std::string&) override {
        return bmp_.decode(picture, limits);
    }

private:
    StreamedBmp bmp_;
};

// A plain BMP whose 54 header bytes are all there is streamed; the rest are read whole.
std::unique_ptr<StreamDecoder> streamBmp(std::FILE* file, const std::uint8_t* head, std::size_t got) {
    // The length test is needed as well: isPlainBmp also answers true for a head under 54 bytes,
    // unless it shows the 12-byte OS/2 header, so that the plain reader reports the cut.
    if (got < 54 || !isPlainBmp(head, got)) return nullptr;
    return streamPlainBmp(file);
}

// A flavour may need far less than its file. For 8 bits, 100 x 50 pixels and pixel data at 1078,
// rows take 100 bytes, so the extent is 1078 + 5000 = 6078, however much follows.
std::uint64_t bmpExtent(const std::uint8_t* head, std::size_t got, std::uint64_t fileSize) {
    return isPlainBmp(head, got) ? fileSize : bmpFlavourExtent(head, got, fileSize);
}

bool isPng(const std::uint8_t* bytes, std::size_t size) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return size >= 8 && std::memcmp(bytes, kSignature, 8) == 0;
}

bool isJpeg(const std::uint8_t* bytes, std::size_t size) {
    return size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

#ifdef ORLIVANE_HAVE_CODECS
Status probePngFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                    std::int32_t& height, std::string& detail) {
    return probePng(bytes, size, width, height, detail);
}

Status decodePngFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                     const DecodeLimits& limits, const DecodeOptions&, std::string& detail) {
    return decodePng(bytes, size, picture, limits, detail);
}

// The decoder goes first, then the file it read, which is the stream's once it is made.
class PngStream : public StreamDecoder {
public:
    explicit PngStream(std::FILE* file)
        : file_(file), png_(std::make_unique<PngDecoder>(EncodedSource{nullptr, 0, file})) {}
    ~PngStream() override {
        // Members are destroyed after this body has run, so without the explicit reset the decoder
        // would still exist when its file is closed.
        png_.reset();
        std::fclose(file_);
    }
    Status readHeader(std::string& detail) override { return png_->readHeader(detail); }
    std::int32_t width() const override { return png_->width(); }
    std::int32_t height() const override { return png_->height(); }
    Status decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions&, std::string& detail) override {
        return png_->decode(picture, limits, detail);
    }

private:
    std::FILE* file_;
    std::unique_ptr<PngDecoder> png_;
};

std::unique_ptr<StreamDecoder> streamPng(std::FILE* file, const std::uint8_t*, std::size_t) {
    return std::make_unique<PngStream>(file);
}

// JPEG: turned upright by its EXIF Orientation unless the options keep it as stored.
Status probeJpegFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t, std::int32_t& width,
                     std::int32_t& height, std::string& detail) {
    return probeJpeg(bytes, size, width, height, detail);
}

// The picture is turned only after a successful decode, and the status of the turn then becomes
// the result, so a failed turn fails the whole call. Orientation starts at 1, which means upright.
Status decodeJpegFile(const std::uint8_t* bytes, std::size_t size, std::uint64_t, Picture& picture,
                      const DecodeLimits& limits, const DecodeOptions& options, std::string& detail) {
    int orientation = 1;
    const Status status = decodeJpeg(bytes, size, picture, limits, orientation, detail, options.reduceTo);
    return status == Status::Ok && !options.keepOrientation ? applyOrientation(picture, orientation) : status;
}

class JpegStream : public StreamDecoder {
public:
    explicit JpegStream(std::FILE* file)
        : file_(file), jpeg_(std::make_unique<JpegDecoder>(EncodedSource{nullptr, 0, file})) {}
    ~JpegStream() override {
        jpeg_.reset();
        std::fclose(file_);
    }
    Status readHeader(std::string& detail) override { return jpeg_->readHeader(detail); }
    std::int32_t width() const override { return jpeg_->width(); }
    std::int32_t height() const override { return jpeg_->height(); }
    Status decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions& options,
                  std::string& detail) override {
        // The orientation goes into a member so that orientation() can still report it after
        // decode, also when keepOrientation left the pixels as stored. Until decode has run it is
        // 1.
        const Status status = jpeg_->decode(picture, limits, orientation_, detail, options.reduceTo);
        return status == Status::Ok && !options.keepOrientation ? applyOrientation(picture, orientation_) : status;
    }
    int orientation() const override { return orientation_; }
    // Points to data reached through the decoder, so use it only while this stream exists.
    const std::vector<std::uint8_t>* exif() const override { return &jpeg_->exif(); }

private:
    int orientation_ = 1;
    std::FILE* file_;
    std::unique_ptr<JpegDecoder> jpeg_;
};

std::unique_ptr<StreamDecoder> streamJpeg(std::FILE* file, const std::uint8_t*, std::size_t) {
    return std::make_unique<JpegStream>(file);
}
#else
// A build without the codecs tells PNG and JPEG apart, and reads neither.
Status probeNone(const std::uint8_t*, std::size_t, std::uint64_t, std::int32_t&, std::int32_t&, std::string&) {
    // Width, height and detail are left untouched; the status is the whole answer.
    return Status::NoCodec;
}
Status decodeNone(const std::uint8_t*, std::size_t, std::uint64_t, Picture&, const DecodeLimits&, const DecodeOptions&,
                  std::string&) {
    return Status::NoCodec;
}
std::unique_ptr<StreamDecoder> streamNone(std::FILE*, const std::uint8_t*, std::size_t) { return nullptr; }
#endif

// Order matters: both lookups by bytes and by name take the first row that matches. Extensions are
// written in lower case with their dot, since formatOfName lowers only the name it is given, and
// unused slots are null.
const Codec kCodecs[] = {
    {PictureFormat::Bmp, {".bmp", nullptr, nullptr}, isBmp, probeBmpFile, decodeBmpFile, streamBmp, bmpExtent},
#ifdef ORLIVANE_HAVE_CODECS
    {PictureFormat::Png, {".png", nullptr, nullptr}, isPng, probePngFile, decodePngFile, streamPng, wholeFile},
    {PictureFormat::Jpeg, {".jpg", ".jpeg", nullptr}, isJpeg, probeJpegFile, decodeJpegFile, streamJpeg, wholeFile},
#else
    {PictureFormat::Png, {".png", nullptr, nullptr}, isPng, probeNone, decodeNone, streamNone, wholeFile},
    {PictureFormat::Jpeg, {".jpg", ".jpeg", nullptr}, isJpeg, probeNone, decodeNone, streamNone, wholeFile},
#endif
    {PictureFormat::Webp, {".webp", nullptr, nullptr}, isWebp, probeWebp, decodeWebp, readWhole, wholeFile},
    {PictureFormat::Tiff, {".tif", ".tiff", nullptr}, isTiff, probeTiff, decodeTiff, readWhole, wholeFile},
    {PictureFormat::Gif, {".gif", nullptr, nullptr}, isGif, probeGif, decodeGif, readWhole, wholeFile},
    {PictureFormat::Heif, {".heic", ".heif", ".avif"}, isHeif, probeHeif, decodeHeif, readWhole, wholeFile},
};

}  // namespace

// Null is refused here because the detectors check the size and then read the bytes. The result
// points into the static table, so it stays valid and must not be freed.
const Codec* codecFor(const std::uint8_t* bytes, std::size_t size) {
    if (bytes == nullptr) return nullptr;
    for (const Codec& codec : kCodecs)
        if (codec.detect(bytes, size)) return &codec;
    return nullptr;
}

// Null for a format without a row, such as Unknown.
const Codec* codecOf(PictureFormat format) {
    for (const Codec& codec : kCodecs)
        if (codec.format == format) return &codec;
    return nullptr;
}

std::unique_ptr<StreamDecoder> streamPlainBmp(std::FILE* file) { return std::make_unique<PlainBmpStream>(file); }

// Follows the build flags rather than kCodecs, because the table also has rows for formats this
// build cannot read. A new codec therefore needs both a row and an entry here.
std::vector<PictureFormat> formatsRead() {
    std::vector<PictureFormat> formats = {PictureFormat::Bmp};
#ifdef ORLIVANE_HAVE_CODECS
    formats.insert(formats.end(), {PictureFormat::Png, PictureFormat::Jpeg});
#endif
#ifdef ORLIVANE_HAVE_WEBP
    formats.push_back(PictureFormat::Webp);
#endif
#ifdef ORLIVANE_HAVE_TIFF
    formats.push_back(PictureFormat::Tiff);
#endif
#ifdef ORLIVANE_HAVE_GIF
    formats.push_back(PictureFormat::Gif);
#endif
#ifdef ORLIVANE_HAVE_HEIF
    formats.push_back(PictureFormat::Heif);
#endif
    return formats;
}

// Kept apart from formatsRead: TIFF, GIF and HEIF can be read in some builds but are not listed
// for writing in any.
std::vector<PictureFormat> formatsWritten() {
    std::vector<PictureFormat> formats = {PictureFormat::Bmp};
#ifdef ORLIVANE_HAVE_CODECS
    formats.insert(formats.end(), {PictureFormat::Png, PictureFormat::Jpeg});
#endif
#ifdef ORLIVANE_HAVE_WEBP
    formats.push_back(PictureFormat::Webp);
#endif
    return formats;
}

// Joins the names into one phrase: GIF, reading, with BMP, PNG and JPEG present gives "it does not
// read GIF pictures, only BMP, PNG and JPEG". An empty list leaves out the part from the comma on.
std::string noCodecDetail(PictureFormat format, bool writing, const std::vector<PictureFormat>& present) {
    auto name = [](PictureFormat f) {
        // Indexed by the enumerator's value, so the names must stay in the order of PictureFormat.
        // A value past the end falls back to "unknown".
        static const char* const kNames[] = {"unknown", "BMP", "PNG", "JPEG", "WebP", "TIFF", "GIF", "HEIF"};
        const auto at = static_cast<std::size_t>(f);
        return at < sizeof kNames / sizeof *kNames ? kNames[at] : kNames[0];
    };
    std::string text = std::string(writing ? "it does not write " : "it does not read ") + name(format) +
                       (writing ? " files" : " pictures");
    for (std::size_t i = 0; i < present.size(); ++i)
        text += std::string(i == 0 ? ", only " : i + 1 == present.size() ? " and " : ", ") + name(present[i]);
    return text;
}

}  // namespace orlivane::decoders

namespace orlivane {

// Tells what the bytes look like, not whether this build can decode them.
PictureFormat detectFormat(const std::uint8_t* bytes, std::size_t size) {
    const decoders::Codec* codec = decoders::codecFor(bytes, size);
    return codec != nullptr ? codec->format : PictureFormat::Unknown;
}

std::vector<std::string> formatExtensions(PictureFormat format) {
    std::vector<std::string> names;
    if (const decoders::Codec* codec = decoders::codecOf(format))
        for (const char* name : codec->extensions)
            if (name != nullptr) names.push_back(name);
    return names;
}

// Compares the end of the name with each extension, ignoring ASCII case: for "PHOTO.JPG" the last
// four characters are lowered one by one and match ".jpg". The file itself is not opened.
PictureFormat formatOfName(const std::string& name) {
    for (const decoders::Codec& codec : decoders::kCodecs)
        for (const char* ending : codec.extensions) {
            const std::size_t n = ending != nullptr ? std::strlen(ending) : 0;
            // Skips the null slots, and names that are no longer than the ending: ".png" alone
            // gives Unknown. This also keeps the subtraction below from wrapping.
            if (n == 0 || name.size() <= n) continue;
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i) {
                const char c = name[name.size() - n + i];
                same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == ending[i];
            }
            if (same) return codec.format;
        }
    return PictureFormat::Unknown;
}

}  // namespace orlivane
