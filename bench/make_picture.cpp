// Writes a benchmark picture: make_picture photo|distinct WIDTH HEIGHT OUT.bmp [PHOTO.bmp]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pictures.h"

// Picks one of two generators by the first argument, any word but photo giving the all-different
// colours, and writes its pixels at the size asked for.
int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: make_picture photo|distinct WIDTH HEIGHT OUT.bmp [PHOTO.bmp]\n");
        return 2;
    }
    const std::string kind = argv[1];
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    // Used by the photo kind alone; argc counts the program's name, so 6 means PHOTO.bmp was
    // given.
    const std::string photo = argc == 6 ? argv[5] : ORLIVANE_SAMPLE;
    const auto pixels =
        kind == "photo" ? orlivane::bench::upscaledPhoto(photo, w, h) : orlivane::bench::allDifferentColours(w, h);
    orlivane::bench::writePicture(argv[4], pixels, w, h);
    return 0;
}
