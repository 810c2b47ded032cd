#include "orlivane/size_rule.h"
#include "bitmap_writer.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bitmap_layout.h"
#include "orlivane/bmp.h"
#include "parallel.h"
#include "pixel_rows.h"
#include "replacing_file.h"

namespace orlivane {

namespace {

// Writes the lowest `size` bytes, least significant first, and drops higher ones: 40 in 4 bytes
// becomes 28 00 00 00 in hex.
void putLittleEndian(unsigned char* out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Every write is checked; the first failure is remembered and later writes are skipped.
class FileOut {
public:
    explicit FileOut(std::FILE* file) : file_(file) {}
    void write(const void* data, std::size_t size) {
        // Passing the data as one block makes fwrite return 1 only when all of it was taken. errno
        // is saved at once, before another call can change it; an empty write fails with error 0,
        // as no system call was behind it.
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

// Has the same interface and the same rule for empty writes as FileOut, so writeFile behaves alike
// for both. Growing the vector may throw bad_alloc, which encodeBmp catches.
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

using Header = std::array<unsigned char, kHeaderBytes>;

Header headerOf(std::int32_t width, std::int32_t height, const Layout& layout) {
    Header h{};
    h[0] = 0x42;
    h[1] = 0x4D;
    putLittleEndian(&h[2], layout.fileSize, 4);
    putLittleEndian(&h[10], kHeaderBytes, 4);
    unsigned char* info40 = &h[14];
    putLittleEndian(info40 + 0, 40, 4);
    putLittleEndian(info40 + 4, static_cast<std::uint32_t>(width), 4);
    putLittleEndian(info40 + 8, static_cast<std::uint32_t>(height), 4);
    putLittleEndian(info40 + 12, 1, 2);
    putLittleEndian(info40 + 14, 24, 2);
    return h;
}

// The header, then each row's pixel bytes and its zero pad.
template <class Out>
void writeFile(Out& out, std::int32_t width, std::int32_t height, const Layout& layout, const RowSource& rows) {
    const Header header = headerOf(width, height, layout);
    out.write(header.data(), header.size());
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

// All of `bytes` at `offset`; 0, or the errno of the failure.
int writeAt(int fd, const std::uint8_t* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, bytes, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return 0;
}

// Rows of a few 64 KiB a block, the pieces the kernel caches best: a file's writes take its
// lock one at a time, so while one block is copied into the file's pages the other threads
// pack theirs. A few packers keep the copying busy; more only wait for the lock
// (bench/README.md).
constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
constexpr int kWritingThreads = 4;

// Whole rows, one at least.
std::size_t blockRows(std::size_t rowSize, std::int32_t height) {
    return std::min<std::size_t>(std::max<std::size_t>(1, kBlockBytes / rowSize), static_cast<std::size_t>(height));
}

// writeFile's bytes, the rows packed in blocks on up to `threads` threads and each block
// written at its offset; 0, or the errno of the first failure seen (the blocks not yet
// begun are then skipped).
int writeBlocks(int fd, const PictureView& picture, const Layout& layout, int threads) {
    const std::size_t rowSize = layout.pixelBytes + layout.pad;
    const std::int32_t height = picture.height;
    const std::int32_t rows = static_cast<std::int32_t>(blockRows(rowSize, height));
    const int tasks = static_cast<int>((height + rows - 1) / rows);
    threads = std::min({threads, tasks, kWritingThreads});
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers(static_cast<std::size_t>(threads));
    for (auto& buffer : buffers) buffer.reset(new std::uint8_t[static_cast<std::size_t>(rows) * rowSize + kRowSlack]);
    const Header header = headerOf(picture.width, height, layout);
    std::atomic<int> failure{writeAt(fd, header.data(), header.size(), 0)};
    const PixelRowKernels& kernels = pixelRowKernels();
    parallel::forEachTask(threads, tasks, [&](int task, int worker) {
        if (failure.load(std::memory_order_relaxed) != 0) return;
        const std::int32_t first = task * rows;
        const std::int32_t end = std::min(height, first + rows);
        std::uint8_t* const block = buffers[static_cast<std::size_t>(worker)].get();
        for (std::int32_t r = first; r < end; ++r) {
            // Packed in order: a row's slack bytes land on the next row before it is packed.
            std::uint8_t* const out = block + static_cast<std::size_t>(r - first) * rowSize;
            const std::size_t y = static_cast<std::size_t>(height - 1 - r);
            kernels.pack(picture.pixels + y * picture.stride, static_cast<std::size_t>(picture.width), out);
            std::memset(out + layout.pixelBytes, 0, layout.pad);
        }
        const int error = writeAt(fd, block, static_cast<std::size_t>(end - first) * rowSize,
                                  static_cast<off_t>(kHeaderBytes + static_cast<std::size_t>(first) * rowSize));
        int none = 0;
        if (error != 0) failure.compare_exchange_strong(none, error);
    });
    return failure.load();
}

Status checkView(const PictureView& picture) {
    if (picture.width < 0 || picture.height < 0) return Status::UnsupportedSize;
    // Pixels and stride matter only when there is something to read, so an empty picture may have
    // a null pointer. The stride counts pixels, not bytes, and may exceed the width.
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
    // For a height of 3, file row 0 is picture row 2. The returned pointer leads to the one shared
    // buffer, so the next call overwrites it; writeFile writes each row out before it asks for
    // another.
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
    // Ok here means only that the stream took every write; committing the file is left to the
    // caller.
    writeFile(out, width, height, layout, rows);
    if (out.ok()) return Status::Ok;
    file.noteError(out.error());
    return Status::WriteError;
}

std::uint64_t bmpWritingBytes(std::int32_t width, int threads) {
    Layout layout;
    if (layoutOf(width, 1, layout) != Status::Ok) return 0;
    const std::size_t rowSize = layout.pixelBytes + layout.pad;
    // A row's buffer on one thread; blocks of rows on more.
    const std::size_t block =
        threads > 1 ? blockRows(rowSize, std::numeric_limits<std::int32_t>::max()) * rowSize : rowSize;
    return static_cast<std::uint64_t>(std::max(1, std::min(threads, kWritingThreads))) * (block + kRowSlack);
}

Status checkBmp(const PictureView& picture) {
    Layout layout;
    const Status status = checkView(picture);
    return status != Status::Ok ? status : layoutOf(picture.width, picture.height, layout);
}

Status writeBmpInto(ReplacingFile& file, const PictureView& picture, int threads) {
    const Status status = checkView(picture);
    if (status != Status::Ok) return status;
    try {
        const int fd = file.descriptorForOffsets();
        if (threads > 1 && fd >= 0 && picture.width > 0 && picture.height > 1) {
            Layout layout;
            const Status size = layoutOf(picture.width, picture.height, layout);
            if (size != Status::Ok) return size;
            const int error = writeBlocks(fd, picture, layout, threads);
            if (error == 0) return Status::Ok;
            file.noteError(error);
            return Status::WriteError;
        }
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
