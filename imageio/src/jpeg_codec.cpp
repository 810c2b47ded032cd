#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

// jpeglib.h wants size_t and FILE declared first.
#include <jpeglib.h>
#include <jerror.h>

#include "colour_profile.h"
#include "decoders.h"

namespace orlivane {

namespace {

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// decoder with the message kept. Nothing with a destructor lives between setjmp and the jump.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// libjpeg's warnings, and whether the pixels still all come from the file. A warning of the
// first kind means the library made up what it could not read (gray after a premature end,
// a block lost to a bad code): the picture is refused with the library's words, at once.
struct Warning {
    int code;
    bool pixelsDecoded;
};
constexpr Warning kWarnings[] = {
    {JWRN_JPEG_EOF, false},           // premature end of the file: the rest is made up
    {JWRN_HIT_MARKER, false},         // a marker inside a scan: its data is cut short
    {JWRN_HUFF_BAD_CODE, false},      // corrupt entropy-coded data
    {JWRN_ARITH_BAD_CODE, false},     // the same, arithmetic coding
    {JWRN_MUST_RESYNC, false},        // data lost up to the next restart marker
    {JWRN_NOT_SEQUENTIAL, false},     // scan parameters a sequential file cannot have
    {JWRN_BOGUS_PROGRESSION, false},  // coefficients refined that were never sent
    {JWRN_EXTRANEOUS_DATA, true},     // bytes between segments, skipped
    {JWRN_ADOBE_XFORM, true},         // an unknown Adobe transform code, the default used
    {JWRN_JFIF_MAJOR, true},          // a JFIF revision newer than the library knows
    {JWRN_BOGUS_ICC, true},           // a broken ICC profile marker, which colours nothing here
    {JWRN_TOO_MUCH_DATA, true},       // the caller asked for rows past the end (never here)
};

// The end of the file once a one-scan sequential file's last row of blocks is being decoded:
// the data are all there and only the end marker is missing (the decoder reads a little
// ahead). Data cut inside that row run out of bits and warn again (JWRN_HIT_MARKER), which
// is refused; anywhere else, and in a file of several scans, the end means rows or scans
// that never came. (The rows handed out lag the blocks decoded, by two rows of blocks where
// the chroma is upsampled: they cannot tell.)
bool missingOnlyTheEnd(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor || cinfo->err->msg_code != JWRN_JPEG_EOF) return false;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    return !d->progressive_mode && d->comps_in_scan == d->num_components && d->total_iMCU_rows > 0 &&
           d->input_iMCU_row + 1 >= d->total_iMCU_rows;
}

// Trace messages (level 0 and up) are dropped; a warning not in the table is taken as lost
// pixels, the safe side.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0 || missingOnlyTheEnd(cinfo)) return;
    for (const Warning& w : kWarnings)
        if (w.code == cinfo->err->msg_code && w.pixelsDecoded) return;
    onError(cinfo);
}

// Progressive files of more scans than any encoder writes cost time for every one of them:
// libjpeg-turbo's own tools stop at a few hundred as well.
constexpr int kMostScans = 500;

// A full progression sends each coefficient once and refines it at most 13 times (Al up to
// 13): 14 passes. Scans that would pass over the coefficients more than this many times on
// the whole repeat one another (libjpeg takes a first scan sent again at Ah = Al = 0 without
// a word), and an arithmetic-coded scan of no data costs a few bytes however large the
// picture: 500 such scans of 13000 x 13000 were 6 KB and 10-26 s.
constexpr std::uint64_t kMostPassesPerCoefficient = 16;

// Backs the plan read ahead (planScans) where it could not be read: the scans are counted as
// they come.
void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->progressive_mode && d->input_scan_number > kMostScans) {
        auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMostScans);
        std::longjmp(errors->jump, 1);
    }
}

// The scans of a file, read from its markers before any is decoded: how many, how many times
// they pass over a coefficient of a block, and which components they hold.
struct ScanPlan {
    int scans = 0;
    std::uint64_t work = 0;   // blocks of each scan's components times its band's coefficients
    unsigned components = 0;  // bit c for comp_info[c]
};

// `next` gives the file's bytes from its start, -1 at its end. Segments are stepped over by
// their lengths, entropy-coded data byte by byte up to the next marker (0xFF 0x00 and the
// restart markers belong to the data). Stops at the end marker, or once past either limit.
template <class Next>
ScanPlan planScans(Next& next, const jpeg_decompress_struct& d, std::uint64_t mostWork) {
    ScanPlan plan;
    auto u16 = [&]() {
        const int hi = next(), lo = next();
        return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
    };
    auto marker = [&](bool inScan) {
        for (int c = next(); c >= 0; c = next()) {
            if (c != 0xFF) continue;
            do c = next();
            while (c == 0xFF);
            if (c < 0 || (c != 0 && !(inScan && c >= 0xD0 && c <= 0xD7))) return c;
        }
        return -1;
    };
    if (next() != 0xFF || next() != 0xD8) return plan;
    bool inScan = false;
    for (;;) {
        const int code = marker(inScan);
        if (code < 0 || code == 0xD9 || plan.scans > kMostScans || plan.work > mostWork) return plan;
        inScan = false;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // no length
        int left = u16() - 2;
        if (left < 0) return plan;
        if (code == 0xDA && left >= 4) {
            const int n = next();
            std::uint64_t blocks = 0;
            left -= 1;
            for (int i = 0; i < n && left >= 5; ++i, left -= 2) {
                const int id = next();
                next();
                for (int c = 0; c < d.num_components && c < 32; ++c)
                    if (d.comp_info[c].component_id == id) {
                        blocks += std::uint64_t{d.comp_info[c].width_in_blocks} * d.comp_info[c].height_in_blocks;
                        plan.components |= 1u << c;
                    }
            }
            const int ss = next(), se = next();
            left -= 2;
            ++plan.scans;
            if (ss >= 0 && se >= ss) plan.work += blocks * static_cast<std::uint64_t>(se - ss + 1);
            inScan = true;
        }
        while (left-- > 0)
            if (next() < 0) return plan;
    }
}

}  // namespace

struct decoders::JpegDecoder::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    jpeg_progress_mgr progress{};
    bool created = false;
    bool sourceRefused = false;  // no bytes at all, say: the library said why
    bool headerRead = false;
    EncodedSource source;
    long fileStart = -1;             // where the file's bytes begin, when it can go back there
    std::vector<std::uint8_t> exif;  // the first EXIF segment's payload, for the crops
    // Held here, not in readRows: the library's longjmp out of a row skips the destructors of
    // what readRows made after its setjmp.
    std::unique_ptr<CmykProfile> cmykProfile;
    std::vector<std::uint8_t> cmykInks;
    ~State() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }

    // The plan of the file's scans, read from its start; false when it cannot go back.
    bool plan(ScanPlan& plan, std::uint64_t mostWork) const;
    // Refused before a scan is decoded: too many scans, more work than a full progression,
    // a component that no scan of a sequential file holds.
    Status checkScans(std::string& detail) const;
    // After every scan came in: a progressive file whose scans stop before each coefficient
    // is whole (an end marker after half the file) decodes without a warning, to gray.
    Status checkProgression(std::string& detail) const;
    Status readRows(Picture& picture, std::string& detail);
};

bool decoders::JpegDecoder::State::plan(ScanPlan& plan, std::uint64_t mostWork) const {
    if (source.file == nullptr) {
        std::size_t at = 0;
        auto next = [&]() { return at < source.size ? static_cast<int>(source.bytes[at++]) : -1; };
        plan = planScans(next, cinfo, mostWork);
        return true;
    }
    const long resume = std::ftell(source.file);
    if (fileStart < 0 || resume < 0 || std::fseek(source.file, fileStart, SEEK_SET) != 0) return false;
    auto next = [&]() { return getc_unlocked(source.file); };
    plan = planScans(next, cinfo, mostWork);
    std::clearerr(source.file);
    return std::fseek(source.file, resume, SEEK_SET) == 0;
}

Status decoders::JpegDecoder::State::checkScans(std::string& detail) const {
    if (!cinfo.progressive_mode && cinfo.comps_in_scan == cinfo.num_components) return Status::Ok;  // one scan
    std::uint64_t coefficients = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        coefficients += std::uint64_t{cinfo.comp_info[c].width_in_blocks} * cinfo.comp_info[c].height_in_blocks * 64;
    const std::uint64_t mostWork = kMostPassesPerCoefficient * coefficients;
    ScanPlan scans;
    if (!plan(scans, mostWork)) return Status::Ok;  // counted as they come instead
    char why[160] = "";
    if (scans.scans > kMostScans) std::snprintf(why, sizeof why, "more than %d scans", kMostScans);
    else if (scans.work > mostWork)
        std::snprintf(why, sizeof why, "scans that pass over each coefficient more than %llu times",
                      static_cast<unsigned long long>(kMostPassesPerCoefficient));
    else if (!cinfo.progressive_mode && cinfo.num_components <= 32 &&
             scans.components != (cinfo.num_components == 32 ? ~0u : (1u << cinfo.num_components) - 1))
        std::snprintf(why, sizeof why, "a component that no scan holds");
    if (why[0] == '\0') return Status::Ok;
    detail = why;
    return Status::CorruptJpeg;
}

Status decoders::JpegDecoder::State::checkProgression(std::string& detail) const {
    if (!cinfo.progressive_mode || cinfo.coef_bits == nullptr) return Status::Ok;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0) {
                detail = "the scans end before every coefficient is whole";
                return Status::CorruptJpeg;
            }
    return Status::Ok;
}

decoders::JpegDecoder::JpegDecoder(const EncodedSource& source) : state_(new State) {
    State& d = *state_;
    d.cinfo.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = onError;
    d.errors.base.emit_message = onMessage;
    if (setjmp(d.errors.jump) != 0) {  // readHeader tells
        d.sourceRefused = d.created;
        return;
    }
    jpeg_create_decompress(&d.cinfo);
    d.created = true;
    d.progress.progress_monitor = onProgress;
    d.cinfo.progress = &d.progress;
    d.source = source;
    if (source.file != nullptr) d.fileStart = std::ftell(source.file);
    if (source.file != nullptr) jpeg_stdio_src(&d.cinfo, source.file);
    else jpeg_mem_src(&d.cinfo, source.bytes, static_cast<unsigned long>(source.size));
    // EXIF segments are kept for the orientation: each at most 64 KB of the file itself.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
    // And the ICC profile, which the picture is converted through.
    jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
}

decoders::JpegDecoder::~JpegDecoder() = default;

const std::vector<std::uint8_t>& decoders::JpegDecoder::exif() const { return state_->exif; }

std::int32_t decoders::JpegDecoder::width() const {
    return state_->headerRead ? static_cast<std::int32_t>(state_->cinfo.image_width) : 0;
}
std::int32_t decoders::JpegDecoder::height() const {
    return state_->headerRead ? static_cast<std::int32_t>(state_->cinfo.image_height) : 0;
}

Status decoders::JpegDecoder::readHeader(std::string& detail) {
    State& d = *state_;
    if (!d.created || d.sourceRefused) {
        detail = d.errors.message;
        return d.created ? Status::CorruptJpeg : Status::OutOfMemory;
    }
    if (setjmp(d.errors.jump) != 0) {
        detail = d.errors.message;
        d.headerRead = false;
        return Status::CorruptJpeg;
    }
    jpeg_read_header(&d.cinfo, TRUE);
    d.headerRead = true;
    return Status::Ok;
}

Status decoders::JpegDecoder::decode(Picture& picture, const DecodeLimits& limits, int& orientation,
                                     std::string& detail, std::int32_t shrinkTo) {
    State& d = *state_;
    picture = Picture{};
    orientation = 1;
    if (!d.headerRead) return Status::CorruptJpeg;
    d.headerRead = false;  // once
    // The first EXIF segment holds the orientation, as every viewer reads it.
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            orientation = exifOrientation(m->data, m->data_length);
            try {
                d.exif.assign(m->data, m->data + m->data_length);
            } catch (const std::bad_alloc&) {
                return Status::OutOfMemory;
            }
            break;
        }
    // Coefficients of a progressive file are held whole: up to 6 bytes a pixel besides it.
    const Status sizeOk = checkPictureSize(d.cinfo.image_width, d.cinfo.image_height, limits, 6);
    if (sizeOk != Status::Ok) return sizeOk;
        // The library's defaults otherwise: the accurate integer IDCT and fancy upsampling, as
        // other readers on this system decode the same file.
        // Straight into the picture's rows: blue, green, red and a filler byte (0xFF, cleared
        // below), which is 0x00RRGGBB in memory on a little-endian machine.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    d.cinfo.out_color_space = JCS_EXT_XRGB;
#else
    d.cinfo.out_color_space = JCS_EXT_BGRX;
#endif
    // CMYK and YCCK come as CMYK, 4 bytes a pixel as the picture's rows hold, turned into RGB there.
    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK)
        d.cinfo.out_color_space = JCS_CMYK;
    if (shrinkTo > 0) {
        const JDIMENSION longest = std::max(d.cinfo.image_width, d.cinfo.image_height);
        // More than half the side asked for: whole-block averages of a larger scale would
        // come to the same size, for the cost of decoding four times the pixels.
        for (const unsigned denom : {8u, 4u, 2u})
            if (2 * ((longest + denom - 1) / denom) > static_cast<JDIMENSION>(shrinkTo)) {
                d.cinfo.scale_num = 1;
                d.cinfo.scale_denom = denom;
                break;
            }
    }
    const Status scans = d.checkScans(detail);
    return scans == Status::Ok ? d.readRows(picture, detail) : scans;
}

Status decoders::JpegDecoder::State::readRows(Picture& picture, std::string& detail) {
    std::vector<std::uint32_t> first;
    try {
        first.resize(static_cast<std::size_t>(cinfo.image_width));
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
    // The picture is allocated once its first row has come from the file: a header that
    // declares a large picture over no data costs nothing.
    if (setjmp(errors.jump) != 0) {
        detail = errors.message;
        picture = Picture{};
        return Status::CorruptJpeg;
    }
    jpeg_start_decompress(&cinfo);
    // A file of several scans is in whole now.
    if (checkProgression(detail) != Status::Ok) return Status::CorruptJpeg;
    const std::size_t w = cinfo.output_width;
    // Pixels keep their top byte clear, as every reader here gives them.
    auto clearTop = [w](std::uint32_t* row) {
        for (std::size_t x = 0; x < w; ++x) row[x] &= 0x00FFFFFFu;
    };
    // Photoshop's files (an Adobe APP14 marker) store CMYK inverted, 255 for no ink, as
    // libjpeg-turbo hands it on; other files store the amounts of ink. Through the file's CMYK
    // profile where it has one (and the build Little CMS); else plainly: each of R, G and B
    // is what its ink and the black leave.
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool inverted = cinfo.saw_Adobe_marker;
    std::unique_ptr<CmykProfile>& profile = cmykProfile;
    std::vector<std::uint8_t>& inks = cmykInks;
    if (cmyk) {
        JOCTET* icc = nullptr;
        unsigned int iccSize = 0;
        if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize)) {
            try {
                profile = std::make_unique<CmykProfile>(icc, iccSize, inverted);
                if (profile->usable()) inks.resize(w * 4);
            } catch (const std::bad_alloc&) {
                std::free(icc);
                return Status::OutOfMemory;
            }
            std::free(icc);
        }
    }
    const bool throughProfile = profile && profile->usable();
    auto toRgb = [w, inverted, throughProfile, &profile, &inks](std::uint32_t* row) {
        if (throughProfile) {
            std::memcpy(inks.data(), row, w * 4);
            profile->toRgb(inks.data(), row, w);
            return;
        }
        auto* bytes = reinterpret_cast<std::uint8_t*>(row);
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t left[4];  // the light each ink leaves, 255 for none of it
            for (int i = 0; i < 4; ++i) left[i] = inverted ? bytes[4 * x + i] : 255u - bytes[4 * x + i];
            auto withBlack = [&](std::uint32_t v) { return (v * left[3] + 127) / 255; };
            row[x] = (withBlack(left[0]) << 16) | (withBlack(left[1]) << 8) | withBlack(left[2]);
        }
    };
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::size_t y = cinfo.output_scanline;
        std::uint32_t* const out = y == 0 ? first.data() : picture.pixels.data() + y * w;
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(out)};
        jpeg_read_scanlines(&cinfo, rows, 1);
        if (cmyk) toRgb(out);
        else clearTop(out);
        if (y == 0) {
            if (allocatePicture(picture, static_cast<std::int32_t>(cinfo.output_width),
                                static_cast<std::int32_t>(cinfo.output_height)) != Status::Ok)
                return Status::OutOfMemory;
            std::copy(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(w), picture.pixels.begin());
        }
    }
    // Every row came from the file: what follows the last scan (its end marker, or nothing)
    // changes no pixel, so it is not read.
    Status status = Status::Ok;
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (!cmyk && jpeg_read_icc_profile(&cinfo, &icc, &iccSize)) {
        status = convertToSrgb(picture, icc, iccSize);
        std::free(icc);
    }
    jpeg_abort_decompress(&cinfo);
    if (status != Status::Ok) picture = Picture{};
    return status;
}

Status decoders::probeJpeg(const std::uint8_t* bytes, std::size_t size, std::int32_t& width, std::int32_t& height,
                           std::string& detail) {
    JpegDecoder decoder({bytes, size, nullptr});
    const Status status = decoder.readHeader(detail);
    if (status == Status::Ok) {
        width = decoder.width();
        height = decoder.height();
    }
    return status;
}

Status decoders::decodeJpeg(const std::uint8_t* bytes, std::size_t size, Picture& picture, const DecodeLimits& limits,
                            int& orientation, std::string& detail, std::int32_t shrinkTo) {
    picture = Picture{};
    orientation = 1;
    JpegDecoder decoder({bytes, size, nullptr});
    const Status status = decoder.readHeader(detail);
    return status == Status::Ok ? decoder.decode(picture, limits, orientation, detail, shrinkTo) : status;
}

Outcome encodeJpeg(const PictureView& picture, int quality, std::vector<std::uint8_t>& file) {
    file.clear();
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 65500 || picture.height > 65500)
        return {Status::UnsupportedSize};  // JPEG's sides stop at 65500
    if (picture.pixels == nullptr || picture.stride < static_cast<std::size_t>(picture.width))
        return {Status::SizeMismatch};
    struct Encoder {
        jpeg_compress_struct cinfo{};
        ErrorManager errors{};
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        bool created = false;
        ~Encoder() {
            if (created) jpeg_destroy_compress(&cinfo);
            std::free(buffer);
        }
    } e;
    e.cinfo.err = jpeg_std_error(&e.errors.base);
    e.errors.base.error_exit = onError;
    if (setjmp(e.errors.jump) != 0) return {Status::WriteError, e.errors.message};
    jpeg_create_compress(&e.cinfo);
    e.created = true;
    jpeg_mem_dest(&e.cinfo, &e.buffer, &e.length);
    e.cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    e.cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    // The pixels as they lie, 0x00RRGGBB in memory: blue, green, red and a byte the library
    // ignores on a little-endian machine. No row is copied.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    e.cinfo.in_color_space = JCS_EXT_XRGB;
#else
    e.cinfo.in_color_space = JCS_EXT_BGRX;
#endif
    e.cinfo.input_components = 4;
    jpeg_set_defaults(&e.cinfo);
    jpeg_set_quality(&e.cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&e.cinfo, TRUE);
    for (std::int32_t y = 0; y < picture.height; ++y) {
        // The library only reads the rows it is given.
        JSAMPROW rows[1] = {reinterpret_cast<JSAMPROW>(
            const_cast<std::uint32_t*>(picture.pixels + static_cast<std::size_t>(y) * picture.stride))};
        jpeg_write_scanlines(&e.cinfo, rows, 1);
    }
    jpeg_finish_compress(&e.cinfo);
    try {
        file.assign(e.buffer, e.buffer + e.length);
    } catch (const std::bad_alloc&) {
        return {Status::OutOfMemory};
    }
    return {};
}

}  // namespace orlivane
