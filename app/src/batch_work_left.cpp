/*
 * Keeps running totals, so an estimate needs no walk over the jobs: declaring moves a job from the
 * unknown count into the known sum, and finishing takes it out of either.
 */
#include "batch_work_left.h"

namespace orlivane {

void WorkLeft::learn(double megapixels) {
    if (megapixels <= 0) return;
    knownSum_ += megapixels;
    ++knownCount_;
}

void WorkLeft::declared(std::size_t job, double megapixels) {
    if (known(job) || done_[job]) return;
    size_[job] = megapixels;
    --unknownLeft_;
    knownLeft_ += megapixels;
    learn(megapixels);
}

void WorkLeft::finished(std::size_t job, double megapixels) {
    if (done_[job]) return;
    done_[job] = true;
    if (known(job)) {
        knownLeft_ -= size_[job];
    } else {
        --unknownLeft_;
        learn(megapixels);
    }
}

double WorkLeft::megapixelsLeft() const {
    // With sizes 10 and 20 learnt, 10 of it still left and three jobs unknown, the result is 10 +
    // 15 * 3 = 55.
    const double mean = knownCount_ > 0 ? knownSum_ / static_cast<double>(knownCount_) : 0;
    const double left = knownLeft_ + mean * static_cast<double>(unknownLeft_);
    return left > 0 ? left : 0;
}

}  // namespace orlivane
