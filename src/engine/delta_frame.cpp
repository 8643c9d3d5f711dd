// delta_frame.cpp - see delta_frame.h: the engine's one use of libzstd.
#include "engine/delta_frame.h"

#include "engine/patch_archive.h"

#include <new>

#include <zstd.h>

// Decodes delta chunks through one zstd context that is created once, reused for frame after frame
// and then freed. Each decode resets the context first, so no settings or base window carry over.
struct DeltaDecoder {
    ZSTD_DCtx *context;
};

DeltaDecoder *CreateDeltaDecoder(void) {
    ZSTD_DCtx *context = ZSTD_createDCtx();
    if (context == nullptr) return nullptr;
    DeltaDecoder *decoder = new (std::nothrow) DeltaDecoder{context};
    // No decoder took ownership of the context, so it is freed here.
    if (decoder == nullptr) ZSTD_freeDCtx(context);
    return decoder;
}

void FreeDeltaDecoder(DeltaDecoder *decoder) {
    if (decoder == nullptr) return;
    ZSTD_freeDCtx(decoder->context);
    delete decoder;
}

bool DecodeDeltaFrame(DeltaDecoder *decoder, const uint8_t *window, uint32_t windowLength,
                      const uint8_t *frame, uint32_t frameLength, uint8_t *out, uint32_t newLength) {
    if (decoder == nullptr || frame == nullptr || out == nullptr) return false;
    // One frame, whole, that says how much it gives.
    if (ZSTD_findFrameCompressedSize(frame, frameLength) != frameLength) return false;
    // zstd's unknown and error results are the top two 64-bit values, which no 32-bit newLength
    // can equal.
    if (ZSTD_getFrameContentSize(frame, frameLength) != newLength) return false;
    ZSTD_DCtx *context = decoder->context;
    size_t result = ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    if (!ZSTD_isError(result))
        result = ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, PATCH_DELTA_WINDOW_LOG);
    // zstd references the prefix without copying it, for the next frame only: set it after the
    // reset and keep window unchanged until decoding ends.
    if (!ZSTD_isError(result) && windowLength > 0)
        result = ZSTD_DCtx_refPrefix(context, window, windowLength);
    if (ZSTD_isError(result)) return false;
    size_t made = ZSTD_decompressDCtx(context, out, newLength, frame, frameLength);
    return !ZSTD_isError(made) && made == newLength;
}
