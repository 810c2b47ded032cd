// The C++ side of the Python package: numpy arrays to and from the in-memory core.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "decisions.h"
#include "huge_pages.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"

namespace py = pybind11;

namespace orlivane {
namespace {

constexpr char kImageShapes[] = "image must be a uint8 array of shape (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA";

[[noreturn]] void raiseOsError(const std::string& text) {
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
}

[[noreturn]] void raiseFor(Status status, const std::string& text) {
    if (status == Status::OutOfMemory) throw std::bad_alloc();  // MemoryError
    raiseOsError(text);
}

// A uint8 picture array of any strides, as the shapes it may have.
struct ImageArray {
    py::array array;
    std::int64_t height = 0, width = 0, channels = 1;
};

ImageArray imageArray(const py::array& image) {
    if (!py::isinstance<py::array_t<std::uint8_t>>(image) || image.dtype().kind() != 'u' || image.itemsize() != 1)
        throw py::type_error(kImageShapes);
    ImageArray a{image};
    if (image.ndim() == 2) {
        a.channels = 1;
    } else if (image.ndim() == 3 && (image.shape(2) == 3 || image.shape(2) == 4)) {
        a.channels = image.shape(2);
    } else {
        throw py::value_error(kImageShapes);
    }
    a.height = image.shape(0);
    a.width = image.shape(1);
    if (a.height * a.width > 0x7FFFFFFF) throw py::value_error("image has more than 2^31 - 1 pixels");
    return a;
}

// Packed 0x00RRGGBB pixels from the array, read through its strides (gray: R = G = B;
// alpha ignored). Runs with the GIL held: another thread may write or resize the array as
// soon as it is released.
PixelBuffer packPixels(const ImageArray& a) {
    const auto* base = static_cast<const std::uint8_t*>(a.array.data());
    const py::ssize_t sy = a.array.strides(0), sx = a.array.strides(1);
    const py::ssize_t sc = a.channels > 1 ? a.array.strides(2) : 0;
    PixelBuffer pixels;
    memory::reserveWithHugePages(pixels, static_cast<std::size_t>(a.height * a.width));
    pixels.resize(static_cast<std::size_t>(a.height * a.width));
    std::uint32_t* out = pixels.data();
    for (std::int64_t y = 0; y < a.height; ++y)
        for (std::int64_t x = 0; x < a.width; ++x) {
            const std::uint8_t* p = base + y * sy + x * sx;
            const std::uint32_t r = p[0], g = a.channels > 1 ? p[sc] : r, b = a.channels > 1 ? p[2 * sc] : r;
            *out++ = (r << 16) | (g << 8) | b;
        }
    return pixels;
}

// A float64 map array of any strides.
struct MapArray {
    py::array array;
    std::int64_t height = 0, width = 0;
    double at(std::int64_t y, std::int64_t x) const {
        double v;
        std::memcpy(&v, static_cast<const char*>(array.data()) + y * array.strides(0) + x * array.strides(1), sizeof v);
        return v;
    }
};

MapArray mapArray(const py::array& map) {
    if (map.dtype().kind() != 'f' || map.itemsize() != 8) throw py::type_error("map must be a float64 array of shape (H, W)");
    if (map.ndim() != 2) throw py::value_error("map must be a float64 array of shape (H, W)");
    return {map, map.shape(0), map.shape(1)};
}

// The gray levels of a normalised map, as the program turns it into gray.
std::vector<std::uint32_t> grayLevels(const MapArray& m) {
    std::vector<std::uint32_t> levels(static_cast<std::size_t>(m.height * m.width));
    for (std::int64_t y = 0; y < m.height; ++y)
        for (std::int64_t x = 0; x < m.width; ++x) {
            const double v = m.at(y, x);
            if (!(v >= 0.0 && v < 255.5)) throw py::value_error("map values must lie from 0 to 255, as normalised maps do");
            levels[static_cast<std::size_t>(y * m.width + x)] = static_cast<std::uint32_t>(grayLevel(v));
        }
    return levels;
}

py::array_t<std::uint8_t> rgbArray(const PixelBuffer& pixels, std::int64_t height, std::int64_t width) {
    py::array_t<std::uint8_t> out({height, width, std::int64_t{3}});
    std::uint8_t* o = out.mutable_data();
    memory::adviseHugePages(o, static_cast<std::size_t>(height * width) * 3);
    for (const std::uint32_t p : pixels) {
        *o++ = static_cast<std::uint8_t>(p >> 16);
        *o++ = static_cast<std::uint8_t>(p >> 8);
        *o++ = static_cast<std::uint8_t>(p);
    }
    return out;
}

py::array_t<std::uint8_t> load(const std::string& path, const std::optional<std::uint64_t>& maxPixels,
                               std::int32_t reduceTo) {
    if (reduceTo < 0) throw py::value_error("reduce_to must be a longest side from 1, or None");
    // A NUL byte would end the name the system sees: the file read would be another.
    if (path.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
    // A file that cannot be opened raises the OSError subclass of its errno
    // (FileNotFoundError, PermissionError), as open() does.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    // A FIFO or a device would hold the call for good, beyond the reach of Ctrl-C.
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) raiseOsError(path + ": not a regular file");
    Picture picture;
    Outcome outcome;
    {
        py::gil_scoped_release release;
        DecodeLimits limits;
        limits.maxPixels = maxPixels.value_or(0);
        DecodeOptions options;
        options.reduceTo = reduceTo;
        outcome = loadPicture(path, picture, limits, options);
    }
    if (!outcome.ok()) raiseFor(outcome.status, outcome.text(path));
    // A size that does not match its pixels is never handed on as an array of that shape.
    if (picture.width < 0 || picture.height < 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        raiseOsError(statusText(Status::UnsupportedSize, path));
    return rgbArray(picture.pixels, picture.height, picture.width);
}

py::array_t<double> saliencyMap(const py::array& image, bool normalise, int threads, bool lowMemory) {
    const ImageArray a = imageArray(image);
    if (threads < 1) throw py::value_error("threads must be 1 or more");
    py::array_t<double> map({a.height, a.width});
    double* out = map.mutable_data();
    // Fresh memory costs as much as the computation in small pages: ask for huge ones before
    // the computation first touches it.
    memory::adviseHugePages(out, static_cast<std::size_t>(a.height * a.width) * sizeof(double));
    PixelBuffer pixels = packPixels(a);
    Status status;
    {
        py::gil_scoped_release release;
        const PictureView view{pixels.data(), static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height),
                               static_cast<std::size_t>(a.width)};
        SaliencyOptions options{normalise, threads};
        options.leanMemory = lowMemory;
        options.pixels = PixelUse::GivenUp;  // our own packed copy: its memory serves the computation
        status = computeSaliencyMap(view, out, static_cast<std::size_t>(a.height * a.width), options);
    }
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) throw py::value_error(statusMessage(status));
    return map;
}

py::array_t<std::uint8_t> gray(const py::array& map) {
    const MapArray m = mapArray(map);
    const std::vector<std::uint32_t> levels = grayLevels(m);
    py::array_t<std::uint8_t> out({m.height, m.width});
    std::uint8_t* o = out.mutable_data();
    for (const std::uint32_t v : levels) *o++ = static_cast<std::uint8_t>(v);
    return out;
}

py::array_t<std::uint8_t> overlay(const py::array& image, const py::array& map) {
    const ImageArray a = imageArray(image);
    const MapArray m = mapArray(map);
    if (m.height != a.height || m.width != a.width) throw py::value_error("map and image must have the same height and width");
    const std::vector<std::uint32_t> levels = grayLevels(m);
    PixelBuffer pixels = packPixels(a);
    overlayPixels(pixels.data(), levels.data(), pixels.size(), pixels.data());
    return rgbArray(pixels, a.height, a.width);
}

py::array_t<std::uint8_t> resize(const py::array& image, int width, int height) {
    const ImageArray a = imageArray(image);
    if (width < 1 || height < 1) throw py::value_error("size must be two whole numbers from 1");
    const PixelBuffer pixels = packPixels(a);
    Picture resized;
    Status status;
    {
        py::gil_scoped_release release;
        const PictureView view{pixels.data(), static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height),
                               static_cast<std::size_t>(a.width)};
        status = resizePicture(view, width, height, resized);
    }
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) throw py::value_error(statusMessage(status));
    return rgbArray(resized.pixels, resized.height, resized.width);
}

// The OSError subclass of the system's errno (FileNotFoundError, PermissionError), with the
// file's name, as open() raises it; OSError with the text where the system gave no errno.
[[noreturn]] void raiseSaveError(const Outcome& outcome, const std::string& path) {
    if (outcome.status == Status::OutOfMemory) throw std::bad_alloc();
    if (outcome.systemError == 0) raiseOsError(outcome.text(path));
    py::object name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(path.c_str()));
    if (!name) throw py::error_already_set();
    PyObject* error = PyObject_CallFunction(PyExc_OSError, "isO", outcome.systemError,
                                            std::strerror(outcome.systemError), name.ptr());
    if (error == nullptr) throw py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
    throw py::error_already_set();
}

void save(const std::string& path, const py::array& array, int level) {
    if (level < 0 || level > 9) throw py::value_error("level must be from 0 to 9");
    // A NUL byte would end the name the system sees: the file written would be another.
    if (path.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("array must be a uint8 array of shape (H, W) or (H, W, 3)");
    if (!(array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3)))
        throw py::value_error("array must be a uint8 array of shape (H, W) or (H, W, 3)");
    const ImageArray a = imageArray(array);
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool png = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
    const PixelBuffer pixels = packPixels(a);
    SaveOutcome outcome;
    {
        py::gil_scoped_release release;
        const PictureView view{pixels.data(), static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height),
                               static_cast<std::size_t>(a.width)};
        SaveOptions options;
        options.pngLevel = level;
        const FileKind kind = !png ? FileKind::Bmp : a.channels == 1 ? FileKind::PngGray : FileKind::PngRgb;
        try {
            outcome = saveFiles({{path, view, kind}}, options);
        } catch (const std::bad_alloc&) {
            outcome.status = Status::OutOfMemory;
        }
    }
    if (!outcome.ok()) raiseSaveError(outcome, path);
}

}  // namespace
}  // namespace orlivane

PYBIND11_MODULE(_orlivane, m) {
    using namespace orlivane;
    m.doc() = "Saliency maps of pictures: the C++ core of the orlivane package.";
    m.attr("__version__") = ORLIVANE_VERSION;
    addDecisions(m);
    m.attr("DEFAULT_MAX_PIXELS") = kDefaultMaxPixels;
    m.attr("DEFAULT_PNG_LEVEL") = kDefaultPngLevel;
    m.def("_resize", &resize);
    m.def("load", &load, py::arg("path"), py::arg("max_pixels") = kDefaultMaxPixels, py::arg("reduce_to") = 0,
          "Reads a BMP, PNG or JPEG file (known by its content) as a uint8 array of shape (H, W, 3),\n"
          "RGB, top row first. A JPEG is turned upright by its EXIF Orientation.\n"
          "A picture of more than max_pixels pixels (default 178956970, as Pillow guards against\n"
          "decompression bombs; None or 0 for no limit) is refused before it is decoded.\n"
          "Raises OSError with the reader's reason (e.g. 'Not a valid BMP File'), MemoryError\n"
          "when the picture does not fit in memory.");
    m.def("saliency_map", &saliencyMap, py::arg("image"), py::arg("normalise") = true, py::arg("threads") = 1,
          py::arg("low_memory") = false,
          "The saliency map of a picture as a float64 array of shape (H, W).\n\n"
          "image: uint8 of shape (H, W, 3) RGB, (H, W, 4) RGBA (alpha ignored) or (H, W) gray, in\n"
          "any strides. With normalise the values are stretched to 0..255 (all 0.0 when their\n"
          "range is below 1); without, the raw sums. The values are bit for bit those of the C++\n"
          "library and the Orlivane program. The GIL is released while it computes. threads\n"
          "(1 or more) is the number of threads to use; the result is the same for any count.\n"
          "low_memory keeps to one thread and stores no L*a*b* plane: noise then takes about 13\n"
          "bytes a pixel instead of 29, in about twice the time; the same values.");
    m.def("gray", &gray, py::arg("map"),
          "A normalised map as uint8 gray levels of shape (H, W): each value plus 0.5, truncated,\n"
          "exactly as the program turns its map into gray.");
    m.def("overlay", &overlay, py::arg("image"), py::arg("map"),
          "The picture blended half and half with the colour map of each pixel's gray level, as\n"
          "orlivane-batch --overlay writes it: uint8 of shape (H, W, 3).");
    m.def("save", &save, py::arg("path"), py::arg("array"), py::arg("level") = kDefaultPngLevel,
          "Writes a uint8 array of shape (H, W) or (H, W, 3) as a 24-bit BMP, or as a PNG when\n"
          "the name ends in .png (8-bit gray for (H, W), RGB for (H, W, 3)), compressed at\n"
          "level (0 none to 9 smallest; 1, the default, is the fastest). The file is replaced\n"
          "whole or not at all. Raises OSError with the reason on failure.");
}
