#ifndef ORLIVANE_TEST_STREAMS_H
#define ORLIVANE_TEST_STREAMS_H

#include <cstdio>
#include <string>

namespace orlivane::test {

// Everything written to a stream (a tmpfile() a run wrote to), from its start; the stream is
// closed.
std::string readAll(std::FILE* stream);

}  // namespace orlivane::test

#endif
