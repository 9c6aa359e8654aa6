#pragma once
// The codec's model-file reader: a "TN_RIFF " file of "TN_MODEL" chunks, one
// per model, each a list of tensor records copied byte for byte into the
// model's weight buffer (README.md gives the format, the result codes and the
// completeness rule).
//
// Threads:
//   1. Load on a control thread before any encoder or decoder exists, or at
//      least never while a handle reading the buffer being written processes
//      and never beside another load. No locks inside.
//   2. Loading allocates nothing; one read per record, straight into place.
//
// Ownership: Tessarine_Load_Model leaves the stream open (the caller closes
// it); the path entry points open and close the file themselves.
//
//   int r = Tessarine_Load_Model_File("codec.tnm", 0, 0, 0);
//   if (r & 0x8000) { /* malformed or unreadable: nothing more to learn */ }
#include <cstdint>
#include <cstdio>

#include "foundation/QixAeExport.h"

// codec_load_result: flags (OR of the first three) or one error (bit 15).
constexpr int kCodecLoadAlreadyLoaded = 0x100;   // a chunk's model was loaded already
constexpr int kCodecLoadUnknownModel = 0x200;    // id unknown or no buffer/flag; skipped
constexpr int kCodecLoadResolverError = 0x400;   // resolver error; skipped
constexpr int kCodecLoadBadFile = 0x8001;        // cannot open, short header, wrong magic, null stream/path
constexpr int kCodecLoadBadMarker = 0x8002;      // marker not 0x12345678
constexpr int kCodecLoadBadChunk = 0x8004;       // short chunk header or wrong magic
constexpr int kCodecLoadBadRecord = 0x8008;      // short record or index out of sequence
constexpr int kCodecLoadBadType = 0x8010;        // record type above 4
constexpr int kCodecLoadType2 = 0x8020;          // record type 2
constexpr int kCodecLoadShortData = 0x8040;      // tensor data short
constexpr int kCodecLoadOutOfBounds = 0x8080;    // offset + count beyond the buffer
constexpr int kCodecLoadNonFinite = 0x8100;      // a float weight is NaN or infinite (model cleared)

constexpr uint32_t kCodecFileMarker = 0x12345678u;
constexpr uint32_t kCodecFileHeaderSize = 16;
constexpr uint32_t kCodecChunkHeaderSize = 88;
constexpr uint32_t kCodecRecordHeaderSize = 12;

// Finds a chunk's buffer: -1 error, 0 id not recognised, 1 known and not
// loaded, other values known and loaded. Sets buffer, flag and the buffer's
// size in bytes (the reader nulls the first two and zeroes size beforehand).
using codec_model_resolver = int32_t (*)(uint32_t id, uint32_t a, uint32_t b, unsigned char** buffer,
                                         uint8_t** flag, uint32_t* size);

// stream positioned at the header; force: any non-zero value reloads models
// already loaded. Returns a codec_load_result.
int codec_model_file_read(std::FILE* stream, codec_model_resolver resolver, uint32_t a, uint32_t b, uint32_t force);
// Opens path with "rb", reads, closes whatever the result.
int codec_model_file_load(const char* path, codec_model_resolver resolver, uint32_t a, uint32_t b, uint32_t force);

// Exported: the two above with the codec's own resolver chain. Only the low
// 8 bits of force count (0x100 is not set).
QIXAE_C_API int Tessarine_Load_Model(std::FILE* stream, uint32_t a, uint32_t b, uint32_t force);
QIXAE_C_API int Tessarine_Load_Model_File(const char* path, uint32_t a, uint32_t b, uint32_t force);
