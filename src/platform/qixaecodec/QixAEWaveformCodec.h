#pragma once
// Shared frame of the sample-by-sample codecs (G.711, G.722): rate change
// between the channel's media rate and the codec rate, and concealment.
// Not thread safe: callers hold their codec lock. Internal: made by
// CreateQixAECodecInstanceWithCID, threads as QixAECodec.h states.
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAERateConverter.h"

class CQixAEWaveformCodec : public IQixAECodec {
public:
    ~CQixAEWaveformCodec() override = default;

    int InitEncoder(tagQixAEEncodePara* para) override;
    int InitDecoder(tagQixAEDecodePara para) override;
    int SetParameter(tagQixAECodecParameter param) override;
    int Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap,
               uint32_t* outBytes, float* frameLevel, uint32_t* frameType) override;
    int Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap,
               uint32_t* outBytes, int* outValue, int option, tagQixAEFecRecoveStruct* fec,
               int fecSwitch, int dredOffset, std::shared_ptr<void> dredData) override;
    int GetPacketChannels(const uint8_t* payload) override;
    int GetStatistics(tagQixAEEncodePara* para) override;
    int GetDecoderConfig(tagQixAEDecodePara* para) override;
    int SetSSRC(uint32_t ssrc) override;
    int GetDecoderMode(int* mode) override;
    int GetLBRRFlag(int* flag) override;
    int GetInbandFECStatus(bool* enabled) override;
    int GetLastEncodeState(int* state) override;
    int GetEncoderParams(tagQixAEEncoderParams* params) override;
    int GetDredInfo(int* info) override;
    int SetMaxDredDuration(uint32_t duration) override;
    int GetPacketDuration(const uint8_t* payload, uint32_t len, uint32_t clockRate,
                          uint32_t* duration) override;
    int SetConcealmentFlag(uint8_t flag) override;
    int SetModelPathInfo(const tagQixAECodecModelPathInfo* info) override;
    int GetVersion(uint8_t* version) override;

protected:
    // codecRate: PCM rate of the codec core; bytesPerMs: payload bytes per ms.
    CQixAEWaveformCodec(const tagQixAECodecInst& codec, int codecRate, int bytesPerMs);

    // Codec core at codecRate. Encode returns payload bytes, decode samples.
    virtual bool ResetEncoderCore() = 0;
    virtual bool ResetDecoderCore() = 0;
    virtual int EncodeCore(const int16_t* pcm, int samples, uint8_t* out) = 0;
    virtual int DecodeCore(const uint8_t* payload, int len, int16_t* pcm) = 0;
    // Samples one payload byte decodes to.
    virtual int SamplesPerByte() const = 0;

    int m_nCodecRate;
    int m_nBytesPerMs;

private:
    int Conceal(uint8_t* out, uint32_t cap, uint32_t* outBytes, int* outValue);

    static constexpr int kMaxFrameMs = 120;

    uint8_t m_byVersion;
    tagQixAEEncodePara m_encPara{};
    bool m_bEncInit = false;
    int m_nLastEncodeState = 0;
    CQixAERateConverter m_down;  // media rate -> codec rate
    std::vector<int16_t> m_encIn;
    std::vector<int16_t> m_encCore;

    tagQixAEDecodePara m_decPara{};
    bool m_bDecInit = false;
    int m_nMediaRate = 0;
    int m_nFrameMs = 20;
    CQixAERateConverter m_up;    // codec rate -> media rate
    std::vector<int16_t> m_decCore;
    std::vector<int16_t> m_decOut;
    std::vector<int16_t> m_lastFrame;  // last good output at the media rate
    int m_nLastFrameSamples = 0;
    int m_nConcealRun = 0;
    uint8_t m_bSilenceConceal = 0;
};
