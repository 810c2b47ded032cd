#include "orlivane/path_components.h"

#include <cstring>

namespace orlivane {

bool singleByteLeadByte(unsigned char) { return false; }

bool codePage932LeadByte(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Positions found by one scan of a path, before any component is shortened.
struct Layout {
    std::size_t restStart = 0;               // just after the drive
    std::size_t fileStart = 0;               // just after the last separator, or restStart
    std::size_t dotPos = std::string::npos;  // last dot of the file part
    std::size_t end = 0;                     // end of the scanned path (a lone trailing lead byte excluded)
};

Layout scan(const char* p, std::size_t length, LeadByteTest isLeadByte) {
    Layout layout;
    if (length >= 2 && p[1] == ':') layout.restStart = 2;
    layout.fileStart = layout.restStart;
    std::size_t lastDot = std::string::npos;
    std::size_t i = layout.restStart;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (isLeadByte(c)) {
            if (i + 1 >= length) break;  // no second byte: the lead byte ends the scan
            i += 2;                      // its second byte is never a separator or a dot
            continue;
        }
        if (isSeparator(p[i])) layout.fileStart = i + 1;
        else if (p[i] == '.') lastDot = i;
        ++i;
    }
    layout.end = i;
    if (lastDot != std::string::npos && lastDot >= layout.fileStart) layout.dotPos = lastDot;
    return layout;
}

// Keeps at most 255 bytes of p[begin, end), never ending inside a two-byte character.
std::string limited(const char* p, std::size_t begin, std::size_t end, LeadByteTest isLeadByte) {
    std::size_t cut = begin;
    while (cut < end) {
        const std::size_t step = isLeadByte(static_cast<unsigned char>(p[cut])) ? 2 : 1;
        if (cut + step > end || cut + step - begin > kMaxComponentBytes) break;
        cut += step;
    }
    return std::string(p + begin, cut - begin);
}

}  // namespace

PathComponents splitPath(const std::string& path, LeadByteTest isLeadByte) {
    const char* p = path.c_str();
    const Layout layout = scan(p, std::strlen(p), isLeadByte);
    PathComponents parts;
    parts.drive.assign(p, layout.restStart);
    parts.directory = limited(p, layout.restStart, layout.fileStart, isLeadByte);
    const std::size_t baseEnd = layout.dotPos == std::string::npos ? layout.end : layout.dotPos;
    parts.baseName = limited(p, layout.fileStart, baseEnd, isLeadByte);
    if (layout.dotPos != std::string::npos) parts.extension = limited(p, layout.dotPos, layout.end, isLeadByte);
    return parts;
}

std::string folderOf(const std::string& path, LeadByteTest isLeadByte) {
    const char* p = path.c_str();
    const Layout layout = scan(p, std::strlen(p), isLeadByte);
    return std::string(p, layout.fileStart);
}

std::string mapFileName(const std::string& inputPath, const std::string& savePath, const std::string& suffix) {
    return savePath + splitPath(inputPath).baseName + (suffix.empty() ? std::string(".bmp") : suffix);
}

}  // namespace orlivane
