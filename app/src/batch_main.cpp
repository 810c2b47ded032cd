#include <cstdio>

#include "batch.h"

int main(int argc, char** argv) {
    return orlivane::runBatch(std::vector<std::string>(argv + 1, argv + argc), stdin, stdout, stderr);
}
