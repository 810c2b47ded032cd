#include "orlivane/gray_map.h"

namespace orlivane {

// Compiled for AVX2 as well, chosen at load time: the same conversion four values at a time.
__attribute__((target_clones("avx2", "default"))) void mapToGray(const std::vector<double>& map,
                                                                 std::vector<std::uint32_t>& pixels) {
    const std::size_t n = map.size();
    const double* in = map.data();
    std::uint32_t* out = pixels.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t v = static_cast<std::uint32_t>(grayLevel(in[i]));
        out[i] = v + 256 * v + 65536 * v;
    }
}

}  // namespace orlivane
