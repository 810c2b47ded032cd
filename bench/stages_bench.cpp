// Per-stage cost of a run, in time per pixel (the per_px column), on pictures
// made in code: the bundled photograph scaled up, and a picture of all-different colours.
// Stages run on buffers allocated and touched beforehand; the cost of fresh memory is a
// stage of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "huge_pages.h"
#include "orlivane/image_file_handler.h"
#include "orlivane/saliency.h"
#include "orlivane/saliency_detector.h"
#include "orlivane/subject.h"
#include "pictures.h"
#include "colour_palette.h"
#include "kernel_table.h"
#include "saliency_kernels.h"

namespace {

using namespace orlivane;

// Hides orlivane::Picture inside this unnamed namespace. This one also has a file on disk, which
// Load reads back.
struct Picture {
    std::int32_t width, height;
    PixelBuffer pixels;
    std::string path;  // the picture as a BMP file
    std::size_t n() const { return pixels.size(); }
};

// Picture kinds: 0 photograph, 1 all-different colours; sizes: 1 MP and 12 MP.
const Picture& picture(int kind, int megapixels) {
    static std::map<std::pair<int, int>, std::unique_ptr<Picture>> cache;
    auto& slot = cache[{kind, megapixels}];
    if (!slot) {
        const std::int32_t w = megapixels == 12 ? 4000 : 1152;
        const std::int32_t h = megapixels == 12 ? 3000 : 864;
        slot = std::make_unique<Picture>();
        slot->width = w;
        slot->height = h;
        slot->pixels = kind == 0 ? bench::upscaledPhoto(ORLIVANE_SAMPLE, w, h) : bench::allDifferentColours(w, h);
        slot->path = std::string(ORLIVANE_BENCH_DIR) + "/stage_" + std::to_string(kind) + "_" +
                     std::to_string(megapixels) + ".bmp";
        bench::writePicture(slot->path, slot->pixels, w, h);
    }
    return *slot;
}

void perPixel(benchmark::State& state, std::size_t n) {
    // Printed in seconds a pixel with an SI prefix: "23.8ns" is 23.8 ns a pixel.
    state.counters["per_px"] = benchmark::Counter(
        static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Reads the arguments in the order pictures() registers them: kind first, then megapixels.
const Picture& arg(const benchmark::State& state) {
    return picture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

// Inputs and outputs of the plane-based stages, filled by the constructor so that a benchmark can
// time one stage with the earlier ones done and the memory already touched. The map stays zero
// until sums() runs.
struct Planes {
    explicit Planes(const Picture& p)
        : n(p.n()), L(n), a(n), b(n), tL(n), tA(n), tB(n), map(n), scratch(kernels::sumsScratchValues(p.width)) {
        // The planes have to be converted first, because the three tables are built from them.
        kernels::convertToLab(p.pixels.data(), n, L.data(), a.data(), b.data());
        kernels::buildTable(L.data(), p.width, p.height, tL.data());
        kernels::buildTable(a.data(), p.width, p.height, tA.data());
        kernels::buildTable(b.data(), p.width, p.height, tB.data());
    }
    // The raw sums of the three scales into map.
    void sums(const Picture& p) {
        const double* const pl[3] = {L.data(), a.data(), b.data()};
        const double* const tb[3] = {tL.data(), tA.data(), tB.data()};
        kernels::threeScaleSums(pl, tb, p.width, p.height, map.data(), scratch.data());
    }
    // Declared before the vectors because members are initialised in declaration order and n gives
    // their size.
    std::size_t n;
    std::vector<double> L, a, b, tL, tA, tB, map, scratch;
};

// Times the whole loadPixels call, file access included. The pixel buffer lives outside the loop
// so that its memory can serve again on the next pass.
void Load(benchmark::State& state) {
    const Picture& p = arg(state);
    ImageFileHandler handler;
    PixelBuffer pixels;
    std::int32_t w, h;
    for (auto _ : state) {
        handler.loadPixels(p.path, pixels, w, h);
        benchmark::DoNotOptimize(pixels.data());
    }
    perPixel(state, p.n());
}

// The source pixels do not change, so each pass converts the same values. ClobberMemory makes the
// compiler treat the planes as read, which keeps the stores from being dropped.
void ConvertToLab(benchmark::State& state) {
    const Picture& p = arg(state);
    Planes planes(p);
    for (auto _ : state) {
        kernels::convertToLab(p.pixels.data(), p.n(), planes.L.data(), planes.a.data(), planes.b.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, p.n());
}

// Times buildTables, which takes all three planes in one call, whereas the set-up in Planes calls
// buildTable once per plane.
void ThreeTables(benchmark::State& state) {
    const Picture& p = arg(state);
    Planes planes(p);
    for (auto _ : state) {
        const double* const in[3] = {planes.L.data(), planes.a.data(), planes.b.data()};
        double* const out[3] = {planes.tL.data(), planes.tA.data(), planes.tB.data()};
        kernels::buildTables(in, p.width, p.height, out);
        benchmark::ClobberMemory();
    }
    perPixel(state, p.n());
}

// Planes and tables are ready before the loop, so only the sums at the three scales are timed.
void WindowSums(benchmark::State& state) {
    const Picture& p = arg(state);
    Planes planes(p);
    for (auto _ : state) {
        planes.sums(p);
        benchmark::ClobberMemory();
    }
    perPixel(state, p.n());
}

void Normalise(benchmark::State& state) {
    const Picture& p = arg(state);
    Planes planes(p);
    // Gives the first pass real sums to stretch; without it the map would be all zeros, with no
    // range. Later passes take the already normalised map.
    planes.sums(p);
    for (auto _ : state) {
        // Stays within 0..255 with a range of 255: every pass does the same work.
        kernels::normalise(planes.map.data(), p.n());
        benchmark::ClobberMemory();
    }
    perPixel(state, p.n());
}

void GrayConversion(benchmark::State& state) {
    const Picture& p = arg(state);
    SaliencyMap map;
    // The map is computed once, outside the timing, so the conversion sees the values of a real
    // result.
    SaliencyDetector().computeSaliency(p.pixels, p.width, p.height, map, true);
    // Copied to get a buffer of the right size that is already touched; its colours are
    // overwritten by the gray pixels.
    PixelBuffer pixels = p.pixels;
    for (auto _ : state) {
        mapToGray(map.data(), map.size(), pixels.data());
        benchmark::ClobberMemory();
    }
    perPixel(state, p.n());
}

// The fine detail the subject decisions take beside the map, on the whole picture (the batch
// tool takes it at full size where it cuts a crop).
void PictureDetail(benchmark::State& state) {
    const Picture& p = arg(state);
    std::vector<double> detail;
    const PictureView view{p.pixels.data(), p.width, p.height, static_cast<std::size_t>(p.width)};
    for (auto _ : state) {
        pictureDetail(view, detail);
        benchmark::DoNotOptimize(detail.data());
    }
    perPixel(state, p.n());
}

// Every pass writes the same name, so after the first one the save replaces an existing file. The
// folder ends in a slash because saveMap joins it directly to the name.
void Save(benchmark::State& state) {
    const Picture& p = arg(state);
    ImageFileHandler handler;
    const std::string dir = std::string(ORLIVANE_BENCH_DIR) + "/";
    for (auto _ : state) handler.saveMap(p.pixels, p.width, p.height, "saved.bmp", dir, "");
    perPixel(state, p.n());
}

// Fresh memory as a run takes it: 52 bytes a pixel (picture 4, L* plane and map 8, a* and
// b* planes 16, tables 24), allocated and first touched, then released.
void FreshMemory(benchmark::State& state) {
    const Picture& p = arg(state);
    const std::size_t bytes = p.n() * 52;
    for (auto _ : state) {
        memory::Buffer<unsigned char> block(bytes);
        // One write per 4 KiB is enough to make the system supply each page. The block is created
        // and destroyed inside the loop, so allocation and release are timed too.
        for (std::size_t i = 0; i < bytes; i += 4096) block.data()[i] = 1;
        benchmark::DoNotOptimize(block.data());
    }
    perPixel(state, p.n());
}

// The same without huge pages, for comparison: plain 4 KiB pages.
void FreshMemorySmallPages(benchmark::State& state) {
    const Picture& p = arg(state);
    const std::size_t bytes = p.n() * 52;
    for (auto _ : state) {
        // Allocated and freed on each pass, with the same size and touching step as FreshMemory,
        // so that the two results can be compared.
        auto* block = static_cast<unsigned char*>(std::malloc(bytes));
        for (std::size_t i = 0; i < bytes; i += 4096) block[i] = 1;
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    perPixel(state, p.n());
}

// Numbering the picture's colours (the palette of a photograph), in a copy of the picture.
void PaletteNumbering(benchmark::State& state) {
    const Picture& p = arg(state);
    PixelBuffer pixels = p.pixels;
    kernels::ColourPalette palette;
    for (auto _ : state) {
        const bool numbered = palette.build(viewOf(pixels, p.width, p.height), pixels.data(), p.width, p.n() / 8, true,
                                            kernels::currentKernels());
        if (numbered) palette.restore(pixels.data(), p.width, p.height, p.width);
        benchmark::DoNotOptimize(pixels.data());
    }
    perPixel(state, p.n());
}

// The window sums with rolling table rows, from stored planes and from a palette.
struct Rolling {
    explicit Rolling(const Picture& p)
        : memory(kernels::rollingCursorValues(p.width) + kernels::rollingRowValues(p.width) +
                 static_cast<std::size_t>(kernels::ringRowsFor(p.width, p.height)) * p.width) {
        std::fill(memory.begin(), memory.end(), 0.0);
    }
    // Cuts the one block into cursors, rows and the ring of table rows, in that order. If the
    // first two took 10 and 20 values, the parts would start at 0, 10 and 30. The width must be
    // the one given to the constructor, or the parts would not match the allocation.
    kernels::RollingMemory parts(std::int32_t width) {
        double* base = memory.data();
        return {base, base + kernels::rollingCursorValues(width),
                base + kernels::rollingCursorValues(width) + kernels::rollingRowValues(width)};
    }
    std::vector<double> memory;
};

void RollingSumsPlanes(benchmark::State& state) {
    const Picture& p = arg(state);
    Planes planes(p);
    kernels::convertToLab(p.pixels.data(), p.n(), planes.L.data(), planes.a.data(), planes.b.data());
    Rolling rolling(p);
    // The sums are written over the L* plane in the map, so a separate copy is needed to put the
    // plane back before each pass. That copy, 8 bytes a pixel, is part of the measured time.
    std::vector<double> L = planes.L;
    for (auto _ : state) {
        // The map holds the L* plane, as in a run.
        std::copy(L.begin(), L.end(), planes.map.begin());
        const double* const in[3] = {planes.map.data(), planes.a.data(), planes.b.data()};
        benchmark::DoNotOptimize(
            kernels::rollingSumsFromPlanes(in, p.width, p.height, planes.map.data(), rolling.parts(p.width)));
    }
    perPixel(state, p.n());
}

void RollingSumsPalette(benchmark::State& state) {
    const Picture& p = arg(state);
    PixelBuffer pixels = p.pixels;
    kernels::ColourPalette palette;
    if (!palette.build(viewOf(pixels, p.width, p.height), pixels.data(), p.width, p.n() / 8, true,
                       kernels::currentKernels())) {
        state.SkipWithError("too many colours for a palette");
        return;
    }
    palette.convert(kernels::currentKernels());
    Rolling rolling(p);
    std::vector<double> map(p.n());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernels::rollingSumsFromPalette(pixels.data(), p.width, palette.lab(), p.width,
                                                                 p.height, map.data(), rolling.parts(p.width)));
    }
    perPixel(state, p.n());
}

// Lean: every row converted again each time the sums read it.
void RollingSumsPixels(benchmark::State& state) {
    const Picture& p = arg(state);
    Rolling rolling(p);
    // slots is the extra working memory of this variant, which has no stored planes. Like the
    // converter, it is made once, outside the timing.
    std::vector<double> map(p.n()), slots(kernels::rollingPixelSlotValues(p.width));
    kernels::LabConverter converter(p.n(), kernels::currentKernels());
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernels::rollingSumsFromPixels(p.pixels.data(), p.width, converter, p.width, p.height,
                                                                map.data(), rolling.parts(p.width), slots.data()));
    }
    perPixel(state, p.n());
}

// The whole computation through the detector, to set against the single stages. Detector and map
// outlive the loop, so whatever memory they hold can be used again.
void ComputeSaliency(benchmark::State& state) {
    const Picture& p = arg(state);
    SaliencyDetector detector;
    SaliencyMap map;
    for (auto _ : state) {
        detector.computeSaliency(p.pixels, p.width, p.height, map, true);
        benchmark::DoNotOptimize(map.data());
    }
    perPixel(state, p.n());
}

// The whole computation on T threads, 12 MP: the speed-up is the ratio to T = 1.
void ComputeSaliencyThreads(benchmark::State& state) {
    const Picture& p = picture(static_cast<int>(state.range(0)), 12);
    SaliencyWorkspace ws;
    SaliencyOptions options{true, static_cast<int>(state.range(1))};
    // With "kept" set, one workspace serves all passes, so its memory is fresh only at first.
    // Comparing with "kept" at 0 shows what a kept workspace saves.
    if (state.range(2)) options.workspace = &ws;
    std::vector<double> map(p.n());
    for (auto _ : state) {
        computeSaliencyMap(viewOf(p.pixels, p.width, p.height), map.data(), map.size(), options);
        benchmark::DoNotOptimize(map.data());
    }
    perPixel(state, p.n());
}

// The machine's memory bandwidth on T threads, reading (arg 0) or writing (arg 1) 1 GiB
// touched beforehand: the ceiling of the stages that stream whole planes and tables.
void MemoryBandwidth(benchmark::State& state) {
    const bool write = state.range(0) != 0;
    const int threads = static_cast<int>(state.range(1));
    const std::size_t n = std::size_t{1} << 27;
    memory::Buffer<double> block(n);
    std::fill(block.data(), block.data() + n, 1.0);
    std::vector<double> sums(static_cast<std::size_t>(threads));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                double* const begin = block.data() + n / threads * t;
                double* const end = begin + n / threads;
                if (write) {
                    std::fill(begin, end, 2.0);
                } else {
                    double a = 0, b = 0, c = 0, d = 0;  // four chains: bandwidth, not latency
                    for (const double* p = begin; p < end; p += 4) {
                        a += p[0];
                        b += p[1];
                        c += p[2];
                        d += p[3];
                    }
                    sums[static_cast<std::size_t>(t)] = a + b + c + d;
                }
            });
        }
        for (auto& thread : pool) thread.join();
        benchmark::DoNotOptimize(sums.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(n * sizeof(double)));
}

// Registers four runs per stage: both kinds at 1 MP, then both at 12 MP. The order inside Args has
// to match what arg() reads.
void pictures(benchmark::internal::Benchmark* b) {
    b->ArgNames({"distinct", "MP"});
    for (int mp : {1, 12})
        for (int kind : {0, 1}) b->Args({kind, mp});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Load)->Apply(pictures);
BENCHMARK(ConvertToLab)->Apply(pictures);
BENCHMARK(ThreeTables)->Apply(pictures);
BENCHMARK(WindowSums)->Apply(pictures);
BENCHMARK(Normalise)->Apply(pictures);
BENCHMARK(GrayConversion)->Apply(pictures);
BENCHMARK(PictureDetail)->Apply(pictures);
BENCHMARK(Save)->Apply(pictures);
BENCHMARK(FreshMemory)->Apply(pictures);
BENCHMARK(FreshMemorySmallPages)->Apply(pictures);
BENCHMARK(PaletteNumbering)->Apply(pictures);
BENCHMARK(RollingSumsPlanes)->Apply(pictures);
BENCHMARK(RollingSumsPalette)->Apply(pictures);
BENCHMARK(RollingSumsPixels)->Apply(pictures);
BENCHMARK(ComputeSaliency)->Apply(pictures);
BENCHMARK(MemoryBandwidth)
    ->ArgNames({"write", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ComputeSaliencyThreads)
    ->ArgNames({"distinct", "threads", "kept"})
    ->ArgsProduct({{0, 1}, {1, 2, 4, 8, 15}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
