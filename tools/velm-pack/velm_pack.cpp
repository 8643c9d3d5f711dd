// velm_pack.cpp - velm-pack, the packaging tool a game studio runs: packs a
// game tree into the payload Velm Setup carries, files into data packages
// and single asset files, and checks all three; writes a payload as a head
// and volumes.
//
//   velm-pack <command> [options]       exit 0 done, 1 failed, 2 usage error
#include "verify.h"
#include "bytes_and_text.h"
#include "key_file.h"
#include "pack_package.h"
#include "pack_patch.h"
#include "pack_payload.h"
#include "program_payload.h"
#include "input_file.h"

#include "engine/payload.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Shown on stderr with exit code 2 when no command is given, and on stdout with exit code 0 when
// help is asked for. The command list is written out by hand, so a row added to Commands at the
// end of the file needs a line here too.
static const char MainUsage[] = "usage: velm-pack <command> [options]\n"
                                "\n"
                                "Builds and checks the payload Velm Setup carries, data packages\n"
                                "and single asset files.\n"
                                "\n"
                                "commands:\n"
                                "  payload   pack a game folder into an enciphered payload\n"
                                "  vpak      pack a folder into an enciphered data package (.vpak)\n"
                                "  asset     encipher one file as a single asset file\n"
                                "  inspect   verify a payload, package or asset file, or the payload a\n"
                                "            built setup program carries, and list its entries\n"
                                "  manifest  print a verified payload's version, stage and build\n"
                                "  volumes   write a payload as a head and volumes beside it, for a\n"
                                "            program that cannot carry it whole\n"
                                "\n"
                                "'velm-pack <command> --help' shows a command's options.\n"
                                "Exit codes: 0 done, 1 failed, 2 usage error.\n";

// The limits named here for --stage, --build, --format and --volume-size are repeated as numbers
// and messages in RunPayload. A change to one of them has to be made in both places, or the help
// text and the checks drift apart.
static const char PayloadUsage[] =
    "usage: velm-pack payload --from <game folder> --out <payload file> --key <key file>\n"
    "                         --version <text> --stage-text <text> --stage <0..3> --build <n>\n"
    "                         [--server <glob>]... [--target windows|linux]\n"
    "                         [--uninstaller <file> | --no-uninstaller]\n"
    "                         [--format 1|2] [--volume-size <bytes>]\n"
    "                         [--base <earlier payload, head or program>]\n"
    "\n"
    "Packs every regular file under the game folder (no symbolic links or special\n"
    "files) into an archive in name order, and writes it enciphered under the key.\n"
    "\n"
    "  --from <folder>      the game tree\n"
    "  --out <file>         the payload; written whole or not at all\n"
    "  --key <file>         the payload key: 64 hexadecimal characters\n"
    "  --version <text>     version text, under 32 bytes; its first three numbers\n"
    "                       are the header words (\"0.2.17\" -> 0, 2, 17)\n"
    "  --stage-text <text>  stage name, under 24 bytes (\"Pre-Alpha\")\n"
    "  --stage <0..3>       0 pre-alpha, 1 alpha, 2 beta, 3 release\n"
    "  --build <n>          build number\n"
    "  --server <glob>      files of the world-server component; may repeat\n"
    "                       (default: velm_server.exe). \"*\" and \"?\" do not match\n"
    "                       \"/\"; a glob without \"/\" matches the base name, one\n"
    "                       with \"/\" the whole path inside the game folder\n"
    "  --target <system>    windows (default) or linux: which of our uninstallers\n"
    "                       goes in (VelmUninstall.exe, or velm-uninstall, from\n"
    "                       velm-pack's own folder)\n"
    "  --uninstaller <file> pack this program as VelmUninstall.exe instead, also\n"
    "                       in place of one the game folder brings\n"
    "  --no-uninstaller     pack no uninstaller but one the game folder brings\n"
    "  --format <1|2>       the archive version: 1 holds files under 4 GiB, 2 any\n"
    "                       size (default: 1, or 2 when a file is 4 GiB or larger)\n"
    "  --volume-size <n>    write the payload as a head (the --out file) and volumes\n"
    "                       of n bytes beside it, named after it without its\n"
    "                       extension: <name>-1.bin, <name>-2.bin ... (the name:\n"
    "                       1 to 31 of A-Z a-z 0-9 . _ -). K, M or G after n: KiB,\n"
    "                       MiB, GiB. At least 1M, and at most 999 volumes for the\n"
    "                       game stored as it is; older volumes of that name past\n"
    "                       the new count are removed\n"
    "\n"
    "  --base <file>        write a patch instead: only what changed since this\n"
    "                       earlier payload (a payload, a head with its volumes\n"
    "                       beside it, or a built program), under the same key.\n"
    "                       Each file is unchanged, whole, or zstd frames against\n"
    "                       the base's file of its name, whichever is smallest;\n"
    "                       the base's files are unpacked beside --out meanwhile\n"
    "\n"
    "Without --uninstaller and --no-uninstaller, our uninstaller for the target is packed as\n"
    "VelmUninstall.exe at the archive root unless the game folder brings its own.\n";

// Shown by RunVpak for --help and by main for "help vpak". RunVpak itself checks the options, the
// key and that the output lies outside the folder; whatever is wrong with the files or their names
// comes back from PackPackage as an error text with exit code 1.
static const char VpakUsage[] =
    "usage: velm-pack vpak --from <folder> --out <package file> --key <key file>\n"
    "                      [--prefix <name prefix>]\n"
    "\n"
    "Packs every regular file under the folder (no symbolic links or special\n"
    "files) into a data package, in name order. Each file is stored, DEFLATE-\n"
    "compressed or chunked, whichever is smallest, and enciphered under the key\n"
    "with a nonce of its own; the index has a nonce of its own too.\n"
    "\n"
    "  --from <folder>    the files to pack\n"
    "  --out <file>       the package; written whole or not at all\n"
    "  --key <file>       the package key: 64 hexadecimal characters\n"
    "  --prefix <name>    names the files <name>/<path in the folder>; \"--prefix\n"
    "                     assets\" packs an assets folder as assets/...\n"
    "\n"
    "Names must be the ones Velm Setup looks files up by: \"/\" between parts,\n"
    "an assets folder only at the top, no leading \"bin/\", at most 511 bytes,\n"
    "and no two alike but for case. At most 65535 files of at most 2147483646\n"
    "bytes, and an index of at most 16 MiB.\n";

static const char AssetUsage[] =
    "usage: velm-pack asset --in <file> --out <asset file> --key <key file>\n"
    "\n"
    "Writes one file as a single enciphered asset file (\"DAROVI1!\"): stored,\n"
    "DEFLATE-compressed or chunked, whichever is smallest, enciphered under the\n"
    "key with a fresh nonce. Velm Setup decodes it when it loads that path.\n"
    "\n"
    "  --in <file>    the file, at most 2147483646 bytes\n"
    "  --out <file>   the asset file; written whole or not at all\n"
    "  --key <file>   the package key: 64 hexadecimal characters\n";

// The three kinds of file named here match the branches in RunInspect: the package and the asset
// have a first-bytes mark of their own, and whatever is left is checked as a payload.
static const char InspectUsage[] =
    "usage: velm-pack inspect --key <key file> <file>\n"
    "\n"
    "Verifies a payload, a data package or a single asset file (told apart by\n"
    "their first bytes) the way Velm Setup reads it, and lists every entry:\n"
    "the headers, the digest or the index, then each file decoded and checked\n"
    "against its CRC-32. A built VelmSetup.exe or velm-setup is checked by the\n"
    "payload it carries (resource 201). Exit 0 only when everything verified.\n"
    "\n"
    "  --key <file>   the payload key for a payload or a program, else the\n"
    "                 package key: 64 hexadecimal characters\n";

// The three output lines are meant for a script to read, so RunManifest prints nothing else on
// stdout and sends its failures to stderr.
static const char ManifestUsage[] =
    "usage: velm-pack manifest --key <key file> <payload or program>\n"
    "\n"
    "Opens a payload, or the one a built VelmSetup.exe or velm-setup carries,\n"
    "checks its digest and prints the release its archive header names:\n"
    "\n"
    "  version=<version text>\n"
    "  stage=<stage text>\n"
    "  build=<build number>\n"
    "\n"
    "Refuses texts holding control characters, which no line could carry.\n"
    "\n"
    "  --key <file>   the payload key: 64 hexadecimal characters\n";

// Here --volume-size is required, while the payload command takes it as an option. Both go through
// ParseSize and are held to the same minimum.
static const char VolumesUsage[] =
    "usage: velm-pack volumes --in <payload file> --out <head file> --volume-size <bytes>\n"
    "                         --key <key file>\n"
    "\n"
    "Writes a payload (one envelope file, as 'velm-pack payload' writes it\n"
    "without --volume-size) as a head and volumes, as --volume-size would have:\n"
    "the head takes the envelope's header, the volumes its enciphered archive,\n"
    "byte for byte. The payload is checked under the key first, and every byte\n"
    "again as it is copied; the payload file itself is left as it is.\n"
    "\n"
    "  --in <file>          the payload\n"
    "  --out <file>         the head; the volumes go beside it, named after it\n"
    "                       without its extension: <name>-1.bin, <name>-2.bin ...\n"
    "                       (the name: 1 to 31 of A-Z a-z 0-9 . _ -); older\n"
    "                       volumes of that name past the new count are removed\n"
    "  --volume-size <n>    bytes in every volume but the last; K, M or G after n:\n"
    "                       KiB, MiB, GiB. At least 1M, and at most 999 volumes\n"
    "  --key <file>         the payload key: 64 hexadecimal characters\n";

// Returns the exit code so a caller can report and leave in one statement. The command is null
// just for main's unknown command, which gives "velm-pack: ..." and points at the general help;
// with "vpak" the line starts "velm-pack vpak: " and points at that command's help.
static int UsageError(const char *command, const std::string &message) {
    fprintf(stderr, "velm-pack%s%s: %s\n", command != nullptr ? " " : "", command != nullptr ? command : "",
            message.c_str());
    if (command != nullptr)
        fprintf(stderr, "Try 'velm-pack %s --help'.\n", command);
    else
        fprintf(stderr, "Try 'velm-pack --help'.\n");
    return 2;
}

// For work that went wrong after the command line was accepted. Like UsageError it writes to
// stderr, so the stdout of inspect and manifest holds nothing but their results.
static int Failure(const std::string &message) {
    fprintf(stderr, "velm-pack: %s\n", message.c_str());
    return 1;
}

// Each command runs this over all its arguments before it parses them, so help wins over errors
// elsewhere on the line. It also wins where the word stands as another option's value: "--out -h"
// prints the help.
static bool IsHelp(const char *arg) { return !strcmp(arg, "--help") || !strcmp(arg, "-h"); }

// An option of the form "--name <value>", given at most once.
struct OptionSlot {
    const char *name;
    // Points at the command's own variable, which must start out null: null means "not given yet",
    // and both the check for a repeated option and the check for a missing one rest on that.
    const char **value;
    bool required;
};

// Fills the slots from the arguments. -1 when they parse, else the exit code
// of the usage error (reported).
static int ParseOptions(const char *command, int argc, char **argv, OptionSlot *options, size_t count);

// Whole decimal numbers only, no sign, within max.
static bool ParseNumber(const char *text, uint64_t max, uint64_t *value) {
    // Without this an empty text would run through the loop zero times and count as 0. It also
    // catches a bare "K" from ParseSize, which arrives here as an empty text once the unit letter
    // is gone.
    if (*text == 0) return false;
    uint64_t v = 0;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9') return false;
        uint64_t digit = (uint64_t)(*p - '0');
        // Tests before multiplying, so v cannot wrap. The first half keeps max - digit from going
        // below zero. With max 3, "4" fails the first half; "12" reaches v = 1, digit 2, and fails
        // the second because 1 > (3 - 2) / 10 = 0. Leading zeros pass: "03" is 3.
        if (digit > max || v > (max - digit) / 10) return false; // v * 10 + digit would pass max
        v = v * 10 + digit;
    }
    *value = v;
    // The result is written just on success; on a refusal the caller's variable keeps what it
    // held.
    return true;
}

// A size in bytes: a whole number, optionally followed by K, M or G (KiB,
// MiB, GiB).
static bool ParseSize(const char *text, uint64_t *value) {
    // "64M" becomes the digits "64" and the unit 1048576, which makes 67108864. Just one letter is
    // taken off, so "64MB" ends in a letter that is no unit, stays whole and is refused by
    // ParseNumber, and "1KM" fails on the K left behind.
    std::string digits = text;
    uint64_t unit = 1;
    if (!digits.empty()) {
        char last = digits.back();
        unit = last == 'K' || last == 'k'   ? 1ull << 10
               : last == 'M' || last == 'm' ? 1ull << 20
               : last == 'G' || last == 'g' ? 1ull << 30
                                            : 1;
        // A unit of 1 means the last character was a digit or something unknown. It has to stay in
        // the text, or "10" would be read as 1.
        if (unit != 1) digits.pop_back();
    }
    uint64_t number = 0;
    // Dividing the limit by the unit first keeps number * unit within 64 bits. With M the largest
    // number let through is 17592186044415; one more would overflow the product.
    if (!ParseNumber(digits.c_str(), UINT64_MAX / unit, &number)) return false;
    *value = number * unit;
    return true;
}

// The value after an option is taken as it stands, even when it looks like an option: "--out
// --key" sets the output to "--key". The stored pointers go into argv, which lasts as long as the
// program, so nothing is copied.
static int ParseOptions(const char *command, int argc, char **argv, OptionSlot *options, size_t count) {
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') return UsageError(command, std::string("unexpected argument '") + arg + "'");
        OptionSlot *option = nullptr;
        for (size_t k = 0; k < count; k++)
            if (!strcmp(arg, options[k].name)) option = &options[k];
        if (option == nullptr) return UsageError(command, std::string("unknown option '") + arg + "'");
        if (i + 1 >= argc) return UsageError(command, std::string("option ") + arg + " needs a value");
        // Tells a repeat by the variable no longer being null. An empty value still counts as
        // given, since its pointer is not null.
        if (*option->value != nullptr)
            return UsageError(command, std::string("option ") + arg + " given twice");
        *option->value = argv[++i];
    }
    // Done after the whole line is read, so options may come in any order. The first one missing
    // in table order is named.
    for (size_t k = 0; k < count; k++) {
        if (options[k].required && *options[k].value == nullptr)
            return UsageError(command, std::string("option ") + options[k].name + " is required");
    }
    // Cannot be mistaken for an exit code, which is why callers test for rc >= 0 and then return
    // rc as it is.
    return -1;
}

// ---------------------------------------------------------------------------
// Progress on stderr: rewritten in place on a terminal (at most 4 times a
// second), plain lines once a second for a large tree going to a log.
// ---------------------------------------------------------------------------
#define PROGRESS_LARGE_BYTES (100ull * 1000 * 1000)
// Reaching either limit makes a tree large: 2000 small files count, and so does a single file of
// 100 MB. The limits matter just when stderr is no terminal.
#define PROGRESS_LARGE_FILES 2000

// Lives in the command's own frame for one packing run and reaches ShowProgress as its user
// pointer. The command zeroes it and sets terminal; ShowProgress updates the rest, and the command
// afterwards reads shown to know whether a line was left open.
struct ProgressState {
    bool terminal;
    bool shown;
    size_t lineLength;
    // Holds a time just after the first line went out, so it is read only once shown is true.
    std::chrono::steady_clock::time_point last;
};

// The packing code calls this as it goes, perhaps far more often than is worth printing. It drops
// a call for a small tree going to a log, for the last file, and for one too soon after the
// previous line; it never affects the packing itself.
static void ShowProgress(uint32_t filesDone, uint32_t fileCount, uint64_t bytesDone, uint64_t totalBytes,
                         void *user) {
    ProgressState *state = (ProgressState *)user;
    // The totals come with each call, so the choice needs no setup beforehand and stays the same
    // through a run whose totals do not change.
    bool large = totalBytes >= PROGRESS_LARGE_BYTES || fileCount >= PROGRESS_LARGE_FILES;
    if (!state->terminal && !large) return;
    if (filesDone == fileCount) return; // the summary line follows
    auto now = std::chrono::steady_clock::now();
    auto interval = std::chrono::milliseconds(state->terminal ? 250 : 1000);
    // The first call that gets this far prints at once, because shown is still false. After that
    // at least 250 ms on a terminal, or 1000 ms in a log, must pass between two lines.
    if (state->shown && now - state->last < interval) return;
    state->last = now;
    // Room enough for the largest values: two 10-digit counts and a 64-bit byte count in MB, at
    // most 16 characters with its decimal, come to about 60 characters. The line is therefore not
    // cut, and n is its true length.
    char line[128];
    int n =
        snprintf(line, sizeof line, "velm-pack: %u/%u files, %.1f MB", filesDone, fileCount, bytesDone / 1e6);
    if (state->terminal) {
        // Goes back to the start of the line and writes over it, with no newline. Whoever started
        // the packing has to end the line before printing anything else, or the next message would
        // be stuck to the counter.
        fprintf(stderr, "\r%s", line);
        state->lineLength = (size_t)n;
    } else {
        fprintf(stderr, "%s\n", line);
    }
    state->shown = true;
}

// True when path would be written inside folder.
static bool IsInside(const std::string &path, const std::string &folder) {
    // Both paths are made absolute and cleaned of "..", and links are followed in the part that
    // exists. The weak form is needed because the output file is usually not there yet.
    std::error_code ec;
    fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return false;
    // Compares part by part, not as text, so a common beginning of a name is no match. With the
    // folder /srv/game, the path /srv/game/out.bin matches in all the folder's parts and is
    // inside; /srv/game2/out.bin differs at the third part, "game2", and is not.
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue; // a trailing separator
        // The end is tested first, since a path with fewer parts than the folder has nothing to
        // compare. Such a path lies above the folder or elsewhere, not in it.
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

// Declared ahead because RunPayload hands over to it, while its body needs MapVolumes and
// PayloadIn from further down.
static int RunPatch(const char *basePath, const char *from, const PackSettings &settings,
                    const uint8_t key[32], const char *out);

// Reads the options itself instead of using ParseOptions, because --server may repeat and
// --no-uninstaller takes no value. All checks of the command line come before the key is read;
// then the work goes to RunPatch when --base is given, else to PackPayloadToFile.
static int RunPayload(int argc, char **argv) {
    const char *command = "payload";
    const char *from = nullptr, *out = nullptr, *keyPath = nullptr, *version = nullptr, *stageText = nullptr,
               *stage = nullptr, *build = nullptr, *target = nullptr, *uninstaller = nullptr,
               *format = nullptr, *volumeSize = nullptr, *basePath = nullptr;
    bool noUninstaller = false;
    // Starts out all zero and empty, and an option not given leaves its field that way:
    // archiveVersion 0, volumeSize 0, no server globs, no uninstaller. The defaults for these are
    // chosen by the packing code.
    PackSettings settings = {};
    struct {
        const char *name;
        const char **value;
    } options[] = {{"--from", &from},
                   {"--out", &out},
                   {"--key", &keyPath},
                   {"--version", &version},
                   {"--stage-text", &stageText},
                   {"--stage", &stage},
                   {"--build", &build},
                   {"--target", &target},
                   {"--uninstaller", &uninstaller},
                   {"--format", &format},
                   {"--volume-size", &volumeSize},
                   {"--base", &basePath}};
    // The check further down walks the first seven rows of the table, so the order there matters:
    // a new optional option goes after --build, and a new required one goes before --target with
    // this number raised.
    const size_t required = 7; // the options before --target
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(PayloadUsage, stdout);
            return 0;
        }
    }
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') return UsageError(command, std::string("unexpected argument '") + arg + "'");
        if (!strcmp(arg, "--no-uninstaller")) {
            noUninstaller = true;
            continue;
        }
        // The last argument has no value after it. It is looked up first, so that a misspelled
        // option at the end of the line is called unknown rather than told it needs a value.
        if (i + 1 >= argc) {
            bool known = !strcmp(arg, "--server");
            for (auto &option : options) known = known || !strcmp(arg, option.name);
            if (!known) return UsageError(command, std::string("unknown option '") + arg + "'");
            return UsageError(command, std::string("option ") + arg + " needs a value");
        }
        // Handled apart from the table, whose rows hold one value and refuse a second. The globs
        // keep the order they were given in.
        if (!strcmp(arg, "--server")) {
            settings.serverGlobs.push_back(argv[++i]);
            continue;
        }
        bool known = false;
        for (auto &option : options) {
            if (strcmp(arg, option.name) != 0) continue;
            if (*option.value != nullptr)
                return UsageError(command, std::string("option ") + arg + " given twice");
            *option.value = argv[++i];
            known = true;
            break;
        }
        // Reached when no row matched. The value after a known option was already stepped over by
        // ++i, so it is not taken for an option itself.
        if (!known) return UsageError(command, std::string("unknown option '") + arg + "'");
    }
    for (size_t k = 0; k < required; k++) {
        if (*options[k].value == nullptr)
            return UsageError(command, std::string("option ") + options[k].name + " is required");
    }
    if (noUninstaller && uninstaller != nullptr)
        return UsageError(command, "--uninstaller and --no-uninstaller exclude each other");
    if (target != nullptr && strcmp(target, "windows") != 0 && strcmp(target, "linux") != 0)
        return UsageError(command, "--target takes windows or linux");
    // There are three cases. A given file is packed and replaces one the game folder brings; with
    // --no-uninstaller the field stays empty; with neither, our own program is used and
    // uninstallerReplaces stays false, so one in the game folder keeps its place.
    if (uninstaller != nullptr) {
        settings.uninstaller = uninstaller;
        settings.uninstallerReplaces = true;
    } else if (!noUninstaller) {
        std::error_code ec;
        // Asks the system where the running program lies, so its folder is found whatever the
        // current folder or PATH. If the link cannot be read, ec is set and own is empty; the test
        // below looks at ec first, so a bare name in the current folder is not picked up by
        // accident.
        fs::path own = fs::read_symlink("/proc/self/exe", ec);
        // No --target counts as windows.
        bool forLinux = target != nullptr && !strcmp(target, "linux");
        fs::path ours = own.parent_path() / (forLinux ? "velm-uninstall" : PACK_UNINSTALLER_NAME);
        if (ec || !fs::is_regular_file(ours, ec))
            return Failure("our uninstaller for " + std::string(forLinux ? "linux" : "windows") +
                           " is not at " + ours.string() + "; give --uninstaller <file> or --no-uninstaller");
        settings.uninstaller = ours.string();
    }
    uint64_t number = 0;
    // The upper limit of 3 also makes the cast to 16 bits lossless. The required options were
    // checked above, so stage is not null here; the same goes for build.
    if (!ParseNumber(stage, 3, &number)) return UsageError(command, "--stage takes 0, 1, 2 or 3");
    settings.stageIndex = (uint16_t)number;
    // The limit is the largest 32-bit value, so the cast below cannot cut a number short:
    // 4294967296 is refused instead of becoming 0.
    if (!ParseNumber(build, 0xFFFFFFFFu, &number))
        return UsageError(command, "--build takes a whole number from 0 to 4294967295");
    settings.buildNumber = (uint32_t)number;
    if (format != nullptr) {
        // ParseNumber lets 0 through, and 0 in archiveVersion is what stands when no format was
        // asked for. It is refused here so that "--format 0" does not pass for leaving the option
        // out.
        if (!ParseNumber(format, 2, &number) || number == 0)
            return UsageError(command, "--format takes 1 or 2");
        settings.archiveVersion = (int)number;
    }
    // Parses straight into the settings, then checks the minimum: "1023K" is 1047552 bytes and
    // refused, "1M" is 1048576 and accepted. The size stays 0 when the option is absent.
    if (volumeSize != nullptr &&
        (!ParseSize(volumeSize, &settings.volumeSize) || settings.volumeSize < PACK_MIN_VOLUME_SIZE))
        return UsageError(command,
                          "--volume-size takes a number of bytes of at least 1048576 (1M); K, M or G "
                          "after it: KiB, MiB or GiB");
    settings.versionText = version;
    settings.stageText = stageText;
    // An empty text can come from an unset variable in a build script.
    for (const std::string &glob : settings.serverGlobs) {
        if (glob.empty()) return UsageError(command, "--server takes a non-empty glob");
    }
    std::string error;
    // The last check that counts as a usage error with exit code 2. It needs the version and stage
    // texts, so it comes after they are set; what fails from here on exits with 1.
    if (!CheckPackSettings(settings, &error)) return UsageError(command, error);
    // Every regular file under the folder is packed, so an output left in there would be packed
    // along as a game file by a later run.
    if (IsInside(out, from)) return Failure(std::string(out) + " lies inside the game folder " + from);

    uint8_t key[32];
    // Read as late as possible: the returns above leave before the key is in memory, and each path
    // below wipes it once the packing call is over.
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    ProgressState progress = {};
    // Looks at descriptor 2, since progress goes to stderr. Sending stdout to a file therefore
    // does not change how progress is shown.
    progress.terminal = isatty(2) != 0;
    settings.progress = ShowProgress;
    // Points into this function's frame, which is good for as long as the packing call made below
    // runs.
    settings.progressUser = &progress;
    if (basePath != nullptr) {
        // RunPatch reports its own result or error and returns the exit code. It just borrows the
        // key; wiping it remains the task of this function.
        int code = RunPatch(basePath, from, settings, key, out);
        WipeKey(key, sizeof key);
        if (progress.shown && progress.terminal) fputc('\n', stderr);
        return code;
    }
    PackSummary summary;
    bool packed = PackPayloadToFile(from, settings, key, out, &summary, &error);
    // Comes before the result is looked at, so that success and failure both leave no key behind.
    WipeKey(key, sizeof key);
    // Ends the counter line, which has no newline of its own. In a log each progress line already
    // ended itself.
    if (progress.shown && progress.terminal) fputc('\n', stderr);
    if (!packed) return Failure(error);
    if (summary.uninstallerAdded)
        fprintf(stderr, "velm-pack: uninstaller %s packed as " PACK_UNINSTALLER_NAME "\n",
                Quoted(settings.uninstaller).c_str());
    fprintf(stderr, "velm-pack: %u files, %llu client + %llu server bytes -> ", summary.entryCount,
            (unsigned long long)summary.clientBytes, (unsigned long long)summary.serverBytes);
    // A count of 0 means the payload was written as one file; otherwise the --out file is just the
    // head and the archive lies in the volumes.
    if (summary.volumeCount == 0) {
        fprintf(stderr, "%s (%llu bytes)", out, (unsigned long long)summary.envelopeSize);
    } else {
        // Called for the base name it fills in, which the messages below need. With --out game.bin
        // and three volumes the line reads "3 volumes game-1.bin .. game-3.bin".
        std::string base;
        VolumeBaseProblem(out, &base);
        fprintf(stderr, "%s (head, %llu bytes) and ", out, (unsigned long long)summary.headSize);
        // One volume gets its own wording, as a range would name the same file twice.
        if (summary.volumeCount == 1)
            fprintf(stderr, "1 volume %s-1.bin", base.c_str());
        else
            fprintf(stderr, "%u volumes %s-1.bin .. %s-%u.bin", summary.volumeCount, base.c_str(),
                    base.c_str(), summary.volumeCount);
        fprintf(stderr, " (%llu bytes)", (unsigned long long)summary.archiveSize);
    }
    fputs(summary.archiveVersion == 2 ? ", archive version 2\n" : "\n", stderr);
    return 0;
}

// Follows the order of the other packing commands: help, options, output outside the folder, key,
// packing, wiping the key, ending the progress line, and then the error or the summary.
static int RunVpak(int argc, char **argv) {
    const char *command = "vpak";
    const char *from = nullptr, *out = nullptr, *keyPath = nullptr, *prefix = nullptr;
    OptionSlot options[] = {{"--from", &from, true},
                            {"--out", &out, true},
                            {"--key", &keyPath, true},
                            {"--prefix", &prefix, false}};
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(VpakUsage, stdout);
            return 0;
        }
    }
    int rc = ParseOptions(command, argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    // A package written into its own source folder would be one of the files of the next run.
    if (IsInside(out, from)) return Failure(std::string(out) + " lies inside the folder " + from);

    std::string error;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    ProgressState progress = {};
    progress.terminal = isatty(2) != 0;
    PackageSummary summary;
    // A missing --prefix is passed on as an empty text, not as null. Progress uses the same
    // callback and state as the payload command, here handed over as arguments instead of through
    // settings.
    bool packed = PackPackage(from, prefix != nullptr ? prefix : "", key, out, ShowProgress, &progress,
                              &summary, &error);
    WipeKey(key, sizeof key);
    if (progress.shown && progress.terminal) fputc('\n', stderr);
    if (!packed) return Failure(error);
    // The stored, deflate and chunked counts show which form won for how many files. The line goes
    // to stderr like the other summaries, which leaves stdout empty.
    fprintf(stderr,
            "velm-pack: %u files, %llu bytes (%u stored, %u deflate, %u chunked), index %u bytes -> %s (%llu "
            "bytes)\n",
            summary.entryCount, (unsigned long long)summary.fileBytes, summary.storedCount,
            summary.deflateCount, summary.chunkedCount, summary.indexSize, out,
            (unsigned long long)summary.packageSize);
    return 0;
}

// The simplest of the packing commands: one file in, one file out. There is no folder the output
// could fall into and no progress to show, so neither is dealt with here.
static int RunAsset(int argc, char **argv) {
    const char *command = "asset";
    const char *in = nullptr, *out = nullptr, *keyPath = nullptr;
    OptionSlot options[] = {{"--in", &in, true}, {"--out", &out, true}, {"--key", &keyPath, true}};
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(AssetUsage, stdout);
            return 0;
        }
    }
    int rc = ParseOptions(command, argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;

    std::string error;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    uint64_t fileSize = 0, assetSize = 0;
    bool packed = PackAssetFile(in, out, key, &fileSize, &assetSize, &error);
    WipeKey(key, sizeof key);
    if (!packed) return Failure(error);
    fprintf(stderr, "velm-pack: %s, %llu bytes -> %s (%llu bytes)\n", in, (unsigned long long)fileSize, out,
            (unsigned long long)assetSize);
    return 0;
}

// The options both inspect and manifest take: --key <file> and one file.
static int ParseKeyAndFile(const char *command, int argc, char **argv, const char **keyPath,
                           const char **file) {
    // The option and the file may come in either order: "--key k file" and "file --key k" give the
    // same result. Both pointers must be null on entry, as null is how a second one is told from
    // the first.
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (!strcmp(arg, "--key")) {
            if (i + 1 >= argc) return UsageError(command, "option --key needs a value");
            if (*keyPath != nullptr) return UsageError(command, "option --key given twice");
            *keyPath = argv[++i];
        } else if (arg[0] == '-' && arg[1] != 0) {
            // A lone "-" does not end up here; it is taken as a file name.
            return UsageError(command, std::string("unknown option '") + arg + "'");
        } else if (*file != nullptr) {
            return UsageError(command, std::string("unexpected argument '") + arg + "'");
        } else {
            *file = arg;
        }
    }
    if (*keyPath == nullptr) return UsageError(command, "option --key is required");
    if (*file == nullptr) return UsageError(command, "no file given");
    return -1;
}

// The volumes a head names, mapped from the folder of path (the head's
// file or the program carrying it), in order, as the setup program opens
// them: each a regular file, a link in its place not followed. False with
// *error naming the first one missing, not a regular file, or of the wrong
// size.
static bool MapVolumes(const char *path, const uint8_t *head, uint64_t size, std::vector<MappedFile> *maps,
                       std::vector<PayloadPart> *parts, std::string *error) {
    // The caller owns what gets mapped, also after a failure: the volumes mapped so far stay in
    // *maps, and the callers unmap the whole list on their way out. The parts point into those
    // mappings, so the maps have to outlive them.
    VolumeHead read;
    if (!ReadVolumeHead(head, size, &read)) {
        *error = "the volume head is not sound (count, sizes or base name)";
        return false;
    }
    // Empty when the path has no folder in it. The volume names are then relative, which means the
    // current folder, just where the head itself was found.
    fs::path folder = fs::path(path).parent_path();
    for (uint32_t n = 1; n <= read.count; n++) {
        // Volumes count from 1: the base "game" gives game-1.bin, game-2.bin and so on. The base
        // comes from inside the head, so renaming the head file does not change which volumes are
        // looked for.
        std::string volume = (folder / (std::string(read.base) + "-" + std::to_string(n) + ".bin")).string();
        MappedFile map;
        std::string why;
        bool missing = false;
        if (!MapInputFile(volume.c_str(), INPUT_NO_LINK, &map, &missing, &why)) {
            // A link, a FIFO or a folder in its place is there, but no volume.
            struct stat st;
            // The three cases are told apart just for the message. lstat looks at the entry
            // itself, so a link shows as not a regular file even when it points at one; any other
            // failure keeps the text MapInputFile gave.
            if (missing)
                *error = "Payload volume missing: " + volume;
            else if (lstat(volume.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
                *error = "Payload volume is not a regular file: " + volume;
            else
                *error = why;
            return false;
        }
        // Added to the list before the size is checked, so that a volume of the wrong size is
        // unmapped by the caller along with the others.
        maps->push_back(map);
        if (map.size != VolumeLength(&read, n)) {
            *error = "Payload volume has the wrong size: " + volume;
            return false;
        }
        // Parts are added in the order of the volumes, so parts[0] is volume 1. The opening code
        // gets just a pointer to the first part and takes the count from the head.
        PayloadPart part = {};
        part.memory = map.bytes;
        part.length = map.size;
        parts->push_back(part);
    }
    return true;
}

// The payload in a file's bytes: the file itself, or the one a built program
// carries (*report then says where it was found). False with *error when a
// program carries none.
static bool PayloadIn(const MappedFile &bytes, uint64_t *offset, uint64_t *length, std::string *report,
                      std::string *error) {
    // The file's kind is decided by its first bytes alone. For anything that is not a program the
    // whole file is handed back without a further look; whether it really is a payload shows when
    // it is opened.
    ProgramKind kind = ProgramKindOf(bytes.bytes, bytes.size);
    if (kind == PROGRAM_NONE) {
        *offset = 0;
        *length = bytes.size;
        return true;
    }
    // The offset and length are meant for use just after a true result. Callers test it before
    // they touch the bytes at that offset.
    if (!FindProgramPayload(bytes.bytes, bytes.size, offset, length, error)) return false;
    if (kind == PROGRAM_WINDOWS)
        Add(report, "program: Windows, resource 201 (RT_RCDATA) at offset %llu, %llu bytes\n",
            (unsigned long long)*offset, (unsigned long long)*length);
    else
        Add(report, "program: Linux, section " PROGRAM_PAYLOAD_SECTION " at offset %llu, %llu bytes\n",
            (unsigned long long)*offset, (unsigned long long)*length);
    return true;
}

// The base's files as mapped: the program or payload, and its volumes.
struct MappedBase {
    // Both pointers are borrowed from RunPatch, whose mappings stay in place until the patch is
    // written.
    const MappedFile *file;
    const std::vector<MappedFile> *volumes;
};

// The patch's baseRead: the pages of the base read so far are let go, so
// a base of any size is never resident whole.
static void LetBasePagesGo(void *user) {
    // Just the pages in memory are given up; the files stay mapped until RunPatch unmaps them, so
    // the patch can go on reading from the base. The volumes are included because, with a head,
    // the bulk of the base lies there.
    const MappedBase *base = (const MappedBase *)user;
    LetMappedPagesGo(*base->file);
    for (const MappedFile &volume : *base->volumes) LetMappedPagesGo(volume);
}

// Opens the base (a payload, a head with its volumes, or a program) the way
// inspect reads it and writes the patch from it.
static int RunPatch(const char *basePath, const char *from, const PackSettings &settings,
                    const uint8_t key[32], const char *out) {
    // The place where a program's payload was found goes into where, which is not printed; just
    // the inspect command shows it.
    std::string error, where;
    MappedFile bytes;
    if (!MapInputFile(basePath, INPUT_FOLLOW_LINK, &bytes, nullptr, &error)) return Failure(error);
    uint64_t offset = 0, length = 0;
    std::vector<MappedFile> volumes;
    std::vector<PayloadPart> parts;
    // Zeroed because ClosePayload runs on every path after this, also when the base was not found
    // and nothing was opened.
    Payload base = {};
    bool found = PayloadIn(bytes, &offset, &length, &where, &error);
    // The test on found comes first, as the offset means nothing without it, and the length is
    // tested before eight bytes are compared. The mark "VELMVOL1" tells a head from a payload that
    // is whole.
    bool head = found && length >= 8 && memcmp(bytes.bytes + offset, "VELMVOL1", 8) == 0;
    found = found && (!head || MapVolumes(basePath, bytes.bytes + offset, length, &volumes, &parts, &error));
    VolumeHead read;
    // Reads the head a second time, since MapVolumes keeps its copy to itself. The chain stops at
    // the first step that fails, so nothing is opened with volumes that were not all mapped.
    bool opened = found && (head ? ReadVolumeHead(bytes.bytes + offset, length, &read) &&
                                       OpenPayloadWithVolumes(&base, &read, parts.data(), key)
                                 : OpenPayloadMemory(&base, bytes.bytes + offset, length, key));
    PatchSummary summary = {};
    bool packed = false;
    // A base that was not found already has an exact reason in error, which gets the base's name
    // put in front. One that does not open has no text yet and gets one here.
    if (!found)
        error = std::string("the base ") + basePath + ": " + error;
    else if (!opened)
        error = std::string("the base ") + basePath + " is not a payload that opens under this key";
    else {
        // Both this and the lists it points at live until the end of the function, well past the
        // packing call that uses them through baseReadUser.
        MappedBase mapped = {&bytes, &volumes};
        PatchSettings patch = DefaultPatchSettings();
        patch.baseRead = LetBasePagesGo;
        patch.baseReadUser = &mapped;
        packed = PackPatchToFile(from, settings, patch, &base, key, out, &summary, &error);
    }
    // The base is closed before the files are unmapped, because it reads from those mappings. The
    // error is reported after that, so failure and success clean up the same way.
    ClosePayload(&base);
    for (MappedFile &volume : volumes) UnmapInputFile(&volume);
    UnmapInputFile(&bytes);
    if (!packed) return Failure(error);
    fprintf(stderr,
            "velm-pack: patch of %u files (%u unchanged, %u added, %u replaced, %u delta; %u dropped) -> %s "
            "(%llu bytes%s)\n",
            summary.entryCount, summary.unchangedCount, summary.addedCount, summary.replacedCount,
            summary.deltaCount, summary.droppedCount, out, (unsigned long long)summary.envelopeSize,
            summary.volumeCount > 0 ? ", as a head and volumes" : "");
    return 0;
}

// Prints its report on stdout whether or not the check succeeded, and the exit code tells which.
// Just a file that cannot be opened or a key that cannot be read goes through Failure instead,
// with no report at all.
static int RunInspect(int argc, char **argv) {
    const char *command = "inspect";
    const char *keyPath = nullptr, *file = nullptr;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(InspectUsage, stdout);
            return 0;
        }
    }
    int rc = ParseKeyAndFile(command, argc, argv, &keyPath, &file);
    if (rc >= 0) return rc;

    std::string error;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    // Told apart by the magic; a built program by its executable header;
    // anything else is checked as a payload, whose report then names the
    // envelope magic it found. A package is read from the file a piece at a
    // time, the others whole.
    // Only a regular file is read: a FIFO, a device, a socket or a folder is
    // refused here, before anything waits on it.
    char magic[8] = {0};
    int fd;
    uint64_t size;
    if (!OpenInputFile(file, "", INPUT_FOLLOW_LINK, &fd, &size, nullptr, &error)) {
        WipeKey(key, sizeof key);
        return Failure(error);
    }
    // A file under eight bytes gives a short read. The mark is then cleared, so that a part of one
    // cannot match and the file falls through to the payload check.
    if (pread(fd, magic, sizeof magic, 0) != (ssize_t)sizeof magic) memset(magic, 0, sizeof magic);
    // Just the first bytes were needed. The checks below open or map the file again by its name.
    close(fd);
    std::string report;
    const char *kind = "payload";
    bool ok;
    if (memcmp(magic, "VUVEVIZ1", 8) == 0) {
        kind = "package";
        // Gets the path and not the bytes, so a large package is not mapped here.
        ok = InspectPackage(file, key, &report);
    } else {
        MappedFile bytes;
        if (!MapInputFile(file, INPUT_FOLLOW_LINK, &bytes, nullptr, &error)) {
            WipeKey(key, sizeof key);
            return Failure(error);
        }
        uint64_t offset = 0, length = 0;
        // Set before the payload is looked for, so that a program carrying none is still reported
        // as a program.
        if (ProgramKindOf(bytes.bytes, bytes.size) != PROGRAM_NONE) kind = "program";
        std::vector<MappedFile> volumes;
        std::vector<PayloadPart> parts;
        if (memcmp(magic, "DAROVI1!", 8) == 0) {
            kind = "asset";
            ok = InspectAssetFile(bytes.bytes, bytes.size, key, &report);
        } else if (!PayloadIn(bytes, &offset, &length, &report, &error)) {
            // Put into the report rather than returned at once, so the line naming the file is
            // still printed and the cleanup below still runs.
            Add(&report, "program FAILED: %s\n", error.c_str());
            ok = false;
        } else if (length >= 8 && memcmp(bytes.bytes + offset, "VELMVOL1", 8) == 0) {
            // If a volume is missing or wrong, its message becomes the report; the contents are
            // looked at just when all the volumes are mapped.
            ok = MapVolumes(file, bytes.bytes + offset, length, &volumes, &parts, &error);
            if (!ok)
                Add(&report, "payload FAILED: %s\n", error.c_str());
            else
                ok = InspectVolumes(bytes.bytes + offset, length, parts.data(), key, &report);
        } else {
            ok = InspectPayload(bytes.bytes + offset, length, key, &report);
        }
        // Runs for each branch above, and before the unmapping, so that no opened payload is left
        // pointing at memory that is gone.
        ReleasePayload();
        for (MappedFile &volume : volumes) UnmapInputFile(&volume);
        UnmapInputFile(&bytes);
    }
    WipeKey(key, sizeof key);
    printf("%s: %s\n%s", kind, file, report.c_str());
    fflush(stdout);
    // A check that failed and an error that kept the file from being read both give 1.
    return ok ? 0 : 1;
}

static bool HasControlCharacter(const char *text) {
    // The cast matters where char is signed: the bytes of UTF-8 letters outside ASCII would be
    // negative there and count as below 0x20. With it 0xC3 is 195 and passes, while a tab (9), a
    // newline (10) and DEL (0x7F) are caught.
    for (const char *p = text; *p != 0; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7F) return true;
    return false;
}

// Opens the payload the way RunPatch opens its base, but into the shared EmbeddedPayload, because
// VerifyEmbeddedPayload works on that one. The release is read from Manifest just after both steps
// succeeded.
static int RunManifest(int argc, char **argv) {
    const char *command = "manifest";
    const char *keyPath = nullptr, *file = nullptr;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(ManifestUsage, stdout);
            return 0;
        }
    }
    int rc = ParseKeyAndFile(command, argc, argv, &keyPath, &file);
    if (rc >= 0) return rc;

    std::string error, where;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    MappedFile bytes;
    uint64_t offset = 0, length = 0;
    std::vector<MappedFile> volumes;
    std::vector<PayloadPart> parts;
    if (!MapInputFile(file, INPUT_FOLLOW_LINK, &bytes, nullptr, &error)) {
        WipeKey(key, sizeof key);
        return Failure(error);
    }
    bool found = PayloadIn(bytes, &offset, &length, &where, &error);
    // The same test as in RunPatch: a head needs its volumes mapped first, anything else is opened
    // from its own bytes.
    bool head = found && length >= 8 && memcmp(bytes.bytes + offset, "VELMVOL1", 8) == 0;
    found = found && (!head || MapVolumes(file, bytes.bytes + offset, length, &volumes, &parts, &error));
    VolumeHead read;
    // Each step runs just if the one before it succeeded, ending with the digest check. A payload
    // that opens but does not verify thus counts as not opened, and nothing of its header is
    // printed.
    bool opened = found &&
                  (head ? ReadVolumeHead(bytes.bytes + offset, length, &read) &&
                              OpenPayloadWithVolumes(&EmbeddedPayload, &read, parts.data(), key)
                        : OpenPayloadMemory(&EmbeddedPayload, bytes.bytes + offset, length, key)) &&
                  VerifyEmbeddedPayload(nullptr, nullptr);
    WipeKey(key, sizeof key);
    for (MappedFile &volume : volumes) UnmapInputFile(&volume);
    UnmapInputFile(&bytes);
    if (!opened) ReleasePayload();
    // Tested before opened, because error holds a text just when finding the payload or its
    // volumes failed; a payload that does not open gives no reason here.
    if (!found) return Failure(std::string(file) + ": " + error);
    if (!opened)
        return Failure(std::string(file) +
                       ": the payload does not open under this key (velm-pack inspect tells why)");
    // Copied into strings of our own, so that they outlast the ReleasePayload call below.
    std::string version = Manifest.versionText, stage = Manifest.stageText;
    uint32_t build = Manifest.buildNumber;
    ReleasePayload();
    // Keeps one value to one line. A version text of "1.0", a newline and "build=9" would
    // otherwise print a build line of its own, ahead of the real one.
    if (HasControlCharacter(version.c_str()) || HasControlCharacter(stage.c_str()))
        return Failure(std::string(file) + ": the version or stage text holds a control character");
    printf("version=%s\nstage=%s\nbuild=%u\n", version.c_str(), stage.c_str(), build);
    fflush(stdout);
    return 0;
}

// Differs from the payload command in that it packs nothing: it takes a payload already written
// and splits it. The key is needed to check the payload, not to encipher it anew.
static int RunVolumes(int argc, char **argv) {
    const char *command = "volumes";
    const char *in = nullptr, *out = nullptr, *volumeSize = nullptr, *keyPath = nullptr;
    OptionSlot options[] = {{"--in", &in, true},
                            {"--out", &out, true},
                            {"--volume-size", &volumeSize, true},
                            {"--key", &keyPath, true}};
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(VolumesUsage, stdout);
            return 0;
        }
    }
    int rc = ParseOptions(command, argc, argv, options, sizeof options / sizeof options[0]);
    if (rc >= 0) return rc;
    uint64_t size = 0;
    // Checked before the key is read, and as a usage error, so a bad size exits with 2.
    if (!ParseSize(volumeSize, &size) || size < PACK_MIN_VOLUME_SIZE)
        return UsageError(command,
                          "--volume-size takes a number of bytes of at least 1048576 (1M); K, M or G "
                          "after it: KiB, MiB or GiB");

    std::string error;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    VolumeSplitSummary summary;
    // Does the checking and the copying in one call. The key is wiped right after it, before the
    // result is looked at.
    bool split = SplitPayloadToVolumes(in, out, size, key, &summary, &error);
    WipeKey(key, sizeof key);
    if (!split) return Failure(error);
    std::string base;
    // Called for the base name alone, as in RunPayload, so that the summary names the volumes as
    // they were written.
    VolumeBaseProblem(out, &base);
    fprintf(stderr, "velm-pack: %s (version %d) -> %s (head, %llu bytes) and ", in, summary.formatVersion,
            out, (unsigned long long)summary.headSize);
    if (summary.volumeCount == 1)
        fprintf(stderr, "1 volume %s-1.bin", base.c_str());
    else
        fprintf(stderr, "%u volumes %s-1.bin .. %s-%u.bin", summary.volumeCount, base.c_str(), base.c_str(),
                summary.volumeCount);
    fprintf(stderr, " (%llu bytes)\n", (unsigned long long)summary.archiveSize);
    return 0;
}

// The commands.
struct CommandEntry {
    // Compared exactly: case counts, and a shortened name is not accepted.
    const char *name;
    const char *usage;
    // Returns the exit code of the whole program, which main passes on unchanged.
    int (*run)(int argc, char **argv); // the arguments after the command name
};

// Used both to run a command and to show its help, so one row is enough for both. It stands after
// the Run functions because it takes their addresses.
static const CommandEntry Commands[] = {
    {"payload", PayloadUsage, RunPayload},    {"vpak", VpakUsage, RunVpak},
    {"asset", AssetUsage, RunAsset},          {"inspect", InspectUsage, RunInspect},
    {"manifest", ManifestUsage, RunManifest}, {"volumes", VolumesUsage, RunVolumes},
};

int main(int argc, char **argv) {
    // Asking for nothing counts as a usage error, so the same text goes to stderr with exit code
    // 2, while help that was asked for goes to stdout with 0.
    if (argc < 2) {
        fputs(MainUsage, stderr);
        return 2;
    }
    // "help vpak" and "--help vpak" both print what "vpak --help" prints. A name not in the table
    // gets the general text, still with exit code 0.
    if (IsHelp(argv[1]) || !strcmp(argv[1], "help")) {
        if (argc > 2) {
            for (const CommandEntry &command : Commands) {
                if (!strcmp(argv[2], command.name)) {
                    fputs(command.usage, stdout);
                    return 0;
                }
            }
        }
        fputs(MainUsage, stdout);
        return 0;
    }
    for (const CommandEntry &command : Commands) {
        // Drops the program and command names: "velm-pack inspect --key k file" has an argc of 5,
        // and RunInspect gets 3 arguments starting at "--key". With no arguments left, each
        // command reports the first thing it misses.
        if (!strcmp(argv[1], command.name)) return command.run(argc - 2, argv + 2);
    }
    return UsageError(nullptr, std::string("unknown command '") + argv[1] + "'");
}
