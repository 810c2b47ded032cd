#include "bitmap_writer.h"

#include <sys/stat.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "bitmap_layout.h"
#include "orlivane/image_file_handler.h"
#include "status_texts.h"

namespace orlivane {

namespace {

void putLittleEndian(unsigned char* out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Every write is checked; the first failure is remembered and later writes are skipped.
class CheckedFile {
public:
    explicit CheckedFile(std::FILE* file) : file_(file) {}
    void write(const void* data, std::size_t size) {
        if (ok_ && (size == 0 || std::fwrite(data, size, 1, file_) != 1)) ok_ = false;
    }
    void field(std::uint32_t value, int size) {
        unsigned char bytes[4];
        putLittleEndian(bytes, value, size);
        write(bytes, static_cast<std::size_t>(size));
    }
    void fail() { ok_ = false; }
    bool close() {
        const bool closed = std::fclose(file_) == 0;
        return ok_ && closed;
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

}  // namespace

const char* writeBitmapRows(const std::string& path, std::int32_t width, std::int32_t height,
                            const RowSource& rows) {
    constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t rowSize = bitmapRowSize(w);
    if (w < 0 || h < 0 || w * 24 + 31 > kInt32Max || rowSize * h + kHeaderBytes > kInt32Max ||
        w * h * 3 > kInt32Max)
        return status::kUnsupportedSize;
    const std::uint32_t fileSize = static_cast<std::uint32_t>(rowSize * h + kHeaderBytes);

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return status::kCantOpenForWriting;
    // Rows go out in writes of 64 KiB: the kernel then caches the file in large pages,
    // about four times cheaper than in pieces of a row each. (A null buffer would leave the
    // size to the library.) The buffer outlives the stream: it is closed below.
    constexpr std::size_t kBufferBytes = std::size_t{1} << 16;
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBufferBytes]);
    if (buffer) std::setvbuf(file, buffer.get(), _IOFBF, kBufferBytes);
    // Only a regular file is removed after a failure: a device or FIFO given as output stays.
    struct stat info {};
    const bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);

    CheckedFile out(file);
    out.field(0x42, 1);
    out.field(0x4D, 1);
    out.field(fileSize, 4);
    out.field(0, 2);
    out.field(0, 2);
    out.field(kHeaderBytes, 4);
    unsigned char info40[40] = {};
    putLittleEndian(info40 + 0, 40, 4);
    putLittleEndian(info40 + 4, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(info40 + 8, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(info40 + 12, 1, 2);
    putLittleEndian(info40 + 14, 24, 2);
    out.write(info40, sizeof info40);

    const std::size_t pixelBytes = static_cast<std::size_t>(w) * 3;
    const unsigned char zeros[3] = {0, 0, 0};
    const std::size_t pad = static_cast<std::size_t>(rowSize) - pixelBytes;
    for (std::int32_t r = 0; r < height; ++r) {
        // A row of 0 bytes counts as not written, and fwrite never sees a null buffer.
        if (pixelBytes == 0) {
            out.fail();
            break;
        }
        out.write(rows(r), pixelBytes);
        if (pad > 0) out.write(zeros, pad);
    }
    if (out.close()) return nullptr;
    if (regular) std::remove(path.c_str());
    return status::kWriteError;
}

void ImageFileHandler::writeBitmap(const std::string& path, const std::uint8_t* bytes,
                                   const std::int32_t& width, const std::int32_t& height) {
    statusText = status::kOk;
    const std::size_t rowBytes = static_cast<std::size_t>(width < 0 ? 0 : width) * 3;
    const char* failure = writeBitmapRows(path, width, height, [&](std::int32_t r) {
        return bytes + static_cast<std::size_t>(r) * rowBytes;
    });
    if (failure != nullptr) statusText = failure;
}

}  // namespace orlivane
