#pragma once
// A scripted neural codec for the receive-channel tests, registered through
// the codec library's neural-codec seam with its repacketizer, so the
// channels' neural-codec roads run without a trained model.
//
// Its packet (one 20 ms frame a packet): a count byte D (0 or 1), then D
// redundant copies of the previous frame (12 bytes: 0xC0, the amplitude as a
// little-endian u16, zeros), then the primary (13 bytes: 0x80, amplitude,
// zeros). 105 sends a copy from its second frame on, 106 none. The amplitude
// is the frame's peak. The repacketizer numbers as the real one does with one
// frame a packet (primary: the packet's sequence and timestamp, copy: one
// less and 960 earlier), hands a copy on only for a frame it has not handed
// on and none from a stream's first packet. The decoder plays a sine of
// ToneHz() at the frame's amplitude, phase-continuous over decoded and
// concealed frames; concealment halves the amplitude per frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "codecchannel/send/SendTestSupport.h"
#include "qixaecodec/QixAECodec.h"

namespace recvtest {

// The queries and settings answer as the send tests' scripted codec does.
class ScriptedNeuralCodec : public send_test::ScriptedCodec {
public:
    static constexpr uint32_t kPrimaryBytes = 13;
    static constexpr uint32_t kCopyBytes = 12;
    static constexpr uint32_t kFrameSamples = 960;  // 20 ms at 48 kHz

    static double& ToneHz() {
        static double hz = 500.0;
        return hz;
    }

    // The model folder of the last SetModelPathInfo (any instance).
    static std::string& ModelFolder() {
        static std::string folder;
        return folder;
    }

    explicit ScriptedNeuralCodec(int payloadType) : m_pt(payloadType) {}

    int SetModelPathInfo(const tagQixAECodecModelPathInfo* info) override {
        if (info != nullptr) ModelFolder() = info->sFolderPath;
        return 0;
    }

    int InitDecoder(tagQixAEDecodePara para) override {
        m_rate = para.nSampleRate != 0 ? para.nSampleRate : 48000;
        return 0;
    }
    int Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap, uint32_t* outBytes, float*,
               uint32_t* frameType) override {
        if (inBytes != kFrameSamples * 2) return AUDIOCODEC_ERROR_INVALIDARG;
        if (cap < 1 + kCopyBytes + kPrimaryBytes) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        int peak = 0;
        for (uint32_t i = 0; i < kFrameSamples; ++i) {
            int16_t s;
            std::memcpy(&s, in + 2 * i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        uint32_t n = 0;
        const bool copy = m_pt == 105 && m_frames > 0;
        out[n++] = copy ? 1 : 0;
        if (copy) n += WriteRecord(out + n, 0xC0, m_previous, kCopyBytes);
        n += WriteRecord(out + n, 0x80, static_cast<uint16_t>(peak), kPrimaryBytes);
        m_previous = static_cast<uint16_t>(peak);
        ++m_frames;
        *outBytes = n;
        *frameType = 0;
        return 0;
    }
    int Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap, uint32_t* outBytes, int*, int,
               tagQixAEFecRecoveStruct*, int, int, std::shared_ptr<void>) override {
        const uint32_t samples = m_rate / 50;
        if (cap < samples * 2) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
        if (payload != nullptr) {
            if (len < 3 || (payload[0] & 0x80) == 0) return AUDIOCODEC_ERROR_BAD_PACKET;
            m_amplitude = payload[1] | (payload[2] << 8);
        } else {
            m_amplitude *= 0.5;
        }
        for (uint32_t i = 0; i < samples; ++i) {
            const double v = m_amplitude * std::sin(2 * 3.14159265358979 * ToneHz() * static_cast<double>(m_phase++) /
                                                    static_cast<double>(m_rate));
            const int16_t s = static_cast<int16_t>(v);
            std::memcpy(out + 2 * i, &s, 2);
        }
        *outBytes = samples * 2;
        return 0;
    }
private:
    static uint32_t WriteRecord(uint8_t* at, uint8_t head, uint16_t amplitude, uint32_t bytes) {
        std::memset(at, 0, bytes);
        at[0] = head;
        at[1] = static_cast<uint8_t>(amplitude & 0xFF);
        at[2] = static_cast<uint8_t>(amplitude >> 8);
        return bytes;
    }

    int m_pt;
    uint32_t m_rate = 48000;
    uint32_t m_frames = 0;
    uint16_t m_previous = 0;
    double m_amplitude = 0;
    uint64_t m_phase = 0;
};

class ScriptedNeuralRepacketizer : public IQixAERepacketizer {
public:
    explicit ScriptedNeuralRepacketizer(int payloadType) : m_pt(payloadType) {}
    int Initialize(tagQixAERepacketizerConfig) override { return 0; }
    int Repacketize(uint32_t, uint32_t ssrc, uint16_t sequence, uint32_t timestamp, uint32_t len,
                    const uint8_t* payload, uint64_t, const QixAERepacketizeCallback& callback) override {
        using C = ScriptedNeuralCodec;
        if (payload == nullptr || len < 1) return AUDIOCODEC_ERROR_BAD_PACKET;
        const uint32_t copies = payload[0];
        if (copies > 1 || len != 1 + copies * C::kCopyBytes + C::kPrimaryBytes) return AUDIOCODEC_ERROR_BAD_PACKET;
        const bool first = !m_started || ssrc != m_ssrc;
        if (first) std::memset(m_handed, 0, sizeof m_handed);
        m_started = true;
        m_ssrc = ssrc;
        const uint8_t* at = payload + 1;
        if (copies == 1) {
            const uint16_t s = static_cast<uint16_t>(sequence - 1);
            if (!first && !Handed(s)) {
                MarkHanded(s);
                callback(at, C::kCopyBytes, s, timestamp - C::kFrameSamples, 1, nullptr);
            }
            at += C::kCopyBytes;
        }
        MarkHanded(sequence);
        callback(at, C::kPrimaryBytes, sequence, timestamp, 1, nullptr);
        return 0;
    }
    int SetPayloadType(int payloadType) override {
        m_pt = payloadType;
        return 0;
    }
    int GetPayloadType(int* payloadType) override {
        *payloadType = m_pt;
        return 0;
    }
    int SetInputOption(int, const void*, uint32_t) override { return 0; }
    int ClassifyPayload(const uint8_t* payload, uint32_t len) override {
        return payload != nullptr && len > 0 && payload[0] != 0 ? 1 : 0;
    }
    int GetVersion(uint8_t* v) override {
        *v = 1;
        return 0;
    }

private:
    // One bit per sequence number: the frames handed on in this stream.
    bool Handed(uint16_t s) const { return (m_handed[s >> 3] >> (s & 7)) & 1; }
    void MarkHanded(uint16_t s) { m_handed[s >> 3] = static_cast<uint8_t>(m_handed[s >> 3] | (1u << (s & 7))); }

    int m_pt;
    bool m_started = false;
    uint32_t m_ssrc = 0;
    uint8_t m_handed[8192] = {};
};

inline int MakeScriptedNeuralCodec(IQixAECodec** out, const tagQixAECodecInst& codec, uint32_t, uint8_t) {
    *out = new ScriptedNeuralCodec(codec.pltype);
    return 0;
}
inline int MakeScriptedNeuralRepacketizer(IQixAERepacketizer** out, int payloadType, uint8_t) {
    *out = new ScriptedNeuralRepacketizer(payloadType);
    return 0;
}

// Installs the scripted codec and repacketizer for the test's life (before
// the receive channel starts: it builds its decoders then).
struct ScriptedNeuralStream {
    ScriptedNeuralStream() {
        ScriptedNeuralCodec::ModelFolder().clear();
        QixAERegisterNeuralCodec(&MakeScriptedNeuralCodec, &MakeScriptedNeuralRepacketizer);
    }
    ~ScriptedNeuralStream() { QixAERegisterNeuralCodec(nullptr, nullptr); }
};

}  // namespace recvtest
