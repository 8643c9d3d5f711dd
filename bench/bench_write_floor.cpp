// bench_write_floor.cpp - the floor of an install, natively and under Wine:
// a minimal program that only writes a tree's files from memory, each
// folder made once, one create, write and close a file, on one thread. Nothing is
// decoded or checked; what it takes is what the system takes per file.
//
//   bench_write_floor <list> <blob> <folder>
// list: one "<size> <relative path>" line a file ('/' between parts), in the
// order their bytes follow one another in blob. Prints the seconds the
// writing took (the blob is read into memory first, untimed).
#include "platform/platform.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

static std::u16string Wide(const std::string &text) {
    std::u16string out(text.size() + 1, u'\0');
    int n = PlatformUtf8ToWide(text.c_str(), -1, (WideChar *)out.data(), (int)out.size());
    out.resize(n > 0 ? (size_t)n - 1 : 0);
    return out;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bench_write_floor <list> <blob> <folder>\n");
        return 2;
    }
    FILE *list = fopen(argv[1], "rb");
    FILE *blob = fopen(argv[2], "rb");
    if (list == nullptr || blob == nullptr) return 1;
    std::vector<std::pair<uint64_t, std::string>> files;
    char line[2048];
    uint64_t total = 0;
    while (fgets(line, sizeof line, list) != nullptr) {
        char *space = strchr(line, ' ');
        if (space == nullptr) continue;
        *space = 0;
        std::string name = space + 1;
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        for (char &c : name)
            if (c == '/') c = '\\';
        files.push_back({strtoull(line, nullptr, 10), name});
        total += files.back().first;
    }
    fclose(list);
    std::vector<unsigned char> bytes(total);
    if (total > 0 && fread(bytes.data(), 1, total, blob) != total) return 1;
    fclose(blob);

    std::string root = argv[3];
    auto start = std::chrono::steady_clock::now();
    PlatformCreateDirectory((const WideChar *)Wide(root).c_str());
    std::set<std::string> made;
    uint64_t offset = 0;
    for (const auto &file : files) {
        size_t slash = file.second.rfind('\\');
        if (slash != std::string::npos) {
            for (size_t i = file.second.find('\\'); i != std::string::npos && i <= slash;
                 i = file.second.find('\\', i + 1)) {
                std::string folder = file.second.substr(0, i);
                if (made.insert(folder).second)
                    PlatformCreateDirectory((const WideChar *)Wide(root + "\\" + folder).c_str());
            }
        }
        PlatformFile out = PlatformCreateFile((const WideChar *)Wide(root + "\\" + file.second).c_str(),
                                              PLATFORM_CREATE_NEW);
        if (out == nullptr) {
            fprintf(stderr, "cannot create %s\n", file.second.c_str());
            return 1;
        }
        uint64_t left = file.first;
        while (left > 0) {
            uint32_t piece = left < (16u << 20) ? (uint32_t)left : (16u << 20);
            uint32_t written = 0;
            if (!PlatformWriteFile(out, bytes.data() + offset, piece, &written) || written == 0) return 1;
            offset += written;
            left -= written;
        }
        PlatformCloseFile(out);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%.3f\n", seconds);
    return 0;
}
