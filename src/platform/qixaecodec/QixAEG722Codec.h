#pragma once
#include "qixaecodec/QixAEWaveformCodec.h"

struct g722_encode_state_s;
struct g722_decode_state_s;

// G.722 at 64 kbit/s through spandsp: 16000 Hz audio, two samples a byte
// (the RTP clock stays 8000 Hz as RFC 3551 fixes). Internal: threads as
// QixAECodec.h states.
class CQixAEG722Codec : public CQixAEWaveformCodec {
public:
    explicit CQixAEG722Codec(const tagQixAECodecInst& codec);
    ~CQixAEG722Codec() override;

protected:
    bool ResetEncoderCore() override;
    bool ResetDecoderCore() override;
    int EncodeCore(const int16_t* pcm, int samples, uint8_t* out) override;
    int DecodeCore(const uint8_t* payload, int len, int16_t* pcm) override;
    int SamplesPerByte() const override { return 2; }

private:
    g722_encode_state_s* m_pEnc = nullptr;
    g722_decode_state_s* m_pDec = nullptr;
};
