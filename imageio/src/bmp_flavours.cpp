// Every BMP flavour but the plain 24-bit one: palettes of 1, 2, 4 and 8 bits, RLE4 and RLE8,
// 16 and 32 bits with the default layouts or bit fields, OS/2 headers, V4 and V5 headers.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "decoders.h"

namespace orlivane {

namespace {

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3, kAlphaBitFields = 6 };

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

// One channel of a bit-field mask, scaled to 8 bits.
struct Channel {
    int shift = 0;
    int bits = 0;
    std::uint32_t mask = 0;

    // Finds the lowest set bit and the length of the run of ones from there: 0x07E0 gives shift 5
    // and 6 bits. A zero mask must return early, because the first loop would find no bit to stop
    // at; the second stops at bit 32 for masks that reach the top.
    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1) == 0) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1) != 0) ++bits;
    }
    std::uint32_t of(std::uint32_t pixel) const {
        if (bits == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        // Wide channels keep their top 8 bits, so 1023 in 10 bits becomes 255. Narrow ones are
        // stretched so that their maximum gives 255: in 5 bits, 31 becomes 255 and 16 becomes 131.
        if (bits >= 8) return v >> (bits - 8);
        return v * 255 / ((1u << bits) - 1);
    }
};

// What readHeaders learns and the pixel readers rely on. The height is stored without its sign,
// which moves to `topDown`; the masks stand in the order red, green, blue and stay 0 for palette
// and 24-bit pictures.
struct Layout {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t masks[3] = {0, 0, 0};
    std::vector<std::uint32_t> palette;
};

// Bytes of the headers, the bit fields and the largest palette: all that readHeaders looks at.
constexpr std::uint64_t kHeaderExtent = 14 + 124 + 12 + 256 * 4;

// What well-made run-length rows can take: two bytes a pixel (runs of one), an end of line
// and a few pixels past the row's end (writers that pad rows to four bytes), and the end
// of the picture.
std::uint64_t mostRleBytes(std::uint64_t width, std::uint64_t height) { return (2 * width + 8) * height + 2; }

class FlavourDecoder {
public:
    // `size` bytes at `bytes` of a file of `fileSize` (at least size) bytes: the header's
    // sizes are checked against the file, the reads stay within the bytes.
    FlavourDecoder(const std::uint8_t* bytes, std::size_t size, std::uint64_t fileSize, std::string& detail)
        : bytes_(bytes), size_(size), fileSize_(std::max<std::uint64_t>(fileSize, size)), detail_(detail) {}

    // The headers and the declared size, checked without a memory limit.
    Status probe(std::int32_t& width, std::int32_t& height) {
        Status status = readHeaders();
        if (status == Status::Ok)
            status = decoders::checkPictureSize(layout_.width, layout_.height, DecodeLimits{~0ull, 0});
        if (status == Status::Ok) {
            width = layout_.width;
            height = layout_.height;
        }
        return status;
    }

    Status decode(Picture& picture, const DecodeLimits& limits) {
        Status status = readHeaders();
        if (status != Status::Ok) return status;
        // The size comes straight from the file, so it is held against the limits before any
        // memory is taken for it.
        status = decoders::checkPictureSize(layout_.width, layout_.height, limits);
        if (status != Status::Ok) return status;
        status = decoders::allocatePicture(picture, layout_.width, layout_.height);
        if (status != Status::Ok) return status;
        if (layout_.compression == kRle8 || layout_.compression == kRle4) status = readRle(picture);
        else status = readRows(picture);
        // Bad indexes are gathered in a flag and judged once after all pixels, which keeps error
        // handling out of the pixel loops. The picture is then emptied like after any other
        // failure.
        if (status == Status::Ok && badIndex_) status = corrupt("a palette index past the palette");
        if (status != Status::Ok) picture = Picture{};
        return status;
    }

private:
    Status corrupt(const char* why) {
        detail_ = why;
        return Status::CorruptBmp;
    }
    Status unsupported(const char* why) {
        detail_ = why;
        return Status::UnsupportedBmp;
    }

    // What the information header says beyond the layout, for the steps after it.
    struct Info {
        std::uint32_t size = 0;
        std::uint32_t colours = 0;
        std::size_t paletteEntryBytes = 4;
        std::int64_t height = 0;  // as declared: negative for rows stored top first
    };

    Status readHeaders() {
        Info info;
        Status status = readInfoHeader(info);
        if (status == Status::Ok) status = checkLayout(info);
        if (status == Status::Ok) status = readMasks(info);
        if (status == Status::Ok && isPaletted()) status = readPalette(info);
        if (status != Status::Ok) return status;
        if (offBits_ >= fileSize_ && layout_.width > 0 && layout_.height > 0) return corrupt("no pixel data");
        return Status::Ok;
    }

    bool isPaletted() const { return layout_.bits == 1 || layout_.bits == 2 || layout_.bits == 4 || layout_.bits == 8; }

    // The file header and the information header of any known size.
    Status readInfoHeader(Info& out) {
        if (size_ < 14 + 12) return corrupt("header cut short");
        offBits_ = le32(bytes_ + 10);
        const std::uint32_t infoSize = le32(bytes_ + 14);
        const std::uint8_t* info = bytes_ + 14;
        if (infoSize > size_ - 14) return corrupt("header cut short");
        out.size = infoSize;
        static const std::uint32_t kHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
        if (std::find(std::begin(kHeaderSizes), std::end(kHeaderSizes), infoSize) == std::end(kHeaderSizes))
            return corrupt("information header of an unknown size");
        const std::uint32_t fileSize = le32(bytes_ + 2);
        if (fileSize > fileSize_) return corrupt("the file is shorter than its header says");
        if (infoSize == 12) {  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
            layout_.width = static_cast<std::int16_t>(le16(info + 4));
            out.height = static_cast<std::int16_t>(le16(info + 6));
            layout_.bits = le16(info + 10);
            out.paletteEntryBytes = 3;
        } else if (infoSize >= 16) {
            layout_.width = static_cast<std::int32_t>(le32(info + 4));
            out.height = static_cast<std::int32_t>(le32(info + 8));
            layout_.bits = le16(info + 14);
            if (infoSize >= 20) layout_.compression = le32(info + 16);
            if (infoSize >= 24 && layout_.compression == kRgb &&
                le32(info + 20) > fileSize_ - std::min<std::uint64_t>(fileSize_, offBits_))
                return corrupt("image size larger than the pixel data");
            if (infoSize >= 32) {
                const std::int32_t xDensity = static_cast<std::int32_t>(le32(info + 24));
                const std::int32_t yDensity = static_cast<std::int32_t>(le32(info + 28));
                if (xDensity < 0 || yDensity < 0 || xDensity > 1000000 || yDensity > 1000000)
                    return corrupt("resolution out of range");
            }
            if (infoSize >= 36) out.colours = le32(info + 32);
            if (infoSize == 64 && layout_.compression == 3) return unsupported("OS/2 Huffman compression");
        } else {
            return unsupported("information header of an unknown size");
        }
        if (le16(info + (infoSize == 12 ? 8 : 12)) != 1) return corrupt("planes is not 1");
        return Status::Ok;
    }

    // The size, the bit count and the compression, and whether they go together.
    Status checkLayout(const Info& info) {
        layout_.topDown = info.height < 0;
        if (info.height == std::numeric_limits<std::int32_t>::min()) return corrupt("height out of range");
        layout_.height = static_cast<std::int32_t>(info.height < 0 ? -info.height : info.height);
        if (layout_.width < 0) return corrupt("negative width");
        const std::uint32_t bits = layout_.bits;
        const std::uint32_t c = layout_.compression;
        if (!isPaletted() && bits != 16 && bits != 24 && bits != 32) return unsupported("bit count not read");
        if ((c == kRle8 && bits != 8) || (c == kRle4 && bits != 4))
            return corrupt("compression does not fit the bit count");
        if ((c == kRle8 || c == kRle4) && layout_.topDown) return corrupt("compressed rows stored top first");
        return Status::Ok;
    }

    // The bit fields: read, or the default ones of 16 and 32 bits, each a run of bits apart.
    Status readMasks(const Info& info) {
        const std::uint32_t bits = layout_.bits;
        const std::uint32_t c = layout_.compression;
        if (c == kBitFields || c == kAlphaBitFields) {
            if (bits != 16 && bits != 32) return corrupt("bit fields for a bit count that has none");
            std::size_t at = 14 + 40;  // the masks follow a 40-byte header, or stand inside a longer one
            if (info.size != 40 && info.size < 52) return unsupported("bit fields with this header");
            if (at + 12 > size_) return corrupt("bit fields cut short");
            for (int i = 0; i < 3; ++i) layout_.masks[i] = le32(bytes_ + at + 4 * i);
        } else if (c == kRgb) {
            if (bits == 16) {
                layout_.masks[0] = 0x7C00, layout_.masks[1] = 0x03E0, layout_.masks[2] = 0x001F;
            } else if (bits == 32) {
                layout_.masks[0] = 0xFF0000, layout_.masks[1] = 0x00FF00, layout_.masks[2] = 0x0000FF;
            }
        } else if (c != kRle8 && c != kRle4) {
            return unsupported("compression not read (JPEG, PNG or Huffman inside a BMP)");
        }
        if ((layout_.masks[0] | layout_.masks[1] | layout_.masks[2]) == 0) return Status::Ok;
        for (std::uint32_t m : layout_.masks) {
            const Channel ch(m);
            if (m == 0) return corrupt("a colour without bits in the bit fields");
            if ((m >> ch.shift) != ((1ull << ch.bits) - 1)) return corrupt("bit field mask with holes");
            if (bits == 16 && m > 0xFFFF) return corrupt("bit field mask wider than the pixel");
        }
        if ((layout_.masks[0] & layout_.masks[1]) | (layout_.masks[1] & layout_.masks[2]) |
            (layout_.masks[0] & layout_.masks[2]))
            return corrupt("bit field masks overlap");
        return Status::Ok;
    }

    Status readPalette(const Info& info) {
        const std::uint32_t most = 1u << layout_.bits;
        if (info.colours > most) return corrupt("palette larger than the bit count allows");
        std::uint32_t count = info.colours == 0 ? most : info.colours;
        std::size_t at = 14 + info.size;
        if (layout_.compression == kBitFields) at += 12;
        // A palette that runs into the pixel data or past the file is cut where it ends.
        const std::size_t end = std::min<std::size_t>(size_, std::max<std::size_t>(offBits_, at));
        if (at >= end) return corrupt("no palette");
        count = static_cast<std::uint32_t>(std::min<std::size_t>(count, (end - at) / info.paletteEntryBytes));
        if (count == 0) return corrupt("no palette");
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* e = bytes_ + at + i * info.paletteEntryBytes;
            layout_.palette.push_back((std::uint32_t{e[2]} << 16) | (std::uint32_t{e[1]} << 8) | e[0]);
        }
        return Status::Ok;
    }

    std::uint32_t colour(std::uint32_t index) {
        if (index < layout_.palette.size()) return layout_.palette[index];
        badIndex_ = true;
        return 0;
    }

    // Maps a row in file order to its place in the top-down picture: with 4 rows stored bottom
    // first, file row 0 goes to picture row 3. `fileRow` must lie within the height, as nothing is
    // checked here.
    std::uint32_t* rowOut(Picture& picture, std::int64_t fileRow) const {
        const std::int64_t y = layout_.topDown ? fileRow : layout_.height - 1 - fileRow;
        return picture.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(layout_.width);
    }

    Status readRows(Picture& picture) {
        const std::uint64_t w = static_cast<std::uint64_t>(layout_.width);
        if (w == 0 || layout_.height == 0) return Status::Ok;  // no pixel to read, however many rows
        const std::uint64_t rowBytes = (w * layout_.bits + 31) / 32 * 4;
        const std::uint64_t pixelBytes = rowBytes * static_cast<std::uint64_t>(layout_.height);
        if (pixelBytes > fileSize_ - std::min<std::uint64_t>(fileSize_, offBits_))
            return corrupt("pixel data cut short");
        if (offBits_ + pixelBytes > size_) return corrupt("pixel data cut short");  // not handed over
        const Channel r(layout_.masks[0]), g(layout_.masks[1]), b(layout_.masks[2]);
        for (std::int32_t fileRow = 0; fileRow < layout_.height; ++fileRow) {
            const std::uint8_t* in = bytes_ + offBits_ + rowBytes * static_cast<std::uint64_t>(fileRow);
            std::uint32_t* out = rowOut(picture, fileRow);
            for (std::uint64_t x = 0; x < w; ++x) {
                switch (layout_.bits) {
                    case 1:
                        out[x] = colour((in[x / 8] >> (7 - x % 8)) & 1);
                        break;
                    case 2:
                        out[x] = colour((in[x / 4] >> (6 - 2 * (x % 4))) & 3);
                        break;
                    case 4:
                        out[x] = colour((in[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15);
                        break;
                    case 8:
                        out[x] = colour(in[x]);
                        break;
                    case 24:
                        out[x] = (std::uint32_t{in[3 * x + 2]} << 16) | (std::uint32_t{in[3 * x + 1]} << 8) | in[3 * x];
                        break;
                    default: {
                        const std::uint32_t p = layout_.bits == 16 ? le16(in + 2 * x) : le32(in + 4 * x);
                        out[x] = (r.of(p) << 16) | (g.of(p) << 8) | b.of(p);
                    }
                }
            }
        }
        return Status::Ok;
    }

    // Run-length rows, bottom first; pixels the runs pass over keep palette entry 0.
    Status readRle(Picture& picture) {
        const std::uint32_t background = layout_.palette.empty() ? 0 : layout_.palette[0];
        std::fill(picture.pixels.begin(), picture.pixels.end(), background);
        const bool four = layout_.compression == kRle4;
        const std::int64_t w = layout_.width, h = layout_.height;
        std::int64_t x = 0, row = 0;
        std::size_t at = offBits_;
        auto put = [&](std::uint32_t index) {
            if (x < w && row < h) rowOut(picture, row)[x] = colour(index);
            ++x;
        };
        while (row < h) {
            if (at + 2 > size_)
                return corrupt(size_ < fileSize_ ? "compressed data longer than its rows can take"
                                                 : "compressed data cut short");
            const std::uint32_t count = bytes_[at], value = bytes_[at + 1];
            at += 2;
            if (count > 0) {  // a run
                for (std::uint32_t i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            } else if (value == 0) {  // end of line
                x = 0;
                ++row;
            } else if (value == 1) {  // end of picture
                return Status::Ok;
            } else if (value == 2) {  // move right and up
                if (at + 2 > size_) return corrupt("compressed data cut short");
                x += bytes_[at];
                row += bytes_[at + 1];
                at += 2;
            } else {  // `value` pixels as they are, padded to a whole 16-bit word
                const std::size_t bytes = four ? (value + 1) / 2 : value;
                if (at + bytes > size_) return corrupt("compressed data cut short");
                for (std::uint32_t i = 0; i < value; ++i)
                    put(four ? (i % 2 == 0 ? bytes_[at + i / 2] >> 4 : bytes_[at + i / 2] & 15) : bytes_[at + i]);
                at += bytes + (bytes % 2);
            }
            // Pixels of a run past the row's end are dropped, as other readers drop them
            // (some writers pad their rows to four bytes). What ends the picture: its end
            // code, its last row, or data cut short (an error).
        }
        return Status::Ok;
    }

    const std::uint8_t* bytes_;
    std::size_t size_;
    std::uint64_t fileSize_;
    std::string& detail_;
    std::size_t offBits_ = 0;
    Layout layout_;
    bool badIndex_ = false;
};

}  // namespace

bool decoders::isPlainBmp(const std::uint8_t* bytes, std::size_t size) {
    // An OS/2 1.x header is 12 bytes: a small file of it is whole without 54 bytes. Any
    // other header cut short is reported as Orlivane's reader reports it.
    if (size >= 18 && le32(bytes + 14) == 12) return false;
    if (size < 54) return true;
    // A 24-bit file with a 16-byte header is not plain by this test, and FlavourDecoder has its
    // own 24-bit case for it.
    return le32(bytes + 14) >= 40 && le16(bytes + 28) == 24 && le32(bytes + 30) == kRgb;
}

std::uint64_t decoders::bmpFlavourExtent(const std::uint8_t* head, std::size_t size, std::uint64_t fileSize) {
    std::uint64_t extent = kHeaderExtent;
    if (size >= 30) {
        const std::uint64_t offBits = le32(head + 10);
        const bool os2 = le32(head + 14) == 12;
        std::int64_t width = 0, height = 0;
        std::uint32_t bits = 0, compression = kRgb;
        if (os2) {
            width = static_cast<std::int16_t>(le16(head + 18));
            height = static_cast<std::int16_t>(le16(head + 20));
            bits = le16(head + 24);
        } else if (size >= 34) {
            width = static_cast<std::int32_t>(le32(head + 18));
            height = static_cast<std::int32_t>(le32(head + 22));
            bits = le16(head + 28);
            compression = le32(head + 30);
        }
        const std::uint64_t w = static_cast<std::uint64_t>(width < 0 ? -width : width);
        const std::uint64_t h = static_cast<std::uint64_t>(height < 0 ? -height : height);
        if (compression == kRle8 || compression == kRle4) {
            extent = std::max(extent, offBits + mostRleBytes(w, h));
        } else {
            // Rows the file cannot hold are refused from the header alone.
            const std::uint64_t rowBytes = (w * bits + 31) / 32 * 4;
            if (h == 0 || rowBytes <= fileSize / h) extent = std::max(extent, offBits + rowBytes * h);
        }
    }
    return std::min(extent, fileSize);
}

Status decoders::decodeBmpFlavour(const std::uint8_t* bytes, std::size_t size, Picture& picture,
                                  const DecodeLimits& limits, std::string& detail, std::uint64_t fileSize) {
    picture = Picture{};
    try {
        return FlavourDecoder(bytes, size, fileSize, detail).decode(picture, limits);
    } catch (const std::bad_alloc&) {
        picture = Picture{};
        return Status::OutOfMemory;
    }
}

Status decoders::probeBmpFlavour(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                                 std::string& detail, std::uint64_t fileSize) {
    width = 0;
    height = 0;
    try {
        return FlavourDecoder(bytes, size, fileSize, detail).probe(width, height);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

}  // namespace orlivane
