/*
 * Builds TIFF, GIF and HEIF files of modest size that ask a reader for far more work or memory
 * than their bytes suggest. handMadeTiff lays out one directory from a list of entries, heifGrid
 * nests boxes from the inside out because a box's size precedes its content, and gifOfFrames
 * repeats one tiny frame. hostileFiles calls all three and pairs each result with a name and its
 * format. TIFF numbers are written low byte first by putShort and putLong, HEIF numbers high byte
 * first by box and be.
 */
#include "hostile_files.h"

#include <array>
#include <vector>

namespace orlivane::test {

namespace {

void putShort(Bytes& b, std::uint16_t v) {
    b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
void putLong(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes handMadeTiff(const std::vector<std::array<std::uint32_t, 3>>& entries, std::size_t tail) {
    // The data follows the header (8 bytes), the entry count (2), 12 bytes an entry and the
    // next-directory offset (4). Ten entries put it at 8 + 2 + 120 + 4 = 134.
    const std::uint32_t dataAt = static_cast<std::uint32_t>(8 + 2 + 12 * entries.size() + 4);
    Bytes b = {'I', 'I', 42, 0};
    putLong(b, 8);
    putShort(b, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        putShort(b, static_cast<std::uint16_t>(e[0]));
        putShort(b, static_cast<std::uint16_t>(e[1]));
        // Each entry holds a single value, which therefore fits in the entry's own four bytes
        // instead of being an offset to it.
        putLong(b, 1);
        // Type 3 is SHORT: its value takes the first two bytes of the field, and two zero bytes
        // keep the entry at 12.
        if (e[1] == 3) {
            putShort(b, static_cast<std::uint16_t>(e[2]));
            putShort(b, 0);
        } else {
            // The caller can't know the offset before the entries are counted, so kDataAt is
            // replaced here. As a result, 0xDA7A itself can't be written as a plain value of this
            // type.
            putLong(b, e[2] == kDataAt ? dataAt : e[2]);
        }
    }
    // An offset of 0 ends the chain of directories.
    putLong(b, 0);
    b.resize(b.size() + tail, 0x55);
    return b;
}

namespace {

// The size counts the 8 header bytes, the optional version word and the payload: a two-byte
// payload with a version gives 14. A negative version leaves the word out; otherwise three zero
// flag bytes follow the version.
Bytes box(const char* type, const Bytes& payload, int version = -1) {
    Bytes b;
    const std::uint32_t size = static_cast<std::uint32_t>(8 + (version >= 0 ? 4 : 0) + payload.size());
    for (int shift : {24, 16, 8, 0}) b.push_back(static_cast<std::uint8_t>(size >> shift));
    b.insert(b.end(), type, type + 4);
    if (version >= 0) b.insert(b.end(), {static_cast<std::uint8_t>(version), 0, 0, 0});
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes be(std::uint32_t v, int bytes) {
    Bytes b;
    // A shift of 32 or more is undefined for a 32-bit value, so bytes beyond the fourth are
    // written as zero. be(0, 12) relies on this for a run of reserved bytes.
    for (int i = bytes - 1; i >= 0; --i) b.push_back(i < 4 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
    return b;
}
// The left operand is taken by value, so a long chain of + keeps appending to a buffer of its own
// and leaves the named operands unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

Bytes heifGrid(std::uint32_t tileSide) {
    auto infe = [](std::uint16_t id, const char* type) {
        return box("infe", be(id, 2) + be(0, 2) + Bytes(type, type + 4) + Bytes{0}, 2);
    };
    // Rows and columns are stored less one, hence the 0 and 1 before the two sizes.
    const Bytes grid = {0, 0, 0, 1, 0, 64, 0, 64};  // one row of two columns, 64 x 64 out
    const Bytes tile(32, 0x11);
    // A decoder configuration of Main profile, 8 bits, 4:2:0, with no parameter sets.
    const Bytes hvcC = {1,  0x01, 0x60, 0,    0,    0,    0x90, 0, 0, 0,    0, 0,
                        90, 0xF0, 0,    0xFC, 0xFD, 0xF8, 0xF8, 0, 0, 0x0F, 0};
    const Bytes idat = grid + tile + tile;
    // Items 1 (the grid), 2 and 3 (its tiles), each one extent of the idat box.
    Bytes iloc = Bytes{0x44, 0x00} + be(3, 2);
    // Positions within idat: the grid's 8 bytes, then two tiles of 32. Changing the size of grid
    // or tile means changing these numbers too.
    const std::uint32_t offsets[3] = {0, 8, 40}, lengths[3] = {8, 32, 32};
    // Each entry is the item id, construction method 1 (offsets count from idat), data reference
    // 0, one extent, then its offset and length. The 0x44 above declares those last two as four
    // bytes wide, matching be(..., 4).
    for (std::uint16_t i = 0; i < 3; ++i)
        iloc = iloc + be(i + 1u, 2) + be(1, 2) + be(0, 2) + be(1, 2) + be(offsets[i], 4) + be(lengths[i], 4);
    // Property numbers in ipma count from 1 in ipco's order: 1 is the 64 x 64 size, 2 the tileSide
    // size, 3 the decoder configuration. The high bit marks a property as essential, so 0x82, 0x83
    // gives each tile the last two.
    const Bytes meta =
        box("hdlr", be(0, 4) + Bytes{'p', 'i', 'c', 't'} + be(0, 12) + Bytes{0}, 0) + box("pitm", be(1, 2), 0) +
        box("iloc", iloc, 1) + box("iinf", be(3, 2) + infe(1, "grid") + infe(2, "hvc1") + infe(3, "hvc1"), 0) +
        box("iref", box("dimg", be(1, 2) + be(2, 2) + be(2, 2) + be(3, 2)), 0) +
        box("iprp", box("ipco", box("ispe", be(64, 4) + be(64, 4), 0) +
                                    box("ispe", be(tileSide, 4) + be(tileSide, 4), 0) + box("hvcC", hvcC)) +
                        box("ipma",
                            be(3, 4) + be(1, 2) + Bytes{1, 0x81} + be(2, 2) + Bytes{2, 0x82, 0x83} + be(3, 2) +
                                Bytes{2, 0x82, 0x83},
                            0)) +
        box("idat", idat);
    return box("ftyp", Bytes{'h', 'e', 'i', 'c'} + be(0, 4) + Bytes{'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}) +
           box("meta", meta, 0);
}

Bytes gifOfFrames(int frames) {
    // A screen of a two-colour table, then frames of one pixel: LZW of minimum code size 2.
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 37, 0, 23, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    // One frame is 15 bytes, so 10000 of them with the 19 bytes before and the closing byte make a
    // file of 150020 bytes.
    const Bytes frame = {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0};
    for (int i = 0; i < frames; ++i) append(b, frame);
    b.push_back(';');
    return b;
}

std::vector<HostileFile> hostileFiles() {
    // TIFF's own type codes; handMadeTiff compares with the first to choose the layout of a value.
    constexpr std::uint32_t kShort = 3, kLong = 4;
    std::vector<HostileFile> all;
    // The last argument of each handMadeTiff call is the number of data bytes really present, to
    // set against the byte count declared in entry 279 or 325.
    const struct {
        const char* name;
        Bytes file;
    } tiffs[] = {
        // 64 x 64 in one tile declared 65536 x 65536, whose bytes the file does not hold.
        {"huge_tile.tif", handMadeTiff({{256, kLong, 64},
                                        {257, kLong, 64},
                                        {258, kShort, 8},
                                        {259, kShort, 1},
                                        {262, kShort, 1},
                                        {277, kShort, 1},
                                        {322, kLong, 65536},
                                        {323, kLong, 65536},
                                        {324, kLong, kDataAt},
                                        {325, kLong, 0xFFFFFF00u}},
                                       64)},
        // A deflated strip that declares 4 GB.
        {"huge_strip.tif", handMadeTiff({{256, kLong, 64},
                                         {257, kLong, 64},
                                         {258, kShort, 8},
                                         {259, kShort, 8},
                                         {262, kShort, 1},
                                         {273, kLong, kDataAt},
                                         {277, kShort, 1},
                                         {278, kLong, 64},
                                         {279, kLong, 0xFFFFFF00u}},
                                        64)},
        // A strip of 2^31 rows declared for a picture of 4000 x 4000, over 100 bytes.
        {"rows_past_the_picture.tif", handMadeTiff({{256, kLong, 4000},
                                                    {257, kLong, 4000},
                                                    {258, kShort, 8},
                                                    {259, kShort, 1},
                                                    {262, kShort, 1},
                                                    {273, kLong, kDataAt},
                                                    {277, kShort, 1},
                                                    {278, kLong, 0x80000000u},
                                                    {279, kLong, 100}},
                                                   100)},
    };
    for (const auto& t : tiffs) all.push_back({t.name, t.file, PictureFormat::Tiff});
    all.push_back({"frames_10000.gif", gifOfFrames(10000), PictureFormat::Gif});
    // Both sides within libheif's own default limit.
    all.push_back({"grid_of_30000_tiles.heic", heifGrid(30000), PictureFormat::Heif});
    // A tile of 4096 x 4096 declares 16777216 pixels, one of 30000 x 30000 declares 900 million,
    // while the picture assembled from them stays 64 x 64.
    all.push_back({"grid_of_4096_tiles.heic", heifGrid(4096), PictureFormat::Heif});
    return all;
}

}  // namespace orlivane::test
