#pragma once
// Reading Opus packets without decoding them: TOC fields, frame split, and
// whether a frame carries in-band FEC (SILK LBRR) data. Pure functions over
// the caller's bytes: any thread, real-time safe, never reading past len.
#include <cstdint>

// Decoder modes as the channels number them.
constexpr int kQixAEOpusModeSilk = 1000;
constexpr int kQixAEOpusModeHybrid = 1001;
constexpr int kQixAEOpusModeCelt = 1002;

// Mode of a TOC byte (configs 0-11 SILK, 12-15 hybrid, 16-31 CELT).
int qixae_opus_toc_mode(uint8_t toc);
// Channels a TOC byte announces (1 or 2).
int qixae_opus_toc_channels(uint8_t toc);
// Samples of one frame of this TOC at `rate` Hz.
int qixae_opus_toc_frame_samples(uint8_t toc, int rate);

// 1 when the frame (the bytes after the TOC of a single frame, toc given)
// sets a SILK LBRR flag, 0 when not (CELT-only frames, empty frames), -1 on
// bad arguments.
int qixae_opus_frame_has_lbrr(uint8_t toc, const uint8_t* frame, int len);
