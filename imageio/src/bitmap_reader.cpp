#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "bitmap_layout.h"
#include "huge_pages.h"
#include "orlivane/image_file_handler.h"
#include "pixel_rows.h"
#include "status_texts.h"

namespace orlivane {

ImageFileHandler::ImageFileHandler() : statusText(status::kOk) {}

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

struct FileCloser {
    std::FILE* file;
    ~FileCloser() { std::fclose(file); }
};

std::uint32_t littleEndian(const unsigned char* b, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// The header fields the reader uses; the others are read and dropped.
struct Header {
    std::int32_t offBits = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::int32_t clrUsed = 0;
};

// The reader proper. `Sink` receives the accepted size once (prepare) and then each pixel
// row as it arrives (row), in buffer order, with the number of whole pixels that arrived.
class BitmapReader {
public:
    BitmapReader(ImageFileHandler& handler, std::int32_t& width, std::int32_t& height)
        : handler_(handler), width_(width), height_(height) {}

    template <class Sink>
    std::int32_t read(const std::string& path, Sink& sink) {
        width_ = 0;
        height_ = 0;
        handler_.statusText = status::kOk;
        handler_.bytesRead = 0;
        consumed_ = 0;
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            handler_.statusText = std::string(status::kCantOpenForReading) + path;
            return 0;
        }
        // Read in pieces of 64 KiB rather than a row or two at a time. The buffer is
        // released after the stream is closed: the closer, declared later, goes first.
        constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
        const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferBytes]);
        FileCloser closer{file};
        if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, kBufferBytes);
        file_ = file;
        const char* failure = readHeaderAndPalette();
        if (failure == nullptr) failure = acceptSize();
        if (failure == nullptr) {
            skipToPixelData();
            try {
                sink.prepare(accepted_.width, accepted_.height);
            } catch (const std::bad_alloc&) {
                return fail(status::kOutOfMemory);
            }
            width_ = accepted_.width;
            height_ = accepted_.height;
            if (header_.bitCount == 24) failure = readRows(sink);
        }
        handler_.bytesRead = static_cast<std::int32_t>(std::min(consumed_, kInt32Max));
        if (failure != nullptr) {
            handler_.statusText = failure;
            return 0;
        }
        return 1;
    }

private:
    struct Accepted {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool topDown = false;
    };

    std::int32_t fail(const char* message) {
        width_ = 0;
        height_ = 0;
        handler_.statusText = message;
        return 0;
    }

    bool readField(std::uint32_t& value, int size) {
        unsigned char bytes[4];
        if (std::fread(bytes, static_cast<std::size_t>(size), 1, file_) != 1) return false;
        consumed_ += size;
        value = littleEndian(bytes, size);
        return true;
    }

    const char* readHeaderAndPalette() {
        unsigned char signature[2];
        for (unsigned char& byte : signature) {
            if (std::fread(&byte, 1, 1, file_) != 1) return status::kReadErrorHeader;
            consumed_ += 1;
        }
        if (signature[0] != 0x42 || signature[1] != 0x4D) return status::kNotBmp;

        std::uint32_t v[15];
        for (int i = 0; i < 15; ++i)
            if (!readField(v[i], kHeaderFieldSizes[i])) return status::kReadErrorHeader;
        header_.offBits = static_cast<std::int32_t>(v[3]);
        header_.width = static_cast<std::int32_t>(v[5]);
        header_.height = static_cast<std::int32_t>(v[6]);
        header_.bitCount = static_cast<std::uint16_t>(v[8]);
        header_.compression = v[9];
        header_.clrUsed = static_cast<std::int32_t>(v[13]);

        if (header_.compression != 0) return status::kCompressed;
        const std::uint16_t bits = header_.bitCount;
        if (bits == 1 || bits == 4 || bits == 8) {
            std::int64_t entries = header_.clrUsed == 0 ? (std::int64_t{1} << bits) : header_.clrUsed;
            if (entries > 0 && !readPalette(entries * 4)) return status::kReadErrorHeader;
        }
        // Also catches an offset below the headers' 54 bytes, whatever the bit count.
        if (consumed_ > header_.offBits) return status::kCorruptPalette;
        return nullptr;
    }

    // The entries are not kept; a palette that runs past the end of the file is an error.
    bool readPalette(std::int64_t bytes) {
        unsigned char chunk[4096];
        while (bytes > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(bytes, sizeof chunk));
            const std::size_t got = std::fread(chunk, 1, want, file_);
            consumed_ += static_cast<std::int64_t>(got);
            if (got < want) return false;
            bytes -= static_cast<std::int64_t>(got);
        }
        return true;
    }

    // Sizes are settled before anything is sized or allocated, in 64 bits.
    const char* acceptSize() {
        if (header_.width < 0 || header_.height == std::numeric_limits<std::int32_t>::min())
            return status::kUnsupportedSize;
        const std::int64_t w = header_.width;
        const std::int64_t h = header_.height < 0 ? -std::int64_t{header_.height} : header_.height;
        const std::int64_t rowSize = bitmapRowSize(w);
        // In this order, so that no product can overflow 64 bits either.
        const bool fits = w * h <= kInt32Max / 3 && w * 24 + 31 <= kInt32Max &&
                          rowSize * h + 54 <= kInt32Max &&
                          (header_.bitCount != 24 || header_.offBits + rowSize * h <= kInt32Max);
        if (!fits) return status::kUnsupportedSize;
        const std::uint64_t memory = physicalMemoryBytes();
        if (memory != 0 && static_cast<std::uint64_t>(w * h) * kWorkingBytesPerPixel > memory)
            return status::kOutOfMemory;
        accepted_.width = static_cast<std::int32_t>(w);
        accepted_.height = static_cast<std::int32_t>(h);
        accepted_.topDown = header_.height < 0;
        return nullptr;
    }

    // A seek where the stream allows it, so a far offset costs nothing; reads otherwise.
    // Bytes past the end of the file count as passed over either way.
    void skipToPixelData() {
        const std::int64_t gap = header_.offBits - consumed_;
        if (gap > 0 && std::fseek(file_, static_cast<long>(gap), SEEK_CUR) != 0) {
            unsigned char chunk[4096];
            std::int64_t left = gap;
            while (left > 0) {
                const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
                const std::size_t got = std::fread(chunk, 1, want, file_);
                left -= static_cast<std::int64_t>(got);
                if (got < want) break;
            }
        }
        consumed_ = header_.offBits;
    }

    // Pixels that arrive whole are kept, a partly read pixel is not, and a missing pad
    // byte fails the read: the outcome of reading one pixel and one pad byte at a time.
    template <class Sink>
    const char* readRows(Sink& sink) {
        const std::int32_t w = accepted_.width;
        const std::int32_t h = accepted_.height;
        if (w == 0) return nullptr;  // rows of no bytes and no pad
        const std::size_t pixelBytes = static_cast<std::size_t>(w) * 3;
        const std::size_t rowSize = static_cast<std::size_t>(bitmapRowSize(w));
        std::vector<std::uint8_t> row(rowSize + kRowSlack);
        for (std::int32_t r = 0; r < h; ++r) {
            const std::size_t got = std::fread(row.data(), 1, rowSize, file_);
            const std::int32_t whole = static_cast<std::int32_t>(std::min(got, pixelBytes) / 3);
            const std::int32_t bufferRow = accepted_.topDown ? h - 1 - r : r;
            if (whole > 0) sink.row(bufferRow, row.data(), whole);
            consumed_ += static_cast<std::int64_t>(pixelBytes);
            if (rowSize > pixelBytes) {
                if (got < rowSize) {
                    if (got > pixelBytes) consumed_ += static_cast<std::int64_t>(got - pixelBytes);
                    return status::kReadErrorPad;
                }
                consumed_ += static_cast<std::int64_t>(rowSize - pixelBytes);
            }
        }
        return nullptr;
    }

    ImageFileHandler& handler_;
    std::int32_t& width_;
    std::int32_t& height_;
    std::FILE* file_ = nullptr;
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
        std::uint32_t* out = pixels.data() + static_cast<std::size_t>(height - 1 - bufferRow) *
                                                 static_cast<std::size_t>(width);
        unpackRow(data, static_cast<std::size_t>(whole), out);
    }
};

}  // namespace

std::int32_t ImageFileHandler::readBitmap(const std::string& path, ByteBuffer& bytes,
                                          std::int32_t& width, std::int32_t& height) {
    ByteSink sink{bytes};
    return BitmapReader(*this, width, height).read(path, sink);
}

std::int32_t ImageFileHandler::loadPixels(const std::string& path, PixelBuffer& pixels,
                                          std::int32_t& width, std::int32_t& height) {
    pixels.clear();
    PixelSink sink{pixels};
    return BitmapReader(*this, width, height).read(path, sink);
}

}  // namespace orlivane
