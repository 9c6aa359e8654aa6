/*
 * Wraps a fixed-rate codec core with rate conversion, size checks and loss concealment. Encode
 * converts media-rate PCM down to the core rate and passes it to EncodeCore; Decode runs
 * DecodeCore, converts up and keeps the result as the last good frame. A Decode call without
 * payload goes to Conceal, which builds its output from that frame. The encoder and decoder halves
 * have separate buffers, converters and init flags, and each needs its own Init call first. The
 * buffers are sized there for 120 ms, the bound against which later blocks are checked.
 */
#include "qixaecodec/QixAEWaveformCodec.h"

#include <algorithm>
#include <cstring>

#include "moru/MrSampleConvert.h"
#include "qixaecodec/QixAECodecTrace.h"

namespace {
// Media rates served: 8 kHz to 96 kHz.
bool MediaRateOk(uint32_t rate) { return rate >= 8000 && rate <= 96000; }
}  // namespace

// The core is not reset here, because the reset hooks are pure virtual and the derived part does
// not exist yet during this constructor; InitEncoder and InitDecoder call them.
CQixAEWaveformCodec::CQixAEWaveformCodec(const tagQixAECodecInst& codec, int codecRate,
                                         int bytesPerMs)
    : m_nCodecRate(codecRate), m_nBytesPerMs(bytesPerMs), m_byVersion(codec.bFlag) {}

int CQixAEWaveformCodec::InitEncoder(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (para->nChannels != 1 || !MediaRateOk(para->nSampleRate)) {
        QIXAECODEC_TRACE(0, "CQixAEWaveformCodec::InitEncoder, unsupported channels="
                                << para->nChannels << " rate=" << para->nSampleRate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const int maxIn = static_cast<int>(para->nSampleRate) * kMaxFrameMs / 1000;
    // The core is reset only once the converter has accepted the rates, and both start a new
    // stream together with no old filter state.
    if (!m_down.Init(static_cast<int>(para->nSampleRate), m_nCodecRate, maxIn) || !ResetEncoderCore())
        return AUDIOCODEC_ERROR_INTERNAL;
    m_encIn.assign(maxIn, 0);
    m_encCore.assign(m_down.MaxOutput(maxIn), 0);
    m_encPara = *para;
    m_encPara.nEncoderSampleRate = static_cast<uint32_t>(m_nCodecRate);
    m_bEncInit = true;
    m_nLastEncodeState = 0;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::InitDecoder(tagQixAEDecodePara para) {
    if (para.nChannels != 1 || !MediaRateOk(para.nSampleRate)) {
        QIXAECODEC_TRACE(0, "CQixAEWaveformCodec::InitDecoder, unsupported channels="
                                << para.nChannels << " rate=" << para.nSampleRate);
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const int maxCore = m_nCodecRate * kMaxFrameMs / 1000;
    if (!m_up.Init(m_nCodecRate, static_cast<int>(para.nSampleRate), maxCore) || !ResetDecoderCore())
        return AUDIOCODEC_ERROR_INTERNAL;
    m_decCore.assign(maxCore, 0);
    // Both Decode and Conceal write to these buffers. The converter's bound includes its rounding
    // allowance, and the second term covers a concealed frame of the longest permitted length.
    const size_t maxOut = static_cast<size_t>(std::max(m_up.MaxOutput(maxCore),
                                                       static_cast<int>(para.nSampleRate) * kMaxFrameMs / 1000));
    m_decOut.assign(maxOut, 0);
    m_lastFrame.assign(maxOut, 0);
    m_nLastFrameSamples = 0;
    m_nConcealRun = 0;
    m_nMediaRate = static_cast<int>(para.nSampleRate);
    // A frame length of 0 means 20 ms, and 200 is cut to 120 so that a concealed frame fits
    // m_decOut.
    m_nFrameMs = para.nFrameMs ? static_cast<int>(std::min<uint32_t>(para.nFrameMs, kMaxFrameMs)) : 20;
    m_decPara = para;
    m_bDecInit = true;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::SetParameter(tagQixAECodecParameter param) {
    // Fixed-rate codecs: nothing to tune; the channels' settings are accepted.
    if (param.id <= QIXAE_PARAM_DRED) return AUDIOCODEC_OK;
    return AUDIOCODEC_ERROR_NOTIMPL;
}

int CQixAEWaveformCodec::Encode(const uint8_t* in, uint32_t inBytes, uint8_t* out, uint32_t cap,
                                uint32_t* outBytes, float* /*frameLevel*/, uint32_t* frameType) {
    if (outBytes) *outBytes = 0;
    if (frameType) *frameType = QIXAE_FRAME_NOTHING;
    if (!m_bEncInit) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!in || !out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    const uint32_t samples = inBytes / 2;
    // The block must convert to a whole number of codec samples.
    if (inBytes == 0 || inBytes % 2 || samples > m_encIn.size() ||
        !m_down.Exact(static_cast<int>(samples))) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    const int coreSamples = static_cast<int>(static_cast<int64_t>(samples) * m_nCodecRate /
                                             m_down.InRate());
    if (coreSamples % SamplesPerByte() != 0) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INVALIDARG;
    }
    // Payload size for this duration: 160 core samples at 8000 Hz and 8 bytes per ms need 160 * 8
    // * 1000 / 8000 = 160 bytes. Checking it before Process means a refused buffer leaves the
    // filter history as it was, and the same block can be sent again.
    const int need = coreSamples * m_nBytesPerMs * 1000 / m_nCodecRate;
    if (cap < static_cast<uint32_t>(need)) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    }
    // The input is a byte pointer that need not be aligned for 16-bit access, so the samples are
    // copied into an int16_t buffer first.
    std::memcpy(m_encIn.data(), in, inBytes);
    if (m_down.Process(m_encIn.data(), static_cast<int>(samples), m_encCore.data(),
                       static_cast<int>(m_encCore.size())) != coreSamples) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INTERNAL;
    }
    int n = EncodeCore(m_encCore.data(), coreSamples, out);
    if (n < 0) {
        m_nLastEncodeState = 1;
        return AUDIOCODEC_ERROR_INTERNAL;
    }
    m_nLastEncodeState = 0;
    *outBytes = static_cast<uint32_t>(n);
    if (frameType) *frameType = QIXAE_FRAME_SPEECH;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::Decode(const uint8_t* payload, uint32_t len, uint8_t* out, uint32_t cap,
                                uint32_t* outBytes, int* outValue, int /*option*/,
                                tagQixAEFecRecoveStruct* /*fec*/, int /*fecSwitch*/,
                                int /*dredOffset*/, std::shared_ptr<void> /*dredData*/) {
    if (outBytes) *outBytes = 0;
    if (outValue) *outValue = 0;
    if (!m_bDecInit) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    if (!out || !outBytes) return AUDIOCODEC_ERROR_POINTER;
    if (!payload || len == 0) return Conceal(out, cap, outBytes, outValue);
    // Widened to 64 bits so that a huge length cannot wrap round and slip under the 120 ms limit.
    const uint64_t coreSamples = static_cast<uint64_t>(len) * SamplesPerByte();
    if (coreSamples > m_decCore.size()) return AUDIOCODEC_ERROR_BAD_PACKET;
    // Asks the converter for the exact count from its current position, before the core or the
    // filter has advanced, so a call refused for lack of room can be repeated with a larger
    // buffer.
    if (static_cast<uint64_t>(m_up.OutputFor(static_cast<int>(coreSamples))) * 2 > cap)
        return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    int n = DecodeCore(payload, static_cast<int>(len), m_decCore.data());
    if (n < 0) return AUDIOCODEC_ERROR_BAD_PACKET;
    int m = m_up.Process(m_decCore.data(), n, m_decOut.data(), static_cast<int>(m_decOut.size()));
    if (m < 0) return AUDIOCODEC_ERROR_INTERNAL;
    std::memcpy(out, m_decOut.data(), static_cast<size_t>(m) * 2);
    // Kept after rate conversion, so Conceal can repeat it without running the converter, whose
    // history stays that of the last real packet.
    std::memcpy(m_lastFrame.data(), m_decOut.data(), static_cast<size_t>(m) * 2);
    m_nLastFrameSamples = m;
    m_nConcealRun = 0;
    *outBytes = static_cast<uint32_t>(m) * 2;
    if (outValue) *outValue = m;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::Conceal(uint8_t* out, uint32_t cap, uint32_t* outBytes, int* outValue) {
    // One frame at the media rate, trimmed to the room left.
    int samples = m_nMediaRate * m_nFrameMs / 1000;
    // The cap is bounded before the cast to int. At 48000 Hz and 20 ms a frame is 960 samples; a
    // cap of 1000 bytes cuts it to 500.
    samples = std::min<int>(samples, static_cast<int>(std::min<uint32_t>(cap, 1u << 24) / 2));
    if (samples <= 0) return AUDIOCODEC_ERROR_BUFFER_TOO_SMALL;
    int16_t* pcm = m_decOut.data();
    // Testing for no stored frame also keeps the modulo below from dividing by zero. This branch
    // leaves the loss count unchanged.
    if (m_bSilenceConceal || m_nLastFrameSamples == 0) {
        // A silence period: the sender stopped on purpose.
        std::fill(pcm, pcm + samples, 0);
    } else {
        // A lost packet: repeat the last good frame, fading 6 dB per frame
        // and muting after five.
        ++m_nConcealRun;
        // Gains for successive losses are 1, 0.5, 0.25, 0.125 and 0.0625, then 0. They apply to
        // the stored original, not to the previous concealed output, so they do not compound.
        float gain = m_nConcealRun > 5 ? 0.f : 1.f / static_cast<float>(1 << (m_nConcealRun - 1));
        for (int i = 0; i < samples; ++i) {
            float ramp = gain;
            if (m_nConcealRun <= 5) {
                // Linear within the frame from the previous gain down to this one.
                float prev = m_nConcealRun == 1 ? 1.f : gain * 2.f;
                // The first lost frame stays at full level, since both ends are 1. The second runs
                // from 1 towards 0.5 and the third from 0.5 towards 0.25, so the level does not
                // jump between them.
                ramp = prev + (gain - prev) * static_cast<float>(i) / static_cast<float>(samples);
            }
            // The modulo repeats a stored frame shorter than the one wanted: 480 samples are
            // played twice to fill 960.
            pcm[i] = mr_sample::FloatToS16(m_lastFrame[i % m_nLastFrameSamples], ramp, mr_sample::Rounding::kTowardZero);
        }
    }
    std::memcpy(out, pcm, static_cast<size_t>(samples) * 2);
    *outBytes = static_cast<uint32_t>(samples) * 2;
    if (outValue) *outValue = samples;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::GetPacketChannels(const uint8_t*) { return 1; }

int CQixAEWaveformCodec::GetStatistics(tagQixAEEncodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_bEncInit) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    *para = m_encPara;
    para->bInbandFEC = 0;
    // Bytes per ms times 8 bits times 1000 ms: 8 bytes per ms reports 64000 bit/s.
    para->nBitRate = static_cast<uint32_t>(m_nBytesPerMs) * 8000;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::GetDecoderConfig(tagQixAEDecodePara* para) {
    if (!para) return AUDIOCODEC_ERROR_POINTER;
    if (!m_bDecInit) return AUDIOCODEC_ERROR_NOT_INITIALIZED;
    *para = m_decPara;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::SetSSRC(uint32_t) { return AUDIOCODEC_OK; }
int CQixAEWaveformCodec::GetDecoderMode(int*) { return AUDIOCODEC_ERROR_NOTIMPL; }

int CQixAEWaveformCodec::GetLBRRFlag(int* flag) {
    if (!flag) return AUDIOCODEC_ERROR_POINTER;
    *flag = 0;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::GetInbandFECStatus(bool*) { return AUDIOCODEC_ERROR_NOTIMPL; }

int CQixAEWaveformCodec::GetLastEncodeState(int* state) {
    if (!state) return AUDIOCODEC_ERROR_POINTER;
    *state = m_nLastEncodeState;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::GetEncoderParams(tagQixAEEncoderParams*) { return AUDIOCODEC_ERROR_NOTIMPL; }

int CQixAEWaveformCodec::GetDredInfo(int* info) {
    if (!info) return AUDIOCODEC_ERROR_POINTER;
    *info = 0;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::SetMaxDredDuration(uint32_t) { return AUDIOCODEC_OK; }

int CQixAEWaveformCodec::GetPacketDuration(const uint8_t* payload, uint32_t len, uint32_t,
                                           uint32_t* duration) {
    // The result is in whole milliseconds and does not depend on the clock rate: 160 bytes at 8
    // per ms give 20, and a remainder is dropped.
    if (!payload || !duration || len == 0) return AUDIOCODEC_ERROR_INVALIDARG;
    *duration = len / static_cast<uint32_t>(m_nBytesPerMs);
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::SetConcealmentFlag(uint8_t flag) {
    // Stays in force until the next call; neither a decoded packet nor InitDecoder clears it.
    m_bSilenceConceal = flag;
    return AUDIOCODEC_OK;
}

int CQixAEWaveformCodec::SetModelPathInfo(const tagQixAECodecModelPathInfo*) { return AUDIOCODEC_OK; }

int CQixAEWaveformCodec::GetVersion(uint8_t* version) {
    if (!version) return AUDIOCODEC_ERROR_POINTER;
    *version = m_byVersion;
    return AUDIOCODEC_OK;
}
