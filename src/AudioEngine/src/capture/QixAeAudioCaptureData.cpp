// The capture engine's data path: one device callback from the platform's
// I/O thread through the taps, the down-mix, the digital volume and the
// chunking to the receivers.
#include <cmath>
#include <cstring>

#include "capture/Broadcaster.h"
#include "capture/CapturePlanarToInterleaved.h"
#include "capture/QixAeAudioCapture.h"
#include "channel/ICaptureReceiver.h"
#include "channel/IQixAeMediaExternalProcessing.h"
#include "diagnostics/dump/UlmarinDataDumpFile.h"
#include "foundation/AeTrace.h"
#include "foundation/AudioDefaultSettings.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "foundation/Varod.h"
#include "moru/MrSampleConvert.h"
#include "moru/MrTime.h"

namespace ulmarin {

// Works in place on the platform's buffer, so the order of the steps decides who sees what.
// Measuring, the dump and the counters run for every valid block, even before the start has
// finished; taps, down-mix, volume and receivers run only once m_bStarted is true.
void CQixAeAudioCapture::OnData(unsigned char* data, int bytes) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE(3, "CQixAeAudioCapture::OnData() pData == NULL");
        return;
    }
    // One copy for the whole callback: a control job may store a new format
    // meanwhile, and every step below must see the same one.
    QixWaveFormat fmt = m_format.Load();
    // The sample boundary: whatever the device delivered, every step below
    // (taps, dump, down-mix, receivers) sees finite samples in the format's
    // range.
    mr_sample::SanitizeDeviceBuffer(data, static_cast<size_t>(bytes), fmt.wBitsPerSample);
    // The placeholder format has zero fields, which would be divisors here. For 16-bit stereo at
    // 48000 Hz, 1920 bytes give 1920 * 8 * 1000 / 2 / 16 / 48000 = 10 ms.
    if (fmt.nChannels != 0 && fmt.wBitsPerSample != 0 && fmt.nSamplesPerSec != 0) {
        m_fCurrentSystemCallbackDataDurationMs = static_cast<float>(static_cast<double>(bytes) * 8.0 * 1000.0 /
                                                                    fmt.nChannels / fmt.wBitsPerSample /
                                                                    fmt.nSamplesPerSec);
        CaculateMetricsForSystemCallbackOrProcessing(false);
    }
    if (m_uFirstFrameTick != kCaptureNoTimeMs) OnFirstFrame(fmt.nSamplesPerSec);
    // The counter holds callbacks, not samples, so the trace comes once per start: at 48000 Hz
    // with 10 ms callbacks, after 480 seconds.
    if (m_uCallbacksSinceStart == fmt.nSamplesPerSec) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::OnData(), Get " << fmt.nSamplesPerSec << " Frame data success, The delay from frame "
                                                            << fmt.nSamplesPerSec << " to the first frame:"
                                                            << static_cast<uint32_t>(get_tick_count()) - m_uFirstFrameTime << "ms");
    }
    ++m_uCallbacksSinceStart;
    DumpCallback(data, bytes, fmt);
    // Judged by the first byte alone, which costs nothing on the I/O thread but makes the traced
    // ratio a hint: a 16-bit sample of 256, stored as 00 01 in little-endian order, counts as zero
    // data too.
    if (data[0] == 0) ++m_uZeroDataCount;
    SendCallbackRecord(data[0]);
    if (m_uCallbackCount % 600 == 0) {
        QIXAE_TRACE(2, "[CheckPoint]" << "[Statistics][Capture]" << "Calls OnData getevent_num:" << m_uCallbackCount
                                      << ", Captured Zero data ratio: " << m_uZeroDataCount << "/600");
        m_uZeroDataCount = 0;
    }
    if (m_uCallbackCount == 0) {
        CAudioDefaultSettings* s = CAudioDefaultSettings::getInstance(m_uCallId);
        if (s != nullptr && s->getEnabledConfig()) {
            // The gain is in dB: 10^(g/20), taken in floating point. Outside
            // the microphone's raw-data mode the store answers its fallback
            // 1, which stands for no gain, not for +1 dB on every call.
            const int db = s->getDigitalGain();
            // For example, 20 dB gives a factor of 10 and -6 dB about 0.5.
            const float scale = s->IsRawDataModeForMic() ? static_cast<float>(std::pow(10.0, db / 20.0)) : 1.0f;
            SetDigitalVolume(scale);
            QIXAE_TRACE(2, "CQixAeAudioCapture::OnData()), SetDigitalVolume: " << scale);
        }
    }
    m_uCallbackIndex = m_uCallbackCount;
    ++m_uCallbackCount;
    // True for blocks that arrive while _startCapture is still working. They have been counted,
    // but must not reach the taps or receivers, whose setup may not be complete.
    if (!m_bStarted) {
        QIXAE_TRACE(3, "CQixAeAudioCapture::OnData() Start! m_bStarted = " << m_bStarted.load());
        return;
    }
    BroadcastLocalData(data, bytes, fmt);
    BroadcastRawData(data, bytes);
    // Runs after the two broadcasts and before the down-mix: hooks get a writable buffer, so their
    // changes reach the receivers but not the local transports or the broadcaster.
    SendDataToExternalProcessing(data, bytes, fmt);
    // Read again on each callback, so a changed setting takes effect with the next block.
    if (audio_varod_ != nullptr) m_bLeftChannelOnly = static_cast<uint8_t>(audio_varod_->m_bLeftChannelOnly) != 0;
    // The down-mix is pointed at this buffer and given its sample type before ReduceToMono, which
    // works through m_downMix and not through its own data argument.
    m_downMix.SetData(data, bytes);
    const bool isFloat = fmt.wBitsPerSample == 32;
    m_downMix.SetType(isFloat ? ArrayBase::kTypeFloat : ArrayBase::kTypeShort);
    // frameBytes below is a divisor and would be zero for zero channels when the channel handling
    // mode is not 1.
    if (fmt.nChannels == 0) fmt.nChannels = 1;
    uint32_t byteRate = fmt.nAvgBytesPerSec;
    ReduceToMono(data, bytes, byteRate, fmt.nChannels);
    length_from_start_ += static_cast<uint64_t>(bytes);
    const uint32_t interval = m_uTimerInterval;
    // For 16-bit mono at 48000 Hz and a 10 ms interval, 96000 * 10 / 1000 = 960 bytes, or 480
    // samples. At 22050 Hz the division comes first, 44100 / 1000 = 44, then 44 * 10 = 440 bytes,
    // an even 220 samples, where the other formula gives 441. The 64-bit product cannot overflow.
    uint32_t chunk = fmt.nSamplesPerSec == 22050 ? (byteRate / 1000) * interval
                                                 : static_cast<uint32_t>(static_cast<uint64_t>(byteRate) * interval / 1000);
    // Whole frames only: at a rate whose byte rate does not divide evenly
    // (14087 Hz float: 1126.96 bytes) every later chunk would start inside
    // a sample and hand the receivers halves of two samples as one.
    const uint32_t frameBytes = (isFloat ? 4u : 2u) * (m_uChannelHandlingMode == 1 ? 1u : fmt.nChannels);
    // In the float case above, 1126 bytes become 1124, or 281 whole samples. A chunk shorter than
    // one frame becomes 0 and is caught below.
    chunk -= chunk % frameBytes;
    // Scales the whole block once, before it is cut, so that all its chunks get the same gain. The
    // byte count is already the reduced one, which keeps the loop off the stale samples behind the
    // mono data.
    ScaleByDigitalVolume(reinterpret_cast<short*>(data), isFloat ? bytes / 4 : bytes / 2, isFloat);
    // A zero chunk would divide by zero in the next step and keep the cutting loop from ever
    // advancing.
    if (chunk < 1) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::OnData(), one frame size is zero!");
        return;
    }
    // Derived from the bytes since the start, not from the number of SendData calls. With 960-byte
    // chunks and 1000-byte callbacks, 24 callbacks give 24000 / 960 = 25, although each callback
    // is sent in two pieces.
    m_iCapture_Count = static_cast<uint32_t>(length_from_start_ / chunk);
    PerSecondRecord();
    if (m_uCallbackCount % 5000 == 0) {
        QIXAE_TRACE(2, "CQixAeAudioCapture::OnData(), m_iCapture_Count = " << m_iCapture_Count.load()
                                                                          << ", length_from_start_ = " << length_from_start_);
    }
    unsigned char* pos = data;
    int left = bytes;
    // The comparison is strict, so the last piece, full or short, goes out after the loop: 1920
    // bytes at a chunk of 960 are sent as 960 and 960, and 2000 bytes as 960, 960 and 80. The
    // remainder is not carried into the next callback, so receivers must accept short pieces.
    while (left > static_cast<int>(chunk)) {
        SendData(pos, static_cast<int>(chunk), fmt);
        pos += chunk;
        left -= static_cast<int>(chunk);
    }
    SendData(pos, left, fmt);
}

// Lowers the block size and the byte rate together, so a chunk computed afterwards still covers
// the same time: stereo with 1920 bytes and 192000 bytes a second becomes 960 and 96000. In any
// channel handling mode but 1 the data stays as delivered and both values are left alone.
void CQixAeAudioCapture::ReduceToMono(unsigned char* data, int& bytes, uint32_t& byteRate, uint16_t channelCount) {
    (void)data;
    if (m_uChannelHandlingMode != 1) return;
    const int channels = channelCount;
    if (channels < 1) return;
    if (m_bLeftChannelOnly) {
        if (channels < 2) return;
        m_downMix.StereoToMonoByForce(channels);
    } else {
        m_downMix.ReduceChannelPlus(channels);
    }
    bytes /= channels;
    byteRate /= static_cast<uint32_t>(channels);
}

// The setting is tested before the lock, so a disabled dump costs the I/O thread no locking. The
// lock is then held through the write, which keeps EnableDump from closing the file in the middle
// of it.
void CQixAeAudioCapture::DumpCallback(unsigned char* data, int bytes, const QixWaveFormat& fmt) {
    if (audio_varod_ == nullptr || static_cast<uint8_t>(audio_varod_->m_bDumpCapture) == 0) return;
    CaptureSpinGuard g(m_dumpLock);
    if (m_pDumpfile == nullptr) return;
    if (fmt.wBitsPerSample == 32) {
        m_pDumpfile->DumpFloatData(reinterpret_cast<const float*>(data), static_cast<unsigned>(bytes));
    } else {
        m_pDumpfile->DumpData(reinterpret_cast<const char*>(data), static_cast<unsigned>(bytes));
    }
}

// Hands one piece to each receiver under the receiver lock. A pending restart mark is used up
// first, so receivers learn of the restart before they get the first samples that follow it.
void CQixAeAudioCapture::SendData(unsigned char* data, int bytes, const QixWaveFormat& fmt) {
    if (bytes == 0 || data == nullptr || fmt.nSamplesPerSec == 0) return;
    CaptureSpinGuard g(m_receiverLock);
    if (m_bRestartFlag) {
        for (size_t i = 0; i < m_receivers.size(); ++i) m_receivers[i]->OnCaptureRestarted();
        m_bRestartFlag = false;
        QIXAE_TRACE(2, "CQixAeAudioCapture::SendData() consume capture restart flag");
    }
    // Float data travels through the same short pointer, so the count has to be in samples of the
    // real width: 1920 bytes of float and 960 bytes of 16-bit data are both 480 samples.
    const int samples = fmt.wBitsPerSample == 32 ? bytes / 4 : bytes / 2;
    // Indexed: a receiver may change the list from inside its call.
    for (size_t i = 0; i < m_receivers.size(); ++i) {
        // Taken anew for each receiver, so one receiver's time is not added to that of the next.
        m_processStartNs = mr_steady_now_ns();
        m_receivers[i]->OnCaptureData(reinterpret_cast<short*>(data), samples, fmt.nSamplesPerSec);
        CaculateMetricsForSystemCallbackOrProcessing(true);
    }
}

// Only leaves a mark; the next SendData that has data passes it on. Several restarts before that
// piece therefore reach the receivers as a single notification.
void CQixAeAudioCapture::OnCaptureRestarted() {
    {
        CaptureSpinGuard g(m_receiverLock);
        m_bRestartFlag = true;
    }
    QIXAE_TRACE(2, "CQixAeAudioCapture::OnCaptureRestarted() mark restart flag");
}

// Takes the sample width from the stored format, for callers that hold no copy of it; OnData calls
// ScaleByDigitalVolume directly with the width of its own copy.
int CQixAeAudioCapture::AdjustDataByDigitalVolume(short* samples, int count) {
    return ScaleByDigitalVolume(samples, count, m_format.Load().wBitsPerSample == 32);
}

int CQixAeAudioCapture::ScaleByDigitalVolume(short* samples, int count, bool isFloat) {
    // Each setting is read once, so a change from a control thread cannot split a block between
    // two gains.
    const uint32_t level = m_uDigitalVolumeLevel;
    const float scale = m_fDigitalVolumeScale;
    // An unset level with a scale between 0.99 and 1.01 counts as no gain, and the samples stay
    // untouched. This test comes before the null check, so a null pointer is an error only when
    // there is something to scale.
    if (level == 0xFFFFFFFFu && scale > 0.99f && scale < 1.01f) return 0;
    if (samples == nullptr) return static_cast<int>(TAV_E_POINTER);
    // A level of 13107 with a scale of 2.0 gives 13107 / 65535 * 2.0 = 0.4.
    const float gain = (level == 0xFFFFFFFFu ? 1.0f : static_cast<float>(level / 65535.0)) * scale;
    // A gain set through the float face may itself be out of range or not a
    // number: the products go through the boundary's rule again.
    if (isFloat) {
        float* f = reinterpret_cast<float*>(samples);
        for (int i = 0; i < count; ++i) f[i] = mr_sample::SanitizeFloat(f[i] * gain);
    } else {
        for (int i = 0; i < count; ++i) {
            samples[i] = mr_sample::FloatToS16(samples[i], gain, mr_sample::Rounding::kTowardZero);
        }
    }
    return 0;
}

// Scales a media block by the same level and scale as the device path, taking the sample width
// from the block itself; a width other than 16 or 32 bits is refused. The reference is held while
// the samples are rewritten, and every path after AddReference must reach the one release at the
// end.
int CQixAeAudioCapture::AdjustDataByDigitalVolume(CQixAeMediaBlock* block) {
    const uint32_t level = m_uDigitalVolumeLevel;
    const float scale = m_fDigitalVolumeScale;
    if (level == 0xFFFFFFFFu && scale > 0.99f && scale < 1.01f) return 0;
    if (block == nullptr) return static_cast<int>(TAV_E_POINTER);
    block->AddReference();
    const float gain = (level == 0xFFFFFFFFu ? 1.0f : static_cast<float>(level / 65535.0)) * scale;
    const uint16_t bits = block->GetFormat().wBitsPerSample;
    int r = 0;
    if (bits == 16) {
        short* s = reinterpret_cast<short*>(block->GetReadPtr());
        const uint32_t n = block->GetLength() / 2;
        for (uint32_t i = 0; i < n; ++i) s[i] = mr_sample::FloatToS16(s[i], gain, mr_sample::Rounding::kTowardZero);
    } else if (bits == 32) {
        float* f = reinterpret_cast<float*>(block->GetReadPtr());
        const uint32_t n = block->GetLength() / 4;
        for (uint32_t i = 0; i < n; ++i) {
            const float v = mr_sample::SanitizeFloat(f[i]) * 32767.0f * gain;
            f[i] = mr_sample::ClampFinite(v, -32768.0f, 32767.0f);
        }
    } else {
        r = static_cast<int>(TAV_E_INVALIDARG);
    }
    block->ReleaseReference();
    return r;
}

int CQixAeAudioCapture::BroadcastLocalData(unsigned char* data, int bytes, const QixWaveFormat& fmt) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE(3, "CQixAeAudioCapture::BroadcastLocalData() Zero data");
        return static_cast<int>(TAV_E_CAPTURE_DATA_INVALID);
    }
    CaptureSpinGuard g(m_transportLock);
    // Leaving before the conversion means the interleave buffer is not needed until a transport is
    // registered.
    if (m_localTransports.empty()) return 0;
    const unsigned char* out = data;
    // A result of 0 means the interleaved copy is in the member buffer; otherwise the transports
    // get the block as delivered. The byte count holds for both, as interleaving only reorders
    // samples.
    if (CaptureConvertPlanarToInterleaved(data, bytes, &fmt, &m_pInterleaveBuffer, &m_nInterleaveBufferSize) == 0) {
        out = static_cast<const unsigned char*>(m_pInterleaveBuffer);
    }
    for (size_t i = 0; i < m_localTransports.size(); ++i) {
        m_localTransports[i]->OnAudioData(out, static_cast<unsigned>(bytes), &fmt, 0);
    }
    return 0;
}

int CQixAeAudioCapture::BroadcastRawData(unsigned char* data, int bytes) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE(3, "CQixAeAudioCapture::BroadcastRawData() Zero data");
        return static_cast<int>(TAV_E_CAPTURE_DATA_INVALID);
    }
    if (raw_data_broadcaster_ != nullptr) raw_data_broadcaster_->AddData(data, bytes);
    return 0;
}

// Hooks run in list order on the same buffer, so each sees what the ones before it changed, and
// they share one extra value that starts at zero for each callback. The length is passed by value,
// so a hook can alter samples but not the block size.
int CQixAeAudioCapture::SendDataToExternalProcessing(unsigned char* data, int bytes, const QixWaveFormat& fmt) {
    if (data == nullptr || bytes < 1) {
        QIXAE_TRACE(1, "CQixAeAudioCapture::SendDataToExternalProcessing(), input data point is wrong!");
        return static_cast<int>(TAV_E_CAPTURE_DATA_INVALID);
    }
    CaptureSpinGuard g(m_processingLock);
    int32_t extra = 0;
    for (size_t i = 0; i < m_hooks.size(); ++i) {
        m_hooks[i]->ProcessAudioData(data, static_cast<unsigned>(bytes), &fmt, &extra, 4);
    }
    return 0;
}

// _startCapture calls this once the format is settled and before EnableDump, which passes the
// header along when it opens the file.
void CQixAeAudioCapture::FillDumpHeader() {
    const QixWaveFormat fmt = m_format.Load();
    m_dumpHeader.format = fmt.wBitsPerSample == 32 ? "float32" : "short16";
    m_dumpHeader.channels = fmt.nChannels;
    m_dumpHeader.sampleRate = fmt.nSamplesPerSec;
    m_dumpHeader.bitsPerSample = fmt.wBitsPerSample;
    m_dumpHeader.callId = m_uCallId;
}

// Switching on opens a file only while capture is started and none is open. Otherwise just the
// wish is remembered, and _startCapture calls again with it.
void CQixAeAudioCapture::EnableDump(bool enable) {
    if (!enable) {
        CUlmarinDataDumpFile* file = nullptr;
        {
            // The pointer is taken out under the lock and the file closed after it, so the I/O
            // thread, which spins on this lock, does not wait for file work. Opening below follows
            // the same rule.
            CaptureSpinGuard g(m_dumpLock);
            file = m_pDumpfile;
            m_pDumpfile = nullptr;
        }
        if (file != nullptr) {
            QIXAE_TRACE(2, "CQixAeAudioCapture::EnableDump() CloseDataDumpFile,m_pDumpfile:" << static_cast<const void*>(file));
            CUlmarinDataDumpManager::CloseDataDumpFile(file);
        }
    } else if (m_bStarted && m_pDumpfile == nullptr) {
        static const char kName[] = "capture_from_system";
        CUlmarinDataDumpFile* file = nullptr;
        CUlmarinDataDumpManager::OpenDataDumpFile(reinterpret_cast<const unsigned char*>(kName), sizeof kName - 1,
                                                  &m_dumpHeader, &file);
        {
            CaptureSpinGuard g(m_dumpLock);
            m_pDumpfile = file;
        }
        QIXAE_TRACE(2, "CQixAeAudioCapture::EnableDump OpenDataDumpFile:" << kName << ",m_pDumpfile:"
                                                                           << static_cast<const void*>(file));
    }
    m_bDumpEnabled = enable;
}

// Prepares a WAV file to stand in for the microphone. It needs the format the device was opened
// with, which is why _startCapture calls it late.
void CQixAeAudioCapture::LoadFeedSource() {
    CAudioDefaultSettings* s = CAudioDefaultSettings::getInstance(m_uCallId);
    if (s == nullptr || !s->IsFeedSourceEnabled() || s->GetFeedSourceFormat() != 0) return;
    const char* path = s->GetReplaceCaptureFeedSourcePath();
    if (path == nullptr) return;
    WAVE_FORMAT wf;
    std::memset(&wf, 0, sizeof wf);
    if (m_feedReader.ReadWavFromFile(path, wf) != 0) return;
    m_feedReader.m_bLoop = s->ReplaceCaptureFeedCircleEnabled();
    const QixWaveFormat fmt = m_format.Load();
    // Nothing is resampled or converted, so channels, rate and width must all match: a 16000 Hz
    // file is not used for a 48000 Hz capture.
    if (wf.channels == fmt.nChannels && wf.sampleRate == fmt.nSamplesPerSec &&
        wf.bitsPerSample == fmt.wBitsPerSample) {
        m_bHasFeedSource = true;
        QIXAE_TRACE(2, "CQixAeAudioCapture::m_bHasFeedSource set to true");
    }
}

// Overwrites the block with up to its own length of file data and returns the bytes obtained.
// Without a feed source, or when the reader delivers nothing or fails, the result is 0; -1 is kept
// for a null block.
int CQixAeAudioCapture::GetDataFromFeedSource(CQixAeMediaBlock* block) {
    if (!m_bHasFeedSource) return 0;
    if (block == nullptr) return -1;
    const int want = static_cast<int>(block->GetLength());
    const int got = m_feedReader.RequestPCMData(reinterpret_cast<char*>(block->GetReadPtr()), want);
    return got < 1 ? 0 : got;
}

}  // namespace ulmarin
