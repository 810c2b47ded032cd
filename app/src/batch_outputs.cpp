/*
 * Prepares the folders a run writes into and judges whether files already there are whole outputs
 * of the expected size. OutputFolders collects each folder's output names from the jobs, and
 * prepare() uses them once per folder, under a lock, to clear stale temporary files. The checks
 * read headers and endings without decoding a pixel: readEnds() and headOf() serve PNG and JPEG,
 * webpHeadOf() walks the chunks of a WebP. outputNote() builds the text that says how a crop,
 * thumbnail or mask was made, and such a file counts as done only if it carries exactly that text.
 */
#include "batch_outputs.h"
#include "orlivane/decisions.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "orlivane/bmp.h"

namespace orlivane {

namespace {

std::string nameIn(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An hour without a write is far longer than any write of a map takes. Only a file this
// tool can tell for its own goes: of the pattern of a temporary file for one of this run's
// outputs, regular, of this user, and with the sticky bit a write in progress carries (saveBmp).
void removeStaleTemporaryFiles(const std::string& folder, const std::set<std::string>& names) {
    // An empty folder means the current one. A folder that cannot be opened is passed over without
    // a word, since this cleaning is no condition for writing.
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (!isTemporaryFileName(name)) continue;
        bool ours = false;
        for (const std::string& output : names) ours = ours || isTemporaryFileOf(name, output);
        if (!ours) continue;
        const std::string path = folder + name;
        struct stat info {};
        // lstat looks at the name itself, so a symbolic link fails S_ISREG whatever it leads to. A
        // file aged exactly 3600 seconds stays, and a failed unlink is ignored.
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_ISVTX) != 0 &&
            info.st_uid == geteuid() && now - info.st_mtime > 3600)
            unlink(path.c_str());
    }
    closedir(d);
}

// Reads n bytes, lowest first, by starting at the last one: 36 00 00 00 in hex gives 0x36, which
// is 54. n may be 4 at most, or the high bytes are shifted out.
std::uint32_t little(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would not
// fit a signed int.
std::uint32_t big(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The space at the end is part of the mark: a note that starts with a longer word, such as
// "orlivane-batcher", is not taken for this tool's.
constexpr char kNoteStart[] = "orlivane-batch ";

// What the head of a PNG or JPEG file says: its size and note.
struct Head {
    bool png = false, jpeg = false;
    std::int32_t width = 0, height = 0;
    // Stays -1 for a bit depth other than 8, which matches neither gray (0) nor RGB (2).
    int colourType = -1;
    std::string note;
};

// The first 64 KiB of a file (where every header this tool writes sits) and its last two
// bytes (or twelve), read only from a regular file.
bool readEnds(const std::string& path, std::vector<unsigned char>& head, unsigned char tail[12], std::uint64_t& size) {
    // Twelve bytes are the least that the tail needs. In a short file head and tail overlap, which
    // does no harm as both are only compared.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 12) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    head.resize(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), 65536));
    const bool read = std::fread(head.data(), 1, head.size(), file) == head.size() &&
                      std::fseek(file, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, file) == 12;
    std::fclose(file);
    size = static_cast<std::uint64_t>(info.st_size);
    return read;
}

// Gives a Head with png and jpeg both false when the bytes are of neither kind, or when a JPEG's
// frame header is not within them.
Head headOf(const std::vector<unsigned char>& b) {
    Head h;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the signature (8) and a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so the fixed offsets up to 25 below stay inside the buffer.
    if (b.size() >= 33 && std::memcmp(b.data(), kSignature, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0) {
        h.png = true;
        h.width = static_cast<std::int32_t>(big(b.data() + 16));
        h.height = static_cast<std::int32_t>(big(b.data() + 20));
        h.colourType = b[24] == 8 ? b[25] : -1;
        for (std::size_t at = 8; at + 12 <= b.size();) {
            const std::uint32_t n = big(b.data() + at);
            // Only chunks before the picture data are searched for a note. The length is compared
            // with what is left after the 12 bytes of framing, which the loop condition keeps from
            // going below zero, so a huge length ends the walk instead of overflowing `at`.
            if (std::memcmp(b.data() + at + 4, "IDAT", 4) == 0 || n > b.size() - at - 12) break;
            // The nine bytes compared are the keyword and the zero byte that ends it, so a longer
            // keyword with the same start does not match. The text begins at 8 + 9 = 17 from the
            // chunk's start.
            if (std::memcmp(b.data() + at + 4, "tEXt", 4) == 0 && n > 9 &&
                std::memcmp(b.data() + at + 8, "Software", 9) == 0)
                h.note.assign(reinterpret_cast<const char*>(b.data() + at + 17), n - 9);
            at += 12 + n;
        }
        return h;
    }
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return h;
    for (std::size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF;) {
        const unsigned char marker = b[at + 1];
        // A JPEG segment's length counts its own two bytes but not the marker's: a segment at 2
        // with length 16 is followed by one at 2 + 2 + 16 = 20.
        const std::size_t n = std::size_t{b[at + 2]} << 8 | b[at + 3];
        // At the start of scan the headers are over. A length below 2 cannot be true, and a
        // segment that runs past the bytes read is not looked into.
        if (marker == 0xDA || n < 2 || at + 2 + n > b.size()) break;
        if (marker == 0xFE) h.note.assign(reinterpret_cast<const char*>(b.data() + at + 4), n - 2);
        // The frame headers hold the size, height before width. C4, C8 and CC lie in the same
        // range but are no frame headers: Huffman tables, a reserved marker and arithmetic coding
        // conditions.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && n >= 7) {
            h.jpeg = true;
            h.height = static_cast<std::int32_t>(std::size_t{b[at + 5]} << 8 | b[at + 6]);
            h.width = static_cast<std::int32_t>(std::size_t{b[at + 7]} << 8 | b[at + 8]);
        }
        at += 2 + n;
    }
    return h;
}

// What a WebP file says, its chunks walked from the file (its metadata follows the picture's
// data): its size, its note, and whether the chunks fill the file as its RIFF header says.
struct WebpHead {
    bool webp = false, whole = false;
    std::int32_t width = 0, height = 0;
    std::string note;
};

// Takes the first such attribute, written between single quotes, and undoes its escapes. Without
// the attribute or its closing quote the note is empty.
std::string noteInXmp(const std::string& xmp) {
    static const char kField[] = "xmp:CreatorTool='";
    const std::size_t start = xmp.find(kField);
    if (start == std::string::npos) return "";
    const std::size_t from = start + sizeof kField - 1, end = xmp.find('\'', from);
    if (end == std::string::npos) return "";
    std::string note;
    for (std::size_t i = from; i < end; ++i) {
        if (xmp[i] != '&') {
            note += xmp[i];
            continue;
        }
        // For "a&amp;b" the entity is five characters, i moves on four to the semicolon and the
        // loop steps past it, giving "a&b". An unknown entity is kept as it is written.
        const std::size_t stop = xmp.find(';', i);
        const std::string entity = xmp.substr(i, stop == std::string::npos ? std::string::npos : stop - i + 1);
        note += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&apos;" ? "'" : entity;
        i += entity.size() - 1;
    }
    return note;
}

// A break in the walk leaves `at` short of the file's end, so `whole` stays false, though a size
// or note found before it is kept.
WebpHead webpHeadOf(const std::string& path) {
    WebpHead h;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 20) return h;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return h;
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    unsigned char riff[12];
    if (std::fread(riff, 1, 12, file) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WEBP", 4) != 0) {
        std::fclose(file);
        return h;
    }
    h.webp = true;
    std::uint64_t at = 12;
    bool sized = false;
    while (at + 8 <= size) {
        unsigned char chunk[18] = {};
        if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8) break;
        const std::uint64_t n = little(chunk + 4, 4);
        if (n > size - at - 8) break;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, 10));
        if (std::fread(chunk + 8, 1, want, file) != want) break;
        // The first chunk that gives a size settles it. In an extended file VP8X comes first, so
        // the canvas counts and not the frame after it. Its sizes are 24 bits each, stored less
        // one: 799 means 800.
        if (!sized && std::memcmp(chunk, "VP8X", 4) == 0 && n >= 10) {
            h.width = static_cast<std::int32_t>(little(chunk + 12, 3) + 1);
            h.height = static_cast<std::int32_t>(little(chunk + 15, 3) + 1);
            sized = true;
        } else if (!sized && std::memcmp(chunk, "VP8L", 4) == 0 && n >= 5 && chunk[8] == 0x2F) {
            // A lossless picture packs both sizes, less one, into 14 bits each after the 0x2F
            // signature byte: width lowest, then height.
            const std::uint32_t bits = little(chunk + 9, 4);
            h.width = static_cast<std::int32_t>((bits & 0x3FFF) + 1);
            h.height = static_cast<std::int32_t>(((bits >> 14) & 0x3FFF) + 1);
            sized = true;
        } else if (!sized && std::memcmp(chunk, "VP8 ", 4) == 0 && n >= 10) {
            // A lossy frame has three bytes of frame tag and three of start code before its sizes,
            // hence 8 + 6 = 14. The top two bits of each are a scaling hint and are masked off.
            h.width = static_cast<std::int32_t>(little(chunk + 14, 2) & 0x3FFF);
            h.height = static_cast<std::int32_t>(little(chunk + 16, 2) & 0x3FFF);
            sized = true;
        } else if (std::memcmp(chunk, "XMP ", 4) == 0 && n <= 65536) {
            // The walk has read up to ten bytes of the chunk already, so the packet is read again
            // from its start.
            std::string xmp(static_cast<std::size_t>(n), '\0');
            if (std::fseek(file, static_cast<long>(at + 8), SEEK_SET) != 0 ||
                std::fread(&xmp[0], 1, xmp.size(), file) != xmp.size())
                break;
            h.note = noteInXmp(xmp);
        }
        // Chunks are padded to an even length that their size field leaves out: one of 5 bytes
        // takes 8 + 5 + 1 = 14.
        at += 8 + n + (n & 1);
    }
    std::fclose(file);
    // The chunks must end exactly at the file's end, so a cut file or one with bytes added fails.
    // The RIFF size leaves out its own first 8 bytes.
    h.whole = sized && at == size && little(riff + 4, 4) == size - 8;
    return h;
}

}  // namespace

bool isCompleteWebp(const std::string& path, std::int32_t width, std::int32_t height, bool atMost,
                    const std::string& note) {
    const WebpHead h = webpHeadOf(path);
    // With `atMost` a size must still be at least 1, which keeps the zeros of a head without a
    // size from passing.
    const bool sized = atMost ? h.width >= 1 && h.height >= 1 && h.width <= width && h.height <= height
                              : h.width == width && h.height == height;
    return h.webp && h.whole && sized && h.note == note;
}

std::string outputNote(const RunOptions& o, OutputKind kind, bool lossy) {
    const DecisionOptions& d = o.decisions;
    // The text is compared whole by the checks, so a change of wording or order makes every
    // earlier crop, thumbnail and mask count as made differently. A crop of 16 by 9 as an aspect
    // starts "orlivane-batch crop=16:9 subject min-scale=", one in pixels has "x" for the colon.
    std::string note = kNoteStart;
    if (kind == OutputKind::Mask)
        note += "mask=" + (d.subjectMask ? std::string("subject") : thresholdText(d.threshold));
    else if (kind == OutputKind::Crop)
        note += "crop=" + std::to_string(d.cropWindow.width) + (d.cropWindow.byAspect ? ":" : "x") +
                std::to_string(d.cropWindow.height);
    else if (kind == OutputKind::Thumbnail)
        note += "thumbnail=" + std::to_string(d.thumbWidth) + "x" + std::to_string(d.thumbHeight) +
                (d.enlarge ? " enlarge" : "");
    else return "";
    // The windows are the subject's, and a tighter one may be taken: both make another file.
    if (kind != OutputKind::Mask) note += " subject min-scale=" + minScaleText(d.minScale);
    note += " decided-at=" + (o.noMap ? std::to_string(o.decideAt) : std::string("full"));
    note += o.keepOrientation ? " orientation=kept" : " orientation=upright";
    if (lossy) note += " quality=" + std::to_string(o.jpegQuality);
    return note;
}

std::string noteOf(const std::string& path) {
    std::vector<unsigned char> head;
    unsigned char tail[12];
    std::uint64_t size = 0;
    if (!readEnds(path, head, tail, size)) return "";
    // readEnds() has seen to it that there are four bytes to compare. A RIFF file that is no WebP
    // gives an empty note.
    return std::memcmp(head.data(), "RIFF", 4) == 0 ? webpHeadOf(path).note : headOf(head).note;
}

// Searching backwards from position 0 can match only at the very start, so this is a plain prefix
// test.
bool isOwnNote(const std::string& note) { return note.rfind(kNoteStart, 0) == 0; }

bool isCompleteDecisionOutput(const std::string& path, std::int32_t width, std::int32_t height, bool atMost,
                              FileKind kind, const std::string& note) {
    if (kind == FileKind::WebpLossless || kind == FileKind::WebpLossy)
        return isCompleteWebp(path, width, height, atMost, note);
    const bool jpeg = kind == FileKind::Jpeg, gray = kind == FileKind::PngGray;
    std::vector<unsigned char> head;
    unsigned char tail[12];
    std::uint64_t size = 0;
    if (!readEnds(path, head, tail, size)) return false;
    const Head h = headOf(head);
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // A file cut short has lost its ending, so the last bytes stand for the whole: the end marker
    // FF D9 of a JPEG, or the empty IEND chunk of a PNG with its fixed checksum.
    const bool whole = jpeg ? h.jpeg && tail[10] == 0xFF && tail[11] == 0xD9
                            : h.png && h.colourType == (gray ? 0 : 2) && std::memcmp(tail, kEnd, 12) == 0;
    const bool sized = atMost ? h.width >= 1 && h.height >= 1 && h.width <= width && h.height <= height
                              : h.width == width && h.height == height;
    return whole && sized && h.note == note;
}

OutputFolders::OutputFolders(const std::vector<Job>& jobs) {
    // Folders are keyed by the job's spelling of them, so prepare() must be given that same string
    // to find its names.
    for (const Job& job : jobs)
        for (const std::string& output : job.outputs) names_[job.folder].insert(nameIn(output));
}

std::string OutputFolders::prepare(const std::string& folder) {
    // The lock is held while the folder is made and cleaned, so a second thread that needs it
    // waits until it is ready.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = prepared_.find(folder);
    if (known != prepared_.end()) return known->second;
    std::string why;
    std::error_code ec;
    if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) why = ec.message();
    else removeStaleTemporaryFiles(folder, names_[folder]);
    // Failures are remembered too: the folder is not tried again in this run.
    prepared_.emplace(folder, why);
    return why;
}

std::string checkOutputFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
    std::string probe = folder + (folder.back() == '/' ? "" : "/") + ".orlivane-probe-XXXXXX";
    std::vector<char> name(probe.begin(), probe.end());
    name.push_back('\0');
    // mkstemp fills in the X's in place, so it needs a writable buffer with its zero byte, and the
    // file to remove is the name it leaves there.
    const int fd = mkstemp(name.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(name.data());
    return "";
}

bool isCompleteOutput(const std::string& path, std::int32_t width, std::int32_t height, bool png, bool overlay) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || width <= 0 || height <= 0) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char head[54] = {}, tail[12] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool tailRead =
        info.st_size >= 12 && std::fseek(file, -12, SEEK_END) == 0 && std::fread(tail, 1, 12, file) == 12;
    std::fclose(file);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (!png) {
        // BMP rows are padded to a multiple of four bytes. A width of 5 has 15 bytes of pixels and
        // takes (15 + 3) / 4 * 4 = 16, so with a height of 2 the file must be 54 + 32 = 86 bytes.
        const std::uint64_t row = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
        return got == 54 && head[0] == 'B' && head[1] == 'M' && little(head + 2, 4) == size &&
               little(head + 10, 4) == 54 && little(head + 14, 4) == 40 &&
               little(head + 18, 4) == static_cast<std::uint32_t>(width) &&
               little(head + 22, 4) == static_cast<std::uint32_t>(height) && little(head + 28, 2) == 24 &&
               little(head + 30, 4) == 0 && size == 54 + row * static_cast<std::uint64_t>(height);
    }
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    // The 26 bytes reach the colour type at offset 25. Unlike the BMP, a PNG's length cannot be
    // worked out from its size, so its ending is checked instead.
    return got >= 26 && tailRead && std::memcmp(head, kSignature, 8) == 0 && big(head + 8) == 13 &&
           std::memcmp(head + 12, "IHDR", 4) == 0 && big(head + 16) == static_cast<std::uint32_t>(width) &&
           big(head + 20) == static_cast<std::uint32_t>(height) && head[24] == 8 && head[25] == (overlay ? 2 : 0) &&
           std::memcmp(tail, kEnd, 12) == 0;
}

}  // namespace orlivane
