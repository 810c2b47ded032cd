#ifndef ORLIVANE_PATH_COMPONENTS_H
#define ORLIVANE_PATH_COMPONENTS_H

#include <string>

namespace orlivane {

// Tells whether a byte starts a two-byte character in the character set of file names.
using LeadByteTest = bool (*)(unsigned char byte);

// File names on this platform are plain bytes: no byte starts a two-byte character.
bool singleByteLeadByte(unsigned char byte);
// Code page 932 (Shift_JIS): lead bytes 0x81-0x9F and 0xE0-0xFC.
bool codePage932LeadByte(unsigned char byte);

struct PathComponents {
    std::string drive;      // "X:" when the second byte is a colon, else empty
    std::string directory;  // up to and including the last '/' or '\'; at most 255 bytes
    std::string baseName;   // file part before its last dot; at most 255 bytes
    std::string extension;  // from that dot to the end; at most 255 bytes
};

// Longest directory, base name or extension that splitPath keeps.
constexpr std::size_t kMaxComponentBytes = 255;

// Splits a path into drive, directory, base name and extension. Both separators count on
// every platform; nothing is looked up or normalised. A zero byte ends the path. Never fails.
// A component cut at 255 bytes never ends inside a two-byte character, and a lone lead
// byte at the end of the path is dropped.
PathComponents splitPath(const std::string& path, LeadByteTest isLeadByte = singleByteLeadByte);

// The drive and directory of a path, whole (no length limit): the folder a map is saved
// into when no save path is given.
std::string folderOf(const std::string& path, LeadByteTest isLeadByte = singleByteLeadByte);

// The name a map is saved under: savePath, the base name of inputPath and suffix, joined
// with nothing in between (".bmp" in place of an empty suffix).
std::string mapFileName(const std::string& inputPath, const std::string& savePath, const std::string& suffix);

}  // namespace orlivane

#endif
