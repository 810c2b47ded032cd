// The compatibility class over the readers and writers: each call's outcome in statusText.
#include "orlivane/image_file_handler.h"

#include "bitmap_reader.h"
#include "bitmap_writer.h"
#include "orlivane/path_components.h"

namespace orlivane {

// Starts with the Ok message, so statusText can be read before the first call.
ImageFileHandler::ImageFileHandler() : statusText(statusMessage(Status::Ok)) {}

std::int32_t ImageFileHandler::readBitmap(const std::string& path, ByteBuffer& bytes, std::int32_t& width,
                                          std::int32_t& height) {
    return readBitmap(path, bytes, width, height, DecodeLimits{0, 0});
}

// Gives 1 for Status::Ok and 0 for anything else; which failure it was shows only in statusText,
// until the next call replaces it.
std::int32_t ImageFileHandler::readBitmap(const std::string& path, ByteBuffer& bytes, std::int32_t& width,
                                          std::int32_t& height, const DecodeLimits& limits) {
    statusText = statusMessage(Status::Ok);
    const Status status = readBitmapBytes(path, bytes, width, height, limits, bytesRead);
    // The namespace must be spelled out: inside the class, plain statusText is the member string,
    // which hides the function of that name.
    statusText = orlivane::statusText(status, path);
    return status == Status::Ok ? 1 : 0;
}

std::int32_t ImageFileHandler::loadPixels(const std::string& path, PixelBuffer& pixels, std::int32_t& width,
                                          std::int32_t& height) {
    return loadPixels(path, pixels, width, height, DecodeLimits{0, 0});
}

std::int32_t ImageFileHandler::loadPixels(const std::string& path, PixelBuffer& pixels, std::int32_t& width,
                                          std::int32_t& height, const DecodeLimits& limits) {
    Picture picture;
    picture.pixels.swap(pixels);  // reuses the caller's capacity
    const Status status = loadBitmapPixels(path, picture, limits, bytesRead);
    // Swapped back before the status is looked at, so after a failed load too the caller's buffer,
    // width and height hold what the loader left in picture.
    pixels.swap(picture.pixels);
    width = picture.width;
    height = picture.height;
    statusText = orlivane::statusText(status, path);
    return status == Status::Ok ? 1 : 0;
}

// Nothing is returned, so a failed write shows only in statusText.
void ImageFileHandler::writeBitmap(const std::string& path, const std::uint8_t* bytes, const std::int32_t& width,
                                   const std::int32_t& height) {
    statusText = statusMessage(saveByteRows(path, bytes, width, height));
}

void ImageFileHandler::saveMap(const PixelBuffer& pixels, const std::int32_t& width, const std::int32_t& height,
                               const std::string& inputPath, const std::string& savePath, const std::string& suffix) {
    // A view with null pixels and both sides positive, say 4 x 3, ends as UnsupportedSize before a
    // file name is built; with a side of 0 or less the view still goes to saveBmp, whose status is
    // then reported.
    const PictureView view = viewOf(pixels, width, height);
    // A caller's mistake must not read past the pixels.
    const Status status = view.pixels == nullptr && width > 0 && height > 0
                              ? Status::UnsupportedSize
                              : saveBmp(mapFileName(inputPath, savePath, suffix), view).status;
    statusText = statusMessage(status);
}

}  // namespace orlivane
