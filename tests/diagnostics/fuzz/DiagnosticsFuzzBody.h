#pragma once
// One fuzz input through the outside-input paths of the diagnostics module:
// the WAV reader and the dump writer's header check on an in-memory file,
// the RTP arrival recorder and the QoE flow set on packets cut from it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/dump/QIXAeWavReader.h"
#include "diagnostics/dump/QIXAeWavWriter.h"
#include "diagnostics/dump/RtpPacketInfoCollector.h"
#include "diagnostics/qoe/QoEM_Measure.h"

namespace diag_fuzz {

// What one input showed: whether the reader took it as a WAV file, and
// whether a looping reader kept serving blocks (once a read found data at the
// start of the data chunk, no later read of a looping reader may come back
// empty, also when the file ends before its data size).
struct Outcome {
    bool readAsWav = false;
    bool loopKeptServing = true;
};

inline Outcome ReadWav(const uint8_t* data, size_t size) {
    Outcome out;
    std::vector<uint8_t> copy(data, data + size);
    copy.push_back(0);  // fmemopen needs a non-empty buffer
    FILE* f = fmemopen(copy.data(), size ? size : 1, "r+b");
    if (!f) return out;
    CQIXAeWavReader r;
    WAVE_FORMAT wf{};
    if (r.ReadWavFromFile(f, wf) == 0) {
        out.readAsWav = true;
        r.m_bLoop = size % 2 == 0;
        char buf[512];
        float fb[64];
        bool holdsData = false;  // at least one float's worth at the start of the data
        for (int i = 0; i < 8; ++i) {
            const int bytes = r.RequestPCMData(buf, static_cast<int>(sizeof buf));
            if (bytes < 0) break;
            if (i == 0) holdsData = bytes >= 4;
            const int floats = r.RequestPCMData(fb, 64);
            if (floats < 0) break;
            if (r.m_bLoop && holdsData && (bytes == 0 || floats == 0)) out.loopKeptServing = false;
        }
    }
    CQIXAeWavWriter w;
    w.Init(WAVE_FORMAT{1, 1, 48000, 0, 0, 16, 0}, DATA_FMT_PCM16, FLOAT_DATA_AS_IS);
    w.IsVaildWavFile(f);
    std::fclose(f);
    return out;
}

inline void FeedPackets(const uint8_t* data, size_t size) {
    CRtpPacketInfoCollector rec;
    rec.Init(0, 1, 1);
    QoEM::QoEM_Measure qoe;
    tagQixAECodecInst codec;
    codec.plfreq = 48000;
    codec.pacsize = 960;
    uint32_t now = 0;
    for (size_t i = 0; i + 12 <= size; i += 12) {
        const uint8_t* b = data + i;
        QIX_RtpMediaData p{};
        p.wSequence = static_cast<uint16_t>(b[0] | (b[1] << 8));
        p.dwTimestamp = static_cast<uint32_t>(b[2] | (b[3] << 8) | (b[4] << 16) | (static_cast<uint32_t>(b[5]) << 24));
        p.dwPayloadLen = b[6] | ((b[7] & 3) << 8);
        p.byPayloadType = (b[7] & 4) ? 101 : b[8];
        p.dwSSRC = b[9] & 3;
        p.bRetransmitted = b[10] & 1;
        p.byAudioLevel = b[10] >> 1;
        now += b[11];
        rec.CollectRtpPacket(&p, now, (b[7] & 8) ? nullptr : &codec);
        qoe.SnoopFlowMedia(static_cast<int>(b[9] >> 4), p.byPayloadType, p.wSequence, p.dwTimestamp, p.dwSSRC,
                           p.dwPayloadLen + (b[8] & 31), p.dwPayloadLen, b, QoEM::QoEM_CODE_MEASURED, b[10] & 2,
                           false, b[9] & 1);
    }
    rec.Flush();
}

inline Outcome FuzzOne(const uint8_t* data, size_t size) {
    const Outcome out = ReadWav(data, size);
    FeedPackets(data, size);
    return out;
}

}  // namespace diag_fuzz
