// Maps are replaced whole or not at all: kills, failed writes, links and concurrent writers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "bmp_fixture.h"
#include "orlivane/bmp.h"
#include "orlivane/pictures.h"
#include "run_program.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Uses the library's own test for temporary names, so it finds what a write of any map left in the
// folder itself, not in folders below it.
std::vector<std::string> temporaryFilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (isTemporaryFileName(e.path().filename().string())) names.push_back(e.path().filename().string());
    return names;
}

// The bytes a saved file must equal. A failed encoding is recorded as a test failure, but the
// function still returns.
Bytes encoded(const Picture& picture) {
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(encodeBmp(picture.view(), bytes), Status::Ok);
    return bytes;
}

Picture randomPicture(std::int32_t w, std::int32_t h, std::uint32_t seed) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels = test::randomPixels(static_cast<std::size_t>(w * h), seed);
    return p;
}

TEST(AtomicSave, TemporaryNamesAreRecognisable) {
    const std::string longName = std::string(240, 'n') + "_saliency.bmp";  // kept to 200 bytes in the pattern
    const struct {
        std::string name;
        bool temporary;  // of some write
        bool ofMap;      // of a write of x_saliency.bmp (or of the long name)
    } cases[] = {
        {".x_saliency.bmp.orlivane-a1B2c3", true, true},
        {"." + longName.substr(0, 200) + ".orlivane-Zz0099", true, true},
        {".y_saliency.bmp.orlivane-a1B2c3", true, false},
        {".settings.orlivane-config", true, false},  // a user's file of the same shape
        {".x_saliency.bmp.orlivane-a1B2c", false, false},
        {".x_saliency.bmp.orlivane-a1B2c-", false, false},
        {".orlivane-ABCDEF", false, false},
        {"x_saliency.bmp", false, false},
        {"x.orlivane-abcdef", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTemporaryFileName(c.name), c.temporary) << c.name;
        EXPECT_EQ(isTemporaryFileOf(c.name, "x_saliency.bmp") || isTemporaryFileOf(c.name, longName), c.ofMap)
            << c.name;
    }
}

// A kill at any moment of the program's write leaves the old map or the new one, complete.
TEST(AtomicSave, KillDuringTheWriteLeavesTheOldOrTheNewMap) {
    test::TempDir dir;
    const Bytes input = test::makeBmp24(1200, 900, test::randomPixels(1200 * 900, 3, 5000));
    test::writeFile(dir / "p.bmp", input);
    fs::create_directories(dir / "new");
    // An undisturbed run into another folder gives the complete new map to compare with, and
    // leaves p_saliency.bmp in the main folder to the rounds below.
    ASSERT_EQ(test::runProgram(ORLIVANE_EXE, {"p.bmp", "new/"}, dir.path()).status, 1);
    const Bytes newMap = test::readFile(dir / "new/p_saliency.bmp");
    // Has the same dimensions as the new map, so a file mixed from both could have the right size;
    // only comparing all the bytes tells them apart.
    const Bytes oldMap = test::makeBmp24(1200, 900, std::vector<std::uint32_t>(1200 * 900, 0x123456));
    int oldSeen = 0, newSeen = 0;
    // Time between first seeing the temporary file and the kill, to hit the write at different
    // stages. The two zeros aim at its start, where the old map should still be in place.
    for (const int delayMicros : {0, 0, 200, 1000, 3000, 6000, 12000}) {
        // An earlier round may have ended with the new map, so each one puts the old map back.
        test::writeFile(dir / "p_saliency.bmp", oldMap);
        const pid_t pid = test::startProgram(ORLIVANE_EXE, {"p.bmp"}, dir.path());
        // Until the temporary file appears, then a little longer.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (temporaryFilesIn(dir.path()).empty() && std::chrono::steady_clock::now() < give_up) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // finished first: nothing to interrupt
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
        kill(pid, SIGKILL);
        // Waits until the killed process is gone, so that the file read next can no longer change.
        waitpid(pid, nullptr, 0);
        const Bytes now = test::readFile(dir / "p_saliency.bmp");
        ASSERT_TRUE(now == oldMap || now == newMap) << "after " << delayMicros << " us: " << now.size() << " bytes";
        (now == oldMap ? oldSeen : newSeen)++;
        // SIGKILL leaves the program no chance to clean up. A leftover file would end the next
        // round's wait at once, before the new process had begun to write.
        for (const auto& name : temporaryFilesIn(dir.path())) fs::remove(dir / name);
    }
    EXPECT_GT(oldSeen, 0);  // the kill did land during the write
}

// Runs in a child: a file-size limit makes the write fail part way: inside the writes for
// a 200 x 200 map (120 KB), only at the final flush for a 100 x 100 one (30 KB, less than
// the stream's buffer), and in the third of five blocks written on threads for 701 x 500.
void saveUnderFileSizeLimit(const std::string& path, const Bytes& old, std::int32_t width, std::int32_t height,
                            rlim_t limit, int threads) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit fileSize{limit, limit};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    SaveOptions options;
    options.threads = threads;
    const SaveOutcome saved = saveFiles({{path, randomPicture(width, height, 1).view(), FileKind::Bmp, ""}}, options);
    const bool intact = test::readFile(path) == old;
    const bool clean = temporaryFilesIn(fs::path(path).parent_path().string()).empty();
    std::exit(saved.status == Status::WriteError && saved.systemError == EFBIG && intact && clean ? 0 : 1);
}

TEST(AtomicSave, FailedWriteLeavesTheOldMapAndNoTemporaryFile) {
    test::TempDir dir;
    const Bytes old = encoded(randomPicture(30, 20, 2));
    test::writeFile(dir / "m.bmp", old);
    const struct {
        std::int32_t width, height;
        rlim_t limit;
        int threads;
    } cases[] = {{200, 200, 20000, 1}, {100, 100, 20000, 1}, {701, 500, 600000, 4}, {701, 500, 600000, 15}};
    for (const auto& c : cases)
        EXPECT_EXIT(saveUnderFileSizeLimit(dir / "m.bmp", old, c.width, c.height, c.limit, c.threads),
                    ::testing::ExitedWithCode(0), "")
            << c.width << "x" << c.height << " on " << c.threads;
}

// Blocks of rows packed and written at their offsets on threads: the bytes of one thread,
// for rows that need a pad, heights no count of threads divides, a last block shorter than
// the others and a picture of one block.
TEST(AtomicSave, BlocksOnThreadsWriteTheBytesOfOneThread) {
    test::TempDir dir;
    const struct { std::int32_t width, height; } cases[] = {{701, 377}, {30001, 5}, {5, 3}, {1, 1000}, {4, 2}};
    for (const auto& c : cases) {
        const Picture picture = randomPicture(c.width, c.height, 7);
        const Bytes expected = encoded(picture);
        for (const int threads : {1, 2, 3, 4, 7}) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " on " << threads);
            SaveOptions options;
            options.threads = threads;
            const std::string path = dir / "m.bmp";
            ASSERT_TRUE(saveFiles({{path, picture.view(), FileKind::Bmp, ""}}, options).ok());
            EXPECT_TRUE(test::readFile(path) == expected);
        }
    }
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST(AtomicSave, LinkAtTheNameIsReplacedNeverFollowed) {
    test::TempDir dir;
    const Picture picture = randomPicture(5, 3, 9);
    const Bytes precious = {'k', 'e', 'e', 'p'};
    test::writeFile(dir / "precious.txt", precious);
    const struct {
        const char* name;
        std::string target;
    } links[] = {
        {"to a file", dir / "precious.txt"},
        {"dangling", dir / "nowhere.bmp"},
        {"to a full device", "/dev/full"},
    };
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        // Clears the file that the round before put in place of its link, since create_symlink
        // fails on a name that exists.
        fs::remove(dir / "m.bmp");
        fs::create_symlink(link.target, dir / "m.bmp");
        ASSERT_EQ(saveBmp(dir / "m.bmp", picture.view()), Status::Ok);
        EXPECT_FALSE(fs::is_symlink(dir / "m.bmp"));
        EXPECT_EQ(test::readFile(dir / "m.bmp"), encoded(picture));
    }
    // The targets are checked after all the rounds: the file keeps its text, the dangling target
    // was not created through its link, and the device is still a device.
    EXPECT_EQ(test::readFile(dir / "precious.txt"), precious);
    EXPECT_FALSE(fs::exists(dir / "nowhere.bmp"));
    struct stat full {};
    if (stat("/dev/full", &full) == 0) {
        EXPECT_TRUE(S_ISCHR(full.st_mode));
    }
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

TEST(AtomicSave, DevicesAreWrittenDirectly) {
    struct stat before {};
    if (stat("/dev/null", &before) != 0) GTEST_SKIP() << "no /dev/null";
    EXPECT_EQ(saveBmp("/dev/null", randomPicture(4, 4, 1).view()), Status::Ok);
    SaveOptions threads;
    threads.threads = 4;  // a device has no offsets: written in order on one
    EXPECT_TRUE(saveFiles({{"/dev/null", randomPicture(300, 200, 1).view(), FileKind::Bmp, ""}}, threads).ok());
    struct stat after {};
    ASSERT_EQ(stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
}

TEST(AtomicSave, NewFileTakesTheUmask) {
    test::TempDir dir;
    for (const mode_t mask : {022, 077, 002}) {
        const mode_t old = umask(mask);
        // Removed so that each round creates the file anew and can't take over the mode of the one
        // before.
        fs::remove(dir / "m.bmp");
        const Status status = saveBmp(dir / "m.bmp", randomPicture(2, 2, 1).view());
        // The umask belongs to the whole process, so it is restored before an assertion can leave
        // the test.
        umask(old);
        ASSERT_EQ(status, Status::Ok);
        struct stat info {};
        ASSERT_EQ(stat((dir / "m.bmp").c_str(), &info), 0);
        // The mode an ordinary newly created file would get: 0644 for mask 022, 0600 for 077 and
        // 0664 for 002.
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

// Runs in a child, as an ordinary user when the tests run as root (who may write anything).
void saveOverAReadOnlyFile(const std::string& path, const Bytes& old) {
    // The group has to change first, because after setuid the process may no longer change it.
    // Status 2 tells a failure here from a failed check.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(2);
    const Status status = saveBmp(path, randomPicture(2, 2, 1).view());
    std::exit(status == Status::CantOpenForWriting && test::readFile(path) == old ? 0 : 1);
}

TEST(AtomicSave, FileThatMayNotBeWrittenStaysAsItIs) {
    test::TempDir dir;
    chmod(dir.path().c_str(), 0777);  // the folder would allow the replacement
    const Bytes old = {'o', 'l', 'd'};
    test::writeFile(dir / "m.bmp", old);
    // Replacing a file by renaming needs write permission on the folder only, so the refusal must
    // come from the file's own mode. 0444 still lets the child read it back to compare.
    chmod((dir / "m.bmp").c_str(), 0444);
    EXPECT_EXIT(saveOverAReadOnlyFile(dir / "m.bmp", old), ::testing::ExitedWithCode(0), "");
}

// Two writers of one name and a reader: every read sees one whole map or the other.
TEST(AtomicSave, ConcurrentWritersLeaveOneCompleteMap) {
    test::TempDir dir;
    const Picture a = randomPicture(300, 200, 1), b = randomPicture(300, 200, 2);
    const Bytes fileA = encoded(a), fileB = encoded(b);
    const std::string name = dir / "m.bmp";
    // The first map is in place before the reader starts, so no read can find the name missing for
    // lack of a first write.
    ASSERT_EQ(saveBmp(name, a.view()), Status::Ok);
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const Bytes now = test::readFile(name);
            // Both files have the same size, so a mixture shows only in the bytes: a read that
            // equals neither map counts as torn.
            if (now != fileA && now != fileB) ++torn;
            ++reads;
        }
    });
    auto writer = [&](const Picture& p) {
        for (int i = 0; i < 40; ++i) EXPECT_EQ(saveBmp(name, p.view()), Status::Ok);
    };
    std::thread wa(writer, std::cref(a)), wb(writer, std::cref(b));
    wa.join();
    wb.join();
    // Set only after both writers have ended, which keeps the reader going through all 80 saves.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    const Bytes last = test::readFile(name);
    // Which writer comes last is up to the scheduler, so either map is right as long as it is
    // whole.
    EXPECT_TRUE(last == fileA || last == fileB);
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

// A file operation the system refuses carries its errno, and its words end the text; every
// other failure is its fixed text alone.
TEST(FileErrors, CarryTheSystemsErrnoAndWords) {
    test::TempDir dir;
    test::writeFile(dir / "plain", {'x'});
    const Picture picture = randomPicture(3, 2, 4);
    Picture read;
    const std::string none = dir / "none.png", underFile = dir / "plain/p.bmp";
    const Bytes cutHeader = {'B', 'M', 0x3A, 0};
    std::vector<std::uint8_t> bytes;
    std::int32_t width = 0, height = 0;
    const struct {
        const char* name;
        Outcome outcome;
        Status status;
        int error;
        std::string path;    // the file the operation was about, "" for bytes in memory
        std::string reason;  // without the path
    } cases[] = {
        {"load, no such file", loadPicture(none, read), Status::CantOpenForReading, ENOENT, none,
         "Can't open file for reading: No such file or directory"},
        {"load, a file as a folder", loadPicture(underFile, read), Status::CantOpenForReading, ENOTDIR, underFile,
         "Can't open file for reading: Not a directory"},
        {"save, no such folder", saveFiles({{dir / "none/m.bmp", picture.view(), FileKind::Bmp}}),
         Status::CantOpenForWriting, ENOENT, dir / "none/m.bmp",
         "Can't open file for writing: No such file or directory"},
        {"save, a file as a folder", saveFiles({{dir / "plain/m.bmp", picture.view(), FileKind::Bmp}}),
         Status::CantOpenForWriting, ENOTDIR, dir / "plain/m.bmp", "Can't open file for writing: Not a directory"},
        {"save, a full device", saveFiles({{"/dev/full", picture.view(), FileKind::Bmp}}), Status::WriteError, ENOSPC,
         "/dev/full", "fwrite error\nGiving up: No space left on device"},
        {"save, a picture without pixels", saveFiles({{dir / "m.bmp", PictureView{nullptr, 3, 2, 3}, FileKind::Bmp}}),
         Status::SizeMismatch, 0, dir / "m.bmp", "Buffer smaller than the picture"},
        {"loadBmp, no such file", loadBmp(none, read), Status::CantOpenForReading, ENOENT, none,
         "Can't open file for reading: No such file or directory"},
        {"probeBmp, a file as a folder", probeBmp(underFile, width, height), Status::CantOpenForReading, ENOTDIR,
         underFile, "Can't open file for reading: Not a directory"},
        {"probePicture, no such file", probePicture(none, width, height), Status::CantOpenForReading, ENOENT, none,
         "Can't open file for reading: No such file or directory"},
        {"saveBmp, no such folder", saveBmp(dir / "none/m.bmp", picture.view()), Status::CantOpenForWriting, ENOENT,
         dir / "none/m.bmp", "Can't open file for writing: No such file or directory"},
        {"saveBmp, a full device", saveBmp("/dev/full", picture.view()), Status::WriteError, ENOSPC, "/dev/full",
         "fwrite error\nGiving up: No space left on device"},
        {"encodeBmp, a negative width", encodeBmp(PictureView{picture.pixels.data(), -3, 2, 3}, bytes),
         Status::UnsupportedSize, 0, "", "Unsupported picture size"},
        {"decodeBmp, a header cut short", decodeBmp(cutHeader.data(), cutHeader.size(), read), Status::ReadErrorHeader,
         0, "", "Read Error!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.outcome.status, c.status);
        EXPECT_EQ(c.outcome.systemError, c.error);
        EXPECT_EQ(c.outcome.ok(), c.status == Status::Ok);
        EXPECT_EQ(c.outcome.reason(), c.reason);
        // Named once, first, whatever the status: a reason never repeats the path.
        EXPECT_EQ(c.outcome.text(c.path), c.path.empty() ? c.reason : c.path + ": " + c.reason);
    }
    if (!hasPictureCodecs()) return;
    const Outcome png = savePng("/dev/full", picture.view(), PngChannels::Rgb);
    EXPECT_EQ(png.systemError, ENOSPC);
    EXPECT_EQ(png.text(), "fwrite error\nGiving up: No space left on device");
    const Outcome empty = encodePng(PictureView{picture.pixels.data(), 0, 2, 3}, PngChannels::Gray, bytes);
    EXPECT_EQ(empty.text(), "Unsupported picture size");
}

}  // namespace
}  // namespace orlivane
