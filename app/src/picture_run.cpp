#include "picture_run.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "batch_outputs.h"
#include "command_line.h"
#include "orlivane/path_components.h"
#include "orlivane/saliency.h"
#include "parallel.h"

namespace orlivane {

bool readerLimits(std::int32_t width, std::int32_t height, const RunOptions& options, bool lean, DecodeLimits& limits) {
    const std::uint64_t memory = options.memoryBytes != 0 ? options.memoryBytes : memoryBudgetBytes();
    limits = DecodeLimits{};
    limits.maxPixels = options.maxPixels;
    if (memory == 0) return true;  // nothing known, nothing refused
    // The run lends its picture or gives it up.
    const std::uint64_t working = lean              ? saliencyLeanWorkingBytes(width, height, PixelUse::Lent)
                                  : options.overlay ? saliencyWorkingBytes(width, height)
                                                    : saliencyWorkingBytesConsumingPixels(width, height);
    if (working >= memory) return false;
    limits.memoryBytes = memory - working;
    return true;
}

std::uint64_t runWorkingBytes(std::int32_t width, std::int32_t height, int threads, bool lean) {
    if (width < 0 || height < 0) return 0;
    return std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) +
           (lean ? saliencyLeanWorkingBytes(width, height, PixelUse::Lent)
                 : saliencyWorkingBytes(width, height, threads));
}

bool runsLean(std::int32_t width, std::int32_t height, const RunOptions& options) {
    const std::uint64_t budget = options.memoryBytes != 0 ? options.memoryBytes : memoryBudgetBytes();
    return options.leanMemory || (budget != 0 && runWorkingBytes(width, height) > budget / 2);
}

RunOptions outputsFor(const RunOptions& options, PictureFormat input) {
    RunOptions one = options;
    if (options.mapFollowsInput) one.png = input != PictureFormat::Bmp;
    return one;
}

const char* mapSuffix(const RunOptions& options) {
    return options.webp ? "_saliency.webp" : options.png ? "_saliency.png" : kMapSuffix;
}
const char* overlaySuffix(const RunOptions& options) {
    return options.webp ? "_overlay.webp" : options.png ? "_overlay.png" : kOverlaySuffix;
}
FileKind mapFileKind(const RunOptions& options, bool overlay) {
    return options.webp  ? FileKind::WebpLossless
           : options.png ? (overlay ? FileKind::PngRgb : FileKind::PngGray)
                         : FileKind::Bmp;
}

std::string PictureResult::text(const std::string& inputPath) const {
    if (!ownReason.empty()) return ownReason;
    // Orlivane's texts: the path only where its message leaves room for one.
    const std::string words = fixedTexts || outcome.detail.empty() ? "" : ": " + outcome.detail;
    return statusText(outcome.status, inputPath) + words;
}

std::string PictureResult::reason() const { return ownReason.empty() ? outcome.reason() : ownReason; }

PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath, const RunOptions& options) {
    PictureFile file;
    const Outcome opened =
        file.open(inputPath, options.anyFormat ? PictureFile::Formats::Any : PictureFile::Formats::BmpAsOrlivane);
    if (!opened.ok()) {
        PictureResult result;
        result.outcome = opened;
        result.fixedTexts = !options.anyFormat;  // Orlivane shows its fixed texts alone
        return result;
    }
    return makeSaliencyMap(file, inputPath, savePath, options, 1, nullptr, nullptr);
}

namespace {

// One picture's run: what it was given and what it gives back.
struct Run {
    PictureFile& file;
    const std::string& inputPath;
    const std::string& savePath;
    const RunOptions& options;
    RunContext* context;
    const OutputPreparation& prepare;
    PictureResult& result;
    int threads;  // granted to the picture

    PictureResult& failed(Status status) {
        result.outcome = {status};
        return result;
    }
    SaliencyWorkspace* workspace() const { return context != nullptr ? &context->workspace : nullptr; }
};

// The memory of a picture's map: the run's, else the picture's own.
struct MapMemory {
    SaliencyWorkspace own;
    double* reserve(const Run& run, std::size_t n) {
        return (run.context != nullptr ? run.context->mapMemory : own).reserve(n);
    }
};

// The files of a run's decisions (the mask, the crop, the thumbnail), for saveFiles: the
// crop and the thumbnail of the kind of picture that was decoded, whatever its name.
// `picture`: the pixels a crop is cut from (null where none is).
void addDecisionFiles(const Run& run, const Picture* picture, std::vector<OutputFile>& files) {
    const Decisions& d = run.result.decisions;
    const RunOptions& options = run.options;
    const FileKind photograph = photographFileKind(run.file.format());
    const bool lossy = photograph == FileKind::Jpeg || photograph == FileKind::WebpLossy;
    const std::int32_t width = run.result.width, height = run.result.height;
    if (options.decisions.mask)
        files.push_back({mapFileName(run.inputPath, run.savePath, kMaskSuffix),
                         PictureView{nullptr, width, height, 0},
                         FileKind::PngGray,
                         outputNote(options, OutputKind::Mask, false),
                         {},
                         false,
                         maskRows(d, width, height)});
    if (options.decisions.crop) {
        // Copied out where the picture's pixels became the map's gray; else a view of them.
        const PictureView cut = !d.cropPixels.empty() ? PictureView{d.cropPixels.data(), d.crop.width, d.crop.height,
                                                                    static_cast<std::size_t>(d.crop.width)}
                                                      : windowOf(*picture, d.crop);
        // The photograph's EXIF goes with its crop, which is turned already where it was.
        files.push_back({mapFileName(run.inputPath, run.savePath, cropSuffix(run.file.format()).c_str()), cut,
                         photograph, outputNote(options, OutputKind::Crop, lossy), run.file.exif(),
                         !options.keepOrientation});
    }
    if (options.decisions.thumbnail)
        files.push_back({mapFileName(run.inputPath, run.savePath, thumbnailSuffix(run.file.format()).c_str()),
                         d.thumbnail.view(), photograph, outputNote(options, OutputKind::Thumbnail, lossy)});
}

// False, with the reason in the result, where the outputs cannot be written.
bool prepared(Run& run) {
    const std::string why = run.prepare ? run.prepare() : std::string();
    if (why.empty()) return true;
    run.result.failedFile = run.savePath.empty() ? "." : run.savePath;
    run.result.systemReason = why;
    run.result.ownReason = why;
    return false;
}

// Writes the files (a BMP on up to `threads` threads) and fills in the result.
PictureResult& save(const std::vector<OutputFile>& files, Run& run, int threads = 1) {
    SaveOptions saving;
    saving.threads = threads;
    saving.pngLevel = run.options.pngLevel;
    saving.jpegQuality = run.options.jpegQuality;
    saving.waitForFifoReader = run.options.waitForFifoReader;
    PictureResult& result = run.result;
    const SaveOutcome saved = saveFiles(files, saving);
    if (!saved.ok()) {
        result.failedFile = files[saved.failed].path;
        result.systemReason = saved.detail;
        result.outcome = {saved.status};
        return result;
    }
    for (const OutputFile& file : files) result.outputs.push_back(file.path);
    result.written = true;
    result.outcome = {};
    return result;
}

// The normalised map of a picture for its decisions, on `threads` threads. Every value is
// written by the computation: a vector's zero fill would be one more pass.
Status decisionMap(const Run& run, Picture& picture, PixelUse use, int threads, MapMemory& memory, MapView& view) {
    SaliencyOptions computation;
    computation.normalise = true;
    computation.pixels = use;
    computation.threads = threads;
    computation.workspace = run.workspace();
    const std::size_t n = picture.pixels.size();
    try {
        double* const map = memory.reserve(run, n);
        view = {map, picture.width, picture.height, static_cast<std::size_t>(picture.width)};
        return computeSaliencyMap(picture.view(), map, n, computation);
    } catch (const std::bad_alloc&) {
        return Status::OutOfMemory;
    }
}

// The map of the picture decided on, after its detail: where the run has threads to spare,
// the detail's last steps (which read no pixel) beside it.
Status mapAfterDetail(const Run& run, Picture& picture, PixelUse use, MapMemory& memory, MapView& map,
                      SubjectGrid& detail) {
    if (run.threads < 2 || !run.options.decisions.needsDetail())
        return decisionMap(run, picture, use, run.threads, memory, map);
    Status status = Status::Ok;
    // The map first, on the calling thread: the other may be late to start.
    parallel::forEachTask(2, 2, [&](int task, int) {
        if (task == 0) status = decisionMap(run, picture, use, run.threads - 1, memory, map);
        else detail.finishDetail();
    });
    return status;
}

// The outcome of a decode that failed, as the run shows it (Orlivane shows its fixed texts alone).
PictureResult& notLoaded(Run& run, const Outcome& loaded) {
    run.result.outcome = loaded;
    run.result.fixedTexts = !run.options.anyFormat;
    return run.result;
}

// No map written: the decisions from a map, given in the pixels of the picture as shown
// (result.width x result.height); `picture` is that picture's own pixels where a crop or a
// thumbnail is cut from them.
PictureResult& decideOnly(Run& run, const MapView& map, SubjectGrid& detail, const Picture* picture) {
    DecisionOptions decisions = run.options.decisions;
    decisions.copyCrop = false;  // the picture stays as it is: its crop is written from it
    const Status status =
        decide(map, detail, run.result.width, run.result.height, picture, decisions, run.result.decisions, run.threads);
    if (status != Status::Ok) return run.failed(status);
    run.result.decided = true;
    if (!prepared(run)) return run.result;
    std::vector<OutputFile> files;
    addDecisionFiles(run, picture, files);
    return save(files, run);
}

// Decisions that cut no pixel need no full picture: a JPEG decodes shrunk in the DCT domain,
// every picture reduced to decideAt as it decodes, and the answers are given in its pixels as
// shown, its declared sides turned as the picture was.
PictureResult& decideOnShrunkDecode(Run& run, Picture& picture, const DecodeLimits& limits, DecodeOptions decode) {
    decode.reduceTo = run.options.decideAt;
    const Outcome loaded = run.file.decode(picture, limits, decode);
    if (!loaded.ok()) return notLoaded(run, loaded);
    const bool turned = !run.options.keepOrientation && run.file.orientation() >= 5;
    run.result.width = turned ? run.file.height() : run.file.width();
    run.result.height = turned ? run.file.width() : run.file.height();
    MapMemory memory;
    MapView map;
    SubjectGrid detail;
    Status status = detailFor(picture.view(), run.options.decisions, detail, run.threads);
    if (status == Status::Ok) status = mapAfterDetail(run, picture, PixelUse::GivenUp, memory, map, detail);
    if (status != Status::Ok) return run.failed(status);
    return decideOnly(run, map, detail, nullptr);
}

// Decisions that cut pixels: the picture decoded whole, once, its map made on a copy reduced
// to decideAt (on the picture itself where it is no larger).
PictureResult& decideOnFullDecode(Run& run, Picture& picture, const DecodeLimits& limits, const DecodeOptions& decode) {
    const Outcome loaded = run.file.decode(picture, limits, decode);
    if (!loaded.ok()) return notLoaded(run, loaded);
    run.result.width = picture.width;
    run.result.height = picture.height;
    const std::int32_t side = run.options.decideAt;
    const bool fits = picture.width <= side && picture.height <= side;
    Picture reduced;
    Status status = fits ? Status::Ok : reducePicture(picture.view(), side, reduced);
    Picture& decided = fits ? picture : reduced;
    MapMemory memory;
    MapView map;
    SubjectGrid detail;
    if (status == Status::Ok) status = detailFor(decided.view(), run.options.decisions, detail, run.threads);
    if (status == Status::Ok)
        status = mapAfterDetail(run, decided, fits ? PixelUse::Lent : PixelUse::GivenUp, memory, map, detail);
    if (status != Status::Ok) return run.failed(status);
    return decideOnly(run, map, detail, &picture);
}

// The map of the whole picture, written with the overlay and the decisions asked for.
PictureResult& mapAndDecide(Run& run, Picture& picture, const DecodeLimits& limits, const DecodeOptions& decode,
                            bool lean, int threads) {
    const RunOptions& options = run.options;
    const Outcome loaded = run.file.decode(picture, limits, decode);
    if (!loaded.ok()) return notLoaded(run, loaded);
    run.result.width = picture.width;
    run.result.height = picture.height;
    PixelBuffer blended;
    // The detail is taken from the pixels before the map may consume them.
    SubjectGrid detail;
    const Status detailed = detailFor(picture.view(), options.decisions, detail, run.threads);
    if (detailed != Status::Ok) return run.failed(detailed);
    {
        // Every value is written by the computation: a vector's zero fill would be one more
        // pass over 8 bytes a pixel.
        MapMemory memory;
        const std::size_t n = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
        double* const map = memory.reserve(run, n);
        SaliencyOptions computation;
        computation.normalise = true;
        computation.leanMemory = lean;
        // The run's own picture: only the overlay and the crop need it after the map.
        computation.pixels = options.overlay || options.decisions.crop || options.decisions.thumbnail
                                 ? PixelUse::Lent
                                 : PixelUse::GivenUp;
        computation.threads = threads;
        computation.workspace = run.workspace();
        Status status = computeSaliencyMap(picture.view(), map, n, computation);
        if (status != Status::Ok) return run.failed(status);
        if (options.overlay) blended = picture.pixels;
        if (options.decisions.any()) {
            const MapView view{map, picture.width, picture.height, static_cast<std::size_t>(picture.width)};
            status = decide(view, detail, picture.width, picture.height, &picture, options.decisions,
                            run.result.decisions, run.threads);
            if (status != Status::Ok) return run.failed(status);
            run.result.decided = true;
        }
        // The gray pixels take the place of the loaded ones: no second buffer.
        mapToGray(map, n, picture.pixels.data(), threads);
    }
    if (options.overlay) overlayPixels(blended.data(), picture.pixels.data(), blended.size(), blended.data());
    if (!prepared(run)) return run.result;
    // The map is renamed into place last: a map on disk always comes with its overlay,
    // mask and crop.
    std::vector<OutputFile> files;
    if (options.overlay)
        files.push_back({mapFileName(run.inputPath, run.savePath, overlaySuffix(options)),
                         PictureView{blended.data(), picture.width, picture.height, picture.view().stride},
                         mapFileKind(options, true), ""});
    addDecisionFiles(run, &picture, files);
    files.push_back({mapFileName(run.inputPath, run.savePath, mapSuffix(options)), picture.view(),
                     mapFileKind(options, false), ""});
    if (threads < 2 || run.context == nullptr || !run.context->lastPicture) return save(files, run, threads);
    // Freeing the map's memory takes about as long as writing it out, and the two overlap:
    // the writing keeps the rest of the grant.
    std::thread freeing;
    try {
        freeing = std::thread(
            [going = std::move(run.context->mapMemory), also = std::move(run.context->workspace)]() mutable {
                const SaliencyWorkspace map(std::move(going)), workspace(std::move(also));
            });
    } catch (...) {
        return save(files, run, threads);  // no thread: the memory went as it failed
    }
    PictureResult& saved = save(files, run, threads - 1);
    freeing.join();
    return saved;
}

}  // namespace

PictureResult makeSaliencyMap(PictureFile& file, const std::string& inputPath, const std::string& savePath,
                              const RunOptions& options, int threads, RunContext* context,
                              const OutputPreparation& prepare) {
    PictureResult result;
    Run run{file, inputPath, savePath, options, context, prepare, result, 1};
    try {
        Picture own;
        Picture& picture = context != nullptr ? context->picture : own;
        // Decided once, from the declared size: the reader's share of memory depends on it.
        const bool lean = runsLean(file.width(), file.height(), options);
        run.threads = lean ? 1 : std::max(1, threads);
        DecodeLimits limits;
        if (!readerLimits(file.width(), file.height(), options, lean, limits)) return run.failed(Status::OutOfMemory);
        DecodeOptions decode;
        decode.keepOrientation = options.keepOrientation;
        if (!options.noMap) mapAndDecide(run, picture, limits, decode, lean, threads);
        else if (options.decisions.crop || options.decisions.thumbnail)
            decideOnFullDecode(run, picture, limits, decode);
        else decideOnShrunkDecode(run, picture, limits, decode);
    } catch (const std::bad_alloc&) {
        return run.failed(Status::OutOfMemory);
    }
    return result;
}

}  // namespace orlivane
