// The input bytes as a HEIF file, through its library's reader.
#include "more_codecs.h"
#include "picture_fuzzer.h"

// libheif 1.15's AV1 path through dav1d leaves a few bytes of the decoder's behind on some
// corrupt files: the library's, which this target cannot free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdav1d.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    Picture picture;
    std::string detail;
    const Status status = decoders::decodeHeif(data, size, size, picture, fuzz::fuzzLimits(), DecodeOptions{}, detail);
    fuzz::checkOutcome(status, picture, detail);
    return 0;
}
