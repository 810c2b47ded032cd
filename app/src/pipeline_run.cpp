/*
 * Runs one picture with the default options, returning 1 on success, or 0 after writing the reason
 * to out.
 */
#include "orlivane/pipeline_run.h"

#include "orlivane/picture_run.h"

namespace orlivane {

int runPipeline(const std::string& inputPath, const std::string& savePath, std::FILE* out) {
    const PictureResult result = makeSaliencyMap(inputPath, savePath);
    if (!result.written) std::fwrite(result.status.data(), 1, result.status.size(), out);
    return result.written ? 1 : 0;
}

}  // namespace orlivane
