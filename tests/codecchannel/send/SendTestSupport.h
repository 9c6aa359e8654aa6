#pragma once
// Helpers of the send-channel tests: a transport that keeps copies of the
// packets, a scripted codec installed as the neural codec (payload types
// 105/106) so tests choose each frame's encoded type, and block making.
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "codecchannel/IQixAeTransport.h"
#include "foundation/QixAeMediaBlock.h"
#include "moru/MrTime.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"

namespace send_test {

struct SentPacket {
    int channelId = 0;
    const QIX_RtpMediaData* record = nullptr;  // address only: the channel reuses it
    uint32_t timestamp = 0;
    uint16_t sequence = 0;
    uint32_t ssrc = 0;
    int marker = 0;
    uint8_t payloadType = 0;
    uint8_t voice = 0;
    uint8_t level = 0;
    uint8_t encodeStateOk = 0;
    std::vector<uint8_t> payload;
};

class RecordingTransport : public IQixAeTransport {
public:
    int SendRtpPacket(int channelId, QIX_RtpMediaData* p) override {
        SentPacket s;
        s.channelId = channelId;
        s.record = p;
        s.timestamp = p->dwTimestamp;
        s.sequence = p->wSequence;
        s.ssrc = p->dwSSRC;
        s.marker = p->cMarker;
        s.payloadType = p->byPayloadType;
        s.voice = p->bVoiceActivity;
        s.level = p->byAudioLevel;
        s.encodeStateOk = p->bEncodeStateOk;
        if (p->pPayload != nullptr) s.payload.assign(p->pPayload, p->pPayload + p->dwPayloadLen);
        std::lock_guard<std::mutex> g(lock);
        packets.push_back(std::move(s));
        return 0;
    }
    std::vector<SentPacket> Take() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<SentPacket> out;
        out.swap(packets);
        return out;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return packets.size();
    }
    std::mutex lock;
    std::vector<SentPacket> packets;
};

// A codec whose encoded type per frame comes from a script (speech by
// default). It records the mean absolute input of each frame and writes a
// 3-byte payload (frame index, type, input length low byte).
class ScriptedCodec : public IQixAECodec {
public:
    static std::deque<uint32_t>& Script() {
        static std::deque<uint32_t> s;
        return s;
    }
    // Frame powers the codec reports instead of the channel's measure (one per
    // frame while non-empty).
    static std::deque<float>& Levels() {
        static std::deque<float> l;
        return l;
    }
    static std::vector<double>& InputMeans() {
        static std::vector<double> v;
        return v;
    }
    static int& InitEncoderCalls() {
        static int n = 0;
        return n;
    }
    static tagQixAEEncodePara& LastPara() {
        static tagQixAEEncodePara p{};
        return p;
    }
    static int& FailCreation() {
        static int f = 0;
        return f;
    }
    int InitEncoder(tagQixAEEncodePara* para) override {
        ++InitEncoderCalls();
        LastPara() = *para;
        return 0;
    }
    int InitDecoder(tagQixAEDecodePara) override { return 0; }
    int SetParameter(tagQixAECodecParameter) override { return 0; }
    int Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap, uint32_t* outBytes, float* level,
               uint32_t* frameType) override {
        if (!Levels().empty()) {
            *level = Levels().front();
            Levels().pop_front();
        }
        double sum = 0;
        const int16_t* s = reinterpret_cast<const int16_t*>(in);
        for (uint32_t i = 0; i < inBytes / 2; ++i) sum += s[i] < 0 ? -s[i] : s[i];
        InputMeans().push_back(inBytes ? sum / (inBytes / 2) : 0.0);
        uint32_t t = 0;
        if (!Script().empty()) {
            t = Script().front();
            Script().pop_front();
        }
        *frameType = t;
        if (cap < 3) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        out[0] = static_cast<uint8_t>(m_frames++);
        out[1] = static_cast<uint8_t>(t);
        out[2] = static_cast<uint8_t>(inBytes);
        *outBytes = 3;
        return 0;
    }
    int Decode(const uint8_t*, uint32_t, uint8_t*, uint32_t, uint32_t*, int*, int, tagQixAEFecRecoveStruct*, int,
               int, std::shared_ptr<void>) override {
        return AUDIOCODEC_ERROR_NOTIMPL;
    }
    int GetPacketChannels(const uint8_t*) override { return 1; }
    int GetStatistics(tagQixAEEncodePara* para) override {
        *para = LastPara();
        return 0;
    }
    int GetDecoderConfig(tagQixAEDecodePara*) override { return 0; }
    int SetSSRC(uint32_t) override { return 0; }
    int GetDecoderMode(int*) override { return 0; }
    int GetLBRRFlag(int*) override { return 0; }
    int GetInbandFECStatus(bool*) override { return AUDIOCODEC_ERROR_NOTIMPL; }
    int GetLastEncodeState(int* state) override {
        *state = 0;
        return 0;
    }
    int GetEncoderParams(tagQixAEEncoderParams* p) override {
        p->para = LastPara();
        return 0;
    }
    int GetDredInfo(int*) override { return 0; }
    int SetMaxDredDuration(uint32_t) override { return 0; }
    int GetPacketDuration(const uint8_t*, uint32_t, uint32_t, uint32_t* d) override {
        *d = 20;
        return 0;
    }
    int SetConcealmentFlag(uint8_t) override { return 0; }
    int SetModelPathInfo(const tagQixAECodecModelPathInfo*) override { return 0; }
    int GetVersion(uint8_t* v) override {
        *v = 1;
        return 0;
    }

private:
    uint32_t m_frames = 0;
};

inline int MakeScripted(IQixAECodec** out, const tagQixAECodecInst&, uint32_t, uint8_t) {
    if (ScriptedCodec::FailCreation() != 0) {
        *out = nullptr;
        return AUDIOCODEC_ERROR_INTERNAL;
    }
    *out = new ScriptedCodec();
    return 0;
}

// Installs the scripted codec as the neural codec for the test's life.
struct ScriptedNeuralCodec {
    ScriptedNeuralCodec() {
        ScriptedCodec::Script().clear();
        ScriptedCodec::Levels().clear();
        ScriptedCodec::InputMeans().clear();
        ScriptedCodec::InitEncoderCalls() = 0;
        ScriptedCodec::FailCreation() = 0;
        QixAERegisterNeuralCodec(&MakeScripted, nullptr);
    }
    ~ScriptedNeuralCodec() { QixAERegisterNeuralCodec(nullptr, nullptr); }
};

inline tagQixAECodecInst CodecRow(int pltype) {
    for (int i = 0; i < kQixAECodecTableRowCount; ++i) {
        tagQixAECodecInst c;
        QixAECodecTableFill(i, &c);
        if (c.pltype == pltype) return c;
    }
    return tagQixAECodecInst{};
}

// A pooled block holding `samples` 16-bit samples (all channels).
inline CQixAeMediaBlock* MakeBlock(const int16_t* pcm, uint32_t samples, uint32_t rate, uint16_t channels) {
    CQixAeMediaBlock* b = CQixAeMediaBlock::Acquire();
    b->GetFormat() = MakeQixWaveFormat(rate, channels, 16);
    b->Append(pcm, samples * 2);
    return b;
}

// Mock wall clock at `ms` since the epoch, cleared at the end of the test.
struct MockWallClock {
    explicit MockWallClock(uint64_t ms) { Set(ms); }
    ~MockWallClock() { mr_clear_mock_wall_time(); }
    void Set(uint64_t ms) {
        now = ms;
        mr_set_mock_wall_time(static_cast<int64_t>(ms / 1000), static_cast<int64_t>(ms % 1000) * 1000);
    }
    void Advance(uint64_t ms) { Set(now + ms); }
    uint64_t now;
};

}  // namespace send_test
