#pragma once
// One packet through every decoder, the packet queries and the Opus
// repacketizer. Shared by the libFuzzer driver (a fresh Target per input, so
// a finding replays alone) and the bounded random-input test. Run returns
// false when a call wrote past the capacity it was given or handed on a
// frame that cannot be one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEFecRecove.h"

namespace codec_fuzz {

class Target {
public:
    Target() {
        // Table rows at a media rate each: direct and through a rate change.
        const struct {
            int row;
            uint32_t rate;
            uint32_t channels;
        } setups[] = {{0, 48000, 1}, {1, 8000, 1}, {2, 44100, 1}, {4, 48000, 1},
                      {4, 44100, 2}, {4, 16000, 2}};
        for (const auto& s : setups) {
            tagQixAECodecInst c;
            QixAECodecTableFill(s.row, &c);
            IQixAECodec* codec = nullptr;
            CreateQixAECodecInstanceWithCID(&codec, c, 1, 0);
            tagQixAEDecodePara d{};
            d.nChannels = s.channels;
            d.nBitsPerSample = 16;
            d.nSampleRate = s.rate;
            d.nFrameMs = 20;
            codec->InitDecoder(d);
            m_codecs.push_back(codec);
        }
        CreateQixAERepacketizerInstance(&m_rp, 101, 0);
        m_rp->Initialize({5000, 48000, 20, 120, 1});
        m_out.resize(kRoom + kGuard);
    }
    ~Target() {
        for (auto* c : m_codecs) DestroyQixAECodecInstance(c);
        DestroyQixAERepacketizerInstance(m_rp);
    }

    bool Run(const uint8_t* data, size_t size) {
        if (size == 0) return true;
        // First byte picks the room offered; the rest is the payload.
        const uint32_t cap = static_cast<uint32_t>(data[0]) * 97 % kRoom;
        const uint8_t* payload = data + 1;
        const uint32_t len = static_cast<uint32_t>(size - 1);
        bool ok = true;
        for (auto* c : m_codecs) {
            std::memset(m_out.data(), 0xC5, m_out.size());
            uint32_t bytes = 0, ms = 0;
            int value = 0;
            int r = c->Decode(len ? payload : nullptr, len, m_out.data(), cap, &bytes, &value, 0,
                              nullptr, 0, 0, {});
            ok &= Untouched(cap);
            if (r == 0) ok &= bytes <= cap;
            tagQixAEFecRecoveStruct fec{1, 0, len, const_cast<uint8_t*>(payload)};
            std::memset(m_out.data(), 0xC5, m_out.size());
            c->Decode(nullptr, 0, m_out.data(), cap, &bytes, &value, 1, len ? &fec : nullptr, 1, 0, {});
            ok &= Untouched(cap);
            // Concealment after the packet, then the queries on it.
            std::memset(m_out.data(), 0xC5, m_out.size());
            c->Decode(nullptr, 0, m_out.data(), cap, &bytes, &value, 0, nullptr, 0, 0, {});
            ok &= Untouched(cap);
            static const uint32_t kClocks[] = {8000, 16000, 48000};
            c->GetPacketDuration(len ? payload : nullptr, len, kClocks[data[0] % 3], &ms);
            if (len) c->GetPacketChannels(payload);
            int mode = 0, lbrr = 0;
            c->GetDecoderMode(&mode);
            c->GetLBRRFlag(&lbrr);
        }
        m_rp->ClassifyPayload(payload, len);
        m_rp->Repacketize(0, 1, static_cast<uint16_t>(size), 0, len, len ? payload : nullptr, 0,
                          [&](const uint8_t* f, uint32_t n, uint16_t, uint32_t, uint8_t, void*) {
                              // Each frame must lie within what a frame can hold.
                              const bool frame = f != nullptr && n >= 1 && n <= 1276;
                              ok &= frame;
                              if (frame) {
                                  volatile uint8_t last = f[n - 1];
                                  (void)last;
                              }
                          });
        return ok;
    }

private:
    static constexpr uint32_t kRoom = 12000;
    static constexpr uint32_t kGuard = 64;
    bool Untouched(uint32_t cap) const {
        for (uint32_t i = cap; i < cap + kGuard; ++i)
            if (m_out[i] != 0xC5) return false;
        return true;
    }
    std::vector<IQixAECodec*> m_codecs;
    IQixAERepacketizer* m_rp = nullptr;
    std::vector<uint8_t> m_out;
};

}  // namespace codec_fuzz
