// Writes the hostile files the tests refuse (tests/support/hostile_files.cpp) into a folder,
// so that the time and memory each takes to refuse can be measured on the batch tool.
#include <cstdio>
#include <string>

#include "hostile_files.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_files FOLDER\n");
        return 2;
    }
    for (const orlivane::test::HostileFile& h : orlivane::test::hostileFiles()) {
        const std::string path = std::string(argv[1]) + "/" + h.name;
        orlivane::test::writeFile(path, h.file);
        std::printf("%s\t%zu bytes\n", path.c_str(), h.file.size());
    }
    return 0;
}
