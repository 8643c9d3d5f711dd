// launch_log.cpp - the demo game's stand-in for its three programs
// (VelmLauncher.exe, velm.exe, velm_server.exe). Started, it appends one line
// to launch.log in its current folder and exits 0:
//
//   started <its own file name> in <current folder>
//
// so a test can tell which program the setup program started and in which
// folder. With "--stay <seconds>" (at most 600) it then keeps running that
// long, as the game does while a player plays: its file is in use (on
// Windows a running program's file cannot be deleted). Standard library only: the same source is built
// natively and for Windows. A log it cannot write is reported on stderr with exit code 1.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

static const char FallbackName[] = "velm-program";

// The file name argv[0] ends in (".exe" kept). Windows also separates with
// '\' and a drive-relative "C:velm.exe" with ':'; a POSIX name may hold both.
static std::string OwnName(int argc, char **argv) {
    if (argc < 1 || argv == nullptr || argv[0] == nullptr) return FallbackName;
    std::string path = argv[0];
#ifdef _WIN32
    size_t cut = path.find_last_of("/\\:");
#else
    size_t cut = path.rfind('/');
#endif
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return name.empty() ? FallbackName : name;
}

// The current folder as the OS reports it, as UTF-8. False when it cannot be
// read (a removed folder on Linux) or not converted (a lone UTF-16 surrogate
// in a Windows name: the library reports that by throwing).
static bool CurrentFolder(std::string *out) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::current_path(ec);
    if (ec) return false;
    try {
        std::u8string text = folder.u8string();
        out->assign(text.begin(), text.end());
    } catch (const std::exception &) {
        return false;
    }
    return !out->empty();
}

int main(int argc, char **argv) {
    std::string name = OwnName(argc, argv);
    std::string folder;
    if (!CurrentFolder(&folder)) {
        fprintf(stderr, "%s: cannot read the current folder\n", name.c_str());
        return 1;
    }
    std::string line = "started " + name + " in " + folder + "\n";
    FILE *log = fopen("launch.log", "ab");
    if (log == nullptr) {
        fprintf(stderr, "%s: cannot open launch.log in %s: %s\n", name.c_str(), folder.c_str(),
                strerror(errno));
        return 1;
    }
    // A buffer larger than the line: it leaves in one write when the file
    // closes, so programs started together do not mix their lines.
    setvbuf(log, nullptr, _IOFBF, line.size() + 1);
    bool written = fwrite(line.data(), 1, line.size(), log) == line.size();
    int error = errno;
    if (fclose(log) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        fprintf(stderr, "%s: cannot write launch.log in %s: %s\n", name.c_str(), folder.c_str(),
                strerror(error));
        return 1;
    }
    if (argc >= 3 && strcmp(argv[1], "--stay") == 0) {
        long seconds = strtol(argv[2], nullptr, 10);
        if (seconds > 0 && seconds <= 600) std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    return 0;
}
