#ifndef ORLIVANE_BATCH_WORK_LEFT_H
#define ORLIVANE_BATCH_WORK_LEFT_H

#include <cstddef>
#include <vector>

namespace orlivane {

// The megapixels a run has left, for its time-left estimate: a picture counts its declared
// size once its header has been probed, the mean size of those known until then. A run
// whose large pictures sort last is then not told it is nearly done.
class WorkLeft {
public:
    explicit WorkLeft(std::size_t jobs) : size_(jobs, kUnknown), done_(jobs, false), unknownLeft_(jobs) {}

    bool known(std::size_t job) const { return size_[job] != kUnknown; }
    // A probe's answer (0 for a file it could not read).
    void declared(std::size_t job, double megapixels);
    // The job ended; `megapixels` is its picture's size when it was read (else 0).
    void finished(std::size_t job, double megapixels);
    double megapixelsLeft() const;

private:
    static constexpr double kUnknown = -1;
    void learn(double megapixels);
    std::vector<double> size_;
    std::vector<bool> done_;
    std::size_t unknownLeft_;
    double knownLeft_ = 0, knownSum_ = 0;
    std::size_t knownCount_ = 0;
};

}  // namespace orlivane

#endif
