#ifndef ORLIVANE_COMMAND_LINE_H
#define ORLIVANE_COMMAND_LINE_H

#include <cstdio>
#include <string>

namespace orlivane {

inline constexpr char kUsageText[] =
    "Usage: Orlivane <filename> <path_to_save_results> \n\nNOTE: only 3-channel BMP files taken as input\n\n";
inline constexpr char kArgumentCountMessage[] = "Incorrect number of arguments. Please view README.txt";
inline constexpr char kMapSuffix[] = "_saliency.bmp";
inline constexpr char kOverlaySuffix[] = "_overlay.bmp";

// The whole program: answers the usage text or the argument-count message, or runs on
// argv[1] with the save path argv[2] (the input's own folder when absent). Texts go to `out`
// verbatim. Returns the exit status: 1 when a map file was written, 0 otherwise.
int runCommandLine(int argc, const char* const* argv, std::FILE* out);

// Loads the picture, computes its normalised saliency map, turns it into gray pixels and
// saves it as savePath + base name + "_saliency.bmp". A failed load or save writes the
// handler's status text to `out` and gives 0; a written map gives 1.
int runPipeline(const std::string& inputPath, const std::string& savePath, std::FILE* out);

}  // namespace orlivane

#endif
