// Start, stop, restart, device change and platform switch of the capture
// engine: the jobs of "a-cap-ctrl" (or of the caller's thread in
// synchronous mode).
#include "capture/Broadcaster.h"
#include "capture/CapturePlatformFactory.h"
#include "capture/QixAeAudioCapture.h"
#include "foundation/AeTrace.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrTime.h"

namespace ulmarin {

// Stores a placeholder format whose sample rate and bit depth are zero. _setDevice uses it when no
// format could be settled, with m_bFormatKnown false, so the next _startCapture asks the platform
// for its default format. While the placeholder is in force, OnData skips its duration figure and
// SendData delivers nothing, because both test the rate for zero.
void CQixAeAudioCapture::ResetFormatUnknown() {
    QixWaveFormat f{};
    f.nChannels = 1;
    f.dwAudioCsi = 0xFFFFFFFFu;
    f.bNonInterleaved = 1;
    m_format.Store(f);
}

// Runs in a fixed order: reset the data path's counters, settle the format, open the device, start
// the platform, start the broadcaster, then raise m_bStarted. Each failure returns with m_bStarted
// still false, so the call can be repeated. A call while capture runs returns 0 and touches
// nothing.
int CQixAeAudioCapture::_startCapture() {
    if (m_bStarted) return 0;
    m_downMix.ResetChannelSelect();
    // _stopCapture takes the sink away, so each start has to hand it back; without this a stopped
    // and restarted platform would have nowhere to deliver its data.
    if (m_pAudioCapPlatformUsing != nullptr) m_pAudioCapPlatformUsing->SetSink(this);
    m_iCapture_Count = 0;
    m_uCallbackCount = 0;
    length_from_start_ = 0;
    m_uZeroDataCount = 0;
    m_uCountAtLastReport = 0;
    m_uCallbacksSinceStart = 0;
    m_uFirstFrameTick = m_uStartTick;
    ResetMetricsForSystemCallbackOrProcessing();
    IQixAeAudioCapturePlatform* p = m_pAudioCapPlatformUsing;
    if (p == nullptr) {
        QIXAE_TRACE(1, "CQixAeAudioCapture::_startCapture() AudioCapPlatform was not created.");
        return static_cast<int>(TAV_E_START_DEVICE_FAILED);
    }
    // Worked on as a copy and stored whole: callbacks may already arrive.
    QixWaveFormat fmt = m_format.Load();
    // The platform's default is asked for only when the device job did not accept the wished
    // format. The flag then stays true, so later starts reuse the stored format until _setDevice
    // clears it.
    if (!m_bFormatKnown) {
        int r = p->GetDefaultFormat(&fmt);
        if (r != 0) return r;
        m_format.Store(fmt);
        m_bFormatKnown = true;
        QIXAE_TRACE(2, "CQixAeAudioCapture::_startCapture() Format set by GetDefaultFormat, ChannelNum = "
                           << fmt.nChannels << ", SamplesPerSec = " << fmt.nSamplesPerSec
                           << ", BitsPerSample = " << fmt.wBitsPerSample);
    }
    if (audio_varod_ != nullptr) p->SetRawDataMode(audio_varod_->GetRawDataModeForMic());
    int r = p->OpenDevice(&fmt);
    m_format.Store(fmt);  // the platform settles rate and channels
    if (r != 0) {
        // One platform error passes through unchanged; any other failure is reported as
        // TAV_E_OPEN_DEVICE_FAILED, so a caller can tell just that one case apart.
        r = r == static_cast<int>(TAV_E_CAPTURE_OPEN_PLATFORM_ERROR) ? r : static_cast<int>(TAV_E_OPEN_DEVICE_FAILED);
        QIXAE_TRACE(0, "CQixAeAudioCapture::_startCapture() OpenDevice erro m_format.samplesrate = "
                           << fmt.nSamplesPerSec << ", return:" << r);
        return r;
    }
    if (AsyncMode()) UpdateAsyncCaptureStatus(static_cast<int>(TAV_S_CAPTURE_START_PENDING));
    // The settings record describes the local microphone, so an external platform must not
    // overwrite its device properties or capture format.
    const bool local = p == m_pLocalAudioCapPlatform && !m_bExternalPlatform;
    if (local) UpdateVarod();
    if (m_bFormatKnown) {
        if (audio_varod_ != nullptr && local) {
            audio_varod_->m_captureFormat.Store(fmt);
            QIXAE_TRACE(2, "CQixAeAudioCapture::_startCapture(), modify the audio engine reocrd format");
        }
        FillDumpHeader();
    }
    r = p->StartCapture();
    SetMetricsForStartNDKStatus(0);
    if (m_bExternalPlatform) SetMetricsForStartCapture(r, false, 0, kCaptureNoTimeMs, 0, 0);
    if (r != 0) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::_startCapture() StartCapture erro. return:" << TAV_E_START_DEVICE_FAILED);
        // The device was opened above, so a failed start has to close it again before returning.
        p->CloseDevice();
        return static_cast<int>(TAV_E_START_DEVICE_FAILED);
    }
    if (AsyncMode()) UpdateAsyncCaptureStatus(static_cast<int>(TAV_S_CAPTURE_STARTED));
    // The broadcaster is given a pointer, not a value, so the format lives in a member that
    // outlasts this call. The IsStarted test keeps that member from changing under a broadcaster
    // that is already reading it.
    if (m_bFormatKnown && raw_data_broadcaster_ != nullptr && !raw_data_broadcaster_->IsStarted()) {
        m_broadcastFormat = fmt;
        raw_data_broadcaster_->Start(&m_broadcastFormat);
    }
    m_uLastReportTime = static_cast<uint32_t>(low_tick_policy::now() / 1000);
    LoadFeedSource();
    // Callbacks that arrived during StartCapture have already raised the count. Zeroing it makes
    // the next callback run OnData's first-callback step, the digital gain lookup, again.
    m_uCallbackCount = 0;
    // Opens the gate in OnData: until now callbacks were only measured and dropped before the
    // taps. It must precede EnableDump, which opens a dump file only while capture is started.
    m_bStarted = true;
    EnableDump(m_bDumpEnabled);
    return 0;
}

// Covers just the counters a stop must clear; m_uCallbackCount and m_uZeroDataCount keep their
// last values until _startCapture zeroes them.
void CQixAeAudioCapture::ResetStopCounters() {
    m_iCapture_Count = 0;
    length_from_start_ = 0;
    m_uLastReportTime = 0;
    m_uCountAtLastReport = 0;
    m_uCallbacksSinceStart = 0;
    m_downMix.ResetChannelSelect();
}

// Stopping twice is harmless: with m_bStarted false the result is 0. Once the platform has been
// asked to stop, m_bStarted ends up false even if StopCapture or CloseDevice fails, so that a
// later _startCapture is not turned away as already running.
int CQixAeAudioCapture::_stopCapture() {
    IQixAeAudioCapturePlatform* p = m_pAudioCapPlatformUsing;
    // While capture runs, the data path owns these counters and the down-mix:
    // they are reset once the platform no longer calls the engine.
    if (p == nullptr || !m_bStarted) ResetStopCounters();
    if (p == nullptr) {
        QIXAE_TRACE(1, "CQixAeAudioCapture::_stopCapture() AudioCapPlatform was not created .");
        if (m_bStarted) return static_cast<int>(TAV_E_CAPTURE_PLATFORM_NOTCREATE);
        QIXAE_TRACE(2, "CQixAeAudioCapture::_stopCapture() It has already stopped.");
        return 0;
    }
    if (!m_bStarted) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::_stopCapture() It has already stopped.");
        return 0;
    }
    p->SetSink(nullptr);  // waits for a callback in progress
    ResetStopCounters();
    int r = p->StopCapture();
    // Stopped before the result is looked at, so a failed stop ends the broadcast too, and the
    // next start can hand the broadcaster a new format.
    if (raw_data_broadcaster_ != nullptr) raw_data_broadcaster_->Stop();
    if (r != 0) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::_stopCapture() StopCapture erro,return" << TAV_E_STOP_DEVICE_FAILED);
        p->CloseDevice();
        m_bStarted = false;
        return static_cast<int>(TAV_E_STOP_DEVICE_FAILED);
    }
    const bool report = AsyncMode() && m_uChannelHandlingMode == 1;
    if (report) UpdateAsyncCaptureStatus(static_cast<int>(TAV_S_CAPTURE_STOP_PENDING));
    SetMetricsForStopCapture(0, false, 0);
    ResetMetricsForSystemCallbackOrProcessing();
    r = p->CloseDevice();
    m_bStarted = false;
    if (r != 0) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::_stopCapture() CloseDevice erro. return:" << TAV_E_CLOSE_DEVICE_FAILED);
        return static_cast<int>(TAV_E_CLOSE_DEVICE_FAILED);
    }
    if (report) UpdateAsyncCaptureStatus(static_cast<int>(TAV_S_CAPTURE_STOPPED));
    return 0;
}

// Cuts the platform's ways back into the engine before it is destroyed or replaced. _restart also
// clears the metrics sink because it destroys the platform next; a switch of platforms leaves that
// sink in place.
void CQixAeAudioCapture::DetachPlatform(IQixAeAudioCapturePlatform* p, bool metrics) {
    if (p == nullptr) return;
    p->SetVarodSink(nullptr);
    p->SetSink(nullptr);
    if (metrics) p->SetMetricsDataSink(nullptr);
}

void CQixAeAudioCapture::AttachPlatform(IQixAeAudioCapturePlatform* p) {
    // The error sink goes with every platform that comes into use, so device
    // recovery survives a re-created or switched platform.
    p->SetVarodSink(audio_varod_);
    p->SetSink(this);
    if (m_pMetricsSink != nullptr) p->SetMetricsDataSink(m_pMetricsSink);
    // Loaded once into a local, so the null test and the call see the same pointer even if a
    // control thread sets another sink in between.
    if (AudioErrorMessageInterface* sink = m_pErrorMessageSink.load()) p->SetErrorMessageSink(sink);
}

// Only the local platform can be restarted: with an external platform in use, or no local one, the
// call does nothing and returns 0. If capture was running, the result is that of _startCapture; a
// stopped engine stays stopped.
int CQixAeAudioCapture::_restart(bool recreatePlatform) {
    if (audio_varod_ != nullptr) m_uAsyncMode = audio_varod_->m_nAsyncMode;
    if (m_pLocalAudioCapPlatform == nullptr || m_bExternalPlatform) return 0;
    const bool wasStarted = m_bStarted;
    int result = wasStarted ? _stopCapture() : 0;
    if (recreatePlatform) {
        DetachPlatform(m_pAudioCapPlatformUsing, true);
        // Both pointers are cleared so that a failed creation leaves null rather than a destroyed
        // platform; _startCapture and _setDevice then answer with an error code.
        m_pAudioCapPlatformUsing = nullptr;
        QixAeDestroyCapturePlatformEx(m_pLocalAudioCapPlatform, 1);
        m_pLocalAudioCapPlatform = nullptr;
        IQixAeAudioCapturePlatform* p = nullptr;
        int r = QixAeCreateCapturePlatformExWithVarod(&p, PlatformTypeFor(), audio_varod_);
        if (r != 0 || p == nullptr) {
            QIXAE_TRACE(1, "CQixAeAudioCapture::_restart() Failed! Err Code = " << r);
            return static_cast<int>(TAV_E_AUDIO_FAIL);
        }
        // The id is copied out so that the mutex is not held during the platform call. The new
        // platform learns its device before AttachPlatform makes the engine its sink.
        QixAEdeviceID device;
        {
            std::lock_guard<std::mutex> guard(m_deviceLock);
            CopyDeviceId(&device, &m_deviceId);
        }
        p->SetDevice(&device);
        m_pLocalAudioCapPlatform = p;
        m_pAudioCapPlatformUsing = p;
        AttachPlatform(p);
        if (audio_varod_ != nullptr) p->SetRawDataMode(audio_varod_->GetRawDataModeForMic());
        result = 0;
    }
    if (wasStarted) result = _startCapture();
    QIXAE_TRACE(2, "CQixAeAudioCapture::_restart() End! Ret = " << result << "; m_pAudioCapPlatformUsing:"
                                                               << static_cast<const void*>(m_pAudioCapPlatformUsing));
    return result;
}

// Moves the platform to the id in m_deviceId and settles the format: the wished one if the
// platform supports it, else the placeholder that makes the next start take the default. Capture
// that was running resumes on success; on failure it stays stopped and the platform's own error is
// returned.
int CQixAeAudioCapture::_setDevice() {
    IQixAeAudioCapturePlatform* p = m_pAudioCapPlatformUsing;
    if (p == nullptr) {
        QIXAE_TRACE(1, "CQixAeAudioCapture::_setDevice() point erro, return:" << TAV_E_SET_DEVICE_FAILED);
        return static_cast<int>(TAV_E_SET_DEVICE_FAILED);
    }
    m_bFormatKnown = false;
    const bool wasStarted = m_bStarted;
    if (wasStarted) _stopCapture();
    QixAEdeviceID device;
    QixWaveFormat wanted;
    {
        std::lock_guard<std::mutex> guard(m_deviceLock);
        CopyDeviceId(&device, &m_deviceId);
        wanted = m_wantedFormat;
    }
    const int r = p->SetDevice(&device);
    if (r == 0) {
        if (p->IsFormatSupport(wanted)) {
            m_bFormatKnown = true;
            // Both sizes are derived here, whatever the caller filled in, because OnData cuts its
            // chunks from nAvgBytesPerSec. For 16-bit stereo at 48000 Hz: 16 * 2 / 8 = 4 bytes a
            // frame, and 4 * 48000 = 192000 bytes a second.
            wanted.nBlockAlign = static_cast<uint16_t>(uint32_t{wanted.wBitsPerSample} * wanted.nChannels / 8);
            wanted.nAvgBytesPerSec = wanted.nBlockAlign * wanted.nSamplesPerSec;
            m_format.Store(wanted);
        } else {
            ResetFormatUnknown();
        }
        m_bDeviceSet = true;
        QIXAE_TRACE(3, "CQixAeAudioCapture::_setDevice() end");
        return wasStarted ? _startCapture() : 0;
    }
    {
        // The rejected id is forgotten, since _restart would otherwise hand it to a newly created
        // platform.
        std::lock_guard<std::mutex> guard(m_deviceLock);
        m_deviceId.Reset();
    }
    ResetFormatUnknown();
    m_bDeviceSet = false;
    if (wasStarted) {
        QIXAE_TRACE(0, "CQixAeAudioCapture::_setDevice() platform setdevice error = " << r);
    } else {
        QIXAE_TRACE(0, "CQixAeAudioCapture::SetDevice() platform setdevice error = " << r);
    }
    return r;
}

// A null platform means going back to the local one. The old platform loses its sink before it is
// stopped, so no block of it reaches OnData during the switch. The new platform is neither opened
// nor started here, and m_bStarted keeps its value.
void CQixAeAudioCapture::_setExternalCapturePlatform(IQixAeAudioCapturePlatform* platform, bool takeDefaultFormat) {
    if (platform == m_pAudioCapPlatformUsing) return;
    if (m_pAudioCapPlatformUsing != nullptr) {
        DetachPlatform(m_pAudioCapPlatformUsing, false);
        m_pAudioCapPlatformUsing->StopCapture();
    }
    if (platform != nullptr) {
        m_pAudioCapPlatformUsing = platform;
        m_bExternalPlatform = true;
        if (takeDefaultFormat) {
            // Before the platform gets its sink, so its first block is read
            // in its own format.
            platform->SetVarodSink(audio_varod_);
            QixWaveFormat f = m_format.Load();
            const int r = platform->GetDefaultFormat(&f);
            // Stored on success alone, so whatever a failing platform left in the copy is dropped.
            if (r == 0) {
                m_format.Store(f);
            } else {
                QIXAE_TRACE(1, "CQixAeAudioExternalCapture::SetExternalCapturePlatform(), GetDefaultFormat failed, result = "
                                   << r);
            }
        }
    } else {
        m_bExternalPlatform = false;
        m_pAudioCapPlatformUsing = m_pLocalAudioCapPlatform;
        // With no local platform to return to, the engine is left without one, and _startCapture
        // reports an error.
        if (m_pAudioCapPlatformUsing == nullptr) return;
    }
    AttachPlatform(m_pAudioCapPlatformUsing);
}

int CQixAeAudioCapture::UpdateVarod() {
    if (audio_varod_ == nullptr || m_pAudioCapPlatformUsing == nullptr) return static_cast<int>(TAV_E_POINTER);
    audio_varod_->SetAudioCaptureDeviceProperty(m_pAudioCapPlatformUsing->GetDeviceProperty());
    return 0;
}

}  // namespace ulmarin
