#ifndef ORLIVANE_SUBJECT_H
#define ORLIVANE_SUBJECT_H

// Decisions that look for the subject rather than for whatever stands out. The map rewards
// large areas of colour that differ from the rest, out of focus or not; a photographed
// subject is sharp. The decisions here weigh the map by where the picture holds fine detail;
// the map itself is not touched.
// Like the rest of regions.h: noexcept, single-threaded, deterministic, sizes refused alike;
// a caller with threads may spread a grid's rows over them (RowBands), to the same answers.
// A map longer than 512 is decided in blocks of the fewest whole pixels that make it 512 or
// less (block means), and answered in its own pixels: a subject is an object, not a pixel.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "orlivane/decisions.h"
#include "orlivane/picture.h"
#include "orlivane/regions.h"

namespace orlivane {

// The fine detail of a picture: at each pixel, how far its gray (0.299 R + 0.587 G + 0.114 B)
// lies from the mean of its 3 x 3 neighbourhood (edges repeated), 0 to 255. `detail` gets
// width x height values, rows packed. The decisions below take it beside the map, of the
// map's size: from the picture the map was made from, as it was given to the map. They
// gather it over a neighbourhood (a 64th of the shorter side) and scale it by its 99th
// percentile, at most 1: how much a part of the picture is in focus.
Status pictureDetail(const PictureView& picture, std::vector<double>& detail) noexcept;

struct Grid;  // the blocks the decisions read, internal

// How a preparation below may spread its rows, for a caller that owns threads: run(count,
// task) calls task(0) .. task(count - 1) once each, in any order and on any threads, and
// returns when all are done; count is at most `ways`. The tasks do not throw. Every answer
// is the same however they are run; no `run` runs them in turn.
struct RowBands {
    int ways = 1;
    std::function<void(int count, const std::function<void(int)>& task)> run;
};

// The map and its detail as every decision below reads them, gathered once: a caller taking
// several decisions of one picture prepares it once and passes it to the overloads that take
// it, which answer as the calls on the map and the detail do, bit for bit. It keeps a view of
// the map, which must outlive it unchanged. Unprepared, it stands for an empty map.
class SubjectGrid {
public:
    SubjectGrid() noexcept;
    ~SubjectGrid();
    SubjectGrid(SubjectGrid&&) noexcept;
    SubjectGrid& operator=(SubjectGrid&&) noexcept;
    SubjectGrid(const SubjectGrid&) = delete;
    SubjectGrid& operator=(const SubjectGrid&) = delete;

    // Ok, or what the calls on this map and detail would answer for their sizes, or
    // OutOfMemory; the calls that take the grid then answer it in their turn.
    Status prepare(const MapView& map, const MapView& detail) noexcept;

    // The same in two steps, without the detail's plane: from the picture the map is made from
    // (before the map may take its pixels), what pictureDetail would give, gathered (its
    // statuses); then the map, of the picture's size. Each prepareMap follows its own
    // prepareDetail; the calls then answer as on the map and pictureDetail's plane. Their
    // rows may be gathered in bands side by side (`bands`).
    Status prepareDetail(const PictureView& picture, const RowBands& bands = {}) noexcept;
    Status prepareMap(const MapView& map, const RowBands& bands = {}) noexcept;
    // The detail's own part of what prepareMap does (its gathering over a neighbourhood and
    // its scale), done between the two by a caller that computes the map meanwhile on other
    // threads; the answers are the same. Nothing unless a prepareDetail that held is waiting.
    void finishDetail() noexcept;

    // For the decisions' own use.
    const MapView& map() const noexcept { return map_; }
    Status pairStatus() const noexcept { return pair_; }
    std::size_t cells() const noexcept { return n_; }
    const Grid* grid() const noexcept { return grid_.get(); }

private:
    MapView map_{};
    Status pair_ = Status::Ok;
    std::size_t n_ = 0;
    std::unique_ptr<Grid> grid_;
    bool detailReady_ = false;
    bool focusReady_ = false;  // finishDetail done
    Status detail_ = Status::Ok;
    std::int32_t detailWidth_ = 0, detailHeight_ = 0;
};

// The crop's rule, every setting chosen on half the labelled photographs and reported on the
// other (bench/README.md, "Crop and subject quality"). Its weights: the map times the square
// root of the detail, times a centre prior (a Gaussian of kCentrePrior times each side about
// the middle), so that a window leaves the middle only for weight well aside. What it weighs
// against a window's weight: the mean weight on its four edges (bands a hundredth of the
// shorter side wide), over the picture's mean, times kEdgeCutPenalty of the best window's weight.
constexpr double kCentrePrior = 0.5;
constexpr double kEdgeCutPenalty = 0.25;
constexpr int kSubjectTiePercent = 4;

// The window of cropWidth x cropHeight (each cut to the map's side) with the most weight
// less the penalty for cutting through weight at its edges; of the windows within
// kSubjectTiePercent of the best, the one whose centre is nearest the weights' centroid, then
// the first in row-major order. No weight at all gives the centre window. A size below 1 is
// refused (UnsupportedSize), a detail plane of another size too (SizeMismatch).
Status subjectCrop(const MapView& map, const MapView& detail, std::int32_t cropWidth, std::int32_t cropHeight,
                   Crop& crop) noexcept;

// That decision for a pictureWidth x pictureHeight picture from the map of a reduced copy:
// sized and placed as bestCropOfPicture and bestCropForAspectOfPicture place theirs.
Status subjectCropOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                            std::int32_t pictureHeight, std::int32_t cropWidth, std::int32_t cropHeight,
                            Crop& crop) noexcept;
Status subjectCropForAspectOfPicture(const MapView& map, const MapView& detail, std::int32_t pictureWidth,
                                     std::int32_t pictureHeight, std::int32_t aspectWidth, std::int32_t aspectHeight,
                                     Crop& crop) noexcept;

// A 0/255 mask of the subject (width x height bytes, rows packed), not of every edge: the
// map times the detail, times a centre prior (a Gaussian of a fifth of each side), averaged
// over a square reaching a 200th of the shorter side each way, above its mean; opened by a
// square reaching a 100th, closed by one reaching a 25th (the part of a square inside the
// picture counts), holes filled, parts (8-connected) under half a percent of the picture
// dropped. Nothing in focus gives an empty mask.
Status subjectMask(const MapView& map, const MapView& detail, std::uint8_t* mask, std::size_t maskSize) noexcept;
Status subjectMask(const SubjectGrid& grid, std::uint8_t* mask, std::size_t maskSize) noexcept;

// The objects of subjectMask's mask as regions of the map (sums, means and centroids as
// salientRegions gives them): parts at most 0.3 of the shorter side apart (each grown by
// 0.15 meets the other) are fragments of one object, one region. Ranked by what they
// hold of the map times the detail, highest first (ties: the first pixel met in row-major
// order); at most `limit`. The first is the subject, its box `box`. With `mask`,
// subjectMask's mask too (maskSize at least width x height, SizeMismatch otherwise), for
// the cost of one.
Status subjectRegions(const MapView& map, const MapView& detail, std::size_t limit, std::vector<Region>& regions,
                      std::uint8_t* mask = nullptr, std::size_t maskSize = 0) noexcept;
Status subjectRegions(const SubjectGrid& grid, std::size_t limit, std::vector<Region>& regions,
                      std::uint8_t* mask = nullptr, std::size_t maskSize = 0) noexcept;

// Where a viewer looks first: a point of the map's pixels (continuous coordinates, as
// focalPoint gives them) on the subject. The centre of the square window of kFocusWindowShare
// of the shorter side chosen as the crop chooses its windows (the centre prior there
// kFocusPrior), unless the centre window's score falls short of that window's by at most
// kFocusCentreGain of it: then the centre window's centre. With no weight at all, the
// picture's centre.
constexpr double kFocusWindowShare = 0.3;
constexpr double kFocusPrior = 0.25;
constexpr double kFocusCentreGain = 0.7;
Status subjectFocus(const MapView& map, const MapView& detail, Point& point) noexcept;
Status subjectFocus(const SubjectGrid& grid, Point& point) noexcept;

// A window and how strongly the decision holds it: the share of all the crop's weights (the
// prior included) the window holds, less its edge-cut penalty; comparable within one call,
// higher better. The first of subjectCrops is the decision, scored as the best window of
// its size (the decision takes it among those tied with the best).
struct ScoredCrop {
    Crop crop;
    double score = 0;
};

// The default smallest scale of subjectCrops, for every front door: 1 keeps the window asked
// (the largest of the aspect, or the size), as the crops above do.
constexpr double kDefaultMinCropScale = 1.0;

// How subjectCrops shrinks and spreads its windows: scales from 1 down by kCropScaleStep to
// minScale; the smallest whose decision still holds kTighterKeeps of the weight the full
// window's decision holds is taken (chosen on half the labelled photographs, as above). Later
// crops share with each earlier one at most kMaxCropOverlap of their area and of their weight.
constexpr double kCropScaleStep = 0.05;
constexpr double kTighterKeeps = 0.9;
constexpr double kMaxCropOverlap = 0.5;

// Up to `count` crops of a pictureWidth x pictureHeight picture from its map and detail, best
// first: the window asked (`window`, an aspect or a size, as parseCropSpec reads them), or a
// smaller one of the same aspect down to `minScale` of it where the subject fits a tighter
// window, each later crop a window of the first's size, the best-scored (ties: the first in
// row-major order on the map's grid) of those that share with none before more than
// kMaxCropOverlap of their area or of their weight (so not the same subject shifted); fewer
// when no more fit. With minScale 1 the first is subjectCropOfPicture's
// (or ...ForAspectOfPicture's). minScale outside (0, 1] or not a number is refused
// (UnsupportedSize), as a count of 0 is; sizes as for subjectCropOfPicture.
Status subjectCrops(const MapView& map, const MapView& detail, std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const WindowSpec& window, double minScale, std::size_t count,
                    std::vector<ScoredCrop>& crops) noexcept;
Status subjectCrops(const SubjectGrid& grid, std::int32_t pictureWidth, std::int32_t pictureHeight,
                    const WindowSpec& window, double minScale, std::size_t count,
                    std::vector<ScoredCrop>& crops) noexcept;

}  // namespace orlivane

#endif
