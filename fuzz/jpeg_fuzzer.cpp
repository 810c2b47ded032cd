// The input bytes as a JPEG file, through libjpeg-turbo, its EXIF Orientation and the turn
// it asks for; and the same bytes as the payload of an EXIF segment alone.
#include "decoders.h"
#include "picture_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    const int alone = decoders::exifOrientation(data, size);
    if (alone < 1 || alone > 8) std::abort();
    Picture picture;
    std::string detail;
    int orientation = 0;
    Status status = decoders::decodeJpeg(data, size, picture, fuzz::fuzzLimits(), orientation, detail);
    if (orientation < 1 || orientation > 8) std::abort();
    if (status == Status::Ok) {
        const std::int32_t w = picture.width, h = picture.height;
        status = decoders::applyOrientation(picture, orientation);
        if (status == Status::Ok && orientation >= 5 && (picture.width != h || picture.height != w)) std::abort();
    }
    if (status != Status::Ok) picture = Picture{};
    fuzz::checkOutcome(status, picture, detail);
    return 0;
}
