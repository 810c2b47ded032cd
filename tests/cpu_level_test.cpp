/*
 * Checks which CPU level is asked for, refused and put in force, first by direct calls and then by
 * starting real programs with the level variable set. The child runs go through runWithLevel,
 * which sets the variable, starts the program with its output sent to files, waits, and hands back
 * exit status and text. The test binary also starts itself, filtered to IsTheLevelInForce, whose
 * printed line the parent looks for. The level is state of the whole process, so a test that
 * changes it has to put it back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bmp_fixture.h"
#include "cpu_levels.h"
#include "kernel_table.h"
#include "orlivane/cpu_level.h"
#include "run_program.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

// One row: the first two fields are the inputs, the rest the expected answer. The level counts in
// refused rows too: a known name the processor lacks keeps its own level, an unknown name gives
// Scalar.
struct RequestCase {
    const char* value;
    CpuLevel supported;
    bool present;
    bool accepted;
    CpuLevel level;
    const char* refusal;  // the whole text, "" when none
};

// The supported level is passed in rather than detected, so refusals for lesser processors are
// checked on whichever machine runs this.
TEST(CpuLevelRequest, OnlyALevelThatIsThereIsAccepted) {
    const RequestCase cases[] = {
        {nullptr, CpuLevel::Avx2Fma, false, false, CpuLevel::Scalar, ""},
        {"", CpuLevel::Avx2Fma, false, false, CpuLevel::Scalar, ""},
        {"scalar", CpuLevel::Scalar, true, true, CpuLevel::Scalar, ""},
        {"ssse3", CpuLevel::Avx2Fma, true, true, CpuLevel::Ssse3, ""},
        {"avx2", CpuLevel::Avx2, true, true, CpuLevel::Avx2, ""},
        {"avx2fma", CpuLevel::Avx2Fma, true, true, CpuLevel::Avx2Fma, ""},
        // A level above the processor's: never run at another one instead.
        {"avx2", CpuLevel::Ssse3, true, false, CpuLevel::Avx2,
         "ORLIVANE_CPU_LEVEL=avx2: this processor has no avx2 instructions; it supports scalar, ssse3"},
        {"avx2fma", CpuLevel::Scalar, true, false, CpuLevel::Avx2Fma,
         "ORLIVANE_CPU_LEVEL=avx2fma: this processor has no avx2fma instructions; it supports scalar"},
        // Names are exact: no case folding, spaces or prefixes.
        {"AVX2", CpuLevel::Avx2Fma, true, false, CpuLevel::Scalar,
         "ORLIVANE_CPU_LEVEL=AVX2: not a level (scalar, ssse3, avx2, avx2fma); this processor supports scalar, "
         "ssse3, avx2, avx2fma"},
        {"avx2 ", CpuLevel::Avx2, true, false, CpuLevel::Scalar,
         "ORLIVANE_CPU_LEVEL=avx2 : not a level (scalar, ssse3, avx2, avx2fma); this processor supports scalar, "
         "ssse3, avx2"},
        {"avx", CpuLevel::Avx2Fma, true, false, CpuLevel::Scalar,
         "ORLIVANE_CPU_LEVEL=avx: not a level (scalar, ssse3, avx2, avx2fma); this processor supports scalar, "
         "ssse3, avx2, avx2fma"},
        {"2", CpuLevel::Avx2Fma, true, false, CpuLevel::Scalar,
         "ORLIVANE_CPU_LEVEL=2: not a level (scalar, ssse3, avx2, avx2fma); this processor supports scalar, "
         "ssse3, avx2, avx2fma"},
    };
    for (const RequestCase& c : cases) {
        // The null row is labelled (unset) so that a failure there can be told from one in the row
        // with an empty string.
        SCOPED_TRACE(::testing::Message()
                     << '"' << (c.value ? c.value : "(unset)") << "\" on " << cpuLevelName(c.supported));
        const CpuLevelRequest r = cpuLevelRequest(c.value, c.supported);
        EXPECT_EQ(r.present, c.present);
        EXPECT_EQ(r.accepted, c.accepted);
        EXPECT_EQ(r.level, c.level);
        EXPECT_EQ(r.refusal, c.refusal);
    }
}

TEST(CpuLevel, LimitsNeverRaiseTheLevel) {
    const CpuLevel supported = supportedCpuLevel();
    // The supported levels run upwards from Scalar, which is there on every machine, to the
    // highest one.
    EXPECT_EQ(supportedCpuLevels().front(), CpuLevel::Scalar);
    EXPECT_EQ(supportedCpuLevels().back(), supported);
    limitCpuLevel(CpuLevel::Scalar);
    EXPECT_EQ(cpuLevel(), CpuLevel::Scalar);
    // A new limit replaces the last one instead of adding to it, so the level rises again after
    // Scalar, but only as far as the processor goes: where avx2 is the highest, a limit of avx2fma
    // gives avx2.
    limitCpuLevel(CpuLevel::Avx2Fma);
    EXPECT_EQ(cpuLevel(), supported);
    // Later tests in this process compare the level with defaultCpuLevel(), so the limit must not
    // outlive this test.
    limitCpuLevel(test::defaultCpuLevel());
#if !defined(__x86_64__)
    EXPECT_EQ(supported, CpuLevel::Scalar);
#endif
}

TEST(KernelTable, EachLevelHasItsNamedTable) {
    // All four levels are looked up, also those this processor lacks. That is possible because the
    // kernels are only compared as pointers and not called.
    for (const CpuLevel level : {CpuLevel::Scalar, CpuLevel::Ssse3, CpuLevel::Avx2, CpuLevel::Avx2Fma}) {
        SCOPED_TRACE(cpuLevelName(level));
        const kernels::KernelTable& k = kernels::kernelsFor(level);
        EXPECT_EQ(k.level, level);
        EXPECT_STREQ(k.name, cpuLevelName(level));
        // A kernel left unset would be called through a null pointer.
        const void* const kernelsSet[] = {
            reinterpret_cast<const void*>(k.convertToLab),   reinterpret_cast<const void*>(k.labFunctions),
            reinterpret_cast<const void*>(k.threeScaleSums), reinterpret_cast<const void*>(k.rollingPlanes),
            reinterpret_cast<const void*>(k.rollingPalette), reinterpret_cast<const void*>(k.rollingPixels),
            reinterpret_cast<const void*>(k.valueRange),     reinterpret_cast<const void*>(k.stretch),
            reinterpret_cast<const void*>(k.mapToGray),      reinterpret_cast<const void*>(k.numberColours)};
        for (const void* kernel : kernelsSet) EXPECT_NE(kernel, nullptr);
    }
#ifdef ORLIVANE_X86_VARIANTS
    // Each level adds its own kernels to the one below: a table left at the level below
    // would run, and pass the bit-for-bit checks, without the instructions it stands for.
    EXPECT_EQ(kernels::kernelsFor(CpuLevel::Ssse3).threeScaleSums, kernels::variants::threeScaleSumsScalar);
    EXPECT_EQ(kernels::kernelsFor(CpuLevel::Avx2).threeScaleSums, kernels::variants::threeScaleSumsAvx2);
    // Avx2 brings no convertToLab of its own, so the scalar one must show through; the vector
    // version arrives with Avx2Fma.
    EXPECT_EQ(kernels::kernelsFor(CpuLevel::Avx2).convertToLab, kernels::variants::convertToLabScalar);
    EXPECT_EQ(kernels::kernelsFor(CpuLevel::Avx2Fma).convertToLab, kernels::variants::convertToLabAvx2Fma);
    // The top level replaces only some kernels: numberColours is still the one from Avx2.
    EXPECT_EQ(kernels::kernelsFor(CpuLevel::Avx2Fma).numberColours, kernels::variants::numberColoursAvx2);
#endif
}

// Run in a child with ORLIVANE_CPU_LEVEL set by the tests below; in a plain run it checks
// the level the program started at.
TEST(CpuLevelFromEnvironment, IsTheLevelInForce) {
    const CpuLevel expected = test::defaultCpuLevel();
    EXPECT_EQ(cpuLevel(), expected);
    const kernels::KernelTable& k = kernels::currentKernels();
    EXPECT_EQ(k.level, expected);
    // RunsTheTestsAtEachLevelAsked searches the child's output for this exact line, newline
    // included, so the wording must change in both places.
    std::printf("kernels in force: %s\n", k.name);
}

// ORLIVANE_CPU_LEVEL set to `value` (unset for nullopt) for the programs started meanwhile.
class ScopedLevelVariable {
public:
    explicit ScopedLevelVariable(const std::optional<std::string>& value) {
        // The old value is copied into a string because the pointer from getenv may no longer be
        // valid after setenv.
        if (const char* old = std::getenv(kCpuLevelVariable)) old_ = old;
        if (value) setenv(kCpuLevelVariable, value->c_str(), 1);
        else unsetenv(kCpuLevelVariable);
    }
    // Puts back what the constructor found, including the case where the variable was not set at
    // all.
    ~ScopedLevelVariable() {
        if (old_) setenv(kCpuLevelVariable, old_->c_str(), 1);
        else unsetenv(kCpuLevelVariable);
    }

private:
    // Empty optional means the variable was unset, which is kept apart from set to an empty
    // string.
    std::optional<std::string> old_;
};

struct Finished {
    int status = -1;
    std::string out, err;
};

// Runs a program with ORLIVANE_CPU_LEVEL=value (unset for nullopt), both streams kept.
Finished runWithLevel(const std::string& program, const std::vector<std::string>& args, const test::TempDir& dir,
                      const std::optional<std::string>& value) {
    // Must come before the start of the program, which takes its environment from this process;
    // the old value returns when this function ends.
    const ScopedLevelVariable variable(value);
    const std::string outPath = dir / "stdout.txt", errPath = dir / "stderr.txt";
    // Truncating matters because callers use one directory for several runs, and a shorter output
    // would otherwise keep the tail of the one before.
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = test::startProgramWith(program, args, dir.path(), -1, out, err);
    // These are the parent's own descriptors; closing them here keeps repeated runs from using up
    // more and more.
    close(out);
    close(err);
    Finished run;
    // The files are read only after the exit, when the output is complete. Since they are files
    // and not pipes, a talkative child cannot block on a full pipe while the parent waits.
    run.status = test::waitForExit(pid);
    const test::Bytes o = test::readFile(outPath), e = test::readFile(errPath);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

std::string thisProgram() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    // Failure gives -1 and so an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

TEST(CpuLevelFromEnvironment, RunsTheTestsAtEachLevelAsked) {
    test::TempDir dir;
    for (const CpuLevel level : supportedCpuLevels()) {
        const std::string name = cpuLevelName(level);
        SCOPED_TRACE(name);
        // The filter picks the one test that starts no programs; without it each child would run
        // this test again and start children of its own.
        const Finished r =
            runWithLevel(thisProgram(), {"--gtest_filter=CpuLevelFromEnvironment.IsTheLevelInForce"}, dir, name);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The newline ends the name, so a search for avx2 does not match a child that ran at
        // avx2fma.
        EXPECT_NE(r.out.find("kernels in force: " + name + "\n"), std::string::npos) << r.out;
    }
}

TEST(CpuLevelFromEnvironment, AnUnknownLevelStopsTheTestsBeforeAnyRuns) {
    test::TempDir dir;
    const Finished r =
        runWithLevel(thisProgram(), {"--gtest_filter=CpuLevelFromEnvironment.IsTheLevelInForce"}, dir, "avx512");
    // Status 2 differs from the 1 that a googletest run gives for failed tests, so a refusal
    // cannot pass for a failing test.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("kernels in force"), std::string::npos) << r.out;
    // The refusal lists the levels of this processor, so the expected text is built at run time
    // instead of being written out.
    EXPECT_EQ(r.err, "orlivane tests: " + cpuLevelRequest("avx512", supportedCpuLevel()).refusal + "\n");
}

// A picture whose map is worth comparing (not square, many colours), as the programs,
// started in `dir`, name it.
std::string writePicture(const test::TempDir& dir) {
    // The tools turn p.bmp into p_saliency.bmp, the name the tests below look for.
    test::writeFile(dir / "p.bmp", test::makeBmp24(37, 22, test::randomPixels(37 * 22, 7)));
    return "p.bmp";
}

TEST(CpuLevelFromEnvironment, TheBatchToolRunsAtTheLevelOrNotAtAll) {
    test::TempDir dir;
    const std::string picture = writePicture(dir);
    // Only this output directory is made beforehand. The scalar run below names one that does not
    // exist yet, and its map is expected there all the same.
    ASSERT_EQ(mkdir((dir / "plain").c_str(), 0700), 0);
    const Finished plain = runWithLevel(ORLIVANE_BATCH_EXE, {"-q", "-o", "plain", picture}, dir, std::nullopt);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const test::Bytes map = test::readFile(dir / "plain/p_saliency.bmp");
    // Two empty results would compare equal, so the reference map must hold something before
    // others are measured against it.
    ASSERT_FALSE(map.empty());

    const Finished scalar = runWithLevel(ORLIVANE_BATCH_EXE, {"-q", "-o", "scalar", picture}, dir, "scalar");
    EXPECT_EQ(scalar.status, 0) << scalar.err;
    EXPECT_EQ(test::readFile(dir / "scalar/p_saliency.bmp"), map);

    std::vector<std::string> refused = {"avx512", "Scalar", "sse4"};
    // Relies on the enumerators rising from Scalar to Avx2Fma.
    if (supportedCpuLevel() < CpuLevel::Avx2Fma) refused.push_back("avx2fma");  // a level the processor lacks
    for (const std::string& value : refused) {
        SCOPED_TRACE(value);
        // A directory per value, so that a map found there could only come from the refused run.
        const std::string out = "refused-" + value;
        const Finished r = runWithLevel(ORLIVANE_BATCH_EXE, {"-q", "-o", out, picture}, dir, value);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "orlivane-batch: " + cpuLevelRequest(value.c_str(), supportedCpuLevel()).refusal + "\n");
        EXPECT_FALSE(test::fileExists(dir / (out + "/p_saliency.bmp")));
    }
}

TEST(CpuLevelFromEnvironment, TheProgramOrlivaneIgnoresIt) {
    test::TempDir dir;
    const std::string picture = writePicture(dir);
    // The run without the variable is the reference: status and both streams are compared with it
    // below, not with fixed values.
    const Finished plain = runWithLevel(ORLIVANE_EXE, {picture, "plain_"}, dir, std::nullopt);
    const test::Bytes map = test::readFile(dir / "plain_p_saliency.bmp");
    ASSERT_FALSE(map.empty());
    for (const char* value : {"bogus", "avx-512"}) {
        SCOPED_TRACE(value);
        // The prefix keeps the maps apart in the shared directory: bogus gives
        // bogus_p_saliency.bmp.
        const std::string prefix = std::string(value) + "_";
        const Finished r = runWithLevel(ORLIVANE_EXE, {picture, prefix}, dir, std::string(value));
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        EXPECT_EQ(test::readFile(dir / (prefix + "p_saliency.bmp")), map);
    }
}

}  // namespace
}  // namespace orlivane
