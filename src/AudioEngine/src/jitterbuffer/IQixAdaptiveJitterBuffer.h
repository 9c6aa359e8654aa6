#pragma once
// The adaptive jitter buffer of one remote audio stream, as the receive
// channel drives it, its records, and the statistics sink it reports to.
//
// Rules:
//  1. InputPacket: the network thread. GetOutputPacket and GetPacketDataCopy:
//     the render (decode) thread, once per frame. The rest: any control
//     thread. The implementation (CAudioJitterBuffer) serialises them; its
//     header says what each costs.
//  2. GetOutputPacket returns a sample the caller owns and gives back with
//     CQixAERTPSample::Release (null when nothing is handed out);
//     GetPacketDataCopy fills the caller's slots with arrays the caller frees
//     with delete[]. InputPacket copies the payload; the record and its
//     payload stay the caller's.
//  3. IQixAudioJitterBufferStatisticsSink is called on the timer thread,
//     never under the buffer's lock; the buffer does not own it.
//  4. Create/DestroyIQixAdaptiveJitterBuffer: any thread; Destroy only after
//     every other thread stopped using the buffer.
//
//   IQixAdaptiveJitterBuffer* jb = nullptr;
//   if (CreateIQixAdaptiveJitterBuffer(&jb) == 0) {
//       jb->Start();
//       jb->InputPacket(&rtp, nullptr);
//       QIXAE_AJB_GET_FRAME_TYPE type;
//       audio_jitter_buffer::CQixAERTPSample::Release(jb->GetOutputPacket(type));
//       DestroyIQixAdaptiveJitterBuffer(jb);
//   }
#include <cstdint>

#include "foundation/QixAeExport.h"
#include "jitterbuffer/QixAERTPSample.h"
#include "jitterbuffer/QixRtpMediaData.h"
#include "jitterbuffer/policy/JitterPolicy.h"
#include "jitterbuffer/policy/QixAEAJBStatistics.h"
// One recovery slot of the caller's array for forward-error-correction copies:
// the codec library's record, so the receive channel sees a single definition.
#include "qixaecodec/QixAEFecRecove.h"

enum QIXAE_AJB_GET_FRAME_TYPE {
    QIXAE_AJB_FRAME_NORMAL = 0,
    QIXAE_AJB_FRAME_LOST = 1,
    QIXAE_AJB_FRAME_NODATA = 2,
    QIXAE_AJB_FRAME_PLC = 3,
    QIXAE_AJB_FRAME_PLC_WAVEFORM = 4,
};

enum QIXAE_AJB_BUFFER_STATUS {
    QIXAE_AJB_BUFFER_FILLING = 0,
    QIXAE_AJB_BUFFER_EMPTY = 1,
    QIXAE_AJB_BUFFER_READY = 2,
};

enum JBFeature {
    EnablePLCForGateway = 0,
    EnableRxDTXForG711 = 1,
    OptimizeAudioJitterBufferDelay = 2,
    ReviseJitterBufferSlowDown = 3,
    MultiMicProximityGroup = 4,
    AudioWaitVideoSync = 5,
};

struct QIXAEEmos {
    float fAverageDelay;
    float fLossRate;
    float fMosType0;
    float fMosType2;
    float fMosType1;
};

class IQixAdaptiveJitterBuffer {
public:
    virtual ~IQixAdaptiveJitterBuffer() = default;
    virtual int SetExternalJitterPolicy(IQixJitterPolicy* policy, bool own) = 0;
    virtual int InputPacket(QIX_RtpMediaData* data, QIXAENetworkStat* netStat) = 0;
    virtual audio_jitter_buffer::CQixAERTPSample* GetOutputPacket(QIXAE_AJB_GET_FRAME_TYPE& type) = 0;
    virtual int GetPacketDataCopy(unsigned short sequence, tagQixAEFecRecoveStruct* slots, unsigned int count) = 0;
    virtual int AdjustPlaytime(int ms) = 0;
    virtual int SetDelay(int minDelay, int maxDelay) = 0;
    virtual int GetDelay(int& minDelay, int& maxDelay) = 0;
    virtual int GetBufferSize() = 0;
    virtual int GetStatus(QIXAE_AJB_BUFFER_STATUS& status) = 0;
    virtual int GetStatistics(QixAEAJBStatistics& stats) = 0;
    virtual uint32_t GetEstimationDelay() = 0;
    virtual int Reset() = 0;
    virtual uint32_t GetPlayTime4AVsynch() = 0;
    virtual void SetAvSyncAction(signed char action, signed char step, int offsetMs) = 0;
    virtual int SetPlaybackCNGFlag(bool flag) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void SetFeatureToggle(JBFeature feature, bool on) = 0;
    virtual int GetAJBEMOS(QIXAEEmos& out) = 0;
};

namespace audio_jitter_buffer {
struct QixAEJitterBufMetricsInfoEx;
}

// Implemented by the receive channel; called on the timer thread.
class IQixAudioJitterBufferStatisticsSink {
public:
    virtual int onJitterBufferStatisticsDataChanged(const QixAEAJBStatistics& statistics, int mosLQx10,
                                                    int mosCQx10) = 0;
    virtual int ReportJitterBufferMetrics(const audio_jitter_buffer::QixAEJitterBufMetricsInfoEx& metrics) = 0;

protected:
    ~IQixAudioJitterBufferStatisticsSink() = default;
};

QIXAE_API int CreateIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer** out);
QIXAE_API int DestroyIQixAdaptiveJitterBuffer(IQixAdaptiveJitterBuffer* buffer);
