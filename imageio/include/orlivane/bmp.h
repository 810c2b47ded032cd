#ifndef ORLIVANE_BMP_H
#define ORLIVANE_BMP_H

// BMP files read from and written to memory or disk, each reporting an Outcome: its Status
// and, where the system gave them, its words and errno. The reader behind ImageFileHandler:
// the same bytes give the same outcome through either.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orlivane/memory_budget.h"  // physicalMemoryBytes, memoryBudgetBytes: the limits' default
#include "orlivane/picture.h"
#include "orlivane/saving.h"  // the temporary files of saveBmp, and FIFOs
#include "orlivane/status.h"

namespace orlivane {

// The most pixels a reader takes by default: a picture larger than this is refused before it
// is decoded, as a decompression bomb (a few bytes declaring a huge picture) would be.
constexpr std::uint64_t kDefaultMaxPixels = 178956970;

// What a reader may take on before it allocates: a picture whose pixels (4 bytes each, 3
// for readBitmap's byte buffer) and the decoder's own buffers exceed memoryBytes is refused
// with OutOfMemory before anything is allocated; one of more than maxPixels pixels with
// TooManyPixels, before the memory is looked at. What the caller needs besides is the
// caller's to take off (PictureFile gives the size before any pixel is decoded).
struct DecodeLimits {
    std::uint64_t memoryBytes = 0;                // 0: memoryBudgetBytes()
    std::uint64_t maxPixels = kDefaultMaxPixels;  // 0: no limit
};

// Whether a picture of this size is within the pixel limit: Ok, or TooManyPixels with the
// numbers in the detail.
Outcome checkPixelLimit(std::int64_t width, std::int64_t height, const DecodeLimits& limits);

// Decodes a BMP file held in `size` bytes at `bytes` into `picture`: a 14-byte file header,
// fields in the 40-byte information header layout, no compression. 24 bits per pixel give
// the picture; any other bit count gives a black picture of the declared size. A negative
// height means rows stored top row first. Refused: negative width, height -2^31, and any
// size whose bytes, row size, file size or end of pixel data pass 2^31 - 1
// (UnsupportedSize); more memory than the limits allow (OutOfMemory).
// Afterwards the picture is empty (0 x 0) when the header was not accepted; otherwise it has
// the declared size, and pixels that the data did not hold (a file cut short) are 0: a
// missing pad byte gives ReadErrorPad with the pixels read so far kept. Never throws.
Outcome decodeBmp(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits = {});

// decodeBmp on a file; CantOpenForReading when it cannot be opened, with the system's words
// and errno.
Outcome loadBmp(const std::string& path, Picture& picture, const DecodeLimits& limits = {});

// The width and height a BMP file's header declares, checked as decodeBmp checks them
// (without a memory limit), reading no pixel. The size is 0 x 0 unless the result is Ok.
// CantOpenForReading as for loadBmp.
Outcome probeBmp(const std::string& path, std::int32_t& width, std::int32_t& height);

// The 24-bit BMP file of a picture (54-byte header, rows bottom first, padded to 4 bytes),
// each pixel where decodeBmp takes it from. UnsupportedSize for a negative size or one past
// the format's 2^31 - 1 bytes; SizeMismatch for a view without pixels or with stride < width;
// WriteError for a width of 0 with rows (a row of no bytes counts as not written).
Outcome encodeBmp(const PictureView& picture, std::vector<std::uint8_t>& file);

// encodeBmp into a file at path, replacing it whole or not at all. Where path is a regular
// file, a symbolic link or nothing yet, the file is written under a temporary name in the
// same folder (".<name>.orlivane-XXXXXX", with the permissions a new file gets and, until
// every byte is written, the sticky bit, the mark of a write in progress) and renamed
// over path once every write and the close succeeded: until then an old file is untouched,
// after a failure only the temporary file is removed, a link at path is replaced by the
// file (its target is never written), and a kill leaves at most the temporary file. An
// existing file this process may not write is CantOpenForWriting, as is a folder that does
// not allow the temporary file. Any other kind of path (a FIFO, a device) is written
// directly. Every write and the close are checked: WriteError otherwise. Each failure of the
// system's carries its words and errno (saveFiles' outcome).
Outcome saveBmp(const std::string& path, const PictureView& picture);

}  // namespace orlivane

#endif
