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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "decisions.h"
#include "huge_pages.h"
#include "parallel.h"
#include "orlivane/bmp.h"
#include "orlivane/decisions.h"
#include "orlivane/memory_budget.h"
#include "orlivane/pictures.h"
#include "orlivane/saliency.h"
#include "orlivane/size_rule.h"

namespace py = pybind11;

namespace orlivane {
namespace {

// Shared by the type error and the shape error of imageArray.
constexpr char kImageShapes[] = "image must be a uint8 array of shape (H, W) gray, (H, W, 3) RGB or (H, W, 4) RGBA";

// The class of the errors a file is refused with where the system gave no errno (a file that
// is no picture, a picture past the pixel limit): the package's OSError subclass, once it has
// handed it over, else OSError itself.
PyObject* pictureError = PyExc_OSError;

void useErrorClass(const py::object& type) {
    if (!PyType_Check(type.ptr()) || !PyObject_IsSubclass(type.ptr(), PyExc_OSError))
        throw py::type_error("an OSError subclass is needed");
    Py_INCREF(type.ptr());  // kept for the life of the process, as the module is
    pictureError = type.ptr();
}

[[noreturn]] void raiseError(PyObject* type, py::object errorNumber, const std::string& reason,
                             const py::object& name) {
    py::object text = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeLocaleAndSize(reason.data(), static_cast<Py_ssize_t>(reason.size()), "surrogateescape"));
    if (!text) throw py::error_already_set();
    // OSError's constructor picks the subclass of the errno (FileNotFoundError...), as open()'s.
    // OSError keeps a None filename among its args: left out, as open() leaves it out.
    PyObject* error = name.is_none()
                          ? PyObject_CallFunctionObjArgs(type, errorNumber.ptr(), text.ptr(), nullptr)
                          : PyObject_CallFunctionObjArgs(type, errorNumber.ptr(), text.ptr(), name.ptr(), nullptr);
    if (error == nullptr) throw py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    Py_DECREF(error);
    throw py::error_already_set();
}

// A file refused for a reason of its own, not the system's: the reason, the name apart.
[[noreturn]] void raisePictureError(const std::string& reason, const py::object& name) {
    raiseError(pictureError, py::none(), reason, name);
}

// The error of a failed load or save: MemoryError; the OSError subclass of the system's
// errno with its words, as open() raises it; else the reader's or writer's reason. Each
// carries the caller's name of the file (None for bytes) and names it once, in filename.
[[noreturn]] void raiseFor(const Outcome& outcome, const py::object& name) {
    if (outcome.status == Status::OutOfMemory) throw std::bad_alloc();
    if (outcome.systemError != 0)
        raiseError(PyExc_OSError, py::int_(outcome.systemError), std::strerror(outcome.systemError), name);
    // These two messages are made to have the path after them: the detail stands alone.
    const bool opening = outcome.status == Status::CantOpenForReading || outcome.status == Status::CantOpenForWriting;
    raisePictureError(opening && !outcome.detail.empty() ? outcome.detail : outcome.text(), name);
}

// Whether the caller's pictures are in OpenCV's order, blue first: "rgb" or "bgr", case aside.
bool bgrOrder(const std::string& channels) {
    std::string lower = channels;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "rgb" && lower != "bgr")
        throw py::value_error("channels must be 'rgb' or 'bgr' (OpenCV's order), not " +
                              py::repr(py::str(channels)).cast<std::string>());
    return lower == "bgr";
}

// A uint8 picture array of any strides, as the shapes it may have.
struct ImageArray {
    // Holds a reference, which keeps the array object alive as long as this struct.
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
    if (!withinSizeRule(a.width, a.height)) throw py::value_error("image has more than 2^31 - 1 pixels");
    return a;
}

// Packed 0x00RRGGBB pixels from the array into `pixels`, read through its strides (gray:
// R = G = B; alpha ignored), blocks of rows on up to `threads` threads. Runs with the GIL
// held: another thread may write or resize the array as soon as it is released.
void packInto(const ImageArray& a, bool bgr, PixelBuffer& pixels, int threads) {
    const auto* base = static_cast<const std::uint8_t*>(a.array.data());
    const py::ssize_t sy = a.array.strides(0), sx = a.array.strides(1);
    const py::ssize_t sc = a.channels > 1 ? a.array.strides(2) : 0;
    const std::size_t n = static_cast<std::size_t>(a.height * a.width);
    if (pixels.capacity() < n) {
        PixelBuffer fresh;
        memory::reserveWithHugePages(fresh, n);
        pixels.swap(fresh);
    }
    pixels.resize(n);
    std::uint32_t* const first = pixels.data();
    auto rows = [&](std::int64_t y0, std::int64_t y1) {
        std::uint32_t* out = first + y0 * a.width;
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = 0; x < a.width; ++x) {
                const std::uint8_t* p = base + y * sy + x * sx;
                const std::uint32_t one = p[0], g = a.channels > 1 ? p[sc] : one,
                                    three = a.channels > 1 ? p[2 * sc] : one;
                *out++ = bgr ? (three << 16) | (g << 8) | one : (one << 16) | (g << 8) | three;
            }
    };
    // Rows of about 256 Ki pixels a task: a thread costs about what packing them does.
    const std::int64_t rowsPerTask =
        std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(a.width, 1));
    const int tasks = static_cast<int>((a.height + rowsPerTask - 1) / rowsPerTask);
    parallel::forEachTask(std::min(threads, tasks), tasks, [&](int task, int) {
        const std::int64_t y0 = task * rowsPerTask;
        rows(y0, std::min(a.height, y0 + rowsPerTask));
    });
}

PixelBuffer packPixels(const ImageArray& a, bool bgr) {
    PixelBuffer pixels;
    packInto(a, bgr, pixels, 1);
    return pixels;
}

// The working memory saliency_map keeps from call to call, one set for each calling thread,
// and the memory of the maps it gave out once their arrays are gone: a thread's next call
// of no larger a picture touches no fresh memory. release_memory() drops every set no call
// is using (a set in use goes as its call ends) and every map memory that came back.
class KeptMemory {
public:
    using MapMemory = memory::Buffer<double>;

    struct Set {
        SaliencyWorkspace workspace;
        PixelBuffer pixels;  // the packed copy, given up to the computation
        bool busy = false, drop = false;
    };

    // The calling thread's set, marked busy until give() takes it back.
    Set& take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Set>& set = sets_[std::this_thread::get_id()];
        if (!set) set = std::make_unique<Set>();
        set->busy = true;
        return *set;
    }
    void give(Set& set) {
        std::lock_guard<std::mutex> lock(mutex_);
        set.busy = false;
        if (set.drop) sets_.erase(std::this_thread::get_id());
    }
    // Memory for a map of `count` doubles: the smallest that came back and holds them (no
    // more than twice over), else fresh. `held` tells how many it holds.
    std::unique_ptr<MapMemory> mapMemory(std::size_t count, std::size_t& held) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto best = spares_.end();
            for (auto it = spares_.begin(); it != spares_.end(); ++it)
                if (it->second >= count && it->second / 2 <= count &&
                    (best == spares_.end() || it->second < best->second))
                    best = it;
            if (best != spares_.end()) {
                std::unique_ptr<MapMemory> memory = std::move(best->first);
                held = best->second;
                spares_.erase(best);
                return memory;
            }
        }
        held = count;
        return std::make_unique<MapMemory>(count);
    }
    // A map's memory once its array is gone: kept, one for each caller's set (a caller that
    // rebinds its map to the next call's frees the one before).
    void mapGone(std::unique_ptr<MapMemory> memory, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spares_.size() < std::max<std::size_t>(1, sets_.size())) spares_.emplace_back(std::move(memory), count);
    }

    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        spares_.clear();
        for (auto it = sets_.begin(); it != sets_.end();) {
            if (it->second->busy) {
                it->second->drop = true;
                ++it;
            } else {
                it = sets_.erase(it);
            }
        }
    }

private:
    std::mutex mutex_;
    std::map<std::thread::id, std::unique_ptr<Set>> sets_;
    std::vector<std::pair<std::unique_ptr<MapMemory>, std::size_t>> spares_;
};

KeptMemory& keptMemory() {
    // Never destroyed: the interpreter may end with threads still holding sets.
    static KeptMemory* const kept = new KeptMemory;
    return *kept;
}

// A float64 map array of any strides.
struct MapArray {
    py::array array;
    std::int64_t height = 0, width = 0;
    double at(std::int64_t y, std::int64_t x) const {
        double v;
        // Copied bytewise because an array of any strides may hold doubles at unaligned addresses,
        // where reading through a double pointer is undefined. The indices are not checked.
        std::memcpy(&v, static_cast<const char*>(array.data()) + y * array.strides(0) + x * array.strides(1), sizeof v);
        return v;
    }
};

MapArray mapArray(const py::array& map) {
    if (map.dtype().kind() != 'f' || map.itemsize() != 8)
        throw py::type_error("map must be a float64 array of shape (H, W)");
    if (map.ndim() != 2) throw py::value_error("map must be a float64 array of shape (H, W)");
    return {map, map.shape(0), map.shape(1)};
}

// The gray levels of a normalised map, as the program turns it into gray.
std::vector<std::uint32_t> grayLevels(const MapArray& m) {
    std::vector<std::uint32_t> levels(static_cast<std::size_t>(m.height * m.width));
    for (std::int64_t y = 0; y < m.height; ++y)
        for (std::int64_t x = 0; x < m.width; ++x) {
            const double v = m.at(y, x);
            if (!(v >= 0.0 && v < 255.5))
                throw py::value_error("map values must lie from 0 to 255, as normalised maps do");
            levels[static_cast<std::size_t>(y * m.width + x)] = static_cast<std::uint32_t>(grayLevel(v));
        }
    return levels;
}

py::array_t<std::uint8_t> rgbArray(const PixelBuffer& pixels, std::int64_t height, std::int64_t width,
                                   bool bgr = false) {
    py::array_t<std::uint8_t> out({height, width, std::int64_t{3}});
    std::uint8_t* o = out.mutable_data();
    memory::adviseHugePages(o, static_cast<std::size_t>(height * width) * 3);
    const int firstShift = bgr ? 0 : 16, thirdShift = bgr ? 16 : 0;
    for (const std::uint32_t p : pixels) {
        *o++ = static_cast<std::uint8_t>(p >> firstShift);
        *o++ = static_cast<std::uint8_t>(p >> 8);
        *o++ = static_cast<std::uint8_t>(p >> thirdShift);
    }
    return out;
}

// The decoded picture as an array, or its error.
py::array_t<std::uint8_t> pictureArray(const Outcome& outcome, const Picture& picture, const py::object& name) {
    if (!outcome.ok()) raiseFor(outcome, name);
    // A size that does not match its pixels is never handed on as an array of that shape.
    if (picture.width < 0 || picture.height < 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        raisePictureError(statusMessage(Status::UnsupportedSize), name);
    return rgbArray(picture.pixels, picture.height, picture.width);
}

DecodeLimits limitsOf(const std::optional<std::uint64_t>& maxPixels) {
    DecodeLimits limits;
    limits.maxPixels = maxPixels.value_or(0);
    return limits;
}

DecodeOptions optionsOf(std::int32_t reduceTo) {
    if (reduceTo < 0) throw py::value_error("reduce_to must be a longest side from 1, or None");
    DecodeOptions options;
    options.reduceTo = reduceTo;
    return options;
}

// path: the name's bytes, as the system has them; name: the caller's, for its errors.
py::array_t<std::uint8_t> load(const std::string& path, const py::object& name,
                               const std::optional<std::uint64_t>& maxPixels, std::int32_t reduceTo) {
    const DecodeOptions options = optionsOf(reduceTo);
    // A NUL byte would end the name the system sees: the file read would be another.
    if (path.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
    // A file that cannot be opened raises the OSError subclass of its errno
    // (FileNotFoundError, PermissionError), as open() does.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
        throw py::error_already_set();
    }
    // A FIFO or a device would hold the call for good, beyond the reach of Ctrl-C.
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) raisePictureError("not a regular file", name);
    Picture picture;
    Outcome outcome;
    {
        py::gil_scoped_release release;
        outcome = loadPicture(path, picture, limitsOf(maxPixels), options);
    }
    return pictureArray(outcome, picture, name);
}

// A picture file's bytes, decoded as loadPicture decodes the file: immutable bytes, so that
// no other thread can change them once the GIL is released.
py::array_t<std::uint8_t> loadBytes(const py::bytes& data, const py::object& name,
                                    const std::optional<std::uint64_t>& maxPixels, std::int32_t reduceTo) {
    const DecodeOptions options = optionsOf(reduceTo);
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &size) != 0) throw py::error_already_set();
    Picture picture;
    Outcome outcome;
    {
        py::gil_scoped_release release;
        outcome = decodePicture(reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(size), picture,
                                limitsOf(maxPixels), options);
    }
    return pictureArray(outcome, picture, name);
}

py::array_t<double> saliencyMap(const py::array& image, bool normalise, std::optional<int> threadsAsked, bool lowMemory,
                                const std::string& channels) {
    const ImageArray a = imageArray(image);
    const bool bgr = bgrOrder(channels);
    if (threadsAsked && *threadsAsked < 1) throw py::value_error("threads must be 1 or more, or None");
    const int threads = threadsAsked ? *threadsAsked : usableCores();
    KeptMemory& kept = keptMemory();
    // Fresh memory costs as much as the computation: the map's is a map's that came back
    // where it can be, else huge pages asked for before the computation first touches it.
    struct Owned {
        std::unique_ptr<KeptMemory::MapMemory> memory;
        std::size_t count = 0;
    };
    auto owned = std::make_unique<Owned>();
    owned->memory = kept.mapMemory(static_cast<std::size_t>(a.height * a.width), owned->count);
    double* const out = owned->memory->data();
    py::capsule base(owned.get(), [](void* p) {
        std::unique_ptr<Owned> gone(static_cast<Owned*>(p));
        keptMemory().mapGone(std::move(gone->memory), gone->count);
    });
    owned.release();  // the capsule's now
    py::array_t<double> map(
        {a.height, a.width},
        {a.width * static_cast<py::ssize_t>(sizeof(double)), static_cast<py::ssize_t>(sizeof(double))}, out, base);
    KeptMemory::Set& set = kept.take();
    struct GiveBack {
        KeptMemory& kept;
        KeptMemory::Set& set;
        ~GiveBack() { kept.give(set); }
    } giveBack{kept, set};
    packInto(a, bgr, set.pixels, threads);
    Status status;
    {
        py::gil_scoped_release release;
        const PictureView view{set.pixels.data(), static_cast<std::int32_t>(a.width),
                               static_cast<std::int32_t>(a.height), static_cast<std::size_t>(a.width)};
        SaliencyOptions options{normalise, threads};
        options.leanMemory = lowMemory;
        options.pixels = PixelUse::GivenUp;  // our own packed copy: its memory serves the computation
        options.workspace = &set.workspace;
        status = computeSaliencyMap(view, out, static_cast<std::size_t>(a.height * a.width), options);
    }
    if (status == Status::OutOfMemory) throw std::bad_alloc();
    if (status != Status::Ok) throw py::value_error(statusMessage(status));
    return map;
}

py::array_t<std::uint8_t> gray(const py::array& map) {
    const MapArray m = mapArray(map);
    // The whole map is converted and checked before the output array is made, so a bad value
    // raises without a partial result.
    const std::vector<std::uint32_t> levels = grayLevels(m);
    py::array_t<std::uint8_t> out({m.height, m.width});
    std::uint8_t* o = out.mutable_data();
    // The cast loses nothing: grayLevels refuses values that would give more than 255.
    for (const std::uint32_t v : levels) *o++ = static_cast<std::uint8_t>(v);
    return out;
}

// In the caller's channel order, as it came.
py::array_t<std::uint8_t> overlay(const py::array& image, const py::array& map, const std::string& channels) {
    const ImageArray a = imageArray(image);
    const bool bgr = bgrOrder(channels);
    const MapArray m = mapArray(map);
    if (m.height != a.height || m.width != a.width)
        throw py::value_error("map and image must have the same height and width");
    const std::vector<std::uint32_t> levels = grayLevels(m);
    PixelBuffer pixels = packPixels(a, bgr);
    overlayPixels(pixels.data(), levels.data(), pixels.size(), pixels.data());
    return rgbArray(pixels, a.height, a.width, bgr);
}

py::array_t<std::uint8_t> resize(const py::array& image, int width, int height, const std::string& channels) {
    const ImageArray a = imageArray(image);
    const bool bgr = bgrOrder(channels);
    if (width < 1 || height < 1) throw py::value_error("size must be two whole numbers from 1");
    const PixelBuffer pixels = packPixels(a, bgr);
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
    return rgbArray(resized.pixels, resized.height, resized.width, bgr);
}

bool endsWith(const std::string& lower, const char* ending) {
    const std::size_t n = std::strlen(ending);
    return lower.size() >= n && lower.compare(lower.size() - n, n, ending) == 0;
}

// The format by the name's ending; level is PNG's and quality JPEG's or a lossy WebP's (a
// WebP without one is lossless), refused elsewhere (a BMP has always taken and ignored a level).
void save(const std::string& path, const py::object& name, const py::array& array, const std::optional<int>& level,
          const std::optional<int>& quality, const std::string& channels) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t slash = lower.rfind('/'), dot = lower.rfind('.');
    const bool png = endsWith(lower, ".png"), jpeg = endsWith(lower, ".jpg") || endsWith(lower, ".jpeg");
    const bool webp = hasWebpWriter() && endsWith(lower, ".webp");
    if (!png && !jpeg && !webp && !endsWith(lower, ".bmp")) {
        const bool ending = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        throw py::value_error("cannot write " + (ending ? path.substr(dot) : std::string("a name without an ending")) +
                              (hasWebpWriter() ? ": name the file .bmp, .png, .jpg, .jpeg or .webp"
                                               : ": name the file .bmp, .png, .jpg or .jpeg"));
    }
    if (level && (*level < 0 || *level > 9)) throw py::value_error("level must be from 0 to 9");
    if (level && (jpeg || webp))
        throw py::value_error(std::string("level is a PNG's compression; a ") + (jpeg ? "JPEG" : "WebP") +
                              " takes quality");
    if (quality && (*quality < 1 || *quality > 100)) throw py::value_error("quality must be from 1 to 100");
    if (quality && !jpeg && !webp)
        throw py::value_error("quality is a JPEG's or a lossy WebP's; name the file .jpg, .jpeg or .webp");
    // A NUL byte would end the name the system sees: the file written would be another.
    if (path.find('\0') != std::string::npos) throw py::value_error("path contains a NUL byte");
    if (array.dtype().kind() != 'u' || array.itemsize() != 1)
        throw py::type_error("array must be a uint8 array of shape (H, W) or (H, W, 3)");
    if (!(array.ndim() == 2 || (array.ndim() == 3 && array.shape(2) == 3)))
        throw py::value_error("array must be a uint8 array of shape (H, W) or (H, W, 3)");
    const ImageArray a = imageArray(array);
    const PixelBuffer pixels = packPixels(a, bgrOrder(channels));
    SaveOutcome outcome;
    {
        py::gil_scoped_release release;
        const PictureView view{pixels.data(), static_cast<std::int32_t>(a.width), static_cast<std::int32_t>(a.height),
                               static_cast<std::size_t>(a.width)};
        SaveOptions options;
        options.pngLevel = level.value_or(kDefaultPngLevel);
        options.jpegQuality = quality.value_or(kDefaultJpegQuality);
        const FileKind kind = jpeg              ? FileKind::Jpeg
                              : webp            ? (quality ? FileKind::WebpLossy : FileKind::WebpLossless)
                              : !png            ? FileKind::Bmp
                              : a.channels == 1 ? FileKind::PngGray
                                                : FileKind::PngRgb;
        try {
            outcome = saveFiles({{path, view, kind}}, options);
        } catch (const std::bad_alloc&) {
            outcome.status = Status::OutOfMemory;
        }
    }
    if (!outcome.ok()) raiseFor(outcome, name);
}

}  // namespace
}  // namespace orlivane

PYBIND11_MODULE(_orlivane, m) {
    using namespace orlivane;
    if (const auto& r = applyCpuLevelFromEnvironment(); !r.refusal.empty()) throw std::runtime_error(r.refusal);
    m.doc() = "Saliency maps of pictures: the C++ core of the orlivane package.";
    m.attr("__version__") = ORLIVANE_VERSION;
    addDecisions(m);
    m.attr("DEFAULT_MAX_PIXELS") = kDefaultMaxPixels;
    m.attr("LARGEST_COUNT") = kLargestCount;  // a side, a count of pixels: at most 2^31 - 1
    m.attr("DEFAULT_PNG_LEVEL") = kDefaultPngLevel;
    m.attr("DEFAULT_JPEG_QUALITY") = kDefaultJpegQuality;
    m.def("_use_error_class", &useErrorClass);
    m.def("_resize", &resize);
    m.attr("THUMBNAIL_ENLARGES") = kThumbnailEnlarges;
    m.def("_thumbnail_size", [](int windowWidth, int windowHeight, int width, int height, bool enlarge) {
        std::int32_t w = 0, h = 0;
        thumbnailSize(windowWidth, windowHeight, width, height, enlarge, w, h);
        return std::make_pair(w, h);
    });
    m.def("_load", &load);
    m.def("_load_bytes", &loadBytes);
    m.def("_save", &save);
    m.def("saliency_map", &saliencyMap, py::arg("image"), py::arg("normalise") = true, py::arg("threads") = py::none(),
          py::arg("low_memory") = false, py::arg("channels") = "rgb",
          "The saliency map of a picture as a float64 array of shape (H, W).\n\n"
          "image: uint8 of shape (H, W, 3) RGB, (H, W, 4) RGBA (alpha ignored) or (H, W) gray, in\n"
          "any strides; channels='bgr' for OpenCV's order. With normalise the values are stretched\n"
          "to 0..255 (all 0.0 when their range is below 1); without, the raw sums. The values are\n"
          "bit for bit those of the C++ library and the Orlivane program. The GIL is released\n"
          "while it computes. threads (1 or more) is the number of threads to use, None the cores\n"
          "this process may use; the result is the same for any count. Working memory is kept\n"
          "for the calling thread's next call, and a map's memory once its array is gone, until\n"
          "release_memory(). low_memory keeps to one\n"
          "thread and stores no L*a*b* plane: noise then takes about 13 bytes a pixel instead of\n"
          "29, in about twice the time; the same values.");
    m.def(
        "release_memory", [] { keptMemory().release(); },
        "Releases the working memory saliency_map keeps between calls, every thread's, and the\n"
        "memory of maps whose arrays are gone; memory a call in progress holds goes when that\n"
        "call ends.");
    m.def("gray", &gray, py::arg("map"),
          "A normalised map as uint8 gray levels of shape (H, W): each value plus 0.5, truncated,\n"
          "exactly as the program turns its map into gray.");
    m.def("overlay", &overlay, py::arg("image"), py::arg("map"), py::arg("channels") = "rgb",
          "The picture blended half and half with the colour map of each pixel's gray level, as\n"
          "orlivane-batch --overlay writes it: uint8 of shape (H, W, 3), in the image's channel order.");
}
