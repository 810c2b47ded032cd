#include <sys/stat.h>

#include <cerrno>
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

// The rest of an open file in memory: the decoders take it so. errno tells why it failed.
Status readWholeFile(std::FILE* file, std::vector<std::uint8_t>& bytes, int& error) {
    Status status = Status::Ok;
    try {
        struct stat info {};
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            bytes.reserve(static_cast<std::size_t>(info.st_size));  // one allocation, no copies
        std::uint8_t chunk[1 << 16];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
        if (std::ferror(file)) {
            error = errno;
            status = Status::CantOpenForReading;  // a folder, say
        }
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        status = Status::OutOfMemory;
    }
    return status;
}

// The reason for a file that cannot be read: the status text and the system's words.
Status unreadable(Status status, const std::string& path, int error, Picture& picture, std::string* reason) {
    picture = Picture{};
    if (reason != nullptr) {
        *reason = statusText(status, path);
        if (status == Status::CantOpenForReading && error != 0) *reason += std::string(": ") + std::strerror(error);
    }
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
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return unreadable(Status::CantOpenForReading, path, errno, picture, reason);
    // A BMP that Orlivane reads as a picture is streamed from the file by its reader, with
    // the same outcome as decoding its bytes: no copy of the whole file is held.
    std::uint8_t head[54];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool rewound = std::fseek(file, 0, SEEK_SET) == 0;
    if (rewound && got == sizeof head && detectFormat(head, got) == PictureFormat::Bmp && decoders::isPlainBmp(head, got))
        return finish(decoders::decodeBmpFile(file, picture, limits), "", picture, reason);
    std::vector<std::uint8_t> bytes;
    int error = 0;
    Status read = Status::Ok;
    if (rewound) {
        read = readWholeFile(file, bytes, error);
    } else {
        // A stream that cannot go back (a FIFO, say): what was read first, then the rest.
        bytes.assign(head, head + got);
        read = readWholeFile(file, bytes, error);
    }
    std::fclose(file);
    if (read != Status::Ok) return unreadable(read, path, error, picture, reason);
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
    int error = 0;
    file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return Status::CantOpenForReading;
    const Status read = readWholeFile(file, bytes, error);
    std::fclose(file);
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
#endif

}  // namespace orlivane
