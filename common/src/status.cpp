/*
 * Turns status codes into text for people, in two styles. statusMessage holds the fixed wording;
 * statusText adds the path to it only where the wording ends by asking for one. Outcome builds its
 * own form from the same table, with the detail after the message and the path in front.
 */
#include "orlivane/status.h"

namespace orlivane {

// Every text the libraries can report, in one table.
const char* statusMessage(Status status) {
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a status added without a text.
    switch (status) {
        case Status::Ok:
            return "OK";
        case Status::CantOpenForReading:
            return "Can't open file for reading :\n";
        case Status::ReadErrorHeader:
            return "Read Error!";
        case Status::NotBmp:
            return "Not a valid BMP File";
        case Status::Compressed:
            return "This is a compressed file.";
        case Status::CorruptPalette:
            return "Corrupt palette";
        case Status::ReadErrorPad:
            return "Read Error";
        case Status::UnsupportedSize:
            return "Unsupported picture size";
        case Status::OutOfMemory:
            return "Out of memory";
        case Status::CantOpenForWriting:
            return "Can't open file for writing";
        case Status::WriteError:
            return "fwrite error\nGiving up";
        case Status::SizeMismatch:
            return "Buffer smaller than the picture";
        case Status::NotAPicture:
            return "not a picture this build reads";
        case Status::CorruptBmp:
            return "Corrupt BMP file";
        case Status::UnsupportedBmp:
            return "Unsupported BMP file";
        case Status::CorruptPng:
            return "Corrupt PNG file";
        case Status::CorruptJpeg:
            return "Corrupt JPEG file";
        case Status::UnsupportedJpeg:
            return "Unsupported JPEG file";
        case Status::NoCodec:
            return "Not supported by this build";
        case Status::UnsupportedThreads:
            return "Thread count must be 1 or more";
        case Status::TooManyPixels:
            return "Picture larger than the pixel limit";
        case Status::UnsupportedThreshold:
            return "Unsupported threshold";
        case Status::CorruptWebp:
            return "Corrupt WebP file";
        case Status::CorruptTiff:
            return "Corrupt TIFF file";
        case Status::CorruptGif:
            return "Corrupt GIF file";
        case Status::CorruptHeif:
            return "Corrupt HEIF file";
    }
    return "Unknown status";  // only for a value cast from outside the enumeration
}

std::string statusText(Status status, const std::string& path) {
    std::string text = statusMessage(status);
    // This message ends in a colon and a line break, so the path lands on a line of its own; for
    // the other statuses the path is ignored.
    if (status == Status::CantOpenForReading) text += path;
    return text;
}

std::string Outcome::reason() const {
    // The table's wording would leave a colon and a line break before the detail, so this one
    // status gets a plain form here. A change to its text has to be made in both places.
    std::string text = status == Status::CantOpenForReading ? "Can't open file for reading" : statusMessage(status);
    if (!detail.empty()) text += ": " + detail;
    return text;
}

// With path "a.png", status CorruptPng and detail "bad chunk" this gives "a.png: Corrupt PNG file:
// bad chunk"; an empty path drops the prefix and its colon.
std::string Outcome::text(const std::string& path) const { return path.empty() ? reason() : path + ": " + reason(); }

}  // namespace orlivane
