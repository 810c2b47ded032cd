#ifndef ORLIVANE_REPLACING_FILE_H
#define ORLIVANE_REPLACING_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "orlivane/status.h"

namespace orlivane {

// A file written whole or not at all. Where the name is a regular file, a symbolic link or
// nothing yet, the content goes to a new temporary file in the same folder, renamed over
// the name once every byte is written: until then the old file is untouched, a link at the
// name is replaced (its target is never written), and a kill leaves at most the temporary
// file. Any other kind of name (a FIFO, a device) is opened and written directly.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();  // abandons what was not committed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // CantOpenForWriting when neither the temporary file nor the name can be opened, or
    // when the name is an existing file this process may not write.
    Status open(const std::string& path);
    std::FILE* stream() const { return file_; }

    // Closes the stream and puts the file in place; false when the close or the rename
    // failed, and then nothing is left of the new content.
    bool commit();
    // Closes the stream and removes the temporary file.
    void abandon();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;  // empty when writing the name directly
    int slot_ = -1;          // in the table of temporary files a signal handler may remove
};

// Records the system's reason for a failed write, for lastWriteError.
void setLastWriteError(int error);

// `size` bytes into a ReplacingFile at path: Ok, CantOpenForWriting or WriteError.
Status writeWholeFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);

}  // namespace orlivane

#endif
