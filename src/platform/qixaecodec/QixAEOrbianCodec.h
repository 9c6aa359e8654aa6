#pragma once
// The neural codec (payload types 105 HP and 106 ULP) over the speech codec's
// registered entry points (QixAENeuralCodecApi.h). One instance serves one
// direction, as the channels use it. Encode takes whole 20 ms frames (up to
// six, one packet) and adds redundant copies of the frames before them: 105
// from its second frame on, always; 106 only while in-band FEC is on; depth 1
// below 10 % reported loss, 2 from 10 %, 3 from 25 %. Decode takes one frame
// record (what the repacketizer hands on) and gives 20 ms; a null payload
// conceals 20 ms through the codec's own concealment.
// Not thread safe: callers hold their codec lock around every call.
// Internal: made by CreateQixAECodecInstanceWithCID, threads as QixAECodec.h
// states; SetModelPathInfo loads under one process-wide mutex.
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "qixaecodec/QixAEOrbianPacket.h"
#include "qixaecodec/QixAERateConverter.h"

// Loads the listed model files through api under the process-wide load
// mutex, never with force, unless every model of both sides is loaded and
// complete already (then no file is touched); stops once they are. True
// when they are afterwards.
bool QixAELoadNeuralModels(const tagQixAENeuralCodecApi& api, const tagQixAECodecModelPathInfo* info);

class CQixAEOrbianCodec : public IQixAECodec {
public:
    CQixAEOrbianCodec(const tagQixAECodecInst& codec, const tagQixAENeuralCodecApi& api);
    ~CQixAEOrbianCodec() override;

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

    // Primary level for a bit rate: floor(bps / 1000) in 1..6.
    static int LevelForBitRate(uint32_t bps);
    // Copies a packet carries for a reported loss (%): 1, 2 from 10, 3 from 25.
    static int DepthForLoss(uint32_t lossPct);

private:
    bool CopiesOn() const { return m_bHp || m_bFec; }
    uint32_t Flags(uint8_t avx2Asked, uint32_t base) const;
    void DestroyEncoder();
    void DestroyDecoder();

    static constexpr int kHistory = kQixAEOrbianMaxCopies;

    const bool m_bHp;  // 105
    const tagQixAENeuralCodecApi m_api;

    // Encoder side.
    void* m_pEnc = nullptr;
    tagQixAEEncodePara m_encPara{};
    uint32_t m_nBitRate = 6000;
    int m_nLevel = kQixAEOrbianMaxLevel;
    bool m_bFec = false;
    uint32_t m_nLoss = 0;  // % the network reports
    uint32_t m_nMaxInternalRate = 16000;
    int m_nLastEncodeState = 0;
    int m_nEncMediaSamples = 0;  // per 20 ms frame at the media rate
    int m_nEncBlock = 0;         // per 10 ms at the codec's rate
    bool m_bEncConvert = false;
    CQixAERateConverter m_encConv;
    std::vector<int16_t> m_encIn;
    std::vector<int16_t> m_encCore;
    // The last three frames encoded (all six stages), newest at m_nHistoryNext - 1.
    QixAEOrbianFrame m_history[kHistory] = {};
    int m_nHistory = 0;
    int m_nHistoryNext = 0;

    // Decoder side.
    void* m_pDec = nullptr;
    tagQixAEDecodePara m_decPara{};
    int m_nDecBlock = 0;  // per 10 ms at the codec's rate
    bool m_bDecConvert = false;
    CQixAERateConverter m_decConv;
    std::vector<int16_t> m_decCore;
    std::vector<int16_t> m_decOut;
    uint8_t m_bSilenceConceal = 0;
};
