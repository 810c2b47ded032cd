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
    (void)options;  // for JPEG alone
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
            status = decoders::decodeJpeg(bytes, size, picture, limits, orientation, detail, options.reduceTo);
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
    if (status == Status::Ok && options.reduceTo > 0) status = reducePicture(picture, options.reduceTo);
    return finish(status, detail, picture);
}

struct PictureFile::State {
    struct FileClose {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::string path;
    Formats formats = Formats::Any;
    std::unique_ptr<decoders::StreamedBmp> streamed;  // a BMP that decodeBmp reads
    // A PNG or a JPEG, read from the file as its decoder asks. (Declared after the file, so
    // that it goes first.)
    std::unique_ptr<std::FILE, FileClose> file;
    std::unique_ptr<decoders::PngDecoder> png;
    std::unique_ptr<decoders::JpegDecoder> jpeg;
    std::vector<std::uint8_t> bytes;  // every other file, whole
    PictureFormat format = PictureFormat::Unknown;
    std::int32_t width = 0, height = 0;
    std::uint64_t fileBytes = 0;
    bool opened = false;

    // Every decoder, buffer and the file let go.
    void release() {
        opened = false;
        streamed.reset();
        png.reset();
        jpeg.reset();
        file.reset();
        std::vector<std::uint8_t>().swap(bytes);
    }

    Outcome fail(Status status, const std::string& detail = "", int systemError = 0) {
        release();
        width = height = 0;
        return {status, detail, systemError};
    }

    // A PNG or a JPEG is decoded from the file itself: nothing but the decoder's buffers is
    // held, and a file that goes on past its picture is never read to its end.
    Outcome openCodec(std::FILE* opened, PictureFormat kind);
    // Every other file is read whole, once its size is known to fit in memory.
    Outcome openWhole(std::FILE* opened, const std::uint8_t* head, std::size_t got, bool rewound);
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
    if (file == nullptr) {
        const int error = errno;
        return s.fail(Status::CantOpenForReading, std::strerror(error), error);
    }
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
#ifdef ORLIVANE_HAVE_CODECS
    if (rewound && formats == Formats::Any && (format == PictureFormat::Png || format == PictureFormat::Jpeg))
        return s.openCodec(file, format);
#endif
    return s.openWhole(file, head, got, rewound);
}

#ifdef ORLIVANE_HAVE_CODECS
Outcome PictureFile::State::openCodec(std::FILE* opened, PictureFormat kind) {
    file.reset(opened);
    format = kind;
    std::string detail;
    Status status;
    try {
        if (kind == PictureFormat::Png) {
            png = std::make_unique<decoders::PngDecoder>(decoders::EncodedSource{nullptr, 0, opened});
            status = png->readHeader(detail);
            width = png->width();
            height = png->height();
        } else {
            jpeg = std::make_unique<decoders::JpegDecoder>(decoders::EncodedSource{nullptr, 0, opened});
            status = jpeg->readHeader(detail);
            width = jpeg->width();
            height = jpeg->height();
        }
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    if (status == Status::Ok) status = decoders::checkPictureSize(width, height, DecodeLimits{~0ull, 0});
    if (status != Status::Ok) return fail(status, detail);
    this->opened = true;
    return {};
}
#endif

Outcome PictureFile::State::openWhole(std::FILE* opened, const std::uint8_t* head, std::size_t got, bool rewound) {
    // A file larger than the memory there is cannot be held; it is refused before it is read.
    if (!decoders::fitsInMemory(fileBytes, DecodeLimits{})) {
        std::fclose(opened);
        return fail(Status::OutOfMemory);
    }
    // A stream that cannot go back (a FIFO, say): what was read first, then the rest.
    int error = 0;
    Status read = Status::Ok;
    try {
        if (!rewound) bytes.assign(head, head + got);
        read = readWholeFile(opened, bytes, error);
    } catch (const std::bad_alloc&) {
        read = Status::OutOfMemory;
    }
    std::fclose(opened);
    if (read == Status::CantOpenForReading && error != 0) return fail(read, std::strerror(error), error);
    if (read != Status::Ok) return fail(read);
    // Only a stream that cannot go back comes here as Orlivane reads: through decodeBmp.
    format = formats == Formats::BmpAsOrlivane ? PictureFormat::Bmp : detectFormat(bytes.data(), bytes.size());
    const bool plain = formats == Formats::BmpAsOrlivane || decoders::isPlainBmp(bytes.data(), bytes.size());
    std::string detail;
    Status status = Status::NotAPicture;
    switch (format) {
        case PictureFormat::Bmp:
            status = plain ? decoders::probePlainBmp(bytes.data(), bytes.size(), width, height)
                           : decoders::probeBmpFlavour(bytes.data(), bytes.size(), width, height, detail);
            break;
#ifdef ORLIVANE_HAVE_CODECS
        case PictureFormat::Png:
            status = decoders::probePng(bytes.data(), bytes.size(), width, height, detail);
            break;
        case PictureFormat::Jpeg:
            status = decoders::probeJpeg(bytes.data(), bytes.size(), width, height, detail);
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
    if (status != Status::Ok) return fail(status, detail);
    this->opened = true;
    return {};
}

Outcome PictureFile::decode(Picture& picture, const DecodeLimits& limits, const DecodeOptions& options) {
    State& s = *state_;
    if (!s.opened) {
        picture = Picture{};
        return {Status::CantOpenForReading, ""};
    }
    s.opened = false;  // once
    Outcome outcome = checkPixelLimit(s.width, s.height, limits);
    if (!outcome.ok()) {
        picture = Picture{};
    } else if (s.streamed) {
        outcome.status = s.streamed->decode(picture, limits);
    } else if (s.png) {
        outcome.status = s.png->decode(picture, limits, outcome.detail);
    } else if (s.jpeg) {
        int orientation = 1;
        outcome.status = s.jpeg->decode(picture, limits, orientation, outcome.detail, options.reduceTo);
        if (outcome.status == Status::Ok && !options.keepOrientation)
            outcome.status = decoders::applyOrientation(picture, orientation);
    } else if (s.formats == Formats::BmpAsOrlivane) {
        outcome.status = decodeBmp(s.bytes.data(), s.bytes.size(), picture, limits);
    } else {
        outcome = decodePicture(s.bytes.data(), s.bytes.size(), picture, limits, options);
    }
    if (outcome.ok() && options.reduceTo > 0) outcome.status = reducePicture(picture, options.reduceTo);
    if (outcome.ok() || outcome.status == Status::ReadErrorPad) outcome.detail.clear();
    if (!outcome.ok() && outcome.status != Status::ReadErrorPad) picture = Picture{};
    s.release();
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
// Never made in a build without the codecs: PictureFile only names them.
struct decoders::PngDecoder::State {};
decoders::PngDecoder::~PngDecoder() = default;
Status decoders::PngDecoder::decode(Picture&, const DecodeLimits&, std::string&) { return Status::NoCodec; }
struct decoders::JpegDecoder::State {};
decoders::JpegDecoder::~JpegDecoder() = default;
Status decoders::JpegDecoder::decode(Picture&, const DecodeLimits&, int&, std::string&, std::int32_t) {
    return Status::NoCodec;
}

Status encodeJpeg(const PictureView&, int, std::vector<std::uint8_t>& file) {
    file.clear();
    return Status::NoCodec;
}

Status encodePng(const PictureView&, PngChannels, std::vector<std::uint8_t>& file, int) {
    file.clear();
    return Status::NoCodec;
}
#endif

}  // namespace orlivane
