/*
 * Turns the command line's words into a ParsedCommand and writes the help text, both from one
 * table of options. The parse loop sends option words to takeOption, which looks the word up in
 * the table, works out where its value comes from and calls the setter stored there; other words
 * become paths. The setters share an OptionParsing, which refers to the command being filled, and
 * report a refusal as a non-empty string that is handed up unchanged and ends the parse. Checks
 * across options, and the Slurm variables, wait until every word is read, because options may come
 * in any order.
 */
#include "batch_options.h"
#include "orlivane/pictures.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace orlivane {

// The state of one reading of the command line, besides the options it fills in.
struct OptionParsing {
    // A reference, so setters write straight into the caller's command; after a refusal the
    // options read so far stay in it.
    ParsedCommand& command;
    // shardGiven makes a second --shard an error; shardAuto puts off reading the environment until
    // the whole command is known.
    bool shardGiven = false, shardAuto = false;
    std::string firstShard;  // as given, for the error of a second
    BatchOptions& options() { return command.options; }
};

namespace {

// A decimal count of at most 18 digits (no sign, no spaces).
bool parseCount(const std::string& text, std::uint64_t& value) {
    // 18 digits give at most 999999999999999999, which fits in 64 bits, so std::stoull below
    // cannot throw. Leading zeros count towards the 18. On refusal `value` is left as it was.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

// The reason a value is refused, with the value itself: the user sees what was read.
std::string refused(const BatchOption& option, const std::string& takes, const std::string& value) {
    // For -j 0 this reads: -j takes a count from 1 to 4096, not '0'.
    return std::string(option.name) + " takes " + takes + ", not '" + value + "'";
}

// A count from `least` to `most`, or the reason it is refused.
std::string count(const BatchOption& option, const std::string& value, std::uint64_t least, std::uint64_t most,
                  const std::string& takes, std::uint64_t& into) {
    // Parsed into a local first, so `into` changes only when the count is accepted. Callers that
    // start theirs at 0 therefore still hold 0 after a refusal.
    std::uint64_t n = 0;
    if (!parseCount(value, n) || n < least || n > most) return refused(option, takes, value);
    into = n;
    return "";
}

// --shard auto: K = (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / SLURM_ARRAY_TASK_STEP and
// N = SLURM_ARRAY_TASK_COUNT, which must be the number of tasks from _MIN to _MAX by _STEP:
// variables that disagree would leave inputs to no task. Returns an error, or empty.
std::string shardFromSlurm(BatchOptions& o) {
    // Gathers every variable that is unset or malformed, so that one message names them all.
    std::string missing;
    // An empty variable counts as unset. An optional one that is unset keeps the default its
    // caller gave it, but one that is set and is not a count is reported all the same.
    auto number = [&](const char* name, std::uint64_t& value, bool required) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0') {
            if (required) missing += std::string(missing.empty() ? "" : ", ") + name;
        } else if (!parseCount(text, value)) {
            missing += std::string(missing.empty() ? "" : ", ") + name + " (not a count)";
        }
    };
    // The step is the one variable that may be absent; it is then 1.
    std::uint64_t id = 0, min = 0, max = 0, step = 1, count = 0;
    number("SLURM_ARRAY_TASK_ID", id, true);
    number("SLURM_ARRAY_TASK_MIN", min, true);
    number("SLURM_ARRAY_TASK_MAX", max, true);
    number("SLURM_ARRAY_TASK_COUNT", count, true);
    number("SLURM_ARRAY_TASK_STEP", step, false);
    // This must come before the arithmetic: a variable that was not read still holds its initial
    // value, and the checks below would judge that instead.
    if (!missing.empty()) return "--shard auto needs " + missing + " of a Slurm job array";
    // The order of the tests matters: step == 0 is caught before the division, and max < min
    // before the unsigned subtraction could wrap round. With MIN 1, MAX 10 and STEP 3, 9 is a
    // multiple of 3 and 9 / 3 + 1 gives 4 tasks (1, 4, 7, 10), so COUNT must be 4.
    if (step == 0 || max < min || (max - min) % step != 0 || (max - min) / step + 1 != count)
        return "--shard auto: SLURM_ARRAY_TASK_COUNT " + std::to_string(count) + " is not the number of tasks from " +
               "SLURM_ARRAY_TASK_MIN " + std::to_string(min) + " to SLURM_ARRAY_TASK_MAX " + std::to_string(max) +
               " by SLURM_ARRAY_TASK_STEP " + std::to_string(step);
    // The id must be one of the steps from min. Testing id < min first keeps id - min from
    // wrapping round.
    if (id < min || id > max || (id - min) % step != 0)
        return "--shard auto: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not one of the " +
               std::to_string(count) + " tasks from SLURM_ARRAY_TASK_MIN " + std::to_string(min) +
               " by SLURM_ARRAY_TASK_STEP " + std::to_string(step);
    // With MIN 1, STEP 3 and 4 tasks, id 7 gives shard 2 of 4. The checks above keep the result
    // between 0 and count - 1, the same 0 <= K < N that an explicit K/N must meet.
    o.shard = (id - min) / step;
    o.shards = count;
    return "";
}

// The options' setters: each sets the fields of its option from its value.
using Parsing = OptionParsing;
using Option = BatchOption;
using Value = const std::string*;

// Takes effect whatever came before, so --help wins over --version in either order. The rest of
// the line is still read, and a bad option after --help still makes the command a usage error.
std::string help(Parsing& p, const Option&, Value) {
    p.command.what = ParsedCommand::Help;
    return "";
}

std::string version(Parsing& p, const Option&, Value) {
    // Leaves an earlier --help in force.
    if (p.command.what != ParsedCommand::Help) p.command.what = ParsedCommand::Version;
    return "";
}

// An option that sets one flag.
template <bool BatchOptions::*field>
std::string flag(Parsing& p, const Option&, Value) {
    // The field is a template argument, so each flag gets a plain function of its own that fits
    // the table's function pointer.
    p.options().*field = true;
    return "";
}
// Separate from `flag` because a pointer to member is tied to its class: these fields lie in the
// nested RunOptions.
template <bool RunOptions::*field>
std::string runFlag(Parsing& p, const Option&, Value) {
    p.options().run.*field = true;
    return "";
}

// An empty folder is refused because an empty outDir is also the state when no -o is given. The
// last of several -o wins.
std::string outDir(Parsing& p, const Option& o, Value v) {
    if (v->empty()) return refused(o, "a folder", *v);
    p.options().outDir = *v;
    return "";
}

// Zero cannot be asked for, as jobs == 0 already means the cores this process may use. A refused
// value stores 0 too, but the error returned ends the parse.
std::string jobs(Parsing& p, const Option& o, Value v) {
    std::uint64_t n = 0;
    const std::string error = count(o, *v, 1, 4096, "a count from 1 to 4096", n);
    p.options().jobs = static_cast<unsigned>(n);
    return error;
}

// The name is matched in any case (PNG is png), while the refusal quotes the value as typed. The
// cast to unsigned char is needed because std::tolower is undefined for negative values, which a
// plain char may hold.
std::string format(Parsing& p, const Option& o, Value v) {
    std::string name = *v;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // webp is accepted, and named in the refusal, only where there is a writer for it.
    const bool webp = hasWebpWriter();
    if (name != "bmp" && name != "png" && !(webp && name == "webp"))
        return refused(o, webp ? "bmp, png or webp" : "bmp or png", *v);
    // All three fields are set each time, so the last of several --format wins whole: bmp is png
    // and webp both false. Clearing mapFollowsInput ends the default of choosing the format by
    // each input.
    p.options().run.png = name == "png";
    p.options().run.mapFollowsInput = false;
    p.options().run.webp = name == "webp";
    return "";
}

// Level 0 is a valid choice (no compression), so the range starts at 0 here and not at 1.
std::string pngLevel(Parsing& p, const Option& o, Value v) {
    std::uint64_t level = 0;
    const std::string error = count(o, *v, 0, 9, "a level from 0 to 9", level);
    p.options().run.pngLevel = static_cast<int>(level);
    return error;
}

// The crop flag is raised only once the value has been parsed; checkTogether relies on it to
// accept --crops and --no-map.
std::string crop(Parsing& p, const Option& o, Value v) {
    DecisionOptions& d = p.options().run.decisions;
    if (!parseCropSpec(*v, d.cropWindow)) return refused(o, "W:H (an aspect) or WxH (a size)", *v);
    d.crop = true;
    return "";
}

std::string thumbnail(Parsing& p, const Option& o, Value v) {
    DecisionOptions& d = p.options().run.decisions;
    if (!parseSizeSpec(*v, d.thumbWidth, d.thumbHeight)) return refused(o, "WxH", *v);
    d.thumbnail = true;
    return "";
}

// Not a runFlag, because the field lies one level deeper, in the run's decisions.
std::string enlarge(Parsing& p, const Option&, Value) {
    p.options().run.decisions.enlarge = true;
    return "";
}

// The upper limit of 65535 keeps the cast to a signed 32-bit integer exact.
std::string decideAt(Parsing& p, const Option& o, Value v) {
    std::uint64_t side = 0;
    const std::string error = count(o, *v, 1, 65535, "a longest side from 1 to 65535", side);
    p.options().run.decideAt = static_cast<std::int32_t>(side);
    return error;
}

std::string quality(Parsing& p, const Option& o, Value v) {
    std::uint64_t q = 0;
    const std::string error = count(o, *v, 1, 100, "a quality from 1 to 100", q);
    p.options().run.jpegQuality = static_cast<int>(q);
    return error;
}

// Its value is optional: only --mask=T gives one, and with it the map's mask at T instead
// of the subject's.
std::string mask(Parsing& p, const Option& o, Value v) {
    // A null v is a bare --mask. With --mask= the value is an empty string, not null, and goes to
    // parseThreshold like any other.
    DecisionOptions& d = p.options().run.decisions;
    d.mask = true;
    d.subjectMask = v == nullptr;
    // Resets the threshold an earlier --mask=T may have set, so --mask=otsu followed by --mask
    // ends the same as --mask alone.
    if (v == nullptr) d.threshold = Threshold{};
    else if (!parseThreshold(*v, d.threshold))
        return refused(o, "adaptive, otsu, topP% (P from 0 to 100) or a level from 0 to 255", *v);
    return "";
}

// The least is 1 because 0 stands for --crops not given, which is how checkTogether tests it.
std::string crops(Parsing& p, const Option& o, Value v) {
    std::uint64_t n = 0;
    const std::string error =
        count(o, *v, 1, kMostRankedCrops, "a count from 1 to " + std::to_string(kMostRankedCrops), n);
    p.options().run.decisions.crops = static_cast<std::size_t>(n);
    return error;
}

std::string minScale(Parsing& p, const Option& o, Value v) {
    return parseMinScale(*v, p.options().run.decisions.minScale) ? "" : refused(o, "a scale above 0 and at most 1", *v);
}

// No range is checked beyond parseCount's 18 digits: 0 is accepted and means no limit.
std::string maxPixels(Parsing& p, const Option& o, Value v) {
    return parseCount(*v, p.options().run.maxPixels) ? "" : refused(o, "a count (0 for no limit)", *v);
}

// Serves both --report and --new-report. The last one given decides both the file and the mode:
// --new-report a --report b appends to b and leaves a out.
std::string report(Parsing& p, const Option& o, Value v) {
    if (v->empty()) return refused(o, "a file (- for standard output)", *v);
    p.options().report = *v;
    // The name in the table entry tells the two options apart, so renaming --new-report there
    // means changing it here too.
    p.options().newReport = std::strcmp(o.name, "--new-report") == 0;
    return "";
}

// Unlike the other options with a value, a second --shard is refused rather than replacing the
// first, even with the same value.
std::string shard(Parsing& p, const Option& o, Value v) {
    if (p.shardGiven) return std::string(o.name) + " given twice: '" + p.firstShard + "', then '" + *v + "'";
    p.shardGiven = true;
    p.firstShard = *v;
    // Only noted here. The variables are read in checkTogether, so --help --shard auto works
    // outside a job array.
    if (*v == "auto") {
        p.shardAuto = true;
        return "";
    }
    BatchOptions& b = p.options();
    // Split at the first slash: 2/8 gives shard 2 of 8. 8/8 is refused because K counts from 0,
    // and 1/2/3 because 2/3 is not a count.
    const std::size_t slash = v->find('/');
    if (slash == std::string::npos || !parseCount(v->substr(0, slash), b.shard) ||
        !parseCount(v->substr(slash + 1), b.shards) || b.shards == 0 || b.shard >= b.shards)
        return refused(o, "K/N with 0 <= K < N, or auto", *v);
    return "";
}

}  // namespace

// --max-pixels's help spells the readers' default: the two may not part.
static_assert(kDefaultMaxPixels == 178956970, "the help text of --max-pixels names the default");

// The order here is the order of --help. A setter of a Required entry may dereference its value
// unchecked, since takeOption never passes it null; one of an Optional entry must test for null. A
// new line in a help string is indented by batchUsage, so the strings carry no indentation of
// their own.
const BatchOption kBatchOptions[] = {
    {"-r", Option::None, "",
     "also walk subfolders, links to folders too (names ending\n"
     "in _saliency or _overlay and .bmp, .png or .webp are left\n"
     "out)",
     flag<&BatchOptions::recursive>},
    {"-o", Option::Required, "DIR",
     "write the maps under DIR: pictures of a walked folder keep\n"
     "their path below it, a file named on the command line goes\n"
     "straight in, a name read from - keeps its path as written\n"
     "(less a leading / and any ..); default: beside each input",
     outDir},
    {"-j", Option::Required, "N", "N threads (default: the cores this process may use)", jobs},
    {"--format", Option::Required, "F",
     "maps (and overlays) as F: bmp, 24-bit BMP; png, 8-bit gray\n"
     "PNG; webp, lossless WebP (default: BMP for BMP pictures,\n"
     "PNG for others)",
     format},
    {"--png-level", Option::Required, "N",
     "PNG compression from 0 (none) to 9 (smallest, slowest);\n"
     "the default, 1, is the fastest and smaller than most",
     pngLevel},
    {"--overlay", Option::None, "",
     "also write <base name>_overlay.bmp (or .png, .webp), the\n"
     "picture blended with a colour map of its saliency",
     runFlag<&RunOptions::overlay>},
    {"--crop", Option::Required, "W:H|WxH",
     "also write <base name>_crop.jpg or .webp (JPEG and WebP\n"
     "pictures, at --quality) or .png (the others): the window\n"
     "of that aspect (the largest that fits) or size that best\n"
     "holds the subject (the map weighed by where the picture is\n"
     "sharp), cut from the picture",
     crop},
    {"--crops", Option::Required, "N",
     "with --crop and --report, the report also lists the N best\n"
     "windows (1 to 100), ranked, with their scores",
     crops},
    {"--min-scale", Option::Required, "S",
     "let the crop and the thumbnail take a tighter window of the\n"
     "same aspect, down to S (above 0, at most 1) of the one\n"
     "asked, where the subject fits it (default 1: that window)",
     minScale},
    {"--thumbnail", Option::Required, "WxH",
     "also write <base name>_thumb.jpg, .webp or .png: the window\n"
     "of that aspect --crop would choose, resampled to W x H\n"
     "(never enlarged, unless --enlarge)",
     thumbnail},
    {"--enlarge", Option::None, "",
     "let a thumbnail be larger than the window it is cut from;\n"
     "without it, a picture smaller than the thumbnail gives the\n"
     "largest window of its aspect, as it is",
     enlarge},
    {"--no-map", Option::None, "",
     "write no map: the crops, thumbnails, masks and report\n"
     "alone, decided on the picture reduced to a longest side of\n"
     "1024 (--decide-at), many times faster on large photographs",
     runFlag<&RunOptions::noMap>},
    {"--decide-at", Option::Required, "N",
     "with --no-map, the longest side pictures are reduced to\n"
     "for their decisions (default 1024)",
     decideAt},
    {"--quality", Option::Required, "N", "JPEG and WebP quality of crops and thumbnails, 1 to 100\n(default 90)",
     quality},
    {"--mask", Option::Optional, "T",
     "also write <base name>_mask.png, 255 on the subject (the\n"
     "map weighed by the picture's detail, smoothed and cleaned);\n"
     "--mask=T: where the map itself is above the threshold T,\n"
     "adaptive (twice the mean), otsu, topP% (the P % highest\n"
     "pixels) or a level 0 to 255. The report's regions follow\n"
     "the same choice. T only after '=': a bare --mask takes no\n"
     "next word",
     mask},
    {"--keep-orientation", Option::None, "", "do not turn JPEG files upright by their EXIF Orientation",
     runFlag<&RunOptions::keepOrientation>},
    {"--low-memory", Option::None, "",
     "compute every picture on one thread, even where more are\n"
     "free, and store no L*a*b* plane: about 14 bytes a pixel,\n"
     "against 29 or more for noise",
     runFlag<&RunOptions::leanMemory>},
    {"--max-pixels", Option::Required, "N",
     "refuse pictures of more than N pixels (default 178956970,\n"
     "as other readers guard against decompression bombs; 0 for\n"
     "no limit)",
     maxPixels},
    {"--skip-existing", Option::None, "",
     "leave out inputs whose outputs are complete maps of them\n"
     "and not older",
     flag<&BatchOptions::skipExisting>},
    {"--report", Option::Required, "FILE",
     "add a JSON object a line for each input as it ends to FILE\n"
     "(- for standard output; the summary then goes to standard\n"
     "error), with the subject's focus, box and regions and the\n"
     "crop",
     report},
    {"--new-report", Option::Required, "FILE", "the same, FILE started afresh", report},
    {"--shard", Option::Required, "K/N|auto",
     "only the inputs at positions K modulo N of the sorted list;\n"
     "auto: K and N from a Slurm job array (SLURM_ARRAY_TASK_ID,\n"
     "_MIN, _MAX, _STEP, _COUNT)",
     shard},
    {"--progress", Option::None, "", "a progress line every few seconds off a terminal", flag<&BatchOptions::progress>},
    {"-q", Option::None, "", "no progress at all", flag<&BatchOptions::quiet>},
    {"-0", Option::None, "", "with -, names on standard input end with NUL bytes", flag<&BatchOptions::nulSeparated>},
    {"--help", Option::None, "", "this text", help},
    {"--version", Option::None, "", "the version", version},
};
// Computed here because the header declares the array without its size, so sizeof cannot be used
// on it elsewhere.
const std::size_t kBatchOptionCount = sizeof kBatchOptions / sizeof kBatchOptions[0];

std::string optionSynopsis(const BatchOption& option) {
    switch (option.value) {
        case BatchOption::None:
            return option.name;
        case BatchOption::Required:
            return std::string(option.name) + " " + option.valueName;
        case BatchOption::Optional:
            return std::string(option.name) + "[=" + option.valueName + "]";
    }
    // Reached only by a value outside the enumeration; it keeps every path returning a string.
    return option.name;
}

// The names a folder walk takes, from the readers' table: what this build reads, wrapped
// as the rest of the help is.
std::string walkedNamesText() {
    // The text is built as single words first, since the number of names, and so the place of the
    // line breaks, depends on the readers' table.
    std::vector<std::string> words = {"Folder", "walks", "take", "names", "ending", "in"};
    std::vector<std::string> names;
    for (const PictureFormat format : {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::Jpeg, PictureFormat::Webp,
                                       PictureFormat::Tiff, PictureFormat::Gif, PictureFormat::Heif})
        for (const std::string& name : formatExtensions(format)) names.push_back(name);
    // The comma is joined to its name so that wrapping cannot part them; the last name has none.
    for (std::size_t i = 0; i < names.size(); ++i) words.push_back(names[i] + (i + 1 < names.size() ? "," : ""));
    for (const char* word : {"in", "any", "case;", "a", "file", "named", "on", "the", "command", "line", "or", "on",
                             "standard", "input", "is", "tried", "whatever", "its", "name."})
        words.push_back(word);
    std::string text, line;
    for (const std::string& word : words) {
        // The 1 is the space before the word: a line of 75 characters takes a word of 4 (80 in
        // all) but not one of 5. A word longer than a line gets one to itself, as an empty line is
        // never broken.
        if (!line.empty() && line.size() + 1 + word.size() > 80) {
            text += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still in `line` when the loop ends and has to be added here.
    return text + line + "\n";
}

std::string batchUsage() {
    std::string text =
        "Usage: orlivane-batch [options] PATH...\n"
        "Writes the saliency map of every picture named, or found in a named folder,\n"
        "as <base name>_saliency.bmp for a BMP picture, .png for others. Pictures are\n"
        "known by their content, not their names; a BMP that Orlivane reads gives byte\n"
        "for byte the map Orlivane writes.\n"
        "A value follows its option or an '=' (--crop 16:9, --crop=16:9).\n"
        "\n";
    // The hand-written lines for - and -- further down are spaced to this column as well, so a
    // change here must be made there too.
    constexpr std::size_t column = 21;  // where the help lines start
    for (const BatchOption& option : kBatchOptions) {
        std::string line = "  " + optionSynopsis(option);
        // At least one space must remain before the help. "  --keep-orientation" is 20 characters
        // and just fits; one character more would put the help on the next line.
        if (line.size() + 1 > column) line += "\n" + std::string(column, ' ');
        else line.resize(column, ' ');
        // Each line break within the help is followed by the indentation, so continuation lines
        // start at the same column as the first.
        for (const char* c = option.help; *c != '\0'; ++c)
            line += *c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, *c);
        text += line + "\n";
    }
    return text +
           "  -                  as the only PATH: file names from standard input, a line\n"
           "                     each\n"
           "  --                 every word after it is a PATH\n"
           "\n" +
           walkedNamesText() +
           "Exit status: 0 every map written (or already there; a folder without pictures\n"
           "is no failure), 1 a picture or the report failed, 2 usage error; after SIGINT,\n"
           "SIGTERM or SIGHUP the process ends by that signal.\n";
}

namespace {

// Names must match exactly: neither shortened long options nor joined short ones such as -rq are
// found.
const BatchOption* findOption(const std::string& name) {
    for (const BatchOption& option : kBatchOptions)
        if (name == option.name) return &option;
    return nullptr;
}

// The option at args[i] and its value (args[i + 1] too where it takes that): empty, or
// the reason the command is refused.
std::string takeOption(const std::vector<std::string>& args, std::size_t& i, OptionParsing& parsing) {
    const std::string& word = args[i];
    // Only a long option has its value after '=': -o=x is the folder "=x" nowhere.
    const std::size_t equals = word.compare(0, 2, "--") == 0 ? word.find('=') : std::string::npos;
    // Without an '=', equals is npos and substr gives the whole word. The split is at the first
    // '=', so --report=a=b has the value a=b.
    const std::string name = word.substr(0, equals);
    const BatchOption* option = findOption(name);
    if (option == nullptr) return "unknown option " + name;
    std::string value;
    const bool given = equals != std::string::npos;
    if (given) value = word.substr(equals + 1);
    switch (option->value) {
        case BatchOption::None:
            // Even an empty value is refused: --no-map= is an error.
            if (given) return name + " takes no value, not '" + value + "'";
            break;
        case BatchOption::Required:
            if (given) break;
            // The next word is taken whatever it looks like, which lets --report - work; it also
            // means that -o -r names a folder -r.
            if (i + 1 >= args.size()) return name + " needs a value";
            // Advances the caller's index, without which the loop would read the value again as an
            // option or a PATH.
            value = args[++i];
            break;
        case BatchOption::Optional:
            break;
    }
    // Null tells the setter that no value was given, as distinct from an empty one. The pointer is
    // to a local string, so a setter must copy what it keeps.
    return option->apply(parsing, *option, given || option->value == BatchOption::Required ? &value : nullptr);
}

// What the options say together, once all are read: empty, or the reason they conflict.
std::string checkTogether(OptionParsing& parsing) {
    BatchOptions& o = parsing.options();
    // Set before the --no-map check, which asks decisions.any() and accepts a report as reason
    // enough to run without maps.
    o.run.decisions.report = !o.report.empty();
    if (o.run.noMap && (o.run.overlay || !o.run.decisions.any()))
        return "--no-map goes with --crop, --thumbnail, --mask or --report, not --overlay";
    if (o.run.decisions.crops > 0 && (!o.run.decisions.crop || o.report.empty()))
        return "--crops goes with --crop and --report";
    if (o.paths.empty()) return "no PATH given";
    // A "-" that follows "--" is found here as well, since the paths do not record how they were
    // given: it still means standard input.
    if (std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end()) {
        if (o.paths.size() != 1) return "- must be the only PATH";
        o.fromInput = true;
    }
    // Has to follow the search for "-", which sets fromInput.
    if (o.nulSeparated && !o.fromInput) return "-0 goes with - as the PATH";
    // Last, so that conflicts among the options are reported before anything about the
    // environment.
    return parsing.shardAuto ? shardFromSlurm(o) : "";
}

// Returns an error message, or empty when the options are good.
std::string parse(const std::vector<std::string>& args, ParsedCommand& command) {
    OptionParsing parsing{command, false, false, ""};
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Only the first "--" is swallowed; a second one is a PATH. The size test below likewise
        // makes a lone "-" a PATH, and options may stand between or after paths.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            // Passes i by reference, as an option may use up two words.
            const std::string error = takeOption(args, i, parsing);
            if (!error.empty()) return error;
        } else {
            command.options.paths.push_back(word);
        }
    }
    // Help and version skip the joint checks, so --help needs no PATH.
    return command.what == ParsedCommand::Run ? checkTogether(parsing) : "";
}

}  // namespace

ParsedCommand parseBatchCommand(const std::vector<std::string>& args) {
    ParsedCommand command;
    command.error = parse(args, command);
    // An error overrides a --help or --version seen earlier, so callers need only look at `what`.
    if (!command.error.empty()) command.what = ParsedCommand::UsageError;
    return command;
}

}  // namespace orlivane
