#include "picture_run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "batch_outputs.h"
#include "command_line.h"
#include "orlivane/path_components.h"
#include "orlivane/saliency.h"

namespace orlivane {

bool readerLimits(std::int32_t width, std::int32_t height, const RunOptions& options, bool lean,
                  DecodeLimits& limits) {
    const std::uint64_t memory = options.memoryBytes != 0 ? options.memoryBytes : memoryBudgetBytes();
    limits = DecodeLimits{};
    limits.maxPixels = options.maxPixels;
    if (memory == 0) return true;  // nothing known, nothing refused
    // The run lends its picture or gives it up.
    const std::uint64_t working = lean               ? saliencyLeanWorkingBytes(width, height, PixelUse::Lent)
                                  : options.overlay  ? saliencyWorkingBytes(width, height)
                                                     : saliencyWorkingBytesConsumingPixels(width, height);
    if (working >= memory) return false;
    limits.memoryBytes = memory - working;
    return true;
}

std::uint64_t runWorkingBytes(std::int32_t width, std::int32_t height, int threads, bool lean) {
    if (width < 0 || height < 0) return 0;
    return std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) +
           (lean ? saliencyLeanWorkingBytes(width, height, PixelUse::Lent) : saliencyWorkingBytes(width, height, threads));
}

bool runsLean(std::int32_t width, std::int32_t height, const RunOptions& options) {
    const std::uint64_t budget = options.memoryBytes != 0 ? options.memoryBytes : memoryBudgetBytes();
    return options.leanMemory || (budget != 0 && runWorkingBytes(width, height) > budget / 2);
}

const char* mapSuffix(const RunOptions& options) { return options.png ? "_saliency.png" : kMapSuffix; }
const char* overlaySuffix(const RunOptions& options) { return options.png ? "_overlay.png" : kOverlaySuffix; }

PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath, const RunOptions& options) {
    PictureFile file;
    const Outcome opened =
        file.open(inputPath, options.anyFormat ? PictureFile::Formats::Any : PictureFile::Formats::BmpAsOrlivane);
    if (!opened.ok()) {
        PictureResult result;
        // Orlivane shows its fixed texts alone.
        result.status = options.anyFormat ? opened.text(inputPath) : statusText(opened.status, inputPath);
        return result;
    }
    return makeSaliencyMap(file, inputPath, savePath, options, 1, nullptr, nullptr);
}

namespace {

// The files of a run's decisions (the mask, the crop, the thumbnail), for saveFiles.
void addDecisionFiles(const Decisions& d, const Picture& picture, const std::string& inputPath,
                      const std::string& savePath, const RunOptions& options, std::vector<OutputFile>& files) {
    if (options.decisions.mask)
        files.push_back({mapFileName(inputPath, savePath, kMaskSuffix),
                         PictureView{d.maskPixels.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width)},
                         FileKind::PngGray, outputNote(options, OutputKind::Mask, false)});
    if (options.decisions.crop) {
        const std::string suffix = cropSuffix(inputPath);
        // Copied out where the picture's pixels became the map's gray; else a view of them.
        const PictureView cut =
            !d.cropPixels.empty()
                ? PictureView{d.cropPixels.data(), d.crop.width, d.crop.height, static_cast<std::size_t>(d.crop.width)}
                : windowOf(picture, d.crop);
        files.push_back({mapFileName(inputPath, savePath, suffix.c_str()), cut,
                         suffix == "_crop.jpg" ? FileKind::Jpeg : FileKind::PngRgb,
                         outputNote(options, OutputKind::Crop, suffix == "_crop.jpg")});
    }
    if (options.decisions.thumbnail) {
        const std::string suffix = thumbnailSuffix(inputPath);
        files.push_back({mapFileName(inputPath, savePath, suffix.c_str()), d.thumbnail.view(),
                         suffix == "_thumb.jpg" ? FileKind::Jpeg : FileKind::PngRgb,
                         outputNote(options, OutputKind::Thumbnail, suffix == "_thumb.jpg")});
    }
}

// False, with the reason in the result, where the outputs cannot be written.
bool prepared(const OutputPreparation& prepare, const std::string& savePath, PictureResult& result) {
    const std::string why = prepare ? prepare() : std::string();
    if (why.empty()) return true;
    result.failedFile = savePath.empty() ? "." : savePath;
    result.systemReason = why;
    result.status = why;
    return false;
}

// Writes the files and fills in the result.
PictureResult& save(const std::vector<OutputFile>& files, const RunOptions& options, PictureResult& result,
                    const std::string& inputPath) {
    SaveOptions saving;
    saving.pngLevel = options.pngLevel;
    saving.jpegQuality = options.jpegQuality;
    saving.waitForFifoReader = options.waitForFifoReader;
    const SaveOutcome saved = saveFiles(files, saving);
    if (!saved.ok()) {
        result.failedFile = files[saved.failed].path;
        result.systemReason = saved.detail;
        result.status = statusText(saved.status, inputPath);
        return result;
    }
    for (const OutputFile& file : files) result.outputs.push_back(file.path);
    result.written = true;
    result.status = statusMessage(Status::Ok);
    return result;
}

// The normalised map of a picture reduced to a longest side of decideAt, from its own copy.
Status reducedMap(const PictureView& picture, std::int32_t decideAt, SaliencyWorkspace* workspace, Picture& reduced,
                  std::vector<double>& map) {
    // Read from the picture, not copied whole first: the picture may be 12 MP and more.
    Status status = reducePicture(picture, decideAt, reduced);
    if (status != Status::Ok) return status;
    SaliencyOptions computation;
    computation.normalise = true;
    computation.pixels = PixelUse::GivenUp;  // our own copy
    computation.workspace = workspace;
    map.resize(reduced.pixels.size());
    return computeSaliencyMap(reduced.view(), map.data(), map.size(), computation);
}

// No map written: the decisions from a reduced picture's map (status: how it was made),
// given in the pixels of `target`: the picture itself, or only its size when it was decoded
// shrunk.
PictureResult& decideOnly(Status status, const std::vector<double>& map, const Picture& reduced, const Picture& target,
                          const std::string& inputPath, const std::string& savePath, const RunOptions& options,
                          const OutputPreparation& prepare, PictureResult& result) {
    DecisionOptions decisions = options.decisions;
    decisions.copyCrop = false;  // the picture stays as it is: its crop is written from it
    if (status == Status::Ok) status = decide(map.data(), reduced.width, reduced.height, target, decisions, result.decisions);
    if (status != Status::Ok) {
        result.status = statusText(status, inputPath);
        return result;
    }
    result.decided = true;
    if (!prepared(prepare, savePath, result)) return result;
    std::vector<OutputFile> files;
    addDecisionFiles(result.decisions, target, inputPath, savePath, options, files);
    return save(files, options, result, inputPath);
}

// A JPEG's decisions come from its DCT-shrunk decode, the crop's pixels from the full one:
// so a crop is the one the report gives when nothing is cut, and the small decode and its
// map are made on a thread of their own while the full picture decodes.
class ShrunkJpegMap {
public:
    ShrunkJpegMap(const std::string& path, const DecodeLimits& limits, DecodeOptions decode, std::int32_t decideAt) {
        decode.reduceTo = decideAt;
        try {
            thread_ = std::thread([this, path, limits, decode, decideAt] {
                try {
                    PictureFile again;
                    Picture shrunk;
                    if (again.open(path).ok() && again.format() == PictureFormat::Jpeg &&
                        again.decode(shrunk, limits, decode).ok())
                        status_ = reducedMap(shrunk.view(), decideAt, nullptr, reduced_, map_);
                } catch (...) {
                    status_ = Status::OutOfMemory;
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the full picture is reduced instead.
        }
    }
    ~ShrunkJpegMap() { wait(); }
    ShrunkJpegMap(const ShrunkJpegMap&) = delete;
    ShrunkJpegMap& operator=(const ShrunkJpegMap&) = delete;

    // True with the map and its picture's size once made; false where it could not be (the
    // file changed, memory ran out): the full picture is reduced instead.
    bool wait() {
        if (thread_.joinable()) thread_.join();
        return status_ == Status::Ok;
    }
    const std::vector<double>& map() const { return map_; }
    const Picture& reduced() const { return reduced_; }

private:
    Status status_ = Status::OutOfMemory;
    Picture reduced_;
    std::vector<double> map_;
    std::thread thread_;
};

}  // namespace

PictureResult makeSaliencyMap(PictureFile& file, const std::string& inputPath, const std::string& savePath,
                              const RunOptions& options, int threads, RunContext* context,
                              const OutputPreparation& prepare) {
    PictureResult result;
    auto failed = [&](Status status) {
        result.status = statusText(status, inputPath);
        return result;
    };
    try {
        Picture own;
        Picture& picture = context != nullptr ? context->picture : own;
        // Decided once, from the declared size: the reader's share of memory depends on it.
        const bool lean = runsLean(file.width(), file.height(), options);
        DecodeLimits limits;
        if (!readerLimits(file.width(), file.height(), options, lean, limits)) return failed(Status::OutOfMemory);
        DecodeOptions decode;
        decode.keepOrientation = options.keepOrientation;
        // Decisions that cut no pixel need no full picture: a JPEG then decodes shrunk.
        const bool shrunk = options.noMap && !options.decisions.crop && !options.decisions.thumbnail;
        if (shrunk) decode.reduceTo = options.decideAt;
        std::unique_ptr<ShrunkJpegMap> beside;
        if (options.noMap && !shrunk && file.format() == PictureFormat::Jpeg)
            beside = std::make_unique<ShrunkJpegMap>(inputPath, limits, decode, options.decideAt);
        const Outcome loaded = file.decode(picture, limits, decode);
        if (!loaded.ok()) {
            result.status = options.anyFormat ? loaded.text(inputPath) : statusText(loaded.status, inputPath);
            return result;
        }
        Status status;
        SaliencyWorkspace* const workspace = context != nullptr ? &context->workspace : nullptr;
        result.width = picture.width;
        result.height = picture.height;
        if (options.noMap && shrunk) {
            // Answers in the picture's own pixels, as shown: its declared sides, turned as
            // the decoded picture was.
            std::int32_t w = file.width(), h = file.height();
            if ((w > h) != (picture.width > picture.height) && picture.width != picture.height) std::swap(w, h);
            Picture shell;
            shell.width = result.width = w;
            shell.height = result.height = h;
            Picture reduced;
            std::vector<double> map;
            status = reducedMap(picture.view(), options.decideAt, workspace, reduced, map);
            return decideOnly(status, map, reduced, shell, inputPath, savePath, options, prepare, result);
        }
        if (options.noMap) {
            if (beside && beside->wait())
                return decideOnly(Status::Ok, beside->map(), beside->reduced(), picture, inputPath, savePath, options,
                                  prepare, result);
            Picture reduced;
            std::vector<double> map;
            status = reducedMap(picture.view(), options.decideAt, workspace, reduced, map);
            return decideOnly(status, map, reduced, picture, inputPath, savePath, options, prepare, result);
        }
        PixelBuffer blended;
        {
            // Every value is written by the computation: a vector's zero fill would be one more
            // pass over 8 bytes a pixel (2.3% of a 12 MP photograph's run).
            SaliencyWorkspace ownMap;
            const std::size_t n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
            double* const map = (context != nullptr ? context->mapMemory : ownMap).reserve(n);
            SaliencyOptions computation;
            computation.normalise = true;
            computation.leanMemory = lean;
            // The run's own picture: only the overlay and the crop need it after the map.
            computation.pixels =
                options.overlay || options.decisions.crop || options.decisions.thumbnail ? PixelUse::Lent : PixelUse::GivenUp;
            computation.threads = threads;
            if (context != nullptr) computation.workspace = &context->workspace;
            status = computeSaliencyMap(picture.view(), map, n, computation);
            if (status != Status::Ok) return failed(status);
            if (options.overlay) blended = picture.pixels;
            if (options.decisions.any()) {
                status = decide(map, picture.width, picture.height, picture, options.decisions, result.decisions);
                if (status != Status::Ok) return failed(status);
                result.decided = true;
            }
            // The gray pixels take the place of the loaded ones: no second buffer.
            mapToGray(map, n, picture.pixels.data());
        }
        if (options.overlay) overlayPixels(blended.data(), picture.pixels.data(), blended.size(), blended.data());
        if (!prepared(prepare, savePath, result)) return result;
        // The map is renamed into place last: a map on disk always comes with its overlay,
        // mask and crop.
        std::vector<OutputFile> files;
        if (options.overlay)
            files.push_back({mapFileName(inputPath, savePath, overlaySuffix(options)),
                             PictureView{blended.data(), picture.width, picture.height, picture.view().stride},
                             options.png ? FileKind::PngRgb : FileKind::Bmp, ""});
        addDecisionFiles(result.decisions, picture, inputPath, savePath, options, files);
        files.push_back({mapFileName(inputPath, savePath, mapSuffix(options)), picture.view(),
                         options.png ? FileKind::PngGray : FileKind::Bmp, ""});
        save(files, options, result, inputPath);
    } catch (const std::bad_alloc&) {
        return failed(Status::OutOfMemory);
    }
    return result;
}

}  // namespace orlivane
