#ifndef ORLIVANE_TEST_SUBJECT_ANSWERS_H
#define ORLIVANE_TEST_SUBJECT_ANSWERS_H

// The subject decisions of one picture as every front door must give them, written as the
// JSON of tests/data/decisions/subject_answers.json. scripts/update-subject-answers.sh
// rewrites that file with this; the C++, batch, Python and Node tests check against it.

#include <string>

#include "orlivane/picture.h"

namespace orlivane::test {

// The file's settings: the ranked crops' aspect, count and smallest scale, and the longest
// side of the reduced copy the last answers are decided on.
constexpr int kRankedAspectWidth = 4, kRankedAspectHeight = 5, kRankedCount = 3;
constexpr double kRankedMinScale = 0.8;
constexpr int kAnswersDecideAt = 100;

// The JSON text (ends with a line end); throws std::runtime_error where a decision fails.
std::string subjectAnswersJson(const Picture& picture, const std::string& name);

}  // namespace orlivane::test

#endif
