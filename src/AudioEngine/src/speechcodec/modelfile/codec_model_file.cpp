#include "speechcodec/modelfile/codec_model_file.h"

#include <sys/types.h>

#include <cstring>

#include "speechcodec/modelfile/codec_weights.h"

namespace {

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadAll(std::FILE* f, void* to, size_t n) { return std::fread(to, 1, n, f) == n; }

int LoadRecords(std::FILE* f, uint32_t payload, unsigned char* buffer, uint32_t size);

// One chunk's records into buffer; 0 or an error code. No mixed weights:
// whatever the result, what this load did not write reads as zero (the
// store clears its buffers' unwritten bytes at the end, which spares
// zeroing 24 MB before writing them; other buffers are zeroed first).
int LoadChunk(std::FILE* f, uint32_t payload, unsigned char* buffer, uint8_t* flag, uint32_t size) {
    *flag = 0;
    const bool tracked = codec_weights_begin_load(buffer);
    if (!tracked) std::memset(buffer, 0, size);
    int e = LoadRecords(f, payload, buffer, size);
    if (tracked) {
        codec_weights_end_load(buffer);
        const codec_model_index m = codec_weights_model_of(buffer);
        if (e == 0 && !codec_weights_finite(m)) {
            codec_weights_clear(m);
            e = kCodecLoadNonFinite;
        }
    }
    if (e == 0) *flag = 1;
    return e;
}

int LoadRecords(std::FILE* f, uint32_t payload, unsigned char* buffer, uint32_t size) {
    // Kept in 64 bits so 12 + count cannot wrap. A record that overruns the
    // payload leaves the chunk unable to finish: the reader goes on taking
    // the bytes after it as records until a check or a read fails, as a
    // wrapped 32-bit count of the bytes left would.
    uint64_t left = payload;
    bool overrun = false;
    uint32_t expected = 0;   // 32 bits: a 65 536th record cannot restart the sequence
    while (overrun || left > 0) {
        unsigned char rec[kCodecRecordHeaderSize];
        if (!ReadAll(f, rec, sizeof rec)) return kCodecLoadBadRecord;
        if (Le16(rec) != expected) return kCodecLoadBadRecord;
        ++expected;
        const uint16_t type = Le16(rec + 2);
        if (type > 4) return kCodecLoadBadType;
        if (type == 2) return kCodecLoadType2;
        const uint32_t count = Le32(rec + 4);
        const uint32_t offset = Le32(rec + 8);
        const uint64_t used = uint64_t{kCodecRecordHeaderSize} + count;
        if (used > left) {
            overrun = true;
            left = 0;
        } else {
            left -= used;
        }
        if (static_cast<uint64_t>(offset) + count > size) return kCodecLoadOutOfBounds;
        if (!ReadAll(f, buffer + offset, count)) return kCodecLoadShortData;
        codec_weights_note_written(buffer, offset, count);
    }
    return 0;
}

}  // namespace

int codec_model_file_read(std::FILE* f, codec_model_resolver resolver, uint32_t a, uint32_t b, uint32_t force) {
    if (!f || !resolver) return kCodecLoadBadFile;
    unsigned char header[kCodecFileHeaderSize];
    if (!ReadAll(f, header, sizeof header) || std::memcmp(header, "TN_RIFF ", 8) != 0) return kCodecLoadBadFile;
    if (Le32(header + 8) != kCodecFileMarker) return kCodecLoadBadMarker;
    // Signed 64 bits: a total the chunks overshoot never comes back to 0
    // (the read then ends at the file's end with a chunk error).
    int64_t left = Le32(header + 12);
    if (left == 0) return 0;
    int flags = 0;
    for (;;) {
        unsigned char chunk[kCodecChunkHeaderSize];
        if (!ReadAll(f, chunk, sizeof chunk) || std::memcmp(chunk, "TN_MODEL", 8) != 0) return kCodecLoadBadChunk;
        if (Le32(chunk + 8) != kCodecFileMarker) return kCodecLoadBadMarker;
        const uint32_t payload = Le32(chunk + 12);
        const uint32_t id = Le32(chunk + 16);

        unsigned char* buffer = nullptr;
        uint8_t* flag = nullptr;
        uint32_t size = 0;
        const int32_t r = resolver(id, a, b, &buffer, &flag, &size);
        bool load = false;
        if (r == -1) {
            flags |= kCodecLoadResolverError;
        } else if (r == 0) {
            flags |= kCodecLoadUnknownModel;
        } else if (r == 1) {
            load = true;
        } else {
            flags |= kCodecLoadAlreadyLoaded;
            load = force != 0;
        }
        if (!buffer || !flag) {
            flags |= kCodecLoadUnknownModel;
            load = false;
        }

        if (load) {
            const int e = LoadChunk(f, payload, buffer, flag, size);
            if (e) return e;
        } else if (fseeko(f, static_cast<off_t>(payload), SEEK_CUR) != 0) {
            // A file seeks past its end and the next header read fails; a
            // stream that refuses the seek ends the same way, rather than
            // reading the skipped payload as the next chunk.
            return kCodecLoadBadChunk;
        }

        left -= int64_t{kCodecChunkHeaderSize} + payload;
        if (left == 0) return flags;
    }
}

int codec_model_file_load(const char* path, codec_model_resolver resolver, uint32_t a, uint32_t b, uint32_t force) {
    if (!path) return kCodecLoadBadFile;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return kCodecLoadBadFile;
    const int r = codec_model_file_read(f, resolver, a, b, force);
    std::fclose(f);
    return r;
}

int Tessarine_Load_Model(std::FILE* stream, uint32_t a, uint32_t b, uint32_t force) {
    return codec_model_file_read(stream, codec_model_resolve, a, b, force & 0xffu);
}

int Tessarine_Load_Model_File(const char* path, uint32_t a, uint32_t b, uint32_t force) {
    return codec_model_file_load(path, codec_model_resolve, a, b, force & 0xffu);
}
