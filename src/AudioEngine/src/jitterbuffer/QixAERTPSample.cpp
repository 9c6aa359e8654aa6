/*
 * Fills received-audio samples and provides the one pool they come from. InitializeData copies the
 * payload and sets the header fields, after which SetReceivedTime and SetOpusDredConfig adjust
 * single properties. Pool is the one place where the pool is built, and both New and Release go
 * through it.
 */
#include "jitterbuffer/QixAERTPSample.h"

#include <cstring>

namespace audio_jitter_buffer {

CQixAERTPSample::CQixAERTPSample()
    : m_ulStayStartTimestamp(0), m_ulStayLastCheckTime(0), m_ulStayStartTime(0), m_data{},
      m_ulDataLen(0), m_usRTPSequence(0), m_ulRTPTimestamp(0), m_ulReceivedTime(0),
      m_ulFirstReceivedTime(0), m_ulEstimatedPlaybackTime(0), m_ulSampleSequence(0), m_ulSSRC(0),
      m_ulAudioRtpCSI(0), m_ucPayloadType(0), m_ulDurationMs(0), m_bPrimaryData(false),
      m_bLBRRFlag(false), m_nDredOffset(0), m_cMarker(0), m_bCNGFlag(false),
      m_bCNGFlagFromWebrtcClient(false), m_bRxDTXForG711(false), m_ucStreamPayloadType(0),
      m_llClockDelta(0), m_ulCaptureTick(0), m_bOpusDTX(false), m_ullSourceTime(0),
      m_ucPayloadVersion(0) {}

CQixAERTPSample::~CQixAERTPSample() { m_dredConfig.reset(); }

bool CQixAERTPSample::InitializeData(const uint8_t* data, uint32_t len, uint32_t ssrc,
                                     uint16_t rtpSequence, uint32_t rtpTimestamp,
                                     uint8_t payloadType, bool, uint32_t receivedTime,
                                     uint32_t estimatedPlaybackTime, uint32_t sampleSequence,
                                     bool primary, char marker) {
    m_ulEstimatedPlaybackTime = estimatedPlaybackTime;
    m_ulSSRC = ssrc;
    m_usRTPSequence = rtpSequence;
    m_ulRTPTimestamp = rtpTimestamp;
    m_ucPayloadType = payloadType;
    m_ulReceivedTime = receivedTime;
    m_ulFirstReceivedTime = receivedTime;
    m_ulSampleSequence = sampleSequence;
    m_bPrimaryData = primary;
    m_cMarker = marker;
    m_llClockDelta = 0;
    m_ulCaptureTick = 0;
    m_bOpusDTX = false;
    m_ulAudioRtpCSI = 0;
    m_ulDurationMs = 0;
    m_ulDataLen = 0;
    // The header fields are already stored and the length is 0 here, so a refused sample keeps its
    // header but reads as empty. A length of 511 is accepted, 512 is refused.
    if (len >= kMaxPayload) return false;
    // A null payload with a length would be read out of bounds: keep it empty.
    if (len > 0 && data == nullptr) return true;
    if (len > 0) std::memcpy(m_data, data, len);
    m_ulDataLen = len;
    return true;
}

bool CQixAERTPSample::SetReceivedTime(uint32_t t) {
    m_ulReceivedTime = t;
    // Zero means that no first arrival is recorded. A sample initialised at 100 and then set to
    // 140 has received time 140 and first received time 100.
    if (m_ulFirstReceivedTime == 0) m_ulFirstReceivedTime = t;
    return true;
}

int CQixAERTPSample::SetOpusDredConfig(std::shared_ptr<void> config, bool lbrr, int dredOffset) {
    // The sample shares ownership of the configuration until it is replaced or the sample is
    // destroyed. IsOpusDeepRedData looks at the flag and the offset, not at this pointer.
    m_dredConfig = std::move(config);
    m_bLBRRFlag = lbrr;
    m_nDredOffset = dredOffset;
    return 0;
}

ObjectPool<CQixAERTPSample, DefaultMemoryAllocator>& CQixAERTPSample::Pool() {
    // Built on first use and never destroyed: samples may come back from
    // other static objects during shutdown.
    static auto* pool = new ObjectPool<CQixAERTPSample, DefaultMemoryAllocator>(32, 1000000);
    return *pool;
}

// Binding through Pool() makes this name refer to the same object whichever static initialiser
// runs first.
ObjectPool<CQixAERTPSample, DefaultMemoryAllocator>& CQixAERTPSample::m_AudioSampleObjPool = CQixAERTPSample::Pool();

}  // namespace audio_jitter_buffer
