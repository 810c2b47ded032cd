#include "orlivane/size_rule.h"
#include "bitmap_writer.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bitmap_layout.h"
#include "orlivane/bmp.h"
#include "pixel_rows.h"
#include "replacing_file.h"

namespace orlivane {

namespace {

void putLittleEndian(unsigned char* out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Every write is checked; the first failure is remembered and later writes are skipped.
class FileOut {
public:
    explicit FileOut(std::FILE* file) : file_(file) {}
    void write(const void* data, std::size_t size) {
        if (ok_ && (size == 0 || std::fwrite(data, size, 1, file_) != 1)) {
            ok_ = false;
            error_ = size == 0 ? 0 : errno;
        }
    }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    int error() const { return error_; }

private:
    std::FILE* file_;
    bool ok_ = true;
    int error_ = 0;
};

class MemoryOut {
public:
    explicit MemoryOut(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    void write(const void* data, std::size_t size) {
        if (!ok_ || size == 0) {
            ok_ = false;
            return;
        }
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    std::vector<std::uint8_t>& bytes_;
    bool ok_ = true;
};

struct Layout {
    std::size_t pixelBytes = 0;  // of one row
    std::size_t pad = 0;
    std::uint32_t fileSize = 0;
};

Status layoutOf(std::int32_t width, std::int32_t height, Layout& layout) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t rowSize = bitmapRowSize(w);
    if (w < 0 || h < 0 || w * 24 + 31 > kLargestCount || rowSize * h + kHeaderBytes > kLargestCount ||
        w * h * 3 > kLargestCount)
        return Status::UnsupportedSize;
    layout.pixelBytes = static_cast<std::size_t>(w) * 3;
    layout.pad = static_cast<std::size_t>(rowSize) - layout.pixelBytes;
    layout.fileSize = static_cast<std::uint32_t>(rowSize * h + kHeaderBytes);
    return Status::Ok;
}

// The header in seven writes, then each row's pixel bytes and its zero pad.
template <class Out>
void writeFile(Out& out, std::int32_t width, std::int32_t height, const Layout& layout, const RowSource& rows) {
    auto field = [&](std::uint32_t value, int size) {
        unsigned char bytes[4];
        putLittleEndian(bytes, value, size);
        out.write(bytes, static_cast<std::size_t>(size));
    };
    field(0x42, 1);
    field(0x4D, 1);
    field(layout.fileSize, 4);
    field(0, 2);
    field(0, 2);
    field(kHeaderBytes, 4);
    unsigned char info40[40] = {};
    putLittleEndian(info40 + 0, 40, 4);
    putLittleEndian(info40 + 4, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(info40 + 8, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(info40 + 12, 1, 2);
    putLittleEndian(info40 + 14, 24, 2);
    out.write(info40, sizeof info40);
    const unsigned char zeros[3] = {0, 0, 0};
    for (std::int32_t r = 0; r < height; ++r) {
        // A row of 0 bytes counts as not written, and fwrite never sees a null buffer.
        if (layout.pixelBytes == 0) {
            out.fail();
            return;
        }
        out.write(rows(r), layout.pixelBytes);
        if (layout.pad > 0) out.write(zeros, layout.pad);
    }
}

Status checkView(const PictureView& picture) {
    if (picture.width < 0 || picture.height < 0) return Status::UnsupportedSize;
    if (picture.width > 0 && picture.height > 0 &&
        (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width)))
        return Status::SizeMismatch;
    return Status::Ok;
}

// Rows of a top-down picture in file order (bottom row first), packed one at a time.
class PackedRows {
public:
    explicit PackedRows(const PictureView& picture) : picture_(picture) {
        row_.resize(static_cast<std::size_t>(picture.width) * 3 + kRowSlack);
    }
    const std::uint8_t* operator()(std::int32_t r) {
        const std::size_t y = static_cast<std::size_t>(picture_.height - 1 - r);
        rows_.pack(picture_.pixels + y * picture_.stride, static_cast<std::size_t>(picture_.width), row_.data());
        return row_.data();
    }

private:
    PictureView picture_;
    const PixelRowKernels& rows_ = pixelRowKernels();
    std::vector<std::uint8_t> row_;
};

}  // namespace

Status writeBitmapInto(ReplacingFile& file, std::int32_t width, std::int32_t height, const RowSource& rows) {
    Layout layout;
    const Status size = layoutOf(width, height, layout);
    if (size != Status::Ok) return size;
    FileOut out(file.stream());
    writeFile(out, width, height, layout, rows);
    if (out.ok()) return Status::Ok;
    file.noteError(out.error());
    return Status::WriteError;
}

Status checkBmp(const PictureView& picture) {
    Layout layout;
    const Status status = checkView(picture);
    return status != Status::Ok ? status : layoutOf(picture.width, picture.height, layout);
}

Status writeBmpInto(ReplacingFile& file, const PictureView& picture) {
    const Status status = checkView(picture);
    if (status != Status::Ok) return status;
    try {
        PackedRows rows(picture);
        return writeBitmapInto(file, picture.width, picture.height, std::ref(rows));
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

Outcome encodeBmp(const PictureView& picture, std::vector<std::uint8_t>& file) {
    file.clear();
    Layout layout;
    Status status = checkView(picture);
    if (status == Status::Ok) status = layoutOf(picture.width, picture.height, layout);
    if (status != Status::Ok) return {status};
    try {
        file.reserve(layout.fileSize);
        PackedRows rows(picture);
        MemoryOut out(file);
        writeFile(out, picture.width, picture.height, layout, std::ref(rows));
        if (out.ok()) return {};
        file.clear();
        return {Status::WriteError};
    } catch (const std::bad_alloc&) {
        file.clear();
        return {Status::OutOfMemory};
    }
}

Status saveByteRows(const std::string& path, const std::uint8_t* bytes, std::int32_t width, std::int32_t height) {
    const std::size_t rowBytes = static_cast<std::size_t>(width < 0 ? 0 : width) * 3;
    Layout layout;
    // No bytes to write from is a caller's mistake, refused before any file is touched.
    if (layoutOf(width, height, layout) != Status::Ok || (bytes == nullptr && width > 0 && height > 0))
        return Status::UnsupportedSize;
    ReplacingFile file;
    if (file.open(path) != Status::Ok) return Status::CantOpenForWriting;
    Status status = writeBitmapInto(file, width, height,
                                    [&](std::int32_t r) { return bytes + static_cast<std::size_t>(r) * rowBytes; });
    if (status == Status::Ok && !file.commit()) status = Status::WriteError;
    return status;
}

}  // namespace orlivane
