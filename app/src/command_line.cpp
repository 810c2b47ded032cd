/*
 * Picks what to do from the number of arguments alone: print the usage, run on one picture, or
 * print the argument-count message. Both run cases end in runPipeline, whose result becomes the
 * exit status, so 1 stands for success here, against the usual shell convention.
 */
#include "command_line.h"

#include <cstring>

#include "orlivane/path_components.h"
#include "picture_run.h"

namespace orlivane {

namespace {
// Written by length and not as a format, so a percent sign in a path comes out unchanged.
void writeText(const char* text, std::size_t size, std::FILE* out) { std::fwrite(text, 1, size, out); }
void writeText(const char* text, std::FILE* out) { writeText(text, std::strlen(text), out); }
}  // namespace

int runCommandLine(int argc, const char* const* argv, std::FILE* out) {
    switch (argc) {
        case 1:
            writeText(kUsageText, out);
            return 0;
        case 2:
            // The input's own folder, whole: a save path cut at 255 bytes would be another folder.
            return runPipeline(argv[1], folderOf(argv[1]), out);
        case 3:
            return runPipeline(argv[1], argv[2], out);
        default:
            writeText(kArgumentCountMessage, out);
            return 0;
    }
}

int runPipeline(const std::string& inputPath, const std::string& savePath, std::FILE* out) {
    const PictureResult result = makeSaliencyMap(inputPath, savePath);
    if (!result.written) {
        const std::string reason = result.text(inputPath);
        writeText(reason.data(), reason.size(), out);
    }
    return result.written ? 1 : 0;
}

}  // namespace orlivane
