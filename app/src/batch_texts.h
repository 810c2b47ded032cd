#ifndef ORLIVANE_BATCH_TEXTS_H
#define ORLIVANE_BATCH_TEXTS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture_decisions.h"

namespace orlivane {

// A JSON string of a path's bytes. Bytes that are not valid UTF-8 are written as the escape
// of the lone surrogate U+DC80 + byte (\udcXX), the way Python's surrogateescape reads file
// names, so `os.fsencode(json.loads(line)["input"])` gives the path's bytes back.
std::string jsonString(const std::string& bytes);

struct ReportLine {
    std::string input;
    std::string status;  // written, failed or skipped
    std::string reason;  // failed only
    std::vector<std::string> outputs;
    std::int32_t width = 0, height = 0;
    double ms = 0;
    bool decided = false;  // focus, box, regions and crop (when asked for) from `decisions`
    bool cropped = false;
    bool cropSmaller = false;                      // a crop of a size the picture does not hold
    std::int32_t thumbWidth = 0, thumbHeight = 0;  // of the thumbnail written, 0 for none
    bool thumbSmaller = false;                     // not enlarged to the size asked
    DecisionFigures decisions;
};

// The line of an input that failed for `reason`.
ReportLine failedLine(const std::string& input, const std::string& reason, double ms = 0);

// One JSON object on one line.
std::string reportJson(const ReportLine& line);

// The progress line: done/total, pictures and megapixels a second, the time left (from the
// megapixels left at the rate so far, or from the pictures left while no megapixel is
// known), with a bar and cut to fit `columns` characters; plain and whole for columns of 0.
std::string progressLine(std::size_t done, std::size_t total, double seconds, double megapixels, double megapixelsLeft,
                         int columns);

// The width of the terminal behind a stream, read anew each time (a resize takes effect at
// the next line); 0 when it is not a terminal.
int terminalColumns(std::FILE* stream);

}  // namespace orlivane

#endif
