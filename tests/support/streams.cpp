/*
 * Rewinds a stream, gathers its bytes in blocks until a read gives none, then closes it.
 */
#include "streams.h"

namespace orlivane::test {

std::string readAll(std::FILE* stream) {
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stream)) > 0;) text.append(buffer, got);
    std::fclose(stream);
    return text;
}

}  // namespace orlivane::test
