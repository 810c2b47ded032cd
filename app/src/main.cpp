#include <cstdio>

#include "orlivane/pipeline_run.h"

int main(int argc, char** argv) { return orlivane::runCommandLine(argc, argv, stdout); }
