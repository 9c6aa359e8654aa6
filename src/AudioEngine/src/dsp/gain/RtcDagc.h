#pragma once
// Compression-curve digital AGC (type 2): the legacy fixed-point digital AGC
// computed on a 16-bit copy of the signal, its per-sample gain applied to the
// float samples without saturation. 16-bit sample scale.
//
// Threads and ownership as IClientJorvaAgc.h states: one chain thread, no
// lock, no allocation after construction.
#include <cstdint>

#include "dsp/gain/IClientJorvaAgc.h"

class CRtcDagc : public IClientJorvaAgc {
public:
    struct VadState {
        int32_t downState[8];
        int16_t hpState;
        int16_t counter;
        int16_t logRatio;
        int16_t meanLongTerm;
        int32_t varianceLongTerm;
        int16_t stdLongTerm;
        int16_t meanShortTerm;
        int32_t varianceShortTerm;
        int16_t stdShortTerm;
    };

    explicit CRtcDagc(int sampleRate);
    ~CRtcDagc() override = default;

    int SetRtcDagcParameters(tag_RTCDagcControlParameters p) override;
    int DoAgcProcess(const float* in, float* out, int n, int flag) override;
    int DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) override;
    void ResetAgc() override { m_nReserved = 0; }
    void Release() override { delete this; }
    int GetAgcType() override { return 2; }

    static int CalculateGainTable(int32_t* table, int16_t compressionGainDb, int16_t targetLevelDbfs,
                                  uint8_t limiterEnable, int16_t analogTarget);
    int16_t Agc_ProcessVad(const int16_t* in, int16_t n);
    static void InitVad(VadState& s);

    const int32_t* GainTable() const { return m_aGainTable; }
    int32_t Gain() const { return m_nGain; }
    const VadState& Vad() const { return m_vad; }

private:
    int Agc_ProcessDigital(const float* in, float* out, int chunk);

    [[maybe_unused]] int32_t m_nReservedFrameLen = 160;
    uint32_t m_uFourth = 0;
    int32_t m_nSampleRate;
    uint8_t m_bLimiterEnable = 0;
    int16_t m_nCompressionGain = 3;
    uint16_t m_uTargetLevel = 2;
    int32_t m_nReserved = 0;
    int32_t m_nCapacitorSlow = 0;
    int32_t m_nCapacitorFast = 0;
    int32_t m_nGain = 65536;
    int32_t m_aGainTable[32] = {0};
    int16_t m_nGatePrevious = 0;
    VadState m_vad;
};
