#pragma once
#include "qixaecodec/QixAEWaveformCodec.h"

// G.711 (payload types 0 mu-law and 8 A-law) at 8000 Hz. Internal: threads
// as QixAECodec.h states.
class CQixAEG711Codec : public CQixAEWaveformCodec {
public:
    CQixAEG711Codec(const tagQixAECodecInst& codec, bool alaw);

protected:
    bool ResetEncoderCore() override { return true; }
    bool ResetDecoderCore() override { return true; }
    int EncodeCore(const int16_t* pcm, int samples, uint8_t* out) override;
    int DecodeCore(const uint8_t* payload, int len, int16_t* pcm) override;
    int SamplesPerByte() const override { return 1; }

private:
    bool m_bAlaw;
};
