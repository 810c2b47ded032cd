// The decisions of the regions library for the Python package: a float64 map in, numbers,
// masks and boxes out; the thresholds', crops' and sizes' words read by the library's own
// grammar (orlivane/decisions.h), never by a copy of it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "decisions.h"
#include "orlivane/decisions.h"
#include "orlivane/pictures.h"
#include "orlivane/regions.h"
#include "orlivane/size_rule.h"
#include "orlivane/subject.h"

namespace py = pybind11;

namespace orlivane {
namespace {

// Gives Python the regions library's decisions on maps and pictures. A function that takes arrays
// checks its arguments and copies the arrays while it holds the GIL, runs the library on the
// copies with the GIL released, then takes the GIL back to turn the returned Status into an
// exception or the result into tuples and numpy arrays. The Status leaves the released scope in a
// local variable, because the error texts call Python's repr and so need the GIL. Nothing is kept
// between calls, and addDecisions registers the functions and constants on the module.
constexpr char kThresholdWords[] = "'adaptive', 'otsu', 'topP%' (P from 0 to 100) or a level from 0 to 255";

// The caller's map copied, through its strides, while the GIL is held: once it is released,
// another thread may resize the array and free the memory it had (numpy lets it, exported
// buffers or not), so nothing of the caller's is read without the GIL.
struct MapCopy {
    // The view points into this vector's heap block. Moving a MapCopy keeps that block and so the
    // view, but copying one would leave the new view pointing into the old vector.
    std::vector<double> values;
    MapView view;
};

MapCopy copyMap(const py::array& map) {
    // Other types are refused, not converted: a float32 or integer map raises ValueError here.
    if (map.dtype().kind() != 'f' || map.itemsize() != 8 || map.ndim() != 2)
        throw py::value_error("map must be a float64 array of shape (H, W)");
    const py::ssize_t h = map.shape(0), w = map.shape(1);
    // Tested before h * w is formed and before the sides are narrowed to int32 for the view.
    if (!withinSizeRule(w, h)) throw py::value_error("map has more than 2^31 - 1 pixels");
    MapCopy copy;
    copy.values.resize(static_cast<std::size_t>(h * w));
    const auto* base = static_cast<const char*>(map.data());
    // Strides count bytes and may be negative, hence the char pointer. A float64 map 4 wide,
    // flipped top to bottom, has sy = -32, and base is then its last row in memory.
    const py::ssize_t sy = map.strides(0), sx = map.strides(1);
    double* out = copy.values.data();
    for (py::ssize_t y = 0; y < h; ++y) {
        const char* row = base + y * sy;
        // Adjacent values let a whole row go in one memcpy. A map sliced to every second column
        // has sx = 16, so its values are fetched one by one from bytes 0, 16, 32 and so on; memcpy
        // also spares any need for alignment.
        if (sx == sizeof(double)) {
            std::memcpy(out, row, static_cast<std::size_t>(w) * sizeof(double));
            out += w;
        } else {
            for (py::ssize_t x = 0; x < w; ++x, ++out) std::memcpy(out, row + x * sx, sizeof(double));
        }
    }
    // Set only after the resize, since the pointer must be the vector's final one. The copy has no
    // gaps between rows, so the last value is the width again, whatever the caller's strides were.
    copy.view = {copy.values.data(), static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                 static_cast<std::size_t>(w)};
    return copy;
}

// pybind11 turns std::bad_alloc into MemoryError and value_error into ValueError. Results are read
// only after this has passed.
void check(Status status) {
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) throw py::value_error(statusMessage(status));
}

// Calls into the interpreter, so the GIL must be held.
std::string reprOf(const py::handle& value) { return py::repr(value).cast<std::string>(); }

// A threshold's words, by the library's grammar, or a number, a level.
Threshold thresholdOf(const py::object& given) {
    Threshold t;
    // Text is settled in this branch alone: '128' goes through the grammar, while the number 128
    // goes on to the type test below.
    if (py::isinstance<py::str>(given)) {
        if (!parseThreshold(given.cast<std::string>(), t))
            throw py::value_error("unsupported threshold " + reprOf(given) + ": " + kThresholdWords);
        return t;
    }
    // Python's bool is a subclass of int, so True would pass PyLong_Check and become level 1; it
    // is turned away first.
    if (PyBool_Check(given.ptr()) || !(PyLong_Check(given.ptr()) || PyFloat_Check(given.ptr())))
        throw py::type_error(std::string("threshold must be ") + kThresholdWords + ", not " + reprOf(given));
    // The range is not tested here. A level of 300 travels on as Fixed, and the library's status
    // refuses it.
    return {Threshold::Fixed, given.cast<double>()};
}

// The library's refusal of a threshold (a level outside 0..255, a NaN) in words that name it.
void check(Status status, const py::object& threshold) {
    // Only this status needs the caller's own value in its message; the others take the plain
    // check.
    if (status == Status::UnsupportedThreshold)
        throw py::value_error("unsupported threshold " + reprOf(threshold) + ": " + kThresholdWords);
    check(status);
}

std::tuple<std::string, double> parseThresholdWords(const std::string& text) {
    // Wrapped as a Python str so that thresholdOf takes its text branch and its error can quote
    // the words.
    const Threshold t = thresholdOf(py::str(text));
    return {thresholdKindName(t.kind), t.value};
}

std::string thresholdWords(const py::object& threshold) { return thresholdText(thresholdOf(threshold)); }

// '16:9' gives (True, 16, 9) and '800x600' gives (False, 800, 600); the flag tells a ratio from a
// size in pixels.
std::tuple<bool, int, int> parseCropWords(const std::string& text) {
    WindowSpec window;
    if (!parseCropSpec(text, window))
        throw py::value_error("unsupported crop " + reprOf(py::str(text)) +
                              ": 'W:H' (an aspect) or 'WxH' (a size), whole numbers from 1");
    return {window.byAspect, window.width, window.height};
}

// Width comes first here, the reverse of the arrays' (H, W) shapes.
std::tuple<int, int> parseSizeWords(const std::string& text) {
    std::int32_t w = 0, h = 0;
    if (!parseSizeSpec(text, w, h))
        throw py::value_error("unsupported size " + reprOf(py::str(text)) + ": 'WxH', whole numbers from 1");
    return {w, h};
}

std::tuple<double, double> focal(const py::array& map) {
    const MapCopy m = copyMap(map);
    Point p;
    Status status;
    {
        py::gil_scoped_release release;
        status = focalPoint(m.view, p);
    }
    check(status);
    return {p.x, p.y};
}

py::array_t<std::uint8_t> mask(const py::array& map, const py::object& threshold) {
    // Read before the map is copied, so a bad threshold costs no copy.
    const Threshold t = thresholdOf(threshold);
    const MapCopy m = copyMap(map);
    // Creating a numpy array needs the GIL, so the output exists before the release. It has one
    // byte for each map value, which is why m.values.size() serves as its length below.
    py::array_t<std::uint8_t> out({m.view.height, m.view.width});
    std::uint8_t* o = out.mutable_data();  // ours alone: no other thread has it yet
    Status status;
    {
        py::gil_scoped_release release;
        status = saliencyMask(m.view, t, o, m.values.size());
    }
    check(status, threshold);
    return out;
}

using RegionRow = std::tuple<int, int, int, int, long long, double, double, double, double>;

std::vector<RegionRow> regions(const py::array& map, const py::object& threshold, std::size_t limit) {
    const Threshold t = thresholdOf(threshold);
    const MapCopy m = copyMap(map);
    std::vector<Region> found;
    Status status;
    {
        py::gil_scoped_release release;
        // The cut's allocation may throw. Caught here, it becomes the same status the library
        // uses, and check raises both alike.
        try {
            std::vector<std::uint8_t> cut(m.values.size());
            status = saliencyMask(m.view, t, cut.data(), cut.size());
            // Runs only on a finished mask; otherwise the first failure stays in status, so a
            // refused threshold still gets its own message.
            if (status == Status::Ok) status = salientRegions(cut.data(), cut.size(), m.view, limit, found);
        } catch (const std::bad_alloc&) {
            status = Status::OutOfMemory;
        }
    }
    check(status, threshold);
    // The order must follow RegionRow: box, pixels, sum, mean, centroid x, centroid y. The last
    // four are all doubles, so a swap would still compile.
    std::vector<RegionRow> rows;
    for (const Region& r : found)
        rows.emplace_back(r.x, r.y, r.width, r.height, r.pixels, r.saliencySum, r.meanSaliency, r.centroid.x,
                          r.centroid.y);
    return rows;
}

// The best window of the map, or with pictureWidth and pictureHeight (from 1) of the full
// picture whose reduced copy the map is of, in its pixels.
std::tuple<int, int, int, int> crop(const py::array& map, int width, int height, bool aspect, int pictureWidth,
                                    int pictureHeight) {
    const MapCopy m = copyMap(map);
    Crop c;
    Status status;
    {
        py::gil_scoped_release release;
        // Both sides at 0 mean that no picture was given, and the window is then sought in the
        // map's own pixels. With 4000 and 3000 the picture variants run; they take the picture's
        // size before the window's.
        if (pictureWidth == 0 && pictureHeight == 0)
            status = aspect ? bestCropForAspect(m.view, width, height, c) : bestCrop(m.view, width, height, c);
        else
            status = aspect ? bestCropForAspectOfPicture(m.view, pictureWidth, pictureHeight, width, height, c)
                            : bestCropOfPicture(m.view, pictureWidth, pictureHeight, width, height, c);
    }
    check(status);
    return {c.x, c.y, c.width, c.height};
}

std::tuple<double, double> pointScaled(double x, double y, int mapWidth, int mapHeight, int pictureWidth,
                                       int pictureHeight) {
    // Plain arithmetic arguments: no array to copy, no status to check, and the GIL stays held.
    const Point p = pointInPicture({x, y}, mapWidth, mapHeight, pictureWidth, pictureHeight);
    return {p.x, p.y};
}

std::tuple<int, int, int, int, long long> boxScaled(int x, int y, int width, int height, long long pixels, int mapWidth,
                                                    int mapHeight, int pictureWidth, int pictureHeight) {
    // Only the box and the pixel count are carried across; the saliency figures and the centroid
    // are neither set nor returned.
    Region r;
    r.x = x;
    r.y = y;
    r.width = width;
    r.height = height;
    r.pixels = pixels;
    const Region s = regionInPicture(r, mapWidth, mapHeight, pictureWidth, pictureHeight);
    return {s.x, s.y, s.width, s.height, s.pixels};
}

// The fine detail of packed 0x00RRGGBB pixels (uint32, (H, W)), copied while the GIL is held.
Picture packedCopy(const py::array& packed) {
    if (packed.dtype().kind() != 'u' || packed.itemsize() != 4 || packed.ndim() != 2)
        throw py::value_error("pixels must be a uint32 array of shape (H, W)");
    const py::ssize_t h = packed.shape(0), w = packed.shape(1);
    if (!withinSizeRule(w, h)) throw py::value_error("image has more than 2^31 - 1 pixels");
    Picture picture;
    picture.width = static_cast<std::int32_t>(w);
    picture.height = static_cast<std::int32_t>(h);
    picture.pixels.resize(static_cast<std::size_t>(h * w));
    const auto* base = static_cast<const char*>(packed.data());
    // Each pixel lands at y * w + x whatever the strides: with w = 4, row 2, column 1 goes to
    // index 9.
    for (py::ssize_t y = 0; y < h; ++y)
        for (py::ssize_t x = 0; x < w; ++x)
            std::memcpy(&picture.pixels[static_cast<std::size_t>(y * w + x)],
                        base + y * packed.strides(0) + x * packed.strides(1), sizeof(std::uint32_t));
    return picture;
}

// Packed pixels reduced by whole-block means to a longest side of at most maxSide, as the
// batch tool reduces a picture to decide on (reducePicture).
py::array_t<std::uint32_t> reducedPixels(const py::array& packed, std::int32_t maxSide) {
    const Picture picture = packedCopy(packed);
    Picture reduced;
    Status status;
    {
        py::gil_scoped_release release;
        status = reducePicture(picture.view(), maxSide, reduced);
    }
    check(status);
    // Shaped from the reduced picture, since its sides are known only once reducePicture is done.
    // The pixels are copied because the vector dies on return.
    py::array_t<std::uint32_t> out({reduced.height, reduced.width});
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!reduced.pixels.empty())
        std::memcpy(out.mutable_data(), reduced.pixels.data(), reduced.pixels.size() * sizeof(std::uint32_t));
    return out;
}

py::array_t<double> detail(const py::array& packed) {
    const Picture picture = packedCopy(packed);
    const py::ssize_t h = picture.height, w = picture.width;
    std::vector<double> values;
    Status status;
    {
        py::gil_scoped_release release;
        status = pictureDetail(picture.view(), values);
    }
    check(status);
    py::array_t<double> out({h, w});
    // Relies on pictureDetail giving one value for each pixel, as the array holds h * w.
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

// A map and the detail of its picture, of one size.
struct Pair {
    MapCopy map, detail;
};

Pair pairOf(const py::array& map, const py::array& detail) {
    // Braced initialisers run left to right, so a fault in the map is raised before one in the
    // detail.
    Pair p{copyMap(map), copyMap(detail)};
    // Sides are compared one by one: 4 x 6 and 6 x 4 hold equally many values but do not match.
    if (p.map.view.width != p.detail.view.width || p.map.view.height != p.detail.view.height)
        throw py::value_error("map and image must have the same height and width");
    return p;
}

std::tuple<double, double> subjectFocal(const py::array& map, const py::array& detail) {
    const Pair p = pairOf(map, detail);
    Point point;
    Status status;
    {
        py::gil_scoped_release release;
        status = subjectFocus(p.map.view, p.detail.view, point);
    }
    check(status);
    return {point.x, point.y};
}

py::array_t<std::uint8_t> subjectMaskOf(const py::array& map, const py::array& detail) {
    const Pair p = pairOf(map, detail);
    py::array_t<std::uint8_t> out({p.map.view.height, p.map.view.width});
    std::uint8_t* o = out.mutable_data();
    Status status;
    {
        py::gil_scoped_release release;
        status = subjectMask(p.map.view, p.detail.view, o, p.map.values.size());
    }
    check(status);
    return out;
}

// Rows have the same layout as those of regions, but no threshold is taken, so the plain check is
// enough.
std::vector<RegionRow> subjectRegionsOf(const py::array& map, const py::array& detail, std::size_t limit) {
    const Pair p = pairOf(map, detail);
    std::vector<Region> found;
    Status status;
    {
        py::gil_scoped_release release;
        status = subjectRegions(p.map.view, p.detail.view, limit, found);
    }
    check(status);
    std::vector<RegionRow> rows;
    for (const Region& r : found)
        rows.emplace_back(r.x, r.y, r.width, r.height, r.pixels, r.saliencySum, r.meanSaliency, r.centroid.x,
                          r.centroid.y);
    return rows;
}

// Up to `count` ranked crops of a pictureWidth x pictureHeight picture (0 x 0: the map's own).
std::vector<std::tuple<int, int, int, int, double>> subjectCropsOf(const py::array& map, const py::array& detail,
                                                                   int width, int height, bool aspect, int pictureWidth,
                                                                   int pictureHeight, const py::object& minScale,
                                                                   std::size_t count) {
    // The type tests come first, so the cast only meets real numbers. True is refused although it
    // would equal 1.0.
    if (PyBool_Check(minScale.ptr()) || !(PyLong_Check(minScale.ptr()) || PyFloat_Check(minScale.ptr())) ||
        !minScaleAccepted(minScale.cast<double>()))
        throw py::value_error("min_scale must be a number above 0 and at most 1, not " + reprOf(minScale));
    // Tested, like the scale, before two arrays are copied.
    if (count < 1 || count > kMostRankedCrops)
        throw py::value_error("n must be from 1 to " + std::to_string(kMostRankedCrops) + ", not " +
                              std::to_string(count));
    const Pair p = pairOf(map, detail);
    const double scale = minScale.cast<double>();
    // Unlike crop, one library call serves both cases: for a 640 x 480 map, 0 x 0 becomes 640 x
    // 480.
    if (pictureWidth == 0 && pictureHeight == 0) {
        pictureWidth = p.map.view.width;
        pictureHeight = p.map.view.height;
    }
    std::vector<ScoredCrop> found;
    Status status;
    {
        py::gil_scoped_release release;
        status = subjectCrops(p.map.view, p.detail.view, pictureWidth, pictureHeight, WindowSpec{aspect, width, height},
                              scale, count, found);
    }
    check(status);
    // Rows keep the order in which the library ranked the crops.
    std::vector<std::tuple<int, int, int, int, double>> rows;
    for (const ScoredCrop& c : found) rows.emplace_back(c.crop.x, c.crop.y, c.crop.width, c.crop.height, c.score);
    return rows;
}

}  // namespace

void addDecisions(py::module_& m) {
    // Starts with empty slots, and the loop must fill each before Python sees the tuple. Index i
    // is the enum value i, so kinds must run from 0 without gaps.
    py::tuple kinds(kThresholdKinds);
    for (std::size_t i = 0; i < kThresholdKinds; ++i)
        kinds[i] = py::str(thresholdKindName(static_cast<Threshold::Kind>(i)));
    m.attr("THRESHOLD_KINDS") = kinds;
    m.attr("REPORTED_REGIONS") = kReportedRegions;
    m.attr("CROP_TIE_PERCENT") = kCropTiePercent;
    m.attr("SMALLEST_REGION_SHARE") = kSmallestRegionShare;
    m.attr("DEFAULT_MIN_CROP_SCALE") = kDefaultMinCropScale;
    m.attr("MOST_RANKED_CROPS") = kMostRankedCrops;
    m.def("parse_threshold", &parseThresholdWords, py::arg("text"),
          "The threshold's words read as the batch tool reads --mask: (kind name, value); ValueError\n"
          "for anything else.");
    m.def("threshold_text", &thresholdWords, py::arg("threshold"), "The canonical words of a threshold.");
    m.def("parse_crop", &parseCropWords, py::arg("text"),
          "'W:H' or 'WxH' read as the batch tool reads --crop: (by_aspect, w, h); ValueError otherwise.");
    m.def("parse_size", &parseSizeWords, py::arg("text"),
          "'WxH' read as the batch tool reads --thumbnail: (w, h); ValueError otherwise.");
    // Functions registered without py::arg take their arguments by position and have no defaults:
    // _best_crop needs its two picture sides even when they are 0, and reordering a C++ parameter
    // changes what callers pass.
    m.def("point_in_picture", &pointScaled);
    m.def("box_in_picture", &boxScaled);
    m.def("_focal_point", &focal);
    m.def("_mask", &mask);
    m.def("_regions", &regions);
    m.def("_best_crop", &crop);
    m.def("_detail", &detail);
    m.def("_reduce_packed", &reducedPixels);
    m.def("_subject_focus", &subjectFocal);
    m.def("_subject_mask", &subjectMaskOf);
    m.def("_subject_regions", &subjectRegionsOf);
    m.def("_subject_crops", &subjectCropsOf);
}

}  // namespace orlivane
