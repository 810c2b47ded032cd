#ifndef ORLIVANE_TEST_BATCH_RUN_H
#define ORLIVANE_TEST_BATCH_RUN_H

#include <cstdint>
#include <string>
#include <vector>

namespace orlivane::test::batch_run {

struct BatchResult {
    int status;
    std::string out, err;  // err: the failures as they happened (and any other text)
    std::string sorted;    // the failures once more, sorted, after the summary
};

// The run in this process, `input` its standard input; the sorted failures after the
// summary are checked to hold the same lines as those said as they happened.
BatchResult batch(const std::vector<std::string>& args, const std::string& input = "");

// The summary line without its seconds.
inline std::string counts(const std::string& out) { return out.substr(0, out.rfind(',')); }

// A BMP picture of random pixels (of `colours` colours, 0 for any) at `path`, its folders made.
void writePicture(const std::string& path, std::int32_t w, std::int32_t h, std::uint32_t seed,
                  std::uint32_t colours = 0);

}  // namespace orlivane::test::batch_run

#endif
