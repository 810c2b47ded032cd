/*
 * Turns a batch run's results into text: one JSON object for each input, and a progress line
 * fitted to a terminal. Strings go into the JSON through jsonString, which asks utf8Length at each
 * byte whether to copy a sequence or escape a single byte. The progress line takes its width as an
 * argument, and terminalColumns supplies such a width, with 0 meaning a plain line in both. The
 * functions share no state, so they can be called in any order.
 */
#include "batch_texts.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace orlivane {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Worked example: E2 82 AC starts with cp = 2, then becomes 0x82 and then 0x20AC, and gives 3.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) return 1;
    // Lead bytes C0 and C1 are left out because they could only begin overlong two-byte forms, so
    // the overlong test further down needs just the lengths 3 and 4.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the string gives 0 before any byte past the end is read.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string jsonString(const std::string& bytes) {
    std::string out = "\"";
    char escape[8];
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = utf8Length(bytes, i);
        if (n == 0) {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            ++i;
        } else if (n > 1) {
            out.append(bytes, i, n);
            i += n;
        } else {
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c < 0x20 || c == 0x7F) {
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        }
    }
    return out + "\"";
}

ReportLine failedLine(const std::string& input, const std::string& reason, double ms) {
    // Fields not set here keep their defaults: no outputs, a size of 0 by 0 and decided false,
    // which makes reportJson leave out the decision members.
    ReportLine line;
    line.input = input;
    line.status = "failed";
    line.reason = reason;
    line.ms = ms;
    return line;
}

std::string reportJson(const ReportLine& line) {
    std::string json = "{\"input\":" + jsonString(line.input) + ",\"status\":" + jsonString(line.status);
    if (!line.reason.empty()) json += ",\"reason\":" + jsonString(line.reason);
    json += ",\"outputs\":[";
    for (std::size_t i = 0; i < line.outputs.size(); ++i) json += (i ? "," : "") + jsonString(line.outputs[i]);
    char tail[160];
    // The tail starts with the bracket that closes the outputs array.
    std::snprintf(tail, sizeof tail, "],\"width\":%d,\"height\":%d", line.width, line.height);
    json += tail;
    if (line.decided) {
        const DecisionFigures& d = line.decisions;
        // The object is left open so that each caller can add its own members, such as pixels or
        // score, before writing the closing brace.
        auto box = [](std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
            char text[96];
            std::snprintf(text, sizeof text, "{\"x\":%d,\"y\":%d,\"width\":%d,\"height\":%d", x, y, w, h);
            return std::string(text);
        };
        std::snprintf(tail, sizeof tail, ",\"focus\":[%.2f,%.2f]", d.focus.x, d.focus.y);
        json += tail;
        // The box repeats the first region. Without regions it is left out, while the regions
        // array is still written, empty.
        if (!d.regions.empty()) {
            const Region& r = d.regions[0];
            json += ",\"box\":" + box(r.x, r.y, r.width, r.height) + "}";
        }
        json += ",\"regions\":[";
        for (std::size_t i = 0; i < d.regions.size(); ++i) {
            const Region& r = d.regions[i];
            std::snprintf(tail, sizeof tail, ",\"pixels\":%lld,\"mean\":%.2f}", static_cast<long long>(r.pixels),
                          r.meanSaliency);
            json += std::string(i ? "," : "") + box(r.x, r.y, r.width, r.height) + tail;
        }
        json += "]";
        // What was asked is said where the picture could not give it.
        const std::string smaller = ",\"smaller_than_asked\":true";
        if (line.cropped)
            json += ",\"crop\":" + box(d.crop.x, d.crop.y, d.crop.width, d.crop.height) +
                    (line.cropSmaller ? smaller : "") + "}";
        if (line.cropped && !d.crops.empty()) {
            json += ",\"crops\":[";
            for (std::size_t i = 0; i < d.crops.size(); ++i) {
                // JSON has no NaN or infinity, so a score that is not finite is written as 0.
                const ScoredCrop& c = d.crops[i];
                // Every digit: the scores read back as the library's doubles.
                std::snprintf(tail, sizeof tail, ",\"score\":%.17g}", std::isfinite(c.score) ? c.score : 0.0);
                json += std::string(i ? "," : "") + box(c.crop.x, c.crop.y, c.crop.width, c.crop.height) + tail;
            }
            json += "]";
        }
        if (line.thumbWidth > 0)
            json += ",\"thumbnail\":{\"width\":" + std::to_string(line.thumbWidth) +
                    ",\"height\":" + std::to_string(line.thumbHeight) + (line.thumbSmaller ? smaller : "") + "}";
    }
    std::snprintf(tail, sizeof tail, ",\"ms\":%.1f}", line.ms);
    return json + tail;
}

std::string progressLine(std::size_t done, std::size_t total, double seconds, double megapixels, double megapixelsLeft,
                         int columns) {
    const double rate = seconds > 0 ? done / seconds : 0;
    const double mpRate = seconds > 0 ? megapixels / seconds : 0;
    // With 40 megapixels done in 10 s and 100 left, this gives 25 s. Without megapixel figures, 5
    // of 20 pictures in 10 s gives 30 s.
    const double left = mpRate > 0 && megapixelsLeft > 0 ? megapixelsLeft / mpRate
                        : rate > 0                       ? (total - done) / rate
                                                         : 0;
    char text[160];
    std::snprintf(text, sizeof text, "%zu/%zu  %.1f pictures/s  %.1f MP/s  %.0f s left", done, total, rate, mpRate,
                  left);
    std::string line = text;
    if (columns <= 0) return line;  // a plain line, for a log
    // A bar in what room is left, then the whole cut to the terminal (one column spare, so
    // the cursor never wraps).
    const int room = columns - 1 - static_cast<int>(line.size()) - 3;
    if (room >= 10) {
        // The 3 taken off the room is for two brackets and a space: 80 columns and 45 characters
        // of text leave a bar of 31, 79 in all.
        const int width = room > 40 ? 40 : room;
        // Multiplying before dividing keeps the integer fraction: 31 * 5 / 20 fills 7. A total of
        // 0 shows a full bar instead of dividing by zero.
        const int filled = total == 0 ? width : static_cast<int>(width * done / total);
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + line;
    }
    if (columns > 1 && static_cast<int>(line.size()) > columns - 1) line.resize(static_cast<std::size_t>(columns - 1));
    return line;
}

int terminalColumns(std::FILE* stream) {
    const int fd = fileno(stream);
    if (fd < 0 || !isatty(fd)) return 0;
    winsize size{};
    // A terminal that does not tell its width counts as 80 columns, because 0 would make
    // progressLine treat it as a log.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

}  // namespace orlivane
