// velm_pack.cpp - velm-pack, the packaging tool a game studio runs: packs a
// game tree into the payload Velm Setup carries, and checks payloads.
//
//   velm-pack <command> [options]       exit 0 done, 1 failed, 2 usage error
#include "inspect.h"
#include "key_file.h"
#include "pack_payload.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

static const char MainUsage[] = "usage: velm-pack <command> [options]\n"
                                "\n"
                                "Builds and checks the payload Velm Setup carries.\n"
                                "\n"
                                "commands:\n"
                                "  payload   pack a game folder into an enciphered payload\n"
                                "  inspect   verify a payload and list its entries\n"
                                "\n"
                                "'velm-pack <command> --help' shows a command's options.\n"
                                "Exit codes: 0 done, 1 failed, 2 usage error.\n";

static const char PayloadUsage[] =
    "usage: velm-pack payload --from <game folder> --out <payload file> --key <key file>\n"
    "                         --version <text> --stage-text <text> --stage <0..3> --build <n>\n"
    "                         [--server <glob>]...\n"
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
    "                       with \"/\" the whole path inside the game folder\n";

static const char InspectUsage[] = "usage: velm-pack inspect --key <key file> <payload file>\n"
                                   "\n"
                                   "Verifies a payload the way Velm Setup opens it and lists every entry:\n"
                                   "the envelope, the digest, the archive header, then each file decoded\n"
                                   "and checked against its CRC-32. Exit 0 only when everything verified.\n"
                                   "\n"
                                   "  --key <file>   the payload key: 64 hexadecimal characters\n";

static int UsageError(const char *command, const std::string &message) {
    fprintf(stderr, "velm-pack%s%s: %s\n", command != nullptr ? " " : "", command != nullptr ? command : "",
            message.c_str());
    if (command != nullptr)
        fprintf(stderr, "Try 'velm-pack %s --help'.\n", command);
    else
        fprintf(stderr, "Try 'velm-pack --help'.\n");
    return 2;
}

static int Failure(const std::string &message) {
    fprintf(stderr, "velm-pack: %s\n", message.c_str());
    return 1;
}

static bool IsHelp(const char *arg) { return !strcmp(arg, "--help") || !strcmp(arg, "-h"); }

// Whole decimal numbers only, no sign, within max.
static bool ParseNumber(const char *text, uint64_t max, uint64_t *value) {
    if (*text == 0) return false;
    uint64_t v = 0;
    for (const char *p = text; *p != 0; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (uint64_t)(*p - '0');
        if (v > max) return false;
    }
    *value = v;
    return true;
}

static bool ReadPayloadFile(const char *path, std::vector<uint8_t> *bytes, std::string *error) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec) {
        *error = std::string("cannot read ") + path + ": " + ec.message();
        return false;
    }
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string("cannot open ") + path + ": " + strerror(errno);
        return false;
    }
    bytes->resize((size_t)size);
    bool ok = size == 0 || fread(bytes->data(), 1, (size_t)size, f) == size;
    fclose(f);
    if (!ok) *error = std::string("cannot read ") + path;
    return ok;
}

// ---------------------------------------------------------------------------
// Progress on stderr: rewritten in place on a terminal (at most 4 times a
// second), plain lines once a second for a large tree going to a log.
// ---------------------------------------------------------------------------
#define PROGRESS_LARGE_BYTES (100ull * 1000 * 1000)
#define PROGRESS_LARGE_FILES 2000

struct ProgressState {
    bool terminal;
    bool shown;
    size_t lineLength;
    std::chrono::steady_clock::time_point last;
};

static void ShowProgress(uint32_t filesDone, uint32_t fileCount, uint64_t bytesDone, uint64_t totalBytes,
                         void *user) {
    ProgressState *state = (ProgressState *)user;
    bool large = totalBytes >= PROGRESS_LARGE_BYTES || fileCount >= PROGRESS_LARGE_FILES;
    if (!state->terminal && !large) return;
    if (filesDone == fileCount) return; // the summary line follows
    auto now = std::chrono::steady_clock::now();
    auto interval = std::chrono::milliseconds(state->terminal ? 250 : 1000);
    if (state->shown && now - state->last < interval) return;
    state->last = now;
    char line[128];
    int n =
        snprintf(line, sizeof line, "velm-pack: %u/%u files, %.1f MB", filesDone, fileCount, bytesDone / 1e6);
    if (state->terminal) {
        fprintf(stderr, "\r%s", line);
        state->lineLength = (size_t)n;
    } else {
        fprintf(stderr, "%s\n", line);
    }
    state->shown = true;
}

// True when path would be written inside folder.
static bool IsInside(const std::string &path, const std::string &folder) {
    std::error_code ec;
    fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
    fs::path root = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) return false;
    auto f = file.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue; // a trailing separator
        if (f == file.end() || *f != *r) return false;
    }
    return true;
}

static int RunPayload(int argc, char **argv) {
    const char *command = "payload";
    const char *from = nullptr, *out = nullptr, *keyPath = nullptr, *version = nullptr, *stageText = nullptr,
               *stage = nullptr, *build = nullptr;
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
                   {"--build", &build}};
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(PayloadUsage, stdout);
            return 0;
        }
    }
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (arg[0] != '-') return UsageError(command, std::string("unexpected argument '") + arg + "'");
        if (i + 1 >= argc) {
            bool known = !strcmp(arg, "--server");
            for (auto &option : options) known = known || !strcmp(arg, option.name);
            if (!known) return UsageError(command, std::string("unknown option '") + arg + "'");
            return UsageError(command, std::string("option ") + arg + " needs a value");
        }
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
        if (!known) return UsageError(command, std::string("unknown option '") + arg + "'");
    }
    for (auto &option : options) {
        if (*option.value == nullptr)
            return UsageError(command, std::string("option ") + option.name + " is required");
    }
    uint64_t number = 0;
    if (!ParseNumber(stage, 3, &number)) return UsageError(command, "--stage takes 0, 1, 2 or 3");
    settings.stageIndex = (uint16_t)number;
    if (!ParseNumber(build, 0xFFFFFFFFu, &number))
        return UsageError(command, "--build takes a whole number from 0 to 4294967295");
    settings.buildNumber = (uint32_t)number;
    settings.versionText = version;
    settings.stageText = stageText;
    for (const std::string &glob : settings.serverGlobs) {
        if (glob.empty()) return UsageError(command, "--server takes a non-empty glob");
    }
    std::string error;
    if (!CheckPackSettings(settings, &error)) return UsageError(command, error);
    if (IsInside(out, from)) return Failure(std::string(out) + " lies inside the game folder " + from);

    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    ProgressState progress = {};
    progress.terminal = isatty(2) != 0;
    settings.progress = ShowProgress;
    settings.progressUser = &progress;
    std::vector<uint8_t> envelope;
    PackSummary summary;
    bool packed = PackPayload(from, settings, key, &envelope, &summary, &error);
    WipeKey(key, sizeof key);
    if (progress.shown && progress.terminal) fputc('\n', stderr);
    if (!packed) return Failure(error);
    if (!WriteFileReplacing(out, envelope.data(), envelope.size(), &error)) return Failure(error);
    fprintf(stderr, "velm-pack: %u files, %llu client + %llu server bytes -> %s (%llu bytes)\n",
            summary.entryCount, (unsigned long long)summary.clientBytes,
            (unsigned long long)summary.serverBytes, out, (unsigned long long)summary.envelopeSize);
    return 0;
}

static int RunInspect(int argc, char **argv) {
    const char *command = "inspect";
    const char *keyPath = nullptr, *payload = nullptr;
    for (int i = 0; i < argc; i++) {
        if (IsHelp(argv[i])) {
            fputs(InspectUsage, stdout);
            return 0;
        }
    }
    for (int i = 0; i < argc; i++) {
        const char *arg = argv[i];
        if (!strcmp(arg, "--key")) {
            if (i + 1 >= argc) return UsageError(command, "option --key needs a value");
            if (keyPath != nullptr) return UsageError(command, "option --key given twice");
            keyPath = argv[++i];
        } else if (arg[0] == '-' && arg[1] != 0) {
            return UsageError(command, std::string("unknown option '") + arg + "'");
        } else if (payload != nullptr) {
            return UsageError(command, std::string("unexpected argument '") + arg + "'");
        } else {
            payload = arg;
        }
    }
    if (keyPath == nullptr) return UsageError(command, "option --key is required");
    if (payload == nullptr) return UsageError(command, "no payload file given");

    std::string error;
    uint8_t key[32];
    if (!ReadKeyFile(keyPath, key, &error)) return Failure(error);
    std::vector<uint8_t> bytes;
    if (!ReadPayloadFile(payload, &bytes, &error)) {
        WipeKey(key, sizeof key);
        return Failure(error);
    }
    std::string report;
    bool ok = InspectPayload(bytes.data(), bytes.size(), key, &report);
    WipeKey(key, sizeof key);
    printf("payload: %s\n%s", payload, report.c_str());
    fflush(stdout);
    return ok ? 0 : 1;
}

// The commands. The data package commands (vpak, asset) join this table.
struct CommandEntry {
    const char *name;
    const char *usage;
    int (*run)(int argc, char **argv); // the arguments after the command name
};

static const CommandEntry Commands[] = {
    {"payload", PayloadUsage, RunPayload},
    {"inspect", InspectUsage, RunInspect},
};

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs(MainUsage, stderr);
        return 2;
    }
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
        if (!strcmp(argv[1], command.name)) return command.run(argc - 2, argv + 2);
    }
    return UsageError(nullptr, std::string("unknown command '") + argv[1] + "'");
}
