// bench_payload_open - how long opening a payload takes (copy, decipher,
// digest, checks) for a payload file, best of 3.
//
//   bench_payload_open <payload file> <key file>
#include "engine/keys.h"
#include "engine/payload.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Loads the payload file and the key text into memory before any timing, so reading the disk stays
// out of the figure. It then opens the payload three times and prints the shortest time in
// seconds. A wrong argument count exits with 2; an unreadable file, bad key text or failed opening
// exits with 1 and prints no figure.
int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: bench_payload_open <payload file> <key file>\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    FILE *k = fopen(argv[2], "rb");
    if (f == nullptr || k == nullptr) {
        fprintf(stderr, "bench_payload_open: cannot read the payload or the key file\n");
        return 1;
    }
    std::vector<uint8_t> payload;
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) payload.insert(payload.end(), chunk, chunk + n);
    fclose(f);
    char text[256] = {0};
    // Holds one byte back, so at most 255 are read and the terminator written at text[keyBytes]
    // stays inside the array.
    size_t keyBytes = fread(text, 1, sizeof text - 1, k);
    fclose(k);
    text[keyBytes] = 0;
    uint8_t key[32];
    if (!DecodeKeyText(text, key)) {
        fprintf(stderr, "bench_payload_open: the key file must hold 64 hexadecimal characters\n");
        return 1;
    }
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        auto start = std::chrono::steady_clock::now();
        bool ok = OpenPayloadBytes(payload.data(), payload.size(), key);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            fprintf(stderr, "bench_payload_open: the payload does not open with this key\n");
            return 1;
        }
        // Comes after the clock is read, so releasing is not counted in the run.
        ReleasePayload();
        if (seconds < best) best = seconds;
    }
    printf("%.3f\n", best);
    return 0;
}
