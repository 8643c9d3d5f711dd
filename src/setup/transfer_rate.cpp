// transfer_rate.cpp - where the player is in a run: the bytes read through
// of all, the smoothed speed and, once it is steady, the time left (see
// pages.h, Installing page).
#include "engine/file_facts.h"
#include "setup/pages.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Turns a growing byte count into a smoothed speed and the texts shown for it. UpdateTransferRate
// takes samples at spaced intervals into a TransferRate; FormatTransferLine then joins amount,
// speed and time left, leaving out each part that is not yet known. The caller supplies the clock,
// in seconds, and must use the same one for updating and formatting.
void ResetTransferRate(TransferRate *rate) { memset(rate, 0, sizeof *rate); }

void UpdateTransferRate(TransferRate *rate, uint64_t bytesDone, double now) {
    // The first call, or a new run (fewer bytes than before): the clock starts.
    if (!rate->started || bytesDone < rate->lastBytes) {
        ResetTransferRate(rate);
        rate->started = true;
        rate->firstTime = rate->lastTime = now;
        rate->lastBytes = bytesDone;
        return;
    }
    double dt = now - rate->lastTime;
    // An early call leaves lastTime and lastBytes alone, so its bytes count in the next sample.
    if (!(dt >= TRANSFER_SAMPLE_SECONDS)) return; // frames come faster than a rate means anything
    double sample = (double)(bytesDone - rate->lastBytes) / dt;
    // The first sample is taken whole, since there is nothing to blend with. Later ones weigh more
    // the longer they span: at dt equal to TRANSFER_SMOOTHING_SECONDS, about 63 percent of the
    // difference is taken over.
    if (rate->samples == 0)
        rate->bytesPerSecond = sample;
    else
        rate->bytesPerSecond +=
            (1.0 - exp(-dt / TRANSFER_SMOOTHING_SECONDS)) * (sample - rate->bytesPerSecond);
    rate->samples++;
    rate->lastTime = now;
    rate->lastBytes = bytesDone;
}

bool TransferRateKnown(const TransferRate *rate) { return rate->started && rate->samples > 0; }

bool TransferRateSteady(const TransferRate *rate, double now) {
    // The speed must be above zero because FormatTransferLine divides by it.
    return TransferRateKnown(rate) && rate->samples >= 2 && rate->bytesPerSecond > 0 &&
           now - rate->firstTime >= TRANSFER_STEADY_SECONDS;
}

void FormatBytesOfTotal(uint64_t done, uint64_t total, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    out[0] = 0;
    if (total == 0) return;
    char a[32], b[32];
    // Done is capped, so the amount never exceeds the total.
    FormatByteSize(done < total ? done : total, a, sizeof a);
    FormatByteSize(total, b, sizeof b);
    snprintf(out, (size_t)capacity, "%s of %s", a, b);
}

void FormatTransferSpeed(double bytesPerSecond, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    double n = bytesPerSecond > 0 ? bytesPerSecond : 0;
    if (n >= 1073741824.0)
        snprintf(out, (size_t)capacity, "%.1f GB/s", n / 1073741824.0);
    else if (n >= 1048576.0)
        snprintf(out, (size_t)capacity, "%.1f MB/s", n / 1048576.0);
    else if (n >= 1024.0)
        snprintf(out, (size_t)capacity, "%.1f KB/s", n / 1024.0);
    else
        snprintf(out, (size_t)capacity, "%.0f B/s", n);
}

void FormatTimeLeft(double seconds, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return;
    // Written as a negation so that NaN becomes 0 too, as negative values do.
    if (!(seconds >= 0)) seconds = 0;
    if (seconds > 359940) seconds = 359940; // 99 h 59 min at most
    // 12 seconds gives 15 and 55 stays 55; anything above goes on to minutes, where 56 rounds to
    // 1.
    if (seconds <= 55) {
        // Up to the next 5 seconds, at least 5.
        int s = (int)ceil(seconds / 5.0) * 5;
        snprintf(out, (size_t)capacity, "About %d s left", s < 5 ? 5 : s);
        return;
    }
    // Rounded to the nearest minute before the hour is split off: 3570 seconds becomes 60 minutes
    // and reads "About 1 h left", never "60 min".
    int minutes = (int)floor(seconds / 60.0 + 0.5);
    if (minutes < 60) {
        snprintf(out, (size_t)capacity, "About %d min left", minutes < 1 ? 1 : minutes);
        return;
    }
    if (minutes % 60 == 0)
        snprintf(out, (size_t)capacity, "About %d h left", minutes / 60);
    else
        snprintf(out, (size_t)capacity, "About %d h %d min left", minutes / 60, minutes % 60);
}

void FormatTransferLine(const TransferRate *rate, uint64_t done, uint64_t total, double now, char *out,
                        int capacity) {
    if (out == nullptr || capacity <= 0) return;
    char amount[80] = "", speed[32] = "", left[48] = "";
    FormatBytesOfTotal(done, total, amount, sizeof amount);
    if (TransferRateKnown(rate)) FormatTransferSpeed(rate->bytesPerSecond, speed, sizeof speed);
    // Checking total against done first keeps the unsigned subtraction from wrapping.
    if (total > done && TransferRateSteady(rate, now))
        FormatTimeLeft((double)(total - done) / rate->bytesPerSecond, left, sizeof left);
    // A time left implies a known speed, so its separator always follows some text.
    snprintf(out, (size_t)capacity, "%s%s%s%s%s", amount, amount[0] != 0 && speed[0] != 0 ? "   " : "", speed,
             left[0] != 0 ? "   " : "", left);
}
