// The decisions of the regions library for the Python package: a float64 map in, numbers,
// masks and boxes out. The thresholds' and crops' words are parsed in the Python layer.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <new>
#include <tuple>

#include "decisions.h"
#include "orlivane/regions.h"

namespace py = pybind11;

namespace orlivane {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Looks at the array's own data without copying, so the array must outlive the view. The Doubles
// type has already converted other element types and layouts to packed float64 rows, which is why
// the stride equals the width.
MapView viewOf(const Doubles& map) {
    if (map.ndim() != 2) throw py::value_error("map must be an array of shape (H, W)");
    if (map.shape(0) * map.shape(1) > 0x7FFFFFFF) throw py::value_error("map has more than 2^31 - 1 pixels");
    return {map.data(), static_cast<std::int32_t>(map.shape(1)), static_cast<std::int32_t>(map.shape(0)),
            static_cast<std::size_t>(map.shape(1))};
}

// Turns a status into a C++ exception, which pybind11 translates once it leaves the bound
// function: bad_alloc becomes MemoryError, value_error becomes ValueError.
void check(Status status) {
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) throw py::value_error(statusMessage(status));
}

// `kind` must already be the number of an enumerator, since the cast does not check it.
Threshold thresholdOf(int kind, double value) {
    Threshold t;
    t.kind = static_cast<Threshold::Kind>(kind);
    t.value = value;
    return t;
}

std::tuple<double, double> focal(const Doubles& map) {
    const MapView view = viewOf(map);
    Point p;
    {
        py::gil_scoped_release release;
        // A throw from here leaves the release scope first, whose destructor takes the GIL back
        // before Python sees the exception.
        check(focalPoint(view, p));
    }
    return {p.x, p.y};
}

py::array_t<std::uint8_t> mask(const Doubles& map, int kind, double value) {
    const MapView view = viewOf(map);
    // Created before the GIL is released, because making a Python object needs it; the library
    // then fills its memory directly.
    py::array_t<std::uint8_t> out({map.shape(0), map.shape(1)});
    Status status;
    {
        py::gil_scoped_release release;
        status = saliencyMask(view, thresholdOf(kind, value), out.mutable_data(), static_cast<std::size_t>(out.size()));
    }
    check(status);
    return out;
}

// Cuts the map into a scratch mask, then finds the regions of that mask, reading the map again for
// their saliency. The order of the nine numbers in a row is what the Python side unpacks.
std::vector<std::tuple<int, int, int, int, long long, double, double, double, double>> regions(const Doubles& map,
                                                                                                  int kind, double value,
                                                                                                  std::size_t limit) {
    const MapView view = viewOf(map);
    std::vector<std::uint8_t> cut(static_cast<std::size_t>(map.size()));
    std::vector<Region> found;
    Status status;
    {
        py::gil_scoped_release release;
        status = saliencyMask(view, thresholdOf(kind, value), cut.data(), cut.size());
        // Runs only on a mask that was really made; otherwise the first status is the one
        // reported.
        if (status == Status::Ok) status = salientRegions(cut.data(), cut.size(), view, limit, found);
    }
    check(status);
    std::vector<std::tuple<int, int, int, int, long long, double, double, double, double>> rows;
    for (const Region& r : found)
        rows.emplace_back(r.x, r.y, r.width, r.height, r.pixels, r.saliencySum, r.meanSaliency, r.centroid.x, r.centroid.y);
    return rows;
}

// `aspect` only selects which library function gets the two numbers; both fill the same Crop.
std::tuple<int, int, int, int> crop(const Doubles& map, int width, int height, bool aspect) {
    const MapView view = viewOf(map);
    Crop c;
    Status status;
    {
        py::gil_scoped_release release;
        status = aspect ? bestCropForAspect(view, width, height, c) : bestCrop(view, width, height, c);
    }
    check(status);
    return {c.x, c.y, c.width, c.height};
}

// The crop of a pictureWidth x pictureHeight picture from the map of a reduced copy.
std::tuple<int, int, int, int> cropOfPicture(const Doubles& map, int width, int height, bool aspect, int pictureWidth,
                                             int pictureHeight) {
    const MapView view = viewOf(map);
    Crop c;
    Status status;
    {
        py::gil_scoped_release release;
        // The library takes the picture's size before the wanted one, the reverse of this
        // function's own parameters. All four are ints, so a swap would compile.
        status = aspect ? bestCropForAspectOfPicture(view, pictureWidth, pictureHeight, width, height, c)
                        : bestCropOfPicture(view, pictureWidth, pictureHeight, width, height, c);
    }
    check(status);
    return {c.x, c.y, c.width, c.height};
}

}  // namespace

// No argument names are given, so Python can pass these arguments by position only, and reordering
// a function's parameters breaks its callers.
void addDecisions(py::module_& m) {
    m.def("_focal_point", &focal);
    m.def("_mask", &mask);
    m.def("_regions", &regions);
    m.def("_best_crop", &crop);
    m.def("_best_crop_of_picture", &cropOfPicture);
}

}  // namespace orlivane
