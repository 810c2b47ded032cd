// The L*a*b* triples of all 2^24 colours as one FNV-1a 64 hash of their doubles: built
// natively and as WebAssembly, the two must print the same line.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "orlivane/saliency_detector.h"

int main() {
    orlivane::SaliencyDetector detector;
    std::uint64_t h = 0xcbf29ce484222325u;
    orlivane::PixelBuffer pixels(1u << 16);
    orlivane::ChannelPlane l, a, b;
    for (std::uint32_t block = 0; block < 256; ++block) {
        for (std::uint32_t i = 0; i < pixels.size(); ++i) pixels[i] = block << 16 | i;
        detector.convertToLab(pixels, l, a, b);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            for (const double v : {l[i], a[i], b[i]}) {
                unsigned char bytes[8];
                std::memcpy(bytes, &v, 8);
                for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
            }
    }
    std::printf("%016llx\n", static_cast<unsigned long long>(h));
    return 0;
}
