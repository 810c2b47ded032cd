#ifndef ORLIVANE_STATUS_H
#define ORLIVANE_STATUS_H

#include <string>

namespace orlivane {

// The outcome of every operation of the in-memory core. Each entry but Ok has one fixed
// message; ImageFileHandler's statusText is always one of them (or "OK").
enum class Status {
    Ok,                    // "OK"
    CantOpenForReading,    // "Can't open file for reading :\n", followed by the path
    ReadErrorHeader,       // "Read Error!": the header or the palette is cut short
    NotBmp,                // "Not a valid BMP File"
    Compressed,            // "This is a compressed file."
    CorruptPalette,        // "Corrupt palette": pixel data offset inside the headers or palette
    ReadErrorPad,          // "Read Error": a pad byte of a pixel row is missing
    UnsupportedSize,       // "Unsupported picture size": negative, or past 2^31 - 1 bytes
    OutOfMemory,           // "Out of memory"
    CantOpenForWriting,    // "Can't open file for writing"
    WriteError,            // "fwrite error\nGiving up"
    SizeMismatch,          // "Buffer smaller than the picture": a caller's buffer is too short
    NotAPicture,           // "not a picture this build reads"
    CorruptBmp,            // "Corrupt BMP file"
    UnsupportedBmp,        // "Unsupported BMP file"
    CorruptPng,            // "Corrupt PNG file"
    CorruptJpeg,           // "Corrupt JPEG file"
    UnsupportedJpeg,       // "Unsupported JPEG file"
    NoCodec,               // "Not supported by this build": its detail names what the build lacks
    UnsupportedThreads,    // "Thread count must be 1 or more"
    TooManyPixels,         // "Picture larger than the pixel limit"
    UnsupportedThreshold,  // "Unsupported threshold": not a number, or a share outside 0 to 100
    CorruptWebp,           // "Corrupt WebP file"
    CorruptTiff,           // "Corrupt TIFF file": also one the library cannot turn into RGB
    CorruptGif,            // "Corrupt GIF file"
    CorruptHeif,           // "Corrupt HEIF file"
};

// The fixed message of a status, byte for byte.
const char* statusMessage(Status status);

// The text a user is shown: the message, and for CantOpenForReading the path after it.
std::string statusText(Status status, const std::string& path = std::string());

// What an operation on files or encoded bytes did: its status, and where there are any the
// words of the system or of a decoder that say why ("No such file or directory", "IHDR:
// invalid width"), and the system's own errno where it gave one, so that a binding can raise
// its error of that kind. The one way a reason travels; no state is kept anywhere else.
struct Outcome {
    Status status = Status::Ok;
    std::string detail = {};
    int systemError = 0;  // errno where the system said why, else 0

    bool ok() const { return status == Status::Ok; }
    // The status alone, for callers written when these functions returned a bare Status
    // (`if (saveBmp(path, view) != Status::Ok)`): the detail is theirs to ask for.
    operator Status() const { return status; }
    // Why, without any path: the status's message (CantOpenForReading's without the room it
    // leaves for one), and ": " with the detail when there is one.
    std::string reason() const;
    // The path, ": " and the reason; the reason alone for no path. The path is named once,
    // whatever the status.
    std::string text(const std::string& path = std::string()) const;
};

}  // namespace orlivane

#endif
