// The capture engine's pass-through operations, list registration and
// status answers.
#include <algorithm>

#include "capture/Broadcaster.h"
#include "capture/QixAeAudioCapture.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"

namespace ulmarin {

template <class L, class T>
void CQixAeAudioCapture::SwapIn(CaptureSpinLock& lock, L& list, T* item, bool add, bool unique) {
    // The copy is built off the lock; the I/O thread only waits for the swap.
    std::lock_guard<std::mutex> writers(m_listWriters);
    L fresh;
    {
        CaptureSpinGuard g(lock);
        fresh = list;
    }
    if (add) {
        if (unique && std::find(fresh.begin(), fresh.end(), item) != fresh.end()) return;
        fresh.push_back(item);
    } else {
        fresh.erase(std::remove(fresh.begin(), fresh.end(), item), fresh.end());
    }
    {
        CaptureSpinGuard g(lock);
        list.swap(fresh);
    }
}

int CQixAeAudioCapture::AddCaptureReceiver(ICaptureReceiver* r) {
    if (r == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_receiverLock, m_receivers, r, true, true);
    return 0;
}

int CQixAeAudioCapture::RemoveCaptureReceiver(ICaptureReceiver* r) {
    if (r == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_receiverLock, m_receivers, r, false, false);
    return 0;
}

int CQixAeAudioCapture::AddLocalDataTransport(IQixAeAudioDataExternalTransport* t) {
    if (t == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_transportLock, m_localTransports, t, true, false);
    return 0;
}

int CQixAeAudioCapture::RemoveLocalDataTransport(IQixAeAudioDataExternalTransport* t) {
    if (t == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_transportLock, m_localTransports, t, false, false);
    return 0;
}

int CQixAeAudioCapture::AddExternalDataTransport(IQixAeAudioDataExternalTransport* t) {
    if (raw_data_broadcaster_ != nullptr) raw_data_broadcaster_->AddListener(t);
    return 0;
}

int CQixAeAudioCapture::RemoveExternalDataTransport(IQixAeAudioDataExternalTransport* t) {
    if (raw_data_broadcaster_ != nullptr) raw_data_broadcaster_->RemoveListener(t);
    return 0;
}

int CQixAeAudioCapture::AddExternalDataProcessing(IQixAeMediaExternalProcessing* p) {
    if (p == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_processingLock, m_hooks, p, true, true);
    return 0;
}

int CQixAeAudioCapture::RemoveExternalDataProcessing(IQixAeMediaExternalProcessing* p) {
    if (p == nullptr) return static_cast<int>(TAV_E_LOCAL_DATA_INVALID);
    SwapIn(m_processingLock, m_hooks, p, false, false);
    return 0;
}

int CQixAeAudioCapture::SetExclusiveMode(bool exclusive) {
    if (m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_POINTER);
    return m_pAudioCapPlatformUsing->SetExclusiveMode(exclusive);
}

int CQixAeAudioCapture::GetExclusiveMode(bool& exclusive) {
    if (m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_POINTER);
    exclusive = m_pAudioCapPlatformUsing->GetExclusiveMode();
    return 0;
}

int CQixAeAudioCapture::DisposeIOSAudioUnit() {
    auto job = [this] {
        if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->DisposeIOSAudioUnit();
        return 0;
    };
    if (AsyncMode()) return RunJob(job, true);
    job();
    return 0;
}

int CQixAeAudioCapture::ForceStartOrStopIOSAudioUnit(bool start) {
    auto job = [this, start] {
        if (m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
        return m_pAudioCapPlatformUsing->ForceStartOrStopIOSAudioUnit(start);
    };
    return AsyncMode() ? RunJob(job, true) : job();
}

int CQixAeAudioCapture::SpecialInit4Platform() {
    auto job = [this] {
        if (m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_OPERATION_FAILED);
        return m_pAudioCapPlatformUsing->SpecialInit4Platform();
    };
    return AsyncMode() ? RunJob(job, true) : job();
}

int CQixAeAudioCapture::SendDeviceNotification(AudioDeviceNotification kind, int a, int b) {
    if (m_pAudioCapPlatformUsing == nullptr) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::ResetDevice(), Capture paltform is not created.");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    if (!m_bStarted) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::ResetDevice() begin.Device capture is not started");
        return static_cast<int>(TAV_E_AUDIO_FAIL);
    }
    return m_pAudioCapPlatformUsing->SendDeviceNotification(kind, a, b);
}

int CQixAeAudioCapture::SetPlaybackDeviceForBuildInAEC(const QixAEdeviceID* playback) {
    (void)playback;
    return -1;
}

void CQixAeAudioCapture::SetAECStatus(int v) {
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetProperty(kCapturePropertyAEC, &v, 4);
}

void CQixAeAudioCapture::SetAGCStatus(int v) {
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetProperty(kCapturePropertyAGC, &v, 4);
}

void CQixAeAudioCapture::SetNSStatus(int v) {
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetProperty(kCapturePropertyNS, &v, 4);
}

void CQixAeAudioCapture::SetCaptureSourceMode(QIXAECaptureSourceMode mode) {
    int v = static_cast<int>(mode);
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetProperty(kCapturePropertySourceMode, &v, 4);
}

namespace {
int ReadProperty(IQixAeAudioCapturePlatform* p, int id, int initial) {
    if (p == nullptr) return -1;
    int v = initial;
    p->GetProperty(id, &v, 4);
    return v;
}
}  // namespace

int CQixAeAudioCapture::GetAECStatus() { return ReadProperty(m_pAudioCapPlatformUsing, kCapturePropertyAEC, 0); }
int CQixAeAudioCapture::GetAGCStatus() { return ReadProperty(m_pAudioCapPlatformUsing, kCapturePropertyAGC, 0); }
int CQixAeAudioCapture::GetNSStatus() { return ReadProperty(m_pAudioCapPlatformUsing, kCapturePropertyNS, 0); }
QIXAECaptureSourceMode CQixAeAudioCapture::GetCaptureSourceMode() {
    return static_cast<QIXAECaptureSourceMode>(ReadProperty(m_pAudioCapPlatformUsing, kCapturePropertySourceMode, -1));
}

int CQixAeAudioCapture::SetDigitalVolume(unsigned int level) {
    m_uDigitalVolumeLevel = level;
    return 0;
}

int CQixAeAudioCapture::GetDigitalVolume(unsigned int& level) {
    level = m_uDigitalVolumeLevel;
    return 0;
}

int CQixAeAudioCapture::SetDigitalVolume(float scale) {
    m_fDigitalVolumeScale = scale;
    return 0;
}

int CQixAeAudioCapture::GetDigitalVolume(float& scale) {
    scale = m_fDigitalVolumeScale;
    return 0;
}

int CQixAeAudioCapture::GetCaptureDelay(int& delay) {
    delay = 30;
    return 0;
}

int CQixAeAudioCapture::GetCaptureStatus(CAPTUREPLAYBACKSTATUS& status) {
    status = m_bStarted ? kCapturePlaybackStatusRunning : kCapturePlaybackStatusStopped;
    return 0;
}

int CQixAeAudioCapture::GetCaptureCount(int& count) {
    count = static_cast<int>(m_iCapture_Count.load());
    return count != 0 ? 0 : static_cast<int>(TAV_E_NO_CAPTURE_DATA);
}

void CQixAeAudioCapture::OnUnifiedTimer() {
    if (m_pAudioCapPlatformUsing != nullptr && m_bStarted) m_pAudioCapPlatformUsing->OnUnifiedTimer();
}

void CQixAeAudioCapture::SetTimerInterval(unsigned int ms) { m_uTimerInterval = ms; }

}  // namespace ulmarin
