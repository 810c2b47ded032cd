// The input bytes as a BMP file of any flavour, through decodePicture (the plain reader for
// the files Orlivane reads, the flavour decoder for the rest).
#include "orlivane/pictures.h"
#include "picture_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    if (size < 2 || data[0] != 'B' || data[1] != 'M') return 0;
    Picture picture;
    const Outcome outcome = decodePicture(data, size, picture, fuzz::fuzzLimits(), {});
    if (outcome.status == Status::ReadErrorPad) return 0;  // the plain reader keeps what it read
    fuzz::checkOutcome(outcome.status, picture, outcome.detail);
    return 0;
}
