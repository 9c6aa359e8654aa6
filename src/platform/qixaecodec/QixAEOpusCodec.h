#pragma once
// Opus through libopus. One instance serves one direction: the send channel
// uses the encoder half, the receive channel the decoder half. Not thread
// safe: callers hold their codec lock around every call. Internal: made by
// CreateQixAECodecInstanceWithCID, threads as QixAECodec.h states.
#include <opus/opus.h>

#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAERateConverter.h"

class CQixAEOpusCodec : public IQixAECodec {
public:
    CQixAEOpusCodec(const tagQixAECodecInst& codec, uint32_t callId, uint8_t flag);
    ~CQixAEOpusCodec() override;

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

    // Version byte of the Opus build behind this class: major << 4 | minor.
    static uint8_t LibraryVersionByte();

private:
    int ApplyEncoderSettings();
    int RecreateEncoder(int application);
    void FillCurrentEncodePara(tagQixAEEncodePara* para) const;
    int DecodeInto(const uint8_t* data, int len, int frameSamples, int fec);
    // Opus-rate samples per channel in m_decScratch -> media rate into out.
    int DeliverDecoded(int samples, uint8_t* out, uint32_t cap);

    uint32_t m_callId;
    uint8_t m_byCreationFlag;  // accepted; only one Opus build is here
    uint32_t m_dwSSRC = 0;
    tagQixAECodecModelPathInfo m_modelPath;

    // Encoder side.
    OpusEncoder* m_pEnc = nullptr;
    tagQixAEEncodePara m_encPara{};
    int m_nApplication = OPUS_APPLICATION_VOIP;
    int m_nBitRate = 60000;
    int m_nComplexity = 5;
    bool m_bFec = false;
    int m_nLossCeiling = 100;  // % (in-band FEC's second value)
    int m_nNetworkLoss = -1;   // % from the network value; -1 = not reported
    bool m_bDtx = false;
    int m_nMaxBandwidth = OPUS_BANDWIDTH_FULLBAND;
    bool m_bDred = false;
    uint32_t m_nDredDuration = 0;
    int m_nLastEncodeState = 0;
    std::vector<int16_t> m_encScratch;
    // Media rates libopus does not take run through 48 kHz.
    bool m_bEncConvert = false;
    CQixAERateConverter m_encConv[2];
    std::vector<int16_t> m_encPlanar[2];
    std::vector<int16_t> m_encOpusRate;

    // Decoder side.
    OpusDecoder* m_pDec = nullptr;
    tagQixAEDecodePara m_decPara{};
    int m_nDecRate = 0;    // rate libopus decodes at
    int m_nMediaRate = 0;  // rate handed out
    bool m_bDecConvert = false;
    CQixAERateConverter m_decConv[2];
    std::vector<int16_t> m_decPlanar[2];
    std::vector<int16_t> m_decMedia[2];
    int m_nDecChannels = 0;
    int m_nLastFrameSamples = 0;
    int m_nMode = 1000;
    int m_nLbrrFlag = 0;
    std::vector<int16_t> m_decScratch;
};
