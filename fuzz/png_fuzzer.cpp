// The input bytes as a PNG file, through the libspng decoder.
#include "decoders.h"
#include "picture_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    Picture picture;
    std::string detail;
    const Status status = decoders::decodePng(data, size, picture, fuzz::fuzzLimits(), detail);
    fuzz::checkOutcome(status, picture, detail);
    return 0;
}
