// splitPath on arbitrary bytes, read as single bytes and as code page 932.
#include <cstdlib>
#include <cstring>
#include <string>

#include "orlivane/path_components.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlivane;
    const std::string raw(reinterpret_cast<const char*>(data), size);
    // splitPath and folderOf are given raw, zero bytes included, yet are checked against this
    // shortened copy, so they must stop at the first zero themselves.
    const std::string path(raw.c_str());  // a zero byte ends a path
    for (const LeadByteTest lead : {&singleByteLeadByte, &codePage932LeadByte}) {
        const PathComponents parts = splitPath(raw, lead);
        if (parts.drive.size() != 0 && parts.drive.size() != 2) std::abort();
        if (parts.directory.size() > kMaxComponentBytes || parts.baseName.size() > kMaxComponentBytes ||
            parts.extension.size() > kMaxComponentBytes)
            std::abort();
        const std::string joined = parts.drive + parts.directory + parts.baseName + parts.extension;
        // The parts must rejoin exactly unless one reaches kMaxComponentBytes - 1, where it may
        // have been shortened, or the path ends in a lead byte with no second byte after it.
        const bool cut = parts.directory.size() >= kMaxComponentBytes - 1 ||
                         parts.baseName.size() >= kMaxComponentBytes - 1 ||
                         parts.extension.size() >= kMaxComponentBytes - 1 ||
                         (!path.empty() && lead(static_cast<unsigned char>(path.back())));
        if (!cut && joined != path) std::abort();
        if (joined.size() > path.size() || path.compare(0, parts.drive.size(), parts.drive) != 0) std::abort();
        const std::string folder = folderOf(raw, lead);
        // The folder must be a leading part of the path; an empty one passes, one longer than the
        // path aborts.
        if (path.compare(0, folder.size(), folder) != 0) std::abort();
    }
    return 0;
}
