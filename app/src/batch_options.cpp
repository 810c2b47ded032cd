/*
 * Reads the words of a command line into a ParsedCommand, whose `what` tells the caller to run, to
 * print the help or the version, or to report an error. parse goes through the words once, storing
 * each option as it comes and returning at the first wrong one. Only after the last word does it
 * check how options combine, since they may come in any order. The variables of a Slurm job array
 * are read last, when the rest has proved good. Errors travel as strings, empty for success, and
 * parseBatchCommand turns a non-empty one into UsageError.
 */
#include "batch_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace orlivane {

// runBatch writes this with fputs, not as a printf format, so the % signs in it need no doubling.
// The defaults and limits it names are plain text: a change to the parsing below or to a default
// must be repeated here by hand.
const char kBatchUsage[] =
    "Usage: orlivane-batch [options] PATH...\n"
    "Writes the saliency map of every picture named, or found in a named folder,\n"
    "as <base name>_saliency.bmp. Pictures are BMP, PNG or JPEG, known by their\n"
    "content; a BMP that Orlivane reads gives byte for byte the map Orlivane writes.\n"
    "\n"
    "  -r                 also walk subfolders, links to folders too (names ending\n"
    "                     in _saliency or _overlay and .bmp or .png are left out)\n"
    "  -o DIR             write the maps under DIR: pictures of a walked folder keep\n"
    "                     their path below it, a named file its path as written\n"
    "                     (less a leading / and any ..); default: beside each input\n"
    "  -j N               N threads (default: the cores this process may use)\n"
    "  --format bmp|png   maps as 24-bit BMP (the default) or 8-bit gray PNG\n"
    "  --png-level N      PNG compression from 0 (none) to 9 (smallest, slowest);\n"
    "                     the default, 1, is the fastest and smaller than most\n"
    "  --overlay          also write <base name>_overlay.bmp (or .png), the picture\n"
    "                     blended with a colour map of its saliency\n"
    "  --crop W:H|WxH     also write <base name>_crop.jpg (JPEG inputs) or .png: the\n"
    "                     window of that aspect (the largest that fits) or size that\n"
    "                     holds the most saliency, cut from the picture\n"
    "  --thumbnail WxH    also write <base name>_thumb.jpg or .png: the best window\n"
    "                     of that aspect, resampled to exactly W x H\n"
    "  --no-map           write no map: the crops, thumbnails, masks and report alone,\n"
    "                     decided on the picture reduced to a longest side of 1024\n"
    "                     (--decide-at N), many times faster on large photographs\n"
    "  --quality N        JPEG quality of crops and thumbnails, 1 to 100 (default 90)\n"
    "  --mask [T]         also write <base name>_mask.png, 255 where the map is above\n"
    "                     the threshold T: adaptive (twice the mean, the default),\n"
    "                     otsu, topP% (the P % highest pixels) or a level\n"
    "  --keep-orientation do not turn JPEG files upright by their EXIF Orientation\n"
    "  --low-memory       compute every picture on one thread, even where more are\n"
    "                     free, and store no L*a*b* plane: about 14 bytes a pixel,\n"
    "                     against 48 on several threads and 29 for noise\n"
    "  --max-pixels N     refuse pictures of more than N pixels (default 178956970,\n"
    "                     as other readers guard against decompression bombs; 0 for\n"
    "                     no limit)\n"
    "  --skip-existing    leave out inputs whose outputs are complete maps of them\n"
    "                     and not older\n"
    "  --report FILE      add a JSON object a line for each input as it ends to FILE\n"
    "                     (- for standard output; the summary then goes to standard\n"
    "                     error)\n"
    "  --new-report FILE  the same, FILE started afresh\n"
    "  --shard K/N        only the inputs at positions K modulo N of the sorted list\n"
    "  --shard auto       K and N from a Slurm job array (SLURM_ARRAY_TASK_ID, _MIN,\n"
    "                     _MAX, _STEP, _COUNT)\n"
    "  --progress         a progress line every few seconds off a terminal\n"
    "  -q                 no progress at all\n"
    "  -0                 with -, names on standard input end with NUL bytes\n"
    "  --help             this text\n"
    "  --version          the version\n"
    "  -                  as the only PATH: file names from standard input, a line\n"
    "                     each\n"
    "\n"
    "Folder walks take names ending in .bmp, .png, .jpg and .jpeg in any case; a\n"
    "file named on the command line or on standard input is tried whatever its name.\n"
    "Exit status: 0 every map written (or already there), 1 a picture or the report\n"
    "failed, 2 usage error; after SIGINT, SIGTERM or SIGHUP the process ends by that\n"
    "signal.\n";

namespace {

// Digits alone are taken, so a sign, a space or an empty text is refused. At most nine digits are
// allowed, which keeps the value at 999999999 or less: stoull cannot throw, and the casts to int
// or unsigned by the callers cannot overflow. On failure `value` keeps what it held.
bool parseCount(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoull(text);
    return true;
}

// --shard auto: K = (SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN) / SLURM_ARRAY_TASK_STEP and
// N = SLURM_ARRAY_TASK_COUNT, which must be the number of tasks from _MIN to _MAX by _STEP:
// variables that disagree would leave inputs to no task. Returns an error, or empty.
std::string shardFromSlurm(BatchOptions& o) {
    // Collects every variable that is absent or malformed, so that one message names them all.
    std::string missing;
    // An unset or empty variable leaves `value` at its default and counts as an error only when
    // `required`; a malformed one is an error either way.
    auto number = [&](const char* name, std::uint64_t& value, bool required) {
        const char* text = std::getenv(name);
        if (text == nullptr || *text == '\0') {
            if (required) missing += std::string(missing.empty() ? "" : ", ") + name;
        } else if (!parseCount(text, value)) {
            missing += std::string(missing.empty() ? "" : ", ") + name + " (not a count)";
        }
    };
    // The step keeps this 1 when SLURM_ARRAY_TASK_STEP is not set, the one variable that may be
    // absent.
    std::uint64_t id = 0, min = 0, max = 0, step = 1, count = 0;
    number("SLURM_ARRAY_TASK_ID", id, true);
    number("SLURM_ARRAY_TASK_MIN", min, true);
    number("SLURM_ARRAY_TASK_MAX", max, true);
    number("SLURM_ARRAY_TASK_COUNT", count, true);
    number("SLURM_ARRAY_TASK_STEP", step, false);
    if (!missing.empty()) return "--shard auto needs " + missing + " of a Slurm job array";
    // The order of these tests matters: a zero step must be caught before the division, and max <
    // min before the unsigned subtraction, which would wrap round. MIN 1, MAX 9 and STEP 2 give (9
    // - 1) / 2 + 1 = 5, so COUNT must be 5.
    if (step == 0 || max < min || (max - min) % step != 0 || (max - min) / step + 1 != count)
        return "--shard auto: SLURM_ARRAY_TASK_COUNT " + std::to_string(count) + " is not the number of tasks from " +
               "SLURM_ARRAY_TASK_MIN " + std::to_string(min) + " to SLURM_ARRAY_TASK_MAX " + std::to_string(max) +
               " by SLURM_ARRAY_TASK_STEP " + std::to_string(step);
    // The range is tested before id - min is formed, for the same reason. With tasks 1, 3, 5, 7
    // and 9, an ID of 4 lies in the range but is refused, as 3 % 2 is not 0.
    if (id < min || id > max || (id - min) % step != 0)
        return "--shard auto: SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is not one of the " + std::to_string(count) +
               " tasks from SLURM_ARRAY_TASK_MIN " + std::to_string(min) + " by SLURM_ARRAY_TASK_STEP " +
               std::to_string(step);
    // Task 5 of 1, 3, 5, 7 and 9 becomes shard (5 - 1) / 2 = 2 of 5. As the ID is one of the
    // tasks, the shard is always below the count.
    o.shard = (id - min) / step;
    o.shards = count;
    return "";
}

// Returns an error message, or empty when the options are good.
std::string parse(const std::vector<std::string>& args, ParsedCommand& command) {
    BatchOptions& o = command.options;
    bool shardAuto = false, shardGiven = false;
    // A repeated option overwrites its earlier value, except --shard, which is refused the second
    // time. A wrong word is an error even after --help, because parsing goes on to the end.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        // Takes the next word as it stands, even one that starts with a dash: "-o -r" names a
        // folder "-r". It moves `i` past that word, while `a` stays bound to the option itself, so
        // the messages can still name it.
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        if (a == "--help") command.what = ParsedCommand::Help;
        else if (a == "--version") {
            // --help wins over --version in either order: it is set without a condition above, and
            // not replaced here.
            if (command.what != ParsedCommand::Help) command.what = ParsedCommand::Version;
        }
        else if (a == "-r") o.recursive = true;
        else if (a == "-q") o.quiet = true;
        else if (a == "--progress") o.progress = true;
        else if (a == "-0") o.nulSeparated = true;
        else if (a == "--skip-existing") o.skipExisting = true;
        else if (a == "--overlay") o.run.overlay = true;
        else if (a == "--keep-orientation") o.run.keepOrientation = true;
        else if (a == "--low-memory") o.run.leanMemory = true;
        else if (a == "--report" || a == "--new-report") {
            if (!value(o.report)) return a + " needs a value";
            if (o.report.empty()) return a + " needs a file";
            // File and mode are set together, so when both report options are given the last one
            // decides both.
            o.newReport = a == "--new-report";
        } else if (a == "--format") {
            if (!value(v)) return "--format needs a value";
            // Lowered first, so "PNG" is accepted as well as "png".
            for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (v != "bmp" && v != "png") return "--format takes bmp or png";
            o.run.png = v == "png";
        } else if (a == "--png-level") {
            std::uint64_t level = 0;
            if (!value(v)) return "--png-level needs a value";
            if (!parseCount(v, level) || level > 9) return "--png-level takes a level from 0 to 9";
            o.run.pngLevel = static_cast<int>(level);
        } else if (a == "-o") {
            if (!value(o.outDir)) return "-o needs a value";
            if (o.outDir.empty()) return "-o needs a folder";
        } else if (a == "-j") {
            std::uint64_t n = 0;
            if (!value(v)) return "-j needs a value";
            // 0 is refused because the worker pool reads a job count of 0 as "not given" and uses
            // the cores available.
            if (!parseCount(v, n) || n == 0 || n > 4096) return "-j takes a count from 1 to 4096";
            o.jobs = static_cast<unsigned>(n);
        } else if (a == "--crop") {
            if (!value(v)) return "--crop needs a value";
            if (!parseCropSpec(v, o.run.decisions)) return "--crop takes W:H (an aspect) or WxH (a size)";
        } else if (a == "--thumbnail") {
            if (!value(v)) return "--thumbnail needs a value";
            if (!parseThumbnailSpec(v, o.run.decisions)) return "--thumbnail takes WxH";
        } else if (a == "--no-map") {
            o.run.noMap = true;
        } else if (a == "--decide-at") {
            std::uint64_t side = 0;
            if (!value(v)) return "--decide-at needs a value";
            if (!parseCount(v, side) || side < 1 || side > 65535) return "--decide-at takes a longest side from 1 to 65535";
            o.run.decideAt = static_cast<std::int32_t>(side);
        } else if (a == "--quality") {
            std::uint64_t quality = 0;
            if (!value(v)) return "--quality needs a value";
            if (!parseCount(v, quality) || quality < 1 || quality > 100) return "--quality takes a number from 1 to 100";
            o.run.jpegQuality = static_cast<int>(quality);
        } else if (a == "--mask") {
            // The mask is switched on even if no threshold follows. A next word that
            // parseThreshold does not accept is left for the following round of the loop, where it
            // is read as an option or a PATH.
            o.run.decisions.mask = true;
            // Its threshold is optional: the next word, when it reads as one.
            if (i + 1 < args.size() && parseThreshold(args[i + 1], o.run.decisions.threshold)) ++i;
        } else if (a == "--max-pixels") {
            if (!value(v)) return "--max-pixels needs a value";
            if (!parseCount(v, o.run.maxPixels)) return "--max-pixels takes a count (0 for no limit)";
        } else if (a == "--shard") {
            if (!value(v)) return "--shard needs a value";
            if (shardGiven) return "--shard given twice";
            shardGiven = true;
            if (v == "auto") {
                shardAuto = true;
                // The environment is not read yet, so --help and --version still work with --shard
                // auto outside a job array.
                continue;
            }
            const std::size_t slash = v.find('/');
            // Split at the first slash: "1/4" gives shard 1 of 4, while "1/2/3" leaves "2/3" for
            // the count and is refused. K counts from 0, so "4/4" is refused too.
            if (slash == std::string::npos || !parseCount(v.substr(0, slash), o.shard) ||
                !parseCount(v.substr(slash + 1), o.shards) || o.shards == 0 || o.shard >= o.shards)
                return "--shard takes K/N with 0 <= K < N";
        } else if (a.size() > 1 && a[0] == '-') {
            // "--" ends up here as well, since nothing marks the end of the options: a file whose
            // name starts with a dash must be given as "./-name".
            return "unknown option " + a;
        } else {
            // A lone "-" is too short for the test above and is kept as a path until the checks
            // after the loop.
            o.paths.push_back(a);
        }
    }
    // Help and version need no PATH, so the checks below are skipped for them.
    if (command.what != ParsedCommand::Run) return "";
    // Set before the --no-map check asks decisions.any(), so that a report alone can be what
    // --no-map is for.
    o.run.decisions.report = !o.report.empty();
    if (o.run.noMap && (o.run.overlay || !o.run.decisions.any()))
        return "--no-map goes with --crop, --thumbnail, --mask or --report, not --overlay";
    if (o.paths.empty()) return "no PATH given";
    if (std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end()) {
        // "-" given twice is refused here too, as only the number of paths is compared.
        if (o.paths.size() != 1) return "- must be the only PATH";
        o.fromInput = true;
    }
    // Has to follow the block above, which is where fromInput gets set.
    if (o.nulSeparated && !o.fromInput) return "-0 goes with - as the PATH";
    return shardAuto ? shardFromSlurm(o) : "";
}

}  // namespace

// On an error the options may be half filled, so they are of use only when `what` is Run. The
// error also replaces a Help or Version already stored.
ParsedCommand parseBatchCommand(const std::vector<std::string>& args) {
    ParsedCommand command;
    command.error = parse(args, command);
    if (!command.error.empty()) command.what = ParsedCommand::UsageError;
    return command;
}

}  // namespace orlivane
