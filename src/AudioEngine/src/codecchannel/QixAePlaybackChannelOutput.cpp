// Receive channel: output delivery to the mixer (render thread).
#include <cstring>

#include "channel/AudioFrame.h"
#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/PlaybackFrameTools.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "foundation/AeTrace.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "jitterbuffer/timescale/SpeedM.h"
#include "jitterbuffer/timescale/StereoSpeedM.h"

namespace {

QixAeHotPathCounter g_rawDataTrace;

constexpr float kEnergyNew = 0.8f;
constexpr float kEnergyKeep = 0.19999999f;

}  // namespace

int CQixAePlaybackChannel::GetRawData(ulmarin::AudioFrame* frame, unsigned samples) {
    if (frame == nullptr) return 0;
    const uint32_t rate = m_MediaType.nSamplesPerSec;
    const int lenMs = rate == 0 ? 10 : static_cast<int>(static_cast<uint64_t>(samples) * 1000 / rate);
    // The frame holds at most 2880 floats: never ask for more than fits.
    const int channels = m_nDecodeChannels == 2 ? 2 : 1;
    unsigned wanted = samples;
    if (wanted * static_cast<unsigned>(channels) > ulmarin::kAudioFrameCapacity) {
        wanted = ulmarin::kAudioFrameCapacity / static_cast<unsigned>(channels);
    }
    int delivered = 0;
    int tsmBytes = 0;  // read under the lock: ClearBufferedData replaces the modifier
    {
        RenderDataLock lock(*this);
        if (!lock.Held()) {
            m_nRenderPullsSkipped.fetch_add(1, std::memory_order_relaxed);
        } else if (UseStereoTsm()) {
            delivered = m_pStereoSpeedM->GetSamples(frame->samples, static_cast<int>(wanted)) * channels;
        } else if (m_pSpeedM != nullptr && lenMs * static_cast<int>(rate / 1000) <= static_cast<int>(wanted) * channels) {
            delivered = m_pSpeedM->GetData(frame->samples, lenMs);
        }
        if (delivered < 0) delivered = 0;
        if (channels == 2 && PlaybackFrame_SplitInterleavedStereo(frame->samples, delivered)) frame->planar = 1;
        if (lock.Held() && m_pSpeedM != nullptr) tsmBytes = m_pSpeedM->GetOutDataLen_Byte();
    }
    const int full = channels * static_cast<int>(samples);
    if (delivered == full) {
        const bool muted = m_bDigitalMute != 0;
        if (muted) {
            std::memset(frame->samples, 0, static_cast<size_t>(delivered) * sizeof(float));
        } else if (m_nStreamKind != 2) {
            DoChannelProcess(frame->samples, frame->samples);
        }
        const float mean = PlaybackFrame_MeanSquare(frame->samples, delivered);
        m_fChannelEnergy.store(kEnergyNew * mean + kEnergyKeep * m_fChannelEnergy.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
        const float volume = m_fChannelVolume.load(std::memory_order_relaxed);
        if (!muted && volume != 1.0f) {
            const float gain = TransferNormalizeddBToLinear(volume);
            for (int i = 0; i < delivered; ++i) frame->samples[i] *= gain;
        }
    } else if (delivered < full && full <= static_cast<int>(ulmarin::kAudioFrameCapacity)) {
        // A short frame: the header still says `samples`, so what was not
        // delivered goes out as silence rather than as the previous frame.
        std::memset(frame->samples + delivered, 0, static_cast<size_t>(full - delivered) * sizeof(float));
    }
    frame->samples_per_channel = samples;
    frame->sample_rate = rate;
    frame->channels = static_cast<uint32_t>(channels);
    frame->rx_frame_kind = m_nFrameKind;
    frame->rx_status = m_nFrameTypeFlag;
    frame->rx_flag = m_bSpeechMode;
    frame->stream_type = m_nStreamKind;
    frame->level = static_cast<int32_t>(m_fChannelEnergy.load(std::memory_order_relaxed));
    frame->reserved = m_nFrameFlag;
    QIXAE_TRACE_HOT_THIS(g_rawDataTrace, 4,
                         "CQixAePlaybackChannel::GetRawData()  RawDataSampleNumber = "
                             << samples << ", OutSamleNumber = " << delivered
                             << ", m_pSpeedTSM->GetOutDataLen_Byte() = " << tsmBytes << ", lenMs = " << lenMs);
    IQixMediaProcess* hook = m_pMediaProcess.load(std::memory_order_acquire);
    if (m_bMediaProcess.load(std::memory_order_acquire) && hook != nullptr) {
        QixWaveFormat f = m_MediaType;
        f.nBlockAlign = static_cast<uint16_t>(4 * f.nChannels);
        f.wBitsPerSample = 32;
        f.nAvgBytesPerSec = static_cast<uint32_t>(f.nBlockAlign) * f.nSamplesPerSec;
        hook->ProcessMediaData(m_nChannelId, frame->samples, static_cast<unsigned>(delivered) * 4, f);
    }
    return 0;
}

int CQixAePlaybackChannel::GetRawData(unsigned char*& data, unsigned bytes, CQixAeMediaBlock*& block) {
    data = nullptr;
    block = CQixAeMediaBlock::Acquire();
    if (block == nullptr) return 0;
    const uint32_t rate = m_MediaType.nSamplesPerSec;
    const int lenMs = rate == 0 ? 10 : static_cast<int>(static_cast<uint64_t>(bytes / 2) * 1000 / rate);
    int delivered = 0;
    int tsmBytes = 0;
    if (bytes <= block->GetSpace()) {
        RenderDataLock lock(*this);
        short* out = reinterpret_cast<short*>(block->GetWritePtr());
        if (!lock.Held()) {
            m_nRenderPullsSkipped.fetch_add(1, std::memory_order_relaxed);
        } else if (UseStereoTsm()) {
            delivered = m_pStereoSpeedM->GetSamples(out, static_cast<int>(bytes / 2 / 2)) * 2 * 2;
        } else if (m_pSpeedM != nullptr) {
            delivered = m_pSpeedM->GetData(out, lenMs) * 2;
        }
        if (lock.Held() && m_pSpeedM != nullptr) tsmBytes = m_pSpeedM->GetOutDataLen_Byte();
    }
    if (delivered == static_cast<int>(bytes)) {
        block->AdvanceWrite(bytes);
        data = block->GetStartPtr();
        if (m_bDigitalMute != 0) std::memset(data, 0, bytes);
        unsigned energy = 0;
        CalculateEnegy(data, static_cast<int>(bytes), energy);
        m_fChannelEnergy.store(
            kEnergyNew * static_cast<float>(energy) + kEnergyKeep * m_fChannelEnergy.load(std::memory_order_relaxed),
            std::memory_order_relaxed);
    } else {
        block->ReleaseReference();
        block = nullptr;
    }
    QIXAE_TRACE_HOT_THIS(g_rawDataTrace, 4,
                         "CQixAePlaybackChannel::GetRawData()  requiredLength = "
                             << bytes << ", OutLen = " << delivered << ", m_pSpeedTSM->GetOutDataLen_Byte() = "
                             << tsmBytes << ", lenMs = " << lenMs);
    IQixMediaProcess* hook = m_pMediaProcess.load(std::memory_order_acquire);
    if (data != nullptr && m_bMediaProcess.load(std::memory_order_acquire) && hook != nullptr) {
        hook->ProcessMediaData(m_nChannelId, data, bytes, m_MediaType);
    }
    return 0;
}

void CQixAePlaybackChannel::SplitInterleavedStereo(float* samples, int total, ulmarin::AudioFrame* frame) {
    if (PlaybackFrame_SplitInterleavedStereo(samples, total) && frame != nullptr) frame->planar = 1;
}

void CQixAePlaybackChannel::DoChannelProcess(float* in, float* out) {
    if (m_bChannelProcessReset.exchange(false, std::memory_order_acq_rel) && m_pChannelAgc != nullptr) {
        m_pChannelAgc->ResetAgc();
    }
    if (!m_bChannelProcess.load(std::memory_order_acquire)) return;
    const int rate = static_cast<int>(m_MediaType.nSamplesPerSec);
    if (m_pChannelAgc == nullptr) {
        // First frame after the switch: creation allocates once.
        tagAGCParameters params{rate, 10, rate * 10 / 1000};
        CreateIClientJorvaAgc(&m_pChannelAgc, params, 3);
        if (m_pChannelAgc == nullptr) return;
    }
    m_ChannelAgcParams.mode = 0;
    m_ChannelAgcParams.echoIndicator = 0;
    m_ChannelAgcParams.farTalkerFlag = 0;
    m_ChannelAgcParams.gainOffset = 0.0f;
    std::memset(m_ChannelAgcParams.option, 0, sizeof m_ChannelAgcParams.option);
    float activity[8] = {};
    float a = 0.0f, b = 0.0f;
    m_pChannelAgc->DoNewAgcProcess(in, out, rate / 100, m_ChannelAgcParams, activity, a, b);
}

int CQixAePlaybackChannel::CalculateEnegy(const unsigned char* data, int count, unsigned& energy) {
    if (data == nullptr) return TAV_E_POINTER;
    if (count < 1) return TAV_E_INVALIDARG;
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<uint64_t>(data[i]) * data[i];
    energy = static_cast<unsigned>(sum / static_cast<uint64_t>(count));
    return 0;
}

int CQixAePlaybackChannel::CalculateEnegy(const float* samples, int count, float& energy) {
    if (samples == nullptr) return TAV_E_POINTER;
    if (count < 1) return TAV_E_INVALIDARG;
    energy = PlaybackFrame_MeanSquare(samples, count);
    return 0;
}

int CQixAePlaybackChannel::CalcCurrentEnegy(float current, float previous) {
    m_fChannelEnergy.store(kEnergyNew * current + kEnergyKeep * previous, std::memory_order_relaxed);
    return 0;
}

float CQixAePlaybackChannel::TransferNormalizeddBToLinear(float v) { return PlaybackFrame_NormalizedToLinear(v); }

uint32_t CQixAePlaybackChannel::GetRawDataBufferLen() { return static_cast<uint32_t>(m_MediaBlockList.GetCount()); }
