/*
 * Checks how splitPath divides a path into drive, directory, base name and extension, and how
 * folderOf returns the part before the file name. A table of short ASCII paths is run under both
 * lead byte tests, which must agree on it. The later tests cover what the table leaves out: an
 * embedded zero byte, components over 255 bytes, and two-byte characters of code page 932. Calls
 * that pass no lead byte test expect single-byte reading.
 */
#include <gtest/gtest.h>

#include "orlivane/path_components.h"

namespace orlivane {
namespace {

struct SplitCase {
    const char* path;
    const char* drive;
    const char* directory;
    const char* baseName;
    const char* extension;
};

// The last slash of either kind ends the directory, and the last dot after it starts the
// extension, so the dot in "my.dir/cat" stays in the directory. A colon marks a drive only as the
// second byte: "::a" has the drive "::", while "ab:c.bmp" has none.
const SplitCase kSplits[] = {
    {"D:\\pics\\cat.bmp", "D:", "\\pics\\", "cat", ".bmp"},
    {"pics/cat.bmp", "", "pics/", "cat", ".bmp"},
    {"cat.bmp", "", "", "cat", ".bmp"},
    {"D:cat.bmp", "D:", "", "cat", ".bmp"},
    {"/home/u/a.b.c", "", "/home/u/", "a.b", ".c"},
    {"a\\b/c", "", "a\\b/", "c", ""},
    {"my.dir/cat", "", "my.dir/", "cat", ""},
    {"a.b/c.d/e", "", "a.b/c.d/", "e", ""},
    {"pics/.bmp", "", "pics/", "", ".bmp"},
    {".profile", "", "", "", ".profile"},
    {"cat.", "", "", "cat", "."},
    {"..", "", "", ".", "."},
    {"./x.bmp", "", "./", "x", ".bmp"},
    {"pics/", "", "pics/", "", ""},
    {"/", "", "/", "", ""},
    {"x:", "x:", "", "", ""},
    {"::a", "::", "", "a", ""},
    {"ab:c.bmp", "", "", "ab:c", ".bmp"},
    {"D", "", "", "D", ""},
    {"", "", "", "", ""},
};

TEST(SplitPath, TableOfSplits) {
    for (const LeadByteTest lead : {&singleByteLeadByte, &codePage932LeadByte}) {
        for (const SplitCase& c : kSplits) {
            SCOPED_TRACE(c.path);
            const PathComponents parts = splitPath(c.path, lead);
            EXPECT_EQ(parts.drive, c.drive);
            EXPECT_EQ(parts.directory, c.directory);
            EXPECT_EQ(parts.baseName, c.baseName);
            EXPECT_EQ(parts.extension, c.extension);
            // Nothing is lost or added in a split, which holds here because every component is
            // below the length limit.
            EXPECT_EQ(parts.drive + parts.directory + parts.baseName + parts.extension, c.path);
        }
    }
}

TEST(SplitPath, ZeroByteEndsThePath) {
    // The explicit length of 10 keeps the bytes after the zero in the string; a plain literal
    // would end at the zero and test nothing.
    const PathComponents parts = splitPath(std::string("a/b.c\0/d.e", 10));
    EXPECT_EQ(parts.directory, "a/");
    EXPECT_EQ(parts.baseName, "b");
    EXPECT_EQ(parts.extension, ".c");
}

TEST(SplitPath, LongComponentsKeepTheirFirst255Bytes) {
    const std::string dir = std::string(299, 'd') + "/";
    PathComponents parts = splitPath(dir + "f.bmp");
    // The directory is 300 bytes with its slash, so the cut result is 255 letters with no slash at
    // the end.
    EXPECT_EQ(parts.directory, dir.substr(0, 255));
    EXPECT_EQ(parts.baseName, "f");  // the file part is found past the cut directory
    EXPECT_EQ(parts.extension, ".bmp");

    parts = splitPath(std::string(300, 'n'));
    EXPECT_EQ(parts.baseName, std::string(255, 'n'));
    EXPECT_EQ(parts.extension, "");

    parts = splitPath("x." + std::string(300, 'e'));
    EXPECT_EQ(parts.baseName, "x");
    // The dot counts towards the 255 bytes, leaving room for 254 letters.
    EXPECT_EQ(parts.extension, "." + std::string(254, 'e'));
}

TEST(SplitPath, CodePage932TrailByteIsNoSeparator) {
    // 0x95 is a lead byte, so the backslash after it is the second half of a character.
    const std::string path = "a\x95\\.b";
    const PathComponents parts = splitPath(path, codePage932LeadByte);
    EXPECT_EQ(parts.directory, "");
    EXPECT_EQ(parts.baseName, "a\x95\\");
    EXPECT_EQ(parts.extension, ".b");
    // Read as single bytes, the same backslash separates.
    EXPECT_EQ(splitPath(path).directory, "a\x95\\");
}

TEST(SplitPath, CodePage932NeverCutsInsideACharacter) {
    // 254 single bytes then a two-byte character: its lead byte is the 255th byte.
    const std::string base = std::string(254, 'n') + "\x82\xA0" + "zz";
    PathComponents parts = splitPath(base + ".bmp", codePage932LeadByte);
    // Keeping 255 bytes would leave half a character, so the lead byte goes too and 254 remain.
    EXPECT_EQ(parts.baseName, std::string(254, 'n'));
    EXPECT_EQ(parts.extension, ".bmp");
    // Single-byte reading keeps 255 bytes.
    EXPECT_EQ(splitPath(base + ".bmp").baseName.size(), 255u);
    // With 253 single bytes the character fits whole.
    parts = splitPath(std::string(253, 'n') + "\x82\xA0" + "zz", codePage932LeadByte);
    // 253 + 2 is exactly 255, so only "zz" is cut.
    EXPECT_EQ(parts.baseName, std::string(253, 'n') + "\x82\xA0");
}

TEST(SplitPath, CodePage932LoneLeadByteAtTheEndIsDropped) {
    EXPECT_EQ(splitPath("dir/cat\x95", codePage932LeadByte).baseName, "cat");
    const PathComponents parts = splitPath("cat.bm\xE0", codePage932LeadByte);
    EXPECT_EQ(parts.baseName, "cat");
    EXPECT_EQ(parts.extension, ".bm");
    EXPECT_EQ(splitPath("cat.bm\xE0").extension, ".bm\xE0");
}

TEST(SplitPath, CodePage932LeadBytes) {
    // The counter is an int because an unsigned char would wrap to 0 and never reach 256.
    for (int b = 0; b < 256; ++b) {
        const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
        EXPECT_EQ(codePage932LeadByte(static_cast<unsigned char>(b)), lead) << b;
        EXPECT_FALSE(singleByteLeadByte(static_cast<unsigned char>(b)));
    }
}

TEST(FolderOf, IsDriveAndWholeDirectory) {
    const struct {
        const char* path;
        const char* folder;
    } cases[] = {
        {"pics/cat.bmp", "pics/"}, {"D:\\pics\\cat.bmp", "D:\\pics\\"},
        {"cat.bmp", ""},           {"D:cat.bmp", "D:"},
        {"a/b\\c.bmp", "a/b\\"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    const std::string longDir = std::string(300, 'd') + "/";
    // Unlike the directory from splitPath, the 301-byte one here comes back uncut.
    EXPECT_EQ(folderOf("C:" + longDir + "cat.bmp"), "C:" + longDir);
}

}  // namespace
}  // namespace orlivane
