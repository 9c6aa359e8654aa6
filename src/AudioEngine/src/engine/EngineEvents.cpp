// The performance-control (SPC) status: kept in the settings record, handed
// to the codec send channel on "a-engine" (its noise-removal profile depends
// on status and level) and recorded in the metrics store.
#include "codecchannel/QixAeRecordChannel.h"
#include "diagnostics/metrics/AudioMetrics.h"
#include "engine/QixAudioEngineImpl.h"
#include "foundation/AeTrace.h"
#include "moru/MrEvent.h"

int CQixAudioEngineImpl::SetAudioSPCStatus(int status) {
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAudioSPCStatus(), nStatus = " << status);
    m_nAudioSPCStatus = status;
    if (status == -1) m_nAudioStaticPerfLevel = -1;
    // Before Init there is no main thread: the notification is dropped, the status kept.
    DoSPCNotification();
    const int result = GetAudioSPCStatus();
    if (m_pAudioMetrics != nullptr) {
        const int level = GetAudioStaticPerfLevel();
        m_pAudioMetrics->SetAudioSPCMetrics(result, level, true);
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::SetAudioSPCStatus(), Result = " << result);
    return result;
}

int CQixAudioEngineImpl::GetAudioSPCStatus() {
    const int status = static_cast<int32_t>(m_nAudioSPCStatus);
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::GetAudioSPCStatus(), nStatus = " << status);
    return status;
}

int CQixAudioEngineImpl::DoSPCNotification() {
    return Invoke(new CMrInvokeEvent<>([this] { return _doSPCNotification(); }), false, -1);
}

int CQixAudioEngineImpl::_doSPCNotification() {
    if (m_pCodecRecordChannel != nullptr) {
        const int status = GetAudioSPCStatus();
        const int level = GetAudioStaticPerfLevel();
        m_pCodecRecordChannel->OnSPCStatusChanged(status, level);
    }
    QIXAE_TRACE_CID(2, m_uCallID, "CQixAudioEngineImpl::_doSPCNotification(), end");
    return 0;
}
