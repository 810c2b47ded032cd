#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "orlivane/size_rule.h"
#include "bitmap_layout.h"
#include "huge_pages.h"
#include "decoders.h"
#include "orlivane/bmp.h"
#include "bitmap_reader.h"
#include "pixel_rows.h"

namespace orlivane {

namespace {

std::uint32_t littleEndian(const unsigned char* b, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// A buffered stream. A far offset is reached by a seek where the stream allows it.
class FileSource {
public:
    explicit FileSource(std::FILE* file) : file_(file) {
        // Read in pieces of 64 KiB rather than a row or two at a time.
        if (buffer_) std::setvbuf(file_, buffer_.get(), _IOFBF, kBufferBytes);
    }
    ~FileSource() { std::fclose(file_); }  // before the buffer it reads through
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(void* out, std::size_t n) { return std::fread(out, 1, n, file_); }

    // Bytes past the end of the file count as passed over.
    void skip(std::int64_t n) {
        if (n <= 0 || std::fseek(file_, static_cast<long>(n), SEEK_CUR) == 0) return;
        unsigned char chunk[4096];
        while (n > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(n, sizeof chunk));
            const std::size_t got = read(chunk, want);
            n -= static_cast<std::int64_t>(got);
            if (got < want) return;
        }
    }

private:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
    std::unique_ptr<char[]> buffer_{new (std::nothrow) char[kBufferBytes]};
    std::FILE* file_;
};

class MemorySource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    std::size_t read(void* out, std::size_t n) {
        const std::size_t got = std::min(n, size_ - at_);
        if (got > 0) std::memcpy(out, data_ + at_, got);
        at_ += got;
        return got;
    }
    void skip(std::int64_t n) {
        if (n > 0) at_ += static_cast<std::size_t>(std::min<std::int64_t>(n, static_cast<std::int64_t>(size_ - at_)));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The header fields the reader uses; the others are read and dropped.
struct Header {
    std::int32_t offBits = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::int32_t clrUsed = 0;
};

struct Accepted {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
};

// The reader proper, on any source. `Sink` receives the accepted size once (prepare, which
// may throw std::bad_alloc) and then each pixel row as it arrives (row), in buffer order,
// with the number of whole pixels that arrived.
template <class Source>
class BitmapReader {
public:
    explicit BitmapReader(Source& source) : source_(source) {}

    // Header and palette, then the size checks: nothing is allocated before they pass. The
    // memory limit counts bytesPerPixel for the reader's own buffer; no limits, no limit.
    Status readHeader(std::uint64_t bytesPerPixel, const DecodeLimits* limits) {
        Status status = readHeaderAndPalette();
        if (status == Status::Ok) status = acceptSize(bytesPerPixel, limits);
        return status;
    }

    template <class Sink>
    Status readPixels(Sink& sink) {
        source_.skip(header_.offBits - consumed_);
        consumed_ = header_.offBits;
        try {
            sink.prepare(accepted_.width, accepted_.height);
        } catch (const std::bad_alloc&) {
            return Status::OutOfMemory;
        }
        return header_.bitCount == 24 ? readRows(sink) : Status::Ok;
    }

    const Accepted& accepted() const { return accepted_; }
    std::int32_t bytesRead() const { return static_cast<std::int32_t>(std::min(consumed_, kLargestCount)); }

private:
    bool readField(std::uint32_t& value, int size) {
        unsigned char bytes[4];
        if (source_.read(bytes, static_cast<std::size_t>(size)) != static_cast<std::size_t>(size)) return false;
        consumed_ += size;
        value = littleEndian(bytes, size);
        return true;
    }

    Status readHeaderAndPalette() {
        unsigned char signature[2];
        for (unsigned char& byte : signature) {
            if (source_.read(&byte, 1) != 1) return Status::ReadErrorHeader;
            consumed_ += 1;
        }
        // Both bytes are read before either is tested.
        if (signature[0] != 0x42 || signature[1] != 0x4D) return Status::NotBmp;

        std::uint32_t v[15];
        for (int i = 0; i < 15; ++i)
            if (!readField(v[i], kHeaderFieldSizes[i])) return Status::ReadErrorHeader;
        header_.offBits = static_cast<std::int32_t>(v[3]);
        header_.width = static_cast<std::int32_t>(v[5]);
        header_.height = static_cast<std::int32_t>(v[6]);
        header_.bitCount = static_cast<std::uint16_t>(v[8]);
        header_.compression = v[9];
        header_.clrUsed = static_cast<std::int32_t>(v[13]);

        // Tested only once the whole header is in.
        if (header_.compression != 0) return Status::Compressed;
        const std::uint16_t bits = header_.bitCount;
        if (bits == 1 || bits == 4 || bits == 8) {
            std::int64_t entries = header_.clrUsed == 0 ? (std::int64_t{1} << bits) : header_.clrUsed;
            if (entries > 0 && !readPalette(entries * 4)) return Status::ReadErrorHeader;
        }
        // Also catches an offset below the headers' 54 bytes, whatever the bit count.
        if (consumed_ > header_.offBits) return Status::CorruptPalette;
        return Status::Ok;
    }

    // The entries are not kept; a palette that runs past the end of the data is an error.
    bool readPalette(std::int64_t bytes) {
        unsigned char chunk[4096];
        while (bytes > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(bytes, sizeof chunk));
            const std::size_t got = source_.read(chunk, want);
            consumed_ += static_cast<std::int64_t>(got);
            if (got < want) return false;
            bytes -= static_cast<std::int64_t>(got);
        }
        return true;
    }

    // Sizes are settled before anything is sized or allocated, in 64 bits.
    Status acceptSize(std::uint64_t bytesPerPixel, const DecodeLimits* limits) {
        if (header_.width < 0 || header_.height == std::numeric_limits<std::int32_t>::min())
            return Status::UnsupportedSize;
        const std::int64_t w = header_.width;
        const std::int64_t h = header_.height < 0 ? -std::int64_t{header_.height} : header_.height;
        const std::int64_t rowSize = bitmapRowSize(w);
        // In this order, so that no product can overflow 64 bits either.
        const bool fits = w * h <= kLargestCount / 3 && w * 24 + 31 <= kLargestCount &&
                          rowSize * h + 54 <= kLargestCount &&
                          (header_.bitCount != 24 || header_.offBits + rowSize * h <= kLargestCount);
        if (!fits) return Status::UnsupportedSize;
        accepted_.width = static_cast<std::int32_t>(w);
        accepted_.height = static_cast<std::int32_t>(h);
        accepted_.topDown = header_.height < 0;
        if (limits != nullptr && !checkPixelLimit(w, h, *limits).ok()) {
            accepted_ = Accepted{};
            return Status::TooManyPixels;
        }
        if (limits != nullptr && !decoders::fitsInMemory(static_cast<std::uint64_t>(w * h) * bytesPerPixel, *limits)) {
            accepted_ = Accepted{};
            return Status::OutOfMemory;
        }
        return Status::Ok;
    }

    // Pixels that arrive whole are kept, a partly read pixel is not, and a missing pad
    // byte fails the read: the outcome of reading one pixel and one pad byte at a time.
    template <class Sink>
    Status readRows(Sink& sink) {
        const std::int32_t w = accepted_.width;
        const std::int32_t h = accepted_.height;
        if (w == 0) return Status::Ok;  // rows of no bytes and no pad
        const std::size_t pixelBytes = static_cast<std::size_t>(w) * 3;
        const std::size_t rowSize = static_cast<std::size_t>(bitmapRowSize(w));
        std::vector<std::uint8_t> row;
        try {
            row.resize(rowSize + kRowSlack);
        } catch (const std::bad_alloc&) {
            return Status::OutOfMemory;
        }
        for (std::int32_t r = 0; r < h; ++r) {
            const std::size_t got = source_.read(row.data(), rowSize);
            const std::int32_t whole = static_cast<std::int32_t>(std::min(got, pixelBytes) / 3);
            const std::int32_t bufferRow = accepted_.topDown ? h - 1 - r : r;
            if (whole > 0) sink.row(bufferRow, row.data(), whole);
            consumed_ += static_cast<std::int64_t>(pixelBytes);
            if (rowSize > pixelBytes) {
                if (got < rowSize) {
                    if (got > pixelBytes) consumed_ += static_cast<std::int64_t>(got - pixelBytes);
                    return Status::ReadErrorPad;
                }
                consumed_ += static_cast<std::int64_t>(rowSize - pixelBytes);
            }
        }
        return Status::Ok;
    }

    Source& source_;
    std::int64_t consumed_ = 0;
    Header header_;
    Accepted accepted_;
};

// Rows kept as read, in the byte-buffer form.
struct ByteSink {
    ByteBuffer& bytes;
    std::size_t rowBytes = 0;
    void prepare(std::int32_t width, std::int32_t height) {
        rowBytes = static_cast<std::size_t>(width) * 3;
        bytes.resize(rowBytes * static_cast<std::size_t>(height));
    }
    void row(std::int32_t bufferRow, const std::uint8_t* data, std::int32_t whole) {
        std::memcpy(bytes.data() + static_cast<std::size_t>(bufferRow) * rowBytes, data,
                    static_cast<std::size_t>(whole) * 3);
    }
};

// Rows packed straight into top-down pixels: no byte buffer of the whole picture is held.
struct PixelSink {
    PixelBuffer& pixels;
    std::int32_t width = 0;
    std::int32_t height = 0;
    const PixelRowKernels& rows = pixelRowKernels();
    void prepare(std::int32_t w, std::int32_t h) {
        width = w;
        height = h;
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        if (pixels.capacity() < n) {
            PixelBuffer fresh;
            memory::reserveWithHugePages(fresh, n);
            pixels.swap(fresh);
        }
        pixels.assign(n, 0u);
    }
    // `data` has kRowSlack bytes to spare after the row's pixels.
    void row(std::int32_t bufferRow, const std::uint8_t* data, std::int32_t whole) {
        std::uint32_t* out =
            pixels.data() + static_cast<std::size_t>(height - 1 - bufferRow) * static_cast<std::size_t>(width);
        rows.unpack(data, static_cast<std::size_t>(whole), out);
    }
};

// The whole decode into a picture, from the reader's source.
template <class Source>
Status decodeInto(BitmapReader<Source>& reader, Picture& picture, const DecodeLimits& limits) {
    picture.width = 0;
    picture.height = 0;
    picture.pixels.clear();
    picture.format = PictureFormat::Unknown;
    Status status = reader.readHeader(4, &limits);
    if (status != Status::Ok) return status;
    PixelSink sink{picture.pixels};
    status = reader.readPixels(sink);
    if (status == Status::OutOfMemory) {
        picture.pixels.clear();
        return status;
    }
    picture.width = reader.accepted().width;
    picture.height = reader.accepted().height;
    picture.format = PictureFormat::Bmp;
    return status;
}

std::FILE* openForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

// The outcome of an open that failed, with the system's words, right after it.
Outcome cantOpen() {
    const int error = errno;
    return {Status::CantOpenForReading, std::strerror(error), error};
}

}  // namespace

Outcome decodeBmp(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits) {
    MemorySource source(bytes, size);
    BitmapReader<MemorySource> reader(source);
    return {decodeInto(reader, picture, limits)};
}

Outcome loadBmp(const std::string& path, Picture& picture, const DecodeLimits& limits) {
    std::FILE* file = openForReading(path);
    if (file == nullptr) {
        picture = Picture{};
        return cantOpen();
    }
    decoders::StreamedBmp bmp(file);
    const Status status = bmp.readHeader();
    if (status != Status::Ok) {
        picture = Picture{};
        return {status};
    }
    return {bmp.decode(picture, limits)};
}

Status decoders::probePlainBmp(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height) {
    MemorySource source(bytes, size);
    BitmapReader<MemorySource> reader(source);
    const Status status = reader.readHeader(0, nullptr);
    width = reader.accepted().width;
    height = reader.accepted().height;
    return status;
}

struct decoders::StreamedBmp::Reader {
    explicit Reader(std::FILE* file) : source(file), reader(source) {}
    FileSource source;
    BitmapReader<FileSource> reader;
};

decoders::StreamedBmp::StreamedBmp(std::FILE* file) : reader_(new Reader(file)) {}
decoders::StreamedBmp::~StreamedBmp() = default;

Status decoders::StreamedBmp::readHeader() {
    const Status status = reader_->reader.readHeader(0, nullptr);
    width_ = reader_->reader.accepted().width;
    height_ = reader_->reader.accepted().height;
    return status;
}

Status decoders::StreamedBmp::decode(Picture& picture, const DecodeLimits& limits) {
    picture.width = 0;
    picture.height = 0;
    picture.pixels.clear();
    picture.format = PictureFormat::Unknown;
    if (!checkPixelLimit(width_, height_, limits).ok()) return Status::TooManyPixels;
    if (!fitsInMemory(static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) * 4, limits))
        return Status::OutOfMemory;
    PixelSink sink{picture.pixels};
    const Status status = reader_->reader.readPixels(sink);
    if (status == Status::OutOfMemory) {
        picture.pixels.clear();
        return status;
    }
    picture.width = width_;
    picture.height = height_;
    picture.format = PictureFormat::Bmp;
    return status;
}

Outcome probeBmp(const std::string& path, std::int32_t& width, std::int32_t& height) {
    width = 0;
    height = 0;
    std::FILE* file = openForReading(path);
    if (file == nullptr) return cantOpen();
    decoders::StreamedBmp bmp(file);
    const Status status = bmp.readHeader();
    if (status == Status::Ok) {
        width = bmp.width();
        height = bmp.height();
    }
    return {status};
}

Status readBitmapBytes(const std::string& path, ByteBuffer& bytes, std::int32_t& width, std::int32_t& height,
                       const DecodeLimits& limits, std::int32_t& bytesRead) {
    width = 0;
    height = 0;
    bytesRead = 0;
    std::FILE* file = openForReading(path);
    if (file == nullptr) return Status::CantOpenForReading;
    FileSource source(file);
    BitmapReader<FileSource> reader(source);
    Status status = reader.readHeader(3, &limits);
    if (status == Status::Ok) {
        ByteSink sink{bytes};
        status = reader.readPixels(sink);
        if (status != Status::OutOfMemory) {
            width = reader.accepted().width;
            height = reader.accepted().height;
        }
    }
    bytesRead = reader.bytesRead();
    return status;
}

Status loadBitmapPixels(const std::string& path, Picture& picture, const DecodeLimits& limits,
                        std::int32_t& bytesRead) {
    bytesRead = 0;
    std::FILE* file = openForReading(path);
    if (file == nullptr) {
        picture.width = picture.height = 0;
        picture.pixels.clear();
        return Status::CantOpenForReading;
    }
    FileSource source(file);
    BitmapReader<FileSource> reader(source);
    const Status status = decodeInto(reader, picture, limits);
    bytesRead = reader.bytesRead();
    return status;
}

}  // namespace orlivane
