/*
 * Encodes pictures to BMP, PNG, JPEG or WebP and puts a whole set of files on disk. saveFiles
 * makes three passes: it encodes all files in memory (a BMP is just checked), writes them through
 * one ReplacingFile apiece, then places them. A failed encoding therefore ends the save before a
 * file is opened, and a failed write ends it before one is placed. Notes for PNG and JPEG, and a
 * JPEG's EXIF, are spliced into the encoded bytes between encoder and write. saveBmp and savePng
 * send a single file down the same path.
 */
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "bitmap_writer.h"
#include "decoders.h"
#include "more_codecs.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "replacing_file.h"

namespace orlivane {

namespace {

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table. The term 0u - (c & 1u)
// is all ones when the low bit is set and zero otherwise, so the polynomial is mixed in without a
// branch.
std::uint32_t crc32Of(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// An encoded file with `note` in it, as OutputFile says.
void addNote(std::vector<std::uint8_t>& file, FileKind kind, const std::string& note) {
    // A BMP has no encoded bytes to splice into. A WebP kind must not get here, as the else branch
    // below would treat it as a PNG; saveFiles skips the call for it.
    if (note.empty() || kind == FileKind::Bmp) return;
    std::vector<std::uint8_t> segment;
    std::size_t at = 0;
    if (kind == FileKind::Jpeg) {
        // A JPEG segment's length is 16 bits and counts its own two bytes, so 65535 - 2 bytes of
        // text fit and the rest of a longer note is cut. A note of 300 bytes gets the length 302,
        // written 0x01 0x2E.
        const std::size_t text = std::min<std::size_t>(note.size(), 65533);
        segment = {0xFF, 0xFE, static_cast<std::uint8_t>((text + 2) >> 8),
                   static_cast<std::uint8_t>((text + 2) & 0xFF)};
        segment.insert(segment.end(), note.begin(), note.begin() + static_cast<std::ptrdiff_t>(text));
        at = 2;
        // APP0 has to stay first after SOI, so the comment goes behind it. Its length at bytes 4
        // and 5 counts from byte 4: a length of 16 puts the comment at 20.
        if (file.size() > 6 && file[2] == 0xFF && file[3] == 0xE0) at = 4 + (std::size_t{file[4]} << 8 | file[5]);
    } else {
        // The NUL parts a tEXt chunk's keyword from its text. It is added as a char because a
        // string literal would end at it.
        const std::string data = std::string("Software") + '\0' + note;
        const std::uint32_t n = static_cast<std::uint32_t>(data.size());
        segment = {static_cast<std::uint8_t>(n >> 24),
                   static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n),
                   't',
                   'E',
                   'X',
                   't'};
        segment.insert(segment.end(), data.begin(), data.end());
        // A chunk's CRC covers its type and data but not the four length bytes in front.
        const std::uint32_t crc = crc32Of(segment.data() + 4, segment.size() - 4);
        for (int shift = 24; shift >= 0; shift -= 8) segment.push_back(static_cast<std::uint8_t>(crc >> shift));
        // 8 bytes of signature, then IHDR's 4 of length, 4 of type, 13 of data and 4 of CRC: 33.
        at = 33;  // the signature and IHDR
    }
    if (at > file.size()) return;
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), segment.begin(), segment.end());
}

// The EXIF a file is to carry: a JPEG APP1 payload, its Orientation upright where asked.
std::vector<std::uint8_t> exifOf(const OutputFile& f) {
    static const std::uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    // EXIF that is empty, lacks the identifier or is too long for one segment is dropped, and the
    // file is saved without it. The size test comes first so that std::equal has six bytes to
    // read.
    if (f.exif.size() <= 6 || f.exif.size() > 65533 || !std::equal(kExif, kExif + 6, f.exif.begin())) return {};
    std::vector<std::uint8_t> exif = f.exif;
    if (f.upright) decoders::setExifUpright(exif);
    return exif;
}

// An APP1 segment of the payload, after SOI and JFIF's APP0, where viewers look for it.
void addExif(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& exif) {
    if (exif.empty() || file.size() < 6) return;
    std::size_t at = 2;
    if (file[2] == 0xFF && file[3] == 0xE0) at = 4 + (std::size_t{file[4]} << 8 | file[5]);
    if (at > file.size()) return;
    std::vector<std::uint8_t> out;
    out.reserve(file.size() + 4 + exif.size());
    out.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    // Marker, then the length with its own two bytes counted, high byte first: a payload of 1000
    // bytes gives 1002, written 0x03 0xEA. The mask cuts the last value to its low byte.
    for (const std::size_t byte : {std::size_t{0xFF}, std::size_t{0xE1}, (exif.size() + 2) >> 8, exif.size() + 2})
        out.push_back(static_cast<std::uint8_t>(byte & 0xFF));
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    file.swap(out);
}

}  // namespace

FileKind photographFileKind(PictureFormat format) {
    // By the format alone, never by this build: a build that cannot read a JPEG or a WebP
    // cannot crop one, and the plan's names stay those of every build.
    if (format == PictureFormat::Jpeg) return FileKind::Jpeg;
    if (format == PictureFormat::Webp) return FileKind::WebpLossy;
    return FileKind::PngRgb;
}

// The PNG kinds leave the switch for the final return, which also serves a value outside the
// enumeration.
const char* fileKindExtension(FileKind kind) {
    switch (kind) {
        case FileKind::Bmp:
            return ".bmp";
        case FileKind::Jpeg:
            return ".jpg";
        case FileKind::WebpLossless:
        case FileKind::WebpLossy:
            return ".webp";
        case FileKind::PngGray:
        case FileKind::PngRgb:
            break;
    }
    return ".png";
}

// `failed` in the outcome is the index of the file that stopped the save. If that happens in the
// last pass, the files before it have already been placed.
SaveOutcome saveFiles(const std::vector<OutputFile>& files, const SaveOptions& options) {
    SaveOutcome outcome;
    auto failed = [&](std::size_t i, Status status, const std::string& why, int error = 0) {
        outcome.status = status;
        outcome.detail = why;
        outcome.systemError = error;
        outcome.failed = i;
        return outcome;
    };
    try {
        // Every view checked and every PNG and JPEG encoded before a file is touched.
        std::vector<std::vector<std::uint8_t>> encoded(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            const OutputFile& f = files[i];
            const bool webp = f.kind == FileKind::WebpLossless || f.kind == FileKind::WebpLossy;

            const bool png = f.kind == FileKind::PngGray || f.kind == FileKind::PngRgb;
            const PngChannels channels = f.kind == FileKind::PngGray ? PngChannels::Gray : PngChannels::Rgb;
            // Pictures given as rows can go to PNG alone; another kind with rows is a
            // SizeMismatch. WebP takes its note inside the encoder, and its lossy quality is
            // jpegQuality.
            const Outcome checked = f.rows ? (png ? encodePng(f.picture.width, f.picture.height, f.rows, channels,
                                                              encoded[i], options.pngLevel)
                                                  : Outcome{Status::SizeMismatch})
                                    : f.kind == FileKind::Bmp  ? Outcome{checkBmp(f.picture)}
                                    : f.kind == FileKind::Jpeg ? encodeJpeg(f.picture, options.jpegQuality, encoded[i])
                                    : webp ? decoders::encodeWebpNoted(f.picture, f.kind == FileKind::WebpLossless,
                                                                       options.jpegQuality, f.note, encoded[i])
                                           : encodePng(f.picture, channels, encoded[i], options.pngLevel);
            if (!checked.ok()) return failed(i, checked.status, checked.detail);
            // The note goes in before the EXIF. Both are inserted right behind APP0, so the later
            // one ends up in front: SOI, APP0, APP1, comment.
            if (!webp) addNote(encoded[i], f.kind, f.note);
            if (f.kind == FileKind::Jpeg) addExif(encoded[i], exifOf(f));
        }
        std::vector<std::unique_ptr<ReplacingFile>> open(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            // Held until the function returns, since placing waits until the last file is written.
            open[i] = std::make_unique<ReplacingFile>();
            ReplacingFile& file = *open[i];
            if (file.open(files[i].path, options.waitForFifoReader) != Status::Ok)
                return failed(i, Status::CantOpenForWriting, file.reason(), file.error());
            Status status = Status::Ok;
            if (files[i].kind == FileKind::Bmp) {
                status = writeBmpInto(file, files[i].picture, options.threads);
            } else if (std::fwrite(encoded[i].data(), encoded[i].size(), 1, file.stream()) != 1) {
                // errno is read at once, before another call can change it.
                file.noteError(errno);
                status = Status::WriteError;
            }
            if (status == Status::Ok && !file.finish()) status = Status::WriteError;
            if (status != Status::Ok) return failed(i, status, file.reason(), file.error());
            // Swapping with an empty vector gives the memory back, which clear() need not do, so
            // the encoded copies shrink away as the files are written.
            std::vector<std::uint8_t>().swap(encoded[i]);
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!open[i]->place()) return failed(i, Status::WriteError, open[i]->reason(), open[i]->error());
    } catch (const std::bad_alloc&) {
        // The exception does not tell which file ran out of memory, so the index is 0 whichever it
        // was.
        return failed(0, Status::OutOfMemory, "");
    }
    return outcome;
}

Outcome saveBmp(const std::string& path, const PictureView& picture) {
    try {
        // The list, with its copy of the path, is built before saveFiles enters its own try, hence
        // the catch here.
        return saveFiles({{path, picture, FileKind::Bmp, ""}});
    } catch (const std::bad_alloc&) {
        return {Status::OutOfMemory};
    }
}

Outcome savePng(const std::string& path, const PictureView& picture, PngChannels channels, int level) {
    try {
        SaveOptions options;
        options.pngLevel = level;
        return saveFiles({{path, picture, channels == PngChannels::Gray ? FileKind::PngGray : FileKind::PngRgb, ""}},
                         options);
    } catch (const std::bad_alloc&) {
        return {Status::OutOfMemory};
    }
}

}  // namespace orlivane
