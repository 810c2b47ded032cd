#ifndef ORLIVANE_STATUS_TEXTS_H
#define ORLIVANE_STATUS_TEXTS_H

// Every status text that ImageFileHandler can leave, in one place.
namespace orlivane::status {

inline constexpr char kOk[] = "OK";
inline constexpr char kCantOpenForReading[] = "Can't open file for reading :\n";  // + the path
inline constexpr char kReadErrorHeader[] = "Read Error!";   // header or palette cut short
inline constexpr char kNotBmp[] = "Not a valid BMP File";
inline constexpr char kCompressed[] = "This is a compressed file.";
inline constexpr char kCorruptPalette[] = "Corrupt palette";
inline constexpr char kReadErrorPad[] = "Read Error";       // pad byte of a pixel row missing
inline constexpr char kUnsupportedSize[] = "Unsupported picture size";
inline constexpr char kOutOfMemory[] = "Out of memory";
inline constexpr char kCantOpenForWriting[] = "Can't open file for writing";
inline constexpr char kWriteError[] = "fwrite error\nGiving up";

}  // namespace orlivane::status

#endif
