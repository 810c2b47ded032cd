#ifndef ORLIVANE_PICTURE_RUN_H
#define ORLIVANE_PICTURE_RUN_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "picture_decisions.h"

namespace orlivane {

struct PictureResult {
    bool written = false;  // the map file (and the overlay, when asked for) was written
    // Otherwise why: a status with the words of the system or of a decoder, kept as they are
    // until text() shows them, or a reason of the run's own (an output it may not write).
    Outcome outcome;
    std::string ownReason;
    bool fixedTexts = false;             // Orlivane's: the status's fixed text alone, no words after it
    std::int32_t width = 0, height = 0;  // of the picture, once it loaded
    std::vector<std::string> outputs;    // the files written
    std::string failedFile;    // the output (or its folder) that could not be written, if that was the failure
    std::string systemReason;  // and the system's words for it, when it gave any
    bool decided = false;      // `decisions` holds what RunOptions::decisions asked for
    Decisions decisions;

    // The reason as Orlivane shows it; "OK" for a written map.
    std::string text(const std::string& inputPath) const;
    // The same without the input's path, for a line that names it already.
    std::string reason() const;
};

// The one place where a run's memory is decided, from the size alone.

// Bytes a run holds for a picture of this size: the pixels and the computation's memory, on
// this many threads, or lean (one thread).
std::uint64_t runWorkingBytes(std::int32_t width, std::int32_t height, int threads = 1, bool lean = false);

// What a worker keeps from one picture to the next: the computation's working memory and
// the map's, so that once the largest picture has been seen no fresh memory is touched.
struct RunContext {
    SaliencyWorkspace workspace;
    SaliencyWorkspace mapMemory;
    Picture picture;  // its pixels' memory, for the next picture the reader fills in place
    // No picture follows on this worker: the computation's and the map's memory are let go
    // while the files are written, on one of the run's threads.
    bool lastPicture = false;
};

// How one picture is taken and its map written.
struct RunOptions {
    bool overlay = false;             // also the picture blended with its map's colours
    bool anyFormat = false;           // read every format decodePicture reads (else BMP alone, as Orlivane)
    bool keepOrientation = false;     // a JPEG's EXIF Orientation is not applied
    bool png = false;                 // maps as 8-bit gray PNG, overlays as RGB PNG (else 24-bit BMP)
    bool mapFollowsInput = false;     // `png` chosen for each picture by outputsFor, as the batch tool does
    bool webp = false;                // maps and overlays as lossless WebP (png then false)
    int pngLevel = kDefaultPngLevel;  // their compression (encodePng)
    bool leanMemory = false;          // SaliencyOptions::leanMemory on every picture
    bool waitForFifoReader = true;    // SaveOptions::waitForFifoReader for the outputs
    std::uint64_t maxPixels = 0;      // DecodeLimits::maxPixels; 0, no limit, as Orlivane reads
    std::uint64_t memoryBytes = 0;    // the run's memory budget; 0: memoryBudgetBytes() when asked
    DecisionOptions decisions;        // the report's fields, a mask, a crop
    bool noMap = false;               // the decisions alone, from the picture reduced to decideAt
    std::int32_t decideAt = 1024;
    int jpegQuality = kDefaultJpegQuality;  // of JPEG and WebP crops and thumbnails
};

// Whether a picture of this size is computed lean (SaliencyOptions::leanMemory): where asked,
// and where its working memory would fill half the run's memory budget (several threads
// need whole tables, planes 29 bytes a pixel).
bool runsLean(std::int32_t width, std::int32_t height, const RunOptions& options);

// What the reader may take on for a picture of this size: the run's memory budget less
// the computation's working memory on one thread (lean, or planes, whose waiting sums go in
// the pixels unless the run keeps the picture, for an overlay), and the run's pixel limit.
// False when no memory is left: the picture is then out of memory.
bool readerLimits(std::int32_t width, std::int32_t height, const RunOptions& options, bool lean, DecodeLimits& limits);

// Called once the map is computed, before any output is opened: the reason the outputs
// cannot be written (their folder cannot be made, say), or empty.
using OutputPreparation = std::function<std::string()>;

// The work of one run on one picture: load, compute the normalised map, turn it into gray
// pixels and save it as savePath + base name + "_saliency.bmp" (".png" with `png`). With
// `overlay`, also savePath + base name + "_overlay.bmp": the picture blended half and half
// with the colour map of each pixel's gray level. Both are saved together (saveFiles): a
// failure leaves both old files as they were. Never throws.
PictureResult makeSaliencyMap(const std::string& inputPath, const std::string& savePath,
                              const RunOptions& options = {});

// The same on a file the caller has opened (PictureFile::open gave Ok, with the formats
// `options.anyFormat` names), computed on `threads` threads, with the memory of `context`
// when given, and `prepare` called before the outputs are opened.
PictureResult makeSaliencyMap(PictureFile& file, const std::string& inputPath, const std::string& savePath,
                              const RunOptions& options, int threads, RunContext* context,
                              const OutputPreparation& prepare);

// The options one picture is run with: where the map's format follows the input, BMP maps of
// BMP pictures and PNG of every other (a photograph's map as a BMP is several times the
// photograph's file); else the options as they are.
RunOptions outputsFor(const RunOptions& options, PictureFormat input);

// The name endings of a run's outputs.
const char* mapSuffix(const RunOptions& options);
const char* overlaySuffix(const RunOptions& options);
// The kind of file a map (or an overlay) is written as.
FileKind mapFileKind(const RunOptions& options, bool overlay);

}  // namespace orlivane

#endif
