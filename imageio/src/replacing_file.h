#ifndef ORLIVANE_REPLACING_FILE_H
#define ORLIVANE_REPLACING_FILE_H

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <memory>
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
    ~ReplacingFile();  // abandons what was not placed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // CantOpenForWriting when neither the temporary file nor the name can be opened, when
    // the name is an existing file this process may not write, or when the name itself is
    // one the system refuses (too long, say). With `waitForReader` false a FIFO without a
    // reader is refused at once (ENXIO), and a write that waits for its reader gives up
    // once abandonWaitingWrites is called. error() tells the system's reason.
    Status open(const std::string& path, bool waitForReader = true);
    std::FILE* stream() const { return file_; }
    // The temporary file's descriptor, for writes at offsets from several threads, where
    // nothing was written through stream() yet; -1 where the name is written directly (a
    // FIFO or a device has no offsets).
    int descriptorForOffsets() const { return file_ != nullptr && !temporary_.empty() ? fileno(file_) : -1; }

    // Closes the stream, checked; the content then waits under its temporary name.
    bool finish();
    // Renames the finished content over the name; false (and nothing left) otherwise.
    bool place();
    bool commit() { return finish() && place(); }
    // Closes the stream and removes the temporary file.
    void abandon();

    // The system's words for the latest failure of open, finish or place, or of a write
    // noted with noteError ("No reader on FIFO" for a FIFO opened without waiting that has
    // none); empty when it gave none.
    std::string reason() const;
    // The errno behind reason() (ENXIO for a FIFO without a reader), 0 when there is none.
    int error() const { return noReader_ ? ENXIO : error_; }
    // Records a failed write into stream() (an errno value), for reason().
    void noteError(int error) { error_ = error; }

private:
    void bufferStream();  // before the first write

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;  // empty when writing the name directly
    int slot_ = -1;          // in the table of temporary files a signal handler may remove
    mode_t mode_ = 0;        // the file's permissions once finished (S_ISVTX marks it until then)
    int error_ = 0;
    bool noReader_ = false;
    bool finished_ = false;
    std::unique_ptr<char[]> buffer_;  // the stream's, outlives it
};

}  // namespace orlivane

#endif
