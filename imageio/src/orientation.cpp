#include <cstring>
#include <new>

#include "decoders.h"

namespace orlivane {

namespace {

// A bounds-checked reader of a TIFF structure in either byte order.
class TiffReader {
public:
    TiffReader(const std::uint8_t* data, std::size_t size, bool bigEndian)
        : data_(data), size_(size), bigEndian_(bigEndian) {}
    // Tested by subtraction, since at + 2 could wrap round for a huge offset; v is left alone on
    // failure.
    bool u16(std::size_t at, std::uint32_t& v) const {
        if (at > size_ || size_ - at < 2) return false;
        v = bigEndian_ ? (data_[at] << 8) | data_[at + 1] : data_[at] | (data_[at + 1] << 8);
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& v) const {
        std::uint32_t hi, lo;
        // The first two bytes are the high half only in big-endian data: 00 00 00 08 there and 08
        // 00 00 00 in little-endian both give 8.
        if (!u16(at, bigEndian_ ? hi : lo) || !u16(at + 2, bigEndian_ ? lo : hi)) return false;
        v = (hi << 16) | lo;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool bigEndian_;
};

}  // namespace

namespace {

// Where in the payload the Orientation's value lies (one SHORT, stored in its entry), with
// its byte order; 0 where there is none that can be read.
std::size_t orientationAt(const std::uint8_t* payload, std::size_t size, bool& bigEndian) {
    static const std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (payload == nullptr || size < 6 + 8 || std::memcmp(payload, kExif, 6) != 0) return 0;
    const std::uint8_t* tiff = payload + 6;
    const std::size_t tiffSize = size - 6;
    if (tiff[0] == 'M' && tiff[1] == 'M') bigEndian = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I') bigEndian = false;
    else return 0;
    const TiffReader r(tiff, tiffSize, bigEndian);
    std::uint32_t magic = 0, ifd = 0, count = 0;
    if (!r.u16(2, magic) || magic != 42 || !r.u32(4, ifd) || !r.u16(ifd, count)) return 0;
    // The first directory only (IFD0, the main picture); 12 bytes an entry.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = std::size_t{ifd} + 2 + std::size_t{12} * i;
        std::uint32_t tag = 0, type = 0, values = 0, value = 0;
        if (!r.u16(entry, tag) || !r.u16(entry + 2, type) || !r.u32(entry + 4, values)) return 0;
        if (tag != 0x0112) continue;
        if (type != 3 || values < 1 || !r.u16(entry + 8, value)) return 0;
        return 6 + entry + 8;
    }
    return 0;
}

}  // namespace

int decoders::exifOrientation(const std::uint8_t* payload, std::size_t size) {
    bool bigEndian = false;
    const std::size_t at = orientationAt(payload, size, bigEndian);
    if (at == 0) return 1;
    const std::uint32_t value = bigEndian ? (payload[at] << 8) | payload[at + 1] : payload[at] | (payload[at + 1] << 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

void decoders::setExifUpright(std::vector<std::uint8_t>& payload) {
    bool bigEndian = false;
    const std::size_t at = orientationAt(payload.data(), payload.size(), bigEndian);
    if (at == 0) return;
    payload[at] = bigEndian ? 0 : 1;
    payload[at + 1] = bigEndian ? 1 : 0;
}

Status decoders::applyOrientation(Picture& picture, int orientation) {
    if (orientation < 2 || orientation > 8) return Status::Ok;
    const std::size_t w = static_cast<std::size_t>(picture.width);
    const std::size_t h = static_cast<std::size_t>(picture.height);
    const bool swaps = orientation >= 5;  // the upright picture is h wide and w high
    const std::size_t ow = swaps ? h : w;
    const std::size_t oh = swaps ? w : h;
    PixelBuffer out;
    try {
        out.resize(w * h);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    for (std::size_t y = 0; y < oh; ++y)
        for (std::size_t x = 0; x < ow; ++x) {
            // Where the upright pixel (x, y) is stored.
            std::size_t sx = x, sy = y;
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    break;  // mirrored left to right
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;  // turned half round
                case 4:
                    sy = h - 1 - y;
                    break;  // mirrored top to bottom
                case 5:
                    sx = y;
                    sy = x;
                    break;  // transposed
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;  // stored turned a quarter left
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;  // transversed
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;  // stored turned a quarter right
            }
            out[y * ow + x] = picture.pixels[sy * w + sx];
        }
    picture.pixels.swap(out);
    picture.width = static_cast<std::int32_t>(ow);
    picture.height = static_cast<std::int32_t>(oh);
    return Status::Ok;
}

}  // namespace orlivane
