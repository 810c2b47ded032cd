#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "decoders.h"
#include "orlivane/pictures.h"

namespace orlivane {

namespace {

Outcome finish(Status status, const std::string& detail, Picture& picture) {
    if (status != Status::Ok && status != Status::ReadErrorPad) picture = Picture{};
    return {status, status == Status::Ok ? std::string() : detail};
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

Outcome decodePicture(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                      const DecodeOptions& options) {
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
    return finish(status, detail, picture);
}

struct PictureFile::State {
    std::string path;
    Formats formats = Formats::Any;
    std::unique_ptr<decoders::StreamedBmp> streamed;  // a BMP that decodeBmp reads
    std::vector<std::uint8_t> bytes;                  // every other file, whole
    PictureFormat format = PictureFormat::Unknown;
    std::int32_t width = 0, height = 0;
    std::uint64_t fileBytes = 0;
    bool opened = false;

    Outcome fail(Status status, const std::string& detail = "") {
        opened = false;
        streamed.reset();
        std::vector<std::uint8_t>().swap(bytes);
        return {status, detail};
    }
};

PictureFile::PictureFile() : state_(new State) {}
PictureFile::~PictureFile() = default;

std::int32_t PictureFile::width() const { return state_->width; }
std::int32_t PictureFile::height() const { return state_->height; }
PictureFormat PictureFile::format() const { return state_->format; }
std::uint64_t PictureFile::fileBytes() const { return state_->fileBytes; }

Outcome PictureFile::open(const std::string& path, Formats formats) {
    State& s = *state_;
    s = State{};
    s.path = path;
    s.formats = formats;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return s.fail(Status::CantOpenForReading, std::strerror(errno));
    struct stat info {};
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) s.fileBytes = static_cast<std::uint64_t>(info.st_size);
    std::uint8_t head[54];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool rewound = std::fseek(file, 0, SEEK_SET) == 0;
    const PictureFormat format = detectFormat(head, got);
    // What Orlivane reads as a picture is streamed by its reader, with the same outcomes
    // as decoding its bytes: no copy of the whole file is held.
    if (rewound && (formats == Formats::BmpAsOrlivane ||
                    (got == sizeof head && format == PictureFormat::Bmp && decoders::isPlainBmp(head, got)))) {
        s.format = PictureFormat::Bmp;
        try {
            s.streamed = std::make_unique<decoders::StreamedBmp>(file);
        } catch (const std::bad_alloc&) {
            std::fclose(file);
            return s.fail(Status::OutOfMemory);
        }
        const Status status = s.streamed->readHeader();
        if (status != Status::Ok) return s.fail(status);
        s.width = s.streamed->width();
        s.height = s.streamed->height();
        s.opened = true;
        return {};
    }
    // What is no picture is known from its first bytes: the rest is never read.
    if (formats == Formats::Any && format == PictureFormat::Unknown) {
        std::fclose(file);
        return s.fail(Status::NotAPicture);
    }
    // A stream that cannot go back (a FIFO, say): what was read first, then the rest.
    int error = 0;
    Status read = Status::Ok;
    try {
        if (!rewound) s.bytes.assign(head, head + got);
        read = readWholeFile(file, s.bytes, error);
    } catch (const std::bad_alloc&) {
        read = Status::OutOfMemory;
    }
    std::fclose(file);
    if (read != Status::Ok) return s.fail(read, error != 0 && read == Status::CantOpenForReading ? std::strerror(error) : "");
    // Only a stream that cannot go back comes here as Orlivane reads: through decodeBmp.
    s.format = formats == Formats::BmpAsOrlivane ? PictureFormat::Bmp : detectFormat(s.bytes.data(), s.bytes.size());
    const bool plain = formats == Formats::BmpAsOrlivane || decoders::isPlainBmp(s.bytes.data(), s.bytes.size());
    std::string detail;
    Status status = Status::NotAPicture;
    switch (s.format) {
        case PictureFormat::Bmp:
            status = plain ? decoders::probePlainBmp(s.bytes.data(), s.bytes.size(), s.width, s.height)
                           : decoders::probeBmpFlavour(s.bytes.data(), s.bytes.size(), s.width, s.height, detail);
            break;
#ifdef ORLIVANE_HAVE_CODECS
        case PictureFormat::Png:
            status = decoders::probePng(s.bytes.data(), s.bytes.size(), s.width, s.height, detail);
            break;
        case PictureFormat::Jpeg:
            status = decoders::probeJpeg(s.bytes.data(), s.bytes.size(), s.width, s.height, detail);
            break;
#else
        case PictureFormat::Png:
        case PictureFormat::Jpeg:
            status = Status::NoCodec;
            break;
#endif
        case PictureFormat::Unknown:
            break;
    }
    if (status != Status::Ok) {
        s.width = s.height = 0;
        return s.fail(status, detail);
    }
    s.opened = true;
    return {};
}

Outcome PictureFile::decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions& options) {
    State& s = *state_;
    if (!s.opened) {
        picture = Picture{};
        return s.fail(Status::CantOpenForReading);
    }
    s.opened = false;  // once
    Outcome outcome;
    if (s.streamed) {
        outcome.status = s.streamed->decode(picture, limits);
        s.streamed.reset();
    } else if (s.formats == Formats::BmpAsOrlivane) {
        outcome.status = decodeBmp(s.bytes.data(), s.bytes.size(), picture, limits);
    } else {
        outcome = decodePicture(s.bytes.data(), s.bytes.size(), picture, limits, options);
    }
    std::vector<std::uint8_t>().swap(s.bytes);
    return outcome;
}

Outcome loadPicture(const std::string& path, Picture& picture, const DecodeLimits& limits,
                    const DecodeOptions& options) {
    PictureFile file;
    const Outcome opened = file.open(path);
    if (opened.ok()) return file.decode(picture, limits, options);
    picture = Picture{};
    return opened;
}

Status probePicture(const std::string& path, std::int32_t& width, std::int32_t& height) {
    PictureFile file;
    const Status status = file.open(path).status;
    width = file.width();
    height = file.height();
    return status;
}

#ifndef ORLIVANE_HAVE_CODECS
Status encodePng(const PictureView&, PngChannels, std::vector<std::uint8_t>& file) {
    file.clear();
    return Status::NoCodec;
}
#endif

}  // namespace orlivane
