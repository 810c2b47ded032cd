// The batch tool's command line: its table of options against --help and the manual, the
// values after '=' or as the next word, and the errors that repeat what was refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "batch.h"
#include "batch_options.h"
#include "bmp_fixture.h"
#include "streams.h"
#include "temp_dir.h"

namespace orlivane {
namespace {

// A manual line's macro arguments, each in double quotes or up to a space.
std::vector<std::string> macroArguments(const std::string& line) {
    // Scans once from left to right. Spaces between words are skipped, and a quoted argument keeps
    // the spaces inside its quotes, so `"-o " DIR` gives two words, the first ending in a space.
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
        } else if (line[i] == '"') {
            // Without a closing quote, end is npos: the count passed to substr is then larger than
            // what is left and is cut to it, so the word is the rest of the line, and the loop
            // ends.
            const std::size_t end = line.find('"', i + 1);
            words.push_back(line.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            // The last word has no space after it, so npos is brought down to the line's size.
            // Without that, i would be set to npos.
            const std::size_t end = std::min(line.find(' ', i), line.size());
            words.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

// The text of a font macro line as the reader sees it: ".B" joins its words with spaces,
// ".BI", ".BR" and the like alternate fonts and join them without.
std::string shownText(const std::string& line) {
    // A line of one word has no space: macro is then the whole line, the arguments are empty and
    // the shown text is empty too.
    const std::size_t space = line.find(' ');
    const std::string macro = line.substr(0, space);
    const std::vector<std::string> words = macroArguments(space == std::string::npos ? "" : line.substr(space + 1));
    std::string text;
    // A macro of two characters, such as ".B", has one font and puts a space between words; a
    // longer one joins them directly. So `.B -o DIR` and `.BI "-o " DIR` both give "-o DIR".
    for (const std::string& word : words) text += (macro.size() == 2 && !text.empty() ? " " : "") + word;
    std::string plain;
    // Takes the escapes out of the joined text. "\-" becomes a plain hyphen, and a font change of
    // three characters such as "\fB" disappears; the loop's own ++i accounts for one character of
    // each. A backslash before anything else is kept as it stands.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') plain += text[i];
        else if (text.compare(i, 2, "\\-") == 0) plain += '-', i += 1;
        else if (text.compare(i, 2, "\\f") == 0) i += 2;  // \fB, \fI, \fR, \fP
        else plain += text[i];
    }
    return plain;
}

// What the manual's OPTIONS give as the options, each as shown at the head of its entry.
std::set<std::string> manualOptions() {
    // The manual is found relative to the test data folder. If it can't be opened, the set
    // returned is empty, and the comparison with the table fails as well.
    std::ifstream manual(std::string(ORLIVANE_TEST_DATA) + "/../../docs/orlivane-batch.1");
    EXPECT_TRUE(manual.good());
    std::set<std::string> options;
    // Two flags carry the state from line to line: inOptions is true between ".SH OPTIONS" and the
    // next ".SH" line, and headNext says that the line before was ".TP", so this one is the head
    // of an entry.
    bool inOptions = false, headNext = false;
    for (std::string line; std::getline(manual, line);) {
        if (line.rfind(".SH", 0) == 0) inOptions = line == ".SH OPTIONS";
        if (!inOptions) continue;
        if (headNext) {
            const std::string shown = shownText(line);
            if (shown != "-" && shown != "--") options.insert(shown);  // PATH words, not options
        }
        // Set only after the line itself was handled, so that the flag applies to the line that
        // follows. Moved above the check, it would take ".TP" itself for the head of an entry.
        headNext = line == ".TP";
    }
    return options;
}

// The table is the reference: each of its entries is looked for in the help, and the whole set of
// synopses must equal the manual's. An option added to the table alone, or left in the manual
// after it was dropped, fails here.
TEST(BatchOptionTable, IsWhatTheManualAndTheHelpGive) {
    std::set<std::string> table;
    const std::string usage = batchUsage();
    for (std::size_t i = 0; i < kBatchOptionCount; ++i) {
        const BatchOption& option = kBatchOptions[i];
        SCOPED_TRACE(option.name);
        // insert gives false in second when an earlier entry already had the same synopsis. A set
        // would otherwise hide the duplicate from the comparison with the manual.
        EXPECT_TRUE(table.insert(optionSynopsis(option)).second) << "twice";
        // The newline and two spaces before and the space after tie the match to a whole synopsis
        // at the head of a help line. A mention in the middle of a description, or a longer option
        // with the same beginning, doesn't count.
        EXPECT_NE(usage.find("\n  " + optionSynopsis(option) + " "), std::string::npos);
        // An option has a name for its value exactly when it takes one, whether the value is
        // required or optional.
        EXPECT_EQ(option.value == BatchOption::None, *option.valueName == '\0');
    }
    EXPECT_EQ(manualOptions(), table);
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_EQ(optionSynopsis(kBatchOptions[0]), "-r");
}

// The threshold of --mask comes only after '=': a bare --mask never takes a PATH for it.
TEST(BatchOptions, AnOptionalValueOnlyAfterEquals) {
    // The words after a bare --mask are chosen to be tempting: "otsu" and "Adaptive" are
    // thresholds when they follow '=', and "2024" looks like a number. Each must end up in paths.
    // Adaptive and Otsu carry no level, so theirs is expected to be 0.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> paths;
        Threshold::Kind kind;
        double level;
    } cases[] = {
        {{"--mask", "2024", "photos/"}, {"2024", "photos/"}, Threshold::Adaptive, 0},
        {{"--mask", "Adaptive", "x.jpg"}, {"Adaptive", "x.jpg"}, Threshold::Adaptive, 0},
        {{"--mask", "2023", "2024"}, {"2023", "2024"}, Threshold::Adaptive, 0},
        {{"--mask", "otsu"}, {"otsu"}, Threshold::Adaptive, 0},
        {{"--mask=otsu", "x"}, {"x"}, Threshold::Otsu, 0},
        {{"--mask=OTSU", "x"}, {"x"}, Threshold::Otsu, 0},
        {{"--mask=Adaptive", "x"}, {"x"}, Threshold::Adaptive, 0},
        {{"--mask=top12.5%", "x"}, {"x"}, Threshold::TopPercent, 12.5},
        {{"--mask=255", "x"}, {"x"}, Threshold::Fixed, 255},
        {{"--mask=0", "x"}, {"x"}, Threshold::Fixed, 0},
        {{"--mask=40.5", "x"}, {"x"}, Threshold::Fixed, 40.5},
        {{"--mask=40", "--mask", "x"}, {"x"}, Threshold::Adaptive, 0},  // the last one given
    };
    for (const auto& c : cases) {
        // The trace reads the second argument too, so every case needs at least two.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ParsedCommand command = parseBatchCommand(c.args);
        ASSERT_EQ(command.what, ParsedCommand::Run) << command.error;
        EXPECT_TRUE(command.options.run.decisions.mask);
        EXPECT_EQ(command.options.paths, c.paths);
        EXPECT_EQ(command.options.run.decisions.threshold.kind, c.kind);
        // Compared exactly, without a tolerance: 12.5, 40.5 and the whole numbers here all have an
        // exact binary form.
        EXPECT_EQ(command.options.run.decisions.threshold.value, c.level);
    }
}

TEST(BatchOptions, ARequiredValueAsTheNextWordOrAfterEquals) {
    // Both lists ask for the same settings, one with separate words and one with '=', so a single
    // set of checks serves both. The second also writes PNG in capitals. The vector type is
    // spelled out because nested braces alone would give the loop no type to deduce.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--crop", "16:9", "--thumbnail", "64x48", "--max-pixels", "0", "--decide-at", "300",
                                   "--report", "r.jsonl", "--format", "png", "x"},
          std::vector<std::string>{"--crop=16:9", "--thumbnail=64x48", "--max-pixels=0", "--decide-at=300",
                                   "--report=r.jsonl", "--format=PNG", "x"}}) {
        SCOPED_TRACE(args[0]);
        const ParsedCommand command = parseBatchCommand(args);
        ASSERT_EQ(command.what, ParsedCommand::Run) << command.error;
        const RunOptions& run = command.options.run;
        // The colon in 16:9 makes it an aspect, so byAspect is set and 16 and 9 are the two sides
        // of the ratio, not pixels.
        EXPECT_TRUE(run.decisions.crop && run.decisions.cropWindow.byAspect);
        EXPECT_EQ(run.decisions.cropWindow.width, 16);
        EXPECT_EQ(run.decisions.cropWindow.height, 9);
        EXPECT_EQ(run.decisions.thumbWidth, 64);
        EXPECT_EQ(run.decisions.thumbHeight, 48);
        EXPECT_EQ(run.maxPixels, 0u);
        EXPECT_EQ(run.decideAt, 300);
        EXPECT_TRUE(run.png);
        EXPECT_EQ(command.options.report, "r.jsonl");
        EXPECT_EQ(command.options.paths, std::vector<std::string>{"x"});
    }
    // A value that looks like an option is still the value; "--" ends the options.
    EXPECT_EQ(parseBatchCommand({"-o", "-out", "x"}).options.outDir, "-out");
    // -q stands before "--" and is still read as an option. The three words after it become paths
    // in their given order, though --mask and -r would otherwise switch something on.
    const ParsedCommand ended = parseBatchCommand({"-q", "--", "--mask", "-r", "-x"});
    ASSERT_EQ(ended.what, ParsedCommand::Run) << ended.error;
    EXPECT_FALSE(ended.options.run.decisions.mask);
    EXPECT_FALSE(ended.options.recursive);
    EXPECT_EQ(ended.options.paths, (std::vector<std::string>{"--mask", "-r", "-x"}));
    EXPECT_EQ(parseBatchCommand({"--shard=1/4", "x"}).options.shard, 1u);
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so a count read through a
    // plain int would not pass.
    EXPECT_EQ(parseBatchCommand({"--max-pixels", "4000000000", "x"}).options.run.maxPixels, 4000000000u);
}

// Each refusal names the option and repeats the value it read.
TEST(BatchOptions, ErrorsRepeatTheRefusedValue) {
    // The error is only a part of the message to look for. The first case of several options
    // spells out what the option takes; later ones check just the repeated value. 1e2 and inf are
    // numbers to strtod, and 1e2 would be 100, within the range, yet both are refused. The last
    // case parses its option well and fails for want of a PATH.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--mask=-5", "x"}, "--mask takes adaptive, otsu, topP% (P from 0 to 100) or a level from 0 to 255, not '-5'"},
        {{"--mask=2024", "x"}, "not '2024'"},
        {{"--mask=300", "x"}, "not '300'"},
        {{"--mask=255.5", "x"}, "not '255.5'"},
        {{"--mask=top101%", "x"}, "not 'top101%'"},
        {{"--mask=1e2", "x"}, "not '1e2'"},
        {{"--mask=inf", "x"}, "not 'inf'"},
        {{"--mask=", "x"}, "not ''"},
        {{"--crop", "16-9", "x"}, "--crop takes W:H (an aspect) or WxH (a size), not '16-9'"},
        {{"--crop=0:1", "x"}, "not '0:1'"},
        {{"--crop", "1:2x3", "x"}, "not '1:2x3'"},
        {{"--thumbnail", "64:64", "x"}, "--thumbnail takes WxH, not '64:64'"},
        {{"--quality", "0", "x"}, "--quality takes a quality from 1 to 100, not '0'"},
        {{"--quality=101", "x"}, "not '101'"},
        {{"-j", "0", "x"}, "-j takes a count from 1 to 4096, not '0'"},
        {{"--png-level", "10", "x"}, "--png-level takes a level from 0 to 9, not '10'"},
        {{"--decide-at=0", "x"}, "not '0'"},
        {{"--format", "gif", "x"},
         hasWebpWriter() ? "--format takes bmp, png or webp, not 'gif'" : "--format takes bmp or png, not 'gif'"},
        {{"--max-pixels", "-1", "x"}, "--max-pixels takes a count (0 for no limit), not '-1'"},
        {{"--shard", "3/3", "x"}, "--shard takes K/N with 0 <= K < N, or auto, not '3/3'"},
        {{"--report", "", "x"}, "--report takes a file (- for standard output), not ''"},
        {{"-o", "", "x"}, "-o takes a folder, not ''"},
        {{"--overlay=yes", "x"}, "--overlay takes no value, not 'yes'"},
        {{"--crop"}, "--crop needs a value"},
        {{"--masks", "x"}, "unknown option --masks"},
        {{"--bogus=1", "x"}, "unknown option --bogus"},
        {{"--shard", "0/2", "--shard=1/2", "x"}, "--shard given twice: '0/2', then '1/2'"},
        {{"--enlarge=yes", "x"}, "--enlarge takes no value, not 'yes'"},
        {{"--mask"}, "no PATH given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ParsedCommand command = parseBatchCommand(c.args);
        EXPECT_EQ(command.what, ParsedCommand::UsageError);
        EXPECT_NE(command.error.find(c.error), std::string::npos) << command.error;
    }
}

using test::readAll;

// The status starts as Failed, so a Ran that was never filled in can't pass for a finished run.
struct Ran {
    BatchStatus status = BatchExit::Failed;
    std::string out, err;
};

// Runs the tool inside the test process with temporary files in place of its two output streams,
// and reads them back after it returns. Errors and normal output stay apart, so a test can check
// err alone.
Ran batch(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Ran ran;
    ran.status = runBatch(args, nullptr, out, err);
    ran.out = readAll(out);
    ran.err = readAll(err);
    return ran;
}

// End to end: a folder after a bare --mask is an input, never its threshold.
TEST(BatchOptions, FoldersAfterABareMaskAreInputs) {
    if (!hasPictureCodecs()) GTEST_SKIP() << "built without PNG and JPEG: masks and crops are PNG and JPEG files";
    test::TempDir dir;
    std::vector<std::uint32_t> pixels(12 * 8, 0x101010);
    // One bright pixel at column 9 of row 3 (3 * 12 + 9 = 45) on an even dark ground gives the
    // picture something that stands out.
    pixels[3 * 12 + 9] = 0xF0E020;
    for (const char* folder : {"2023", "2024", "photos"}) {
        ASSERT_EQ(::mkdir((dir / folder).c_str(), 0700), 0);
        test::writeFile(dir / (std::string(folder) + "/a.bmp"), test::makeBmp24(12, 8, pixels));
    }
    // No output folder is given, so each mask is expected beside its own input, named after it
    // with "_mask.png".
    const Ran both = batch({"-q", "--mask", dir / "2024", dir / "photos"});
    EXPECT_EQ(both.status.exit(), BatchExit::Done) << both.err;
    EXPECT_TRUE(test::fileExists(dir / "2024/a_mask.png"));
    EXPECT_TRUE(test::fileExists(dir / "photos/a_mask.png"));
    // A word that reads as a threshold is a PATH all the same: here a missing one.
    const Ran missing = batch({"-q", "--mask", "Adaptive", dir / "2023/a.bmp"});
    // One missing input makes the run end as Failed with code 1, but the other input is still
    // processed: its mask is checked below.
    EXPECT_EQ(missing.status.exit(), BatchExit::Failed);
    EXPECT_EQ(missing.status.code(), 1);
    EXPECT_NE(missing.err.find("Adaptive: "), std::string::npos) << missing.err;
    EXPECT_TRUE(test::fileExists(dir / "2023/a_mask.png"));
    // A refused command line has a code of its own, 2, which tells it apart from a run in which
    // some input failed.
    const Ran refused = batch({"--mask=300", dir / "2023"});
    EXPECT_EQ(refused.status.exit(), BatchExit::UsageError);
    EXPECT_EQ(refused.status.code(), 2);
    EXPECT_NE(refused.err.find("not '300'"), std::string::npos) << refused.err;
    EXPECT_EQ(batch({"--help"}).status.exit(), BatchExit::Done);
}

}  // namespace
}  // namespace orlivane
