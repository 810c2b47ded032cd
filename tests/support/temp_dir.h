#ifndef ORLIVANE_TEST_TEMP_DIR_H
#define ORLIVANE_TEST_TEMP_DIR_H

#include <string>

namespace orlivane::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace orlivane::test

#endif
