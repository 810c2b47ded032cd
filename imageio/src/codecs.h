#ifndef ORLIVANE_CODECS_H
#define ORLIVANE_CODECS_H

// The formats the readers know, in one table: how each is told from its first bytes, the
// names its files go by, and its decoders. decodePicture, PictureFile, detectFormat and the
// extensions go through the table alone, so a new format is a new entry (and its decoder).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orlivane/pictures.h"

namespace orlivane::decoders {

// A decoder that reads an open file as it asks, in two steps: the header, then, once the
// caller has decided on the size, the pixels (once), with the options applied (but for the
// last reduction to reduceTo, which is the caller's).
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual Status readHeader(std::string& detail) = 0;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    virtual Status decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions& options,
                          std::string& detail) = 0;
    // After decode: the EXIF Orientation the file gave (1 to 8; 1 where it gave none).
    virtual int orientation() const { return 1; }
    // After decode: the file's EXIF (a JPEG APP1 payload, "Exif\0\0" and on), or none.
    virtual const std::vector<std::uint8_t>* exif() const { return nullptr; }
};

struct Codec {
    PictureFormat format;
    const char* extensions[3];  // lower case, the usual one first; nullptr after the last
    // Whether a file of these first bytes is of this format.
    bool (*detect)(const std::uint8_t* bytes, std::size_t size);
    // The declared size, of a file whose first `size` bytes are held (of `fileSize` in all).
    Status (*probe)(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::int32_t& width,
                    std::int32_t& height, std::string& detail);
    // The picture, the same way, the options applied but for the last reduction.
    Status (*decode)(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, Picture& picture,
                     const DecodeLimits& limits, const DecodeOptions& options, std::string& detail);
    // A decoder that reads from the file where it stands (at its start), given its first
    // `got` bytes, and closes it; nullptr where the file is to be read into memory (the
    // file is then the caller's still). May throw bad_alloc, leaving the file the caller's.
    std::unique_ptr<StreamDecoder> (*stream)(std::FILE* file, const std::uint8_t* head, std::size_t got);
    // How many of a file's first bytes `decode` looks at, told from its first `got`; the whole
    // file (fileSize) where the header cannot say.
    std::uint64_t (*extent)(const std::uint8_t* head, std::size_t got, std::uint64_t fileSize);
};

// The entry whose first bytes these are; nullptr for none.
const Codec* codecFor(const std::uint8_t* bytes, std::size_t size);
// The entry of a format; nullptr for Unknown.
const Codec* codecOf(PictureFormat format);

// The formats this build reads, and those it writes, in the table's order.
std::vector<PictureFormat> formatsRead();
std::vector<PictureFormat> formatsWritten();
// NoCodec's detail for a file of `format`, in a build that reads (or, `writing`, writes)
// `present`: which format it lacks and which it has, so that no build claims another's.
std::string noCodecDetail(PictureFormat format, bool writing, const std::vector<PictureFormat>& present);

// The plain BMP reader (decodeBmp's) streamed from a file at its start, as a StreamDecoder.
std::unique_ptr<StreamDecoder> streamPlainBmp(std::FILE* file);

}  // namespace orlivane::decoders

#endif
