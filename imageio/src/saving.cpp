#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "bitmap_writer.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "replacing_file.h"

namespace orlivane {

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
            const Status status =
                f.kind == FileKind::Bmp    ? checkBmp(f.picture)
                : f.kind == FileKind::Jpeg ? encodeJpeg(f.picture, options.jpegQuality, encoded[i])
                                           : encodePng(f.picture, f.kind == FileKind::PngGray ? PngChannels::Gray
                                                                                              : PngChannels::Rgb,
                                                       encoded[i], options.pngLevel);
            if (status != Status::Ok) return failed(i, status, "");
        }
        std::vector<std::unique_ptr<ReplacingFile>> open(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            open[i] = std::make_unique<ReplacingFile>();
            ReplacingFile& file = *open[i];
            if (file.open(files[i].path, options.waitForFifoReader) != Status::Ok)
                return failed(i, Status::CantOpenForWriting, file.reason(), file.error());
            Status status = Status::Ok;
            if (files[i].kind == FileKind::Bmp) {
                status = writeBmpInto(file, files[i].picture);
            } else if (std::fwrite(encoded[i].data(), encoded[i].size(), 1, file.stream()) != 1) {
                file.noteError(errno);
                status = Status::WriteError;
            }
            if (status == Status::Ok && !file.finish()) status = Status::WriteError;
            if (status != Status::Ok) return failed(i, status, file.reason(), file.error());
            std::vector<std::uint8_t>().swap(encoded[i]);
        }
        for (std::size_t i = 0; i < files.size(); ++i)
            if (!open[i]->place()) return failed(i, Status::WriteError, open[i]->reason(), open[i]->error());
    } catch (const std::bad_alloc&) {
        return failed(0, Status::OutOfMemory, "");
    }
    return outcome;
}

Status saveBmp(const std::string& path, const PictureView& picture) {
    try {
        return saveFiles({{path, picture, FileKind::Bmp}}).status;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

Status savePng(const std::string& path, const PictureView& picture, PngChannels channels, int level) {
    try {
        SaveOptions options;
        options.pngLevel = level;
        return saveFiles({{path, picture, channels == PngChannels::Gray ? FileKind::PngGray : FileKind::PngRgb}}, options)
            .status;
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

}  // namespace orlivane
