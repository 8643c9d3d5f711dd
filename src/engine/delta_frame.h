// delta_frame.h - decoding one chunk of a patch's delta entry: a zstd frame
// made with a window of the base's file as its reference prefix
// (engine/patch_archive.h). The install run and the packer's own check
// decode with it.
#pragma once

#include <cstdint>

typedef struct DeltaDecoder DeltaDecoder; // zstd's decoding context

// None when there is no memory for it.
DeltaDecoder *CreateDeltaDecoder(void);
void FreeDeltaDecoder(DeltaDecoder *decoder);

// Decodes frame (frameLength bytes) against the base window into out, which
// holds exactly newLength bytes. True only when the frame is one whole zstd
// frame that states its content size as newLength, needs no larger window
// than PATCH_DELTA_WINDOW_LOG allows, fills out exactly and passes its
// content checksum when it carries one (the packer's always do; the
// entry's CRC-32 and SHA-256 are checked besides).
bool DecodeDeltaFrame(DeltaDecoder *decoder, const uint8_t *window, uint32_t windowLength,
                      const uint8_t *frame, uint32_t frameLength, uint8_t *out, uint32_t newLength);
