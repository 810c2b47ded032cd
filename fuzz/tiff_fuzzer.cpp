// The input bytes as a TIFF file, through its library's reader.
#include "more_codecs.h"
#include "picture_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    Picture picture;
    std::string detail;
    const Status status = decoders::decodeTiff(data, size, size, picture, fuzz::fuzzLimits(), DecodeOptions{}, detail);
    fuzz::checkOutcome(status, picture, detail);
    return 0;
}
