#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs.h"
#include "decoders.h"
#include "orlivane/pictures.h"

namespace orlivane {

namespace {

// A reader this build lacks names its format, and the formats the build has.
void sayWhatIsRead(Status status, PictureFormat format, std::string& detail) {
    if (status == Status::NoCodec) detail = decoders::noCodecDetail(format, false, decoders::formatsRead());
}

// The rest of an open file in memory, up to `most` bytes in all: the decoders take it so.
// errno tells why it failed.
Status readWholeFile(std::FILE* file, std::vector<std::uint8_t>& bytes, int& error, std::uint64_t most) {
    Status status = Status::Ok;
    try {
        struct stat info {};
        if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
            bytes.reserve(
                static_cast<std::size_t>(std::min<std::uint64_t>(most, static_cast<std::uint64_t>(info.st_size))));
        std::uint8_t chunk[1 << 16];
        std::size_t got;
        while (bytes.size() < most &&
               (got = std::fread(chunk, 1,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, most - bytes.size())),
                                 file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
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

bool hasPictureCodecs() {
#ifdef ORLIVANE_HAVE_CODECS
    return true;
#else
    return false;
#endif
}

Outcome decodePicture(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                      const DecodeOptions& options) {
    const decoders::Codec* codec = decoders::codecFor(bytes, size);
    std::string detail;
    Status status =
        codec == nullptr ? Status::NotAPicture : codec->decode(bytes, size, size, picture, limits, options, detail);
    if (codec != nullptr) sayWhatIsRead(status, codec->format, detail);
    if (status == Status::Ok && options.reduceTo > 0) status = reducePicture(picture, options.reduceTo);
    if (status != Status::Ok && status != Status::ReadErrorPad) {
        picture = Picture{};
        return {status, detail};
    }
    picture.format = codec->format;
    return {status};
}

struct PictureFile::State {
    std::string path;
    Formats formats = Formats::Any;
    // A plain BMP (every file as Orlivane reads them), a PNG or a JPEG, read from the file as
    // its decoder asks; the decoder closes the file.
    std::unique_ptr<decoders::StreamDecoder> streamed;
    const decoders::Codec* codec = nullptr;  // every other file: its bytes, whole or as far as its codec looks
    std::vector<std::uint8_t> bytes;
    PictureFormat format = PictureFormat::Unknown;
    std::int32_t width = 0, height = 0;
    std::uint64_t fileBytes = 0;
    int orientation = 1;
    std::vector<std::uint8_t> exif;
    bool opened = false;

    // Every decoder, buffer and the file let go.
    void release() {
        opened = false;
        streamed.reset();
        std::vector<std::uint8_t>().swap(bytes);
    }

    Outcome fail(Status status, const std::string& detail = "", int systemError = 0) {
        release();
        width = height = 0;
        return {status, detail, systemError};
    }

    // The header through a decoder that reads the file itself: nothing but its buffers is
    // held, and a file that goes on past its picture is never read to its end.
    Outcome openStream(std::unique_ptr<decoders::StreamDecoder> decoder, PictureFormat kind);
    // Every other file is read into memory as far as its codec looks, once that is known to fit.
    Outcome openWhole(std::FILE* opened, const std::uint8_t* head, std::size_t got, bool rewound);
    std::uint64_t heldBytes() const { return std::max<std::uint64_t>(fileBytes, bytes.size()); }
};

PictureFile::PictureFile() : state_(new State) {}
PictureFile::~PictureFile() = default;

std::int32_t PictureFile::width() const { return state_->width; }
std::int32_t PictureFile::height() const { return state_->height; }
PictureFormat PictureFile::format() const { return state_->format; }
std::uint64_t PictureFile::fileBytes() const { return state_->fileBytes; }
int PictureFile::orientation() const { return state_->orientation; }
const std::vector<std::uint8_t>& PictureFile::exif() const { return state_->exif; }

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
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        s.fileBytes = static_cast<std::uint64_t>(info.st_size);
    std::uint8_t head[54];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool rewound = std::fseek(file, 0, SEEK_SET) == 0;
    const decoders::Codec* codec = decoders::codecFor(head, got);
    std::unique_ptr<decoders::StreamDecoder> decoder;
    try {
        // What Orlivane reads as a picture is streamed by its reader, with the same outcomes
        // as decoding its bytes: no copy of the whole file is held.
        if (rewound && formats == Formats::BmpAsOrlivane) decoder = decoders::streamPlainBmp(file);
        else if (rewound && codec != nullptr && formats == Formats::Any) decoder = codec->stream(file, head, got);
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        return s.fail(Status::OutOfMemory);
    }
    if (decoder) return s.openStream(std::move(decoder), formats == Formats::Any ? codec->format : PictureFormat::Bmp);
    // What is no picture is known from its first bytes: the rest is never read.
    if (formats == Formats::Any && codec == nullptr) {
        std::fclose(file);
        return s.fail(Status::NotAPicture);
    }
    return s.openWhole(file, head, got, rewound);
}

Outcome PictureFile::State::openStream(std::unique_ptr<decoders::StreamDecoder> decoder, PictureFormat kind) {
    streamed = std::move(decoder);
    format = kind;
    std::string detail;
    Status status = Status::Ok;
    try {
        status = streamed->readHeader(detail);
    } catch (const std::bad_alloc&) {
        status = Status::OutOfMemory;
    }
    if (status == Status::Ok) {
        width = streamed->width();
        height = streamed->height();
        status = decoders::checkPictureSize(width, height, DecodeLimits{~0ull, 0});
    }
    if (status != Status::Ok) return fail(status, detail);
    this->opened = true;
    return {};
}

Outcome PictureFile::State::openWhole(std::FILE* opened, const std::uint8_t* head, std::size_t got, bool rewound) {
    // From a file that can go back, only as far as its codec looks: a BMP of 1 x 1 pixels
    // over a 3 GB tail is read as 1 KB.
    codec = decoders::codecFor(head, got);
    const bool partly = rewound && formats == Formats::Any && fileBytes > 0 && codec != nullptr;
    const std::uint64_t most = partly ? codec->extent(head, got, fileBytes) : ~std::uint64_t{0};
    // A file larger than the memory there is cannot be held; it is refused before it is read.
    if (!decoders::fitsInMemory(std::min(fileBytes, most), DecodeLimits{})) {
        std::fclose(opened);
        return fail(Status::OutOfMemory);
    }
    // A stream that cannot go back (a FIFO, say): what was read first, then the rest.
    int error = 0;
    Status read = Status::Ok;
    try {
        if (!rewound) bytes.assign(head, head + got);
        read = readWholeFile(opened, bytes, error, most);
    } catch (const std::bad_alloc&) {
        read = Status::OutOfMemory;
    }
    std::fclose(opened);
    if (read == Status::CantOpenForReading && error != 0) return fail(read, std::strerror(error), error);
    if (read != Status::Ok) return fail(read);
    std::string detail;
    Status status = Status::NotAPicture;
    if (formats == Formats::BmpAsOrlivane) {
        // Only a stream that cannot go back comes here as Orlivane reads: through decodeBmp.
        format = PictureFormat::Bmp;
        status = decoders::probePlainBmp(bytes.data(), bytes.size(), width, height);
    } else if ((codec = decoders::codecFor(bytes.data(), bytes.size())) != nullptr) {
        format = codec->format;
        status = codec->probe(bytes.data(), bytes.size(), heldBytes(), width, height, detail);
        sayWhatIsRead(status, format, detail);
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
        outcome.status = s.streamed->decode(picture, limits, options, outcome.detail);
        s.orientation = s.streamed->orientation();
        if (const std::vector<std::uint8_t>* exif = s.streamed->exif()) {
            try {
                s.exif = *exif;
            } catch (const std::bad_alloc&) {
                outcome.status = Status::OutOfMemory;
            }
        }
    } else if (s.formats == Formats::BmpAsOrlivane) {
        outcome.status = decodeBmp(s.bytes.data(), s.bytes.size(), picture, limits).status;
    } else {
        outcome.status =
            s.codec->decode(s.bytes.data(), s.bytes.size(), s.heldBytes(), picture, limits, options, outcome.detail);
        sayWhatIsRead(outcome.status, s.format, outcome.detail);
    }
    if (outcome.ok() && options.reduceTo > 0) outcome.status = reducePicture(picture, options.reduceTo);
    if (outcome.ok() || outcome.status == Status::ReadErrorPad) outcome.detail.clear();
    if (!outcome.ok() && outcome.status != Status::ReadErrorPad) picture = Picture{};
    else picture.format = s.format;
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

Outcome probePicture(const std::string& path, std::int32_t& width, std::int32_t& height) {
    PictureFile file;
    const Outcome opened = file.open(path);
    width = file.width();
    height = file.height();
    return opened;
}

#ifndef ORLIVANE_HAVE_CODECS
namespace {
Outcome cannotWrite(PictureFormat format, std::vector<std::uint8_t>& file) {
    file.clear();
    return {Status::NoCodec, decoders::noCodecDetail(format, true, decoders::formatsWritten())};
}
}  // namespace

Outcome encodeJpeg(const PictureView&, int, std::vector<std::uint8_t>& file) {
    return cannotWrite(PictureFormat::Jpeg, file);
}

Outcome encodePng(const PictureView&, PngChannels, std::vector<std::uint8_t>& file, int) {
    return cannotWrite(PictureFormat::Png, file);
}

Outcome encodePng(std::int32_t, std::int32_t, const PictureRows&, PngChannels, std::vector<std::uint8_t>& file, int) {
    return cannotWrite(PictureFormat::Png, file);
}
#endif

}  // namespace orlivane
