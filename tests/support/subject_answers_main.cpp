// subject_answers PICTURE NAME: the subject decisions' answers as JSON on standard output,
// for scripts/update-subject-answers.sh.
#include <cstdio>
#include <exception>

#include "orlivane/pictures.h"
#include "subject_answers.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PICTURE NAME\n", argv[0]);
        return 2;
    }
    orlivane::Picture picture;
    if (!orlivane::loadPicture(argv[1], picture).ok()) {
        std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
        return 1;
    }
    try {
        std::fputs(orlivane::test::subjectAnswersJson(picture, argv[2]).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
