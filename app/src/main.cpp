/*
 * Hands the arguments to runCommandLine and returns its exit status.
 */
#include <cstdio>

#include "command_line.h"

int main(int argc, char** argv) { return orlivane::runCommandLine(argc, argv, stdout); }
