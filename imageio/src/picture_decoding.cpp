#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "decoders.h"
#include "orlivane/pictures.h"

namespace orlivane {

namespace {

Status finish(Status status, const std::string& detail, Picture& picture, std::string* reason) {
    if (status != Status::Ok) {
        if (status != Status::ReadErrorPad) picture = Picture{};
        if (reason != nullptr) *reason = detail.empty() ? statusMessage(status) : std::string(statusMessage(status)) + ": " + detail;
    }
    return status;
}

// The whole file in memory: the decoders take it so.
Status readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Status::CantOpenForReading;
    Status status = Status::Ok;
    try {
        struct stat info {};
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(info.st_size));  // one allocation, no copies
        std::uint8_t chunk[1 << 16];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        if (std::ferror(file)) status = Status::CantOpenForReading;  // a folder, say
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    std::fclose(file);
    return status;
}

}  // namespace

PictureFormat detectFormat(const std::uint8_t* bytes, std::size_t size) {
    static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes == nullptr) return PictureFormat::Unknown;
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return PictureFormat::Bmp;
    if (size >= 8 && std::memcmp(bytes, kPng, 8) == 0) return PictureFormat::Png;
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return PictureFormat::Jpeg;
    return PictureFormat::Unknown;
}

bool hasPictureCodecs() {
#ifdef ORLIVANE_HAVE_CODECS
    return true;
#else
    return false;
#endif
}

Status decodePicture(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                     const DecodeOptions& options, std::string* reason) {
    std::string detail;
    Status status = Status::NotAPicture;
    switch (detectFormat(bytes, size)) {
        case PictureFormat::Bmp:
            // What Orlivane reads as a picture is read by its reader, with its outcomes.
            status = decoders::isPlainBmp(bytes, size) ? decodeBmp(bytes, size, picture, limits)
                                                       : decoders::decodeBmpFlavour(bytes, size, picture, limits, detail);
            break;
#ifdef ORLIVANE_HAVE_CODECS
        case PictureFormat::Png:
            status = decoders::decodePng(bytes, size, picture, limits, detail);
            break;
        case PictureFormat::Jpeg: {
            int orientation = 1;
            status = decoders::decodeJpeg(bytes, size, picture, limits, orientation, detail);
            if (status == Status::Ok && !options.keepOrientation)
                status = decoders::applyOrientation(picture, orientation);
            break;
        }
#else
        case PictureFormat::Png:
        case PictureFormat::Jpeg:
            status = Status::NoCodec;
            break;
#endif
        case PictureFormat::Unknown:
            break;
    }
    return finish(status, detail, picture, reason);
}

Status loadPicture(const std::string& path, Picture& picture, const DecodeLimits& limits,
                   const DecodeOptions& options, std::string* reason) {
    // A BMP that Orlivane reads as a picture is streamed from the file by its reader, with
    // the same outcome as decoding its bytes: no copy of the whole file is held.
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t head[54];
        const std::size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        if (got == sizeof head && detectFormat(head, got) == PictureFormat::Bmp && decoders::isPlainBmp(head, got)) {
            const Status status = loadBmp(path, picture, limits);
            return finish(status, "", picture, reason);
        }
    }
    std::vector<std::uint8_t> bytes;
    const Status read = readWholeFile(path, bytes);
    if (read != Status::Ok) {
        picture = Picture{};
        if (reason != nullptr) *reason = statusText(read, path);
        return read;
    }
    return decodePicture(bytes.data(), bytes.size(), picture, limits, options, reason);
}

Status probePicture(const std::string& path, std::int32_t& width, std::int32_t& height) {
    width = 0;
    height = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Status::CantOpenForReading;
    std::uint8_t head[8] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const PictureFormat format = detectFormat(head, got);
    if (format == PictureFormat::Bmp) return probeBmp(path, width, height);
    if (format == PictureFormat::Unknown) return Status::NotAPicture;
#ifdef ORLIVANE_HAVE_CODECS
    // A JPEG's size may stand after its EXIF data: the whole file is read.
    std::vector<std::uint8_t> bytes;
    const Status read = readWholeFile(path, bytes);
    if (read != Status::Ok) return read;
    std::string detail;
    return format == PictureFormat::Png ? decoders::probePng(bytes.data(), bytes.size(), width, height, detail)
                                        : decoders::probeJpeg(bytes.data(), bytes.size(), width, height, detail);
#else
    return Status::NoCodec;
#endif
}

#ifndef ORLIVANE_HAVE_CODECS
Status encodePng(const PictureView&, PngChannels, std::vector<std::uint8_t>& file) {
    file.clear();
    return Status::NoCodec;
}
Status savePng(const std::string&, const PictureView&, PngChannels) { return Status::NoCodec; }
#endif

}  // namespace orlivane
