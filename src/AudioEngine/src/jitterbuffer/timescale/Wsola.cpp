#include "jitterbuffer/timescale/Wsola.h"

#include <cmath>
#include <cstring>

namespace {
// Tempos this close to 1 pass the input through.
constexpr float kUnitTempoTolerance = 0.01f;
// The seek scores every kCoarseStep-th offset, then every offset within
// kFineHalfWidth of the two best.
constexpr int kCoarseStep = 16;
constexpr int kFineHalfWidth = 8;
}  // namespace

Wsola::Wsola() : TsmBuffer(2, 0), m_output(2), m_input(2) {
    std::memset(m_pending, 0, sizeof m_pending);
    SetParameters(48000, 20, 15, 10);
    m_fTempo = 1.0f;
    m_fPrevTempo = 1.0f;
    m_nChannels = 2;
    CalcParameters();
    Clear();
}

void Wsola::SetParameters(int sampleRate, int sequenceMs, int seekMs, int overlapMs) {
    if (sampleRate > 0) m_nSampleRate = sampleRate > kMaxSampleRate ? kMaxSampleRate : sampleRate;
    if (sequenceMs > 0) m_nSequenceMs = sequenceMs;
    if (seekMs > 0) m_nSeekMs = seekMs;
    if (overlapMs > 0) m_nOverlapMs = overlapMs;
}

void Wsola::SetTempo(float tempo) {
    // Bounded (NaN as 1), so the skip per sequence is a small positive count.
    if (std::isnan(tempo)) {
        tempo = 1.0f;
    } else if (tempo < kMinTempo) {
        tempo = kMinTempo;
    } else if (tempo > kMaxTempo) {
        tempo = kMaxTempo;
    }
    m_fPrevTempo = m_fTempo;
    m_fTempo = tempo;
}

void Wsola::SetChannels(int channels) {
    if ((channels != 1 && channels != 2) || channels == m_nChannels) return;
    m_nChannels = channels;
    TsmBuffer::SetChannels(channels);
    m_output.SetChannels(channels);
    m_input.SetChannels(channels);
}

void Wsola::SetMinSamples(int frames) {
    m_output.SetMinSamples(frames);
    m_input.SetMinSamples(frames);
}

void Wsola::CalcParameters() {
    const int fs = m_nSampleRate;
    m_nOverlap = fs * m_nOverlapMs / 1000;
    // The pending array holds channels x overlap samples.
    const int maxOverlap = static_cast<int>(sizeof m_pending / sizeof m_pending[0]) / 2;
    if (m_nOverlap > maxOverlap) m_nOverlap = maxOverlap;
    if (m_nOverlap < 1) m_nOverlap = 1;
    const int seq = fs * m_nSequenceMs / 1000;
    m_nSequence = seq > 2 * m_nOverlap ? seq : 2 * m_nOverlap;
    m_nSeek = fs * m_nSeekMs / 1000;
    if (m_nSeek < 1) m_nSeek = 1;
    m_fNominalSkip = static_cast<float>(m_nSequence - m_nOverlap) * m_fTempo;
    const int skip = static_cast<int>(m_fNominalSkip + 0.5f) + m_nOverlap;
    m_nFramesNeeded = (skip > m_nSequence ? skip : m_nSequence) + m_nSeek;
}

void Wsola::Clear() {
    m_output.Clear();
    m_input.Clear();
    std::memset(m_pending, 0, sizeof m_pending);
    m_bFirstSequence = true;
    m_fSkipFraction = 0.0f;
    m_bPending = false;
}

int Wsola::PutSamples(const short* data, int frames) {
    m_input.PutSamples(data, frames);
    return ProcessSamples();
}

int Wsola::GetSamples(short* out, int frames) { return m_output.GetSamples(out, frames); }
int Wsola::GetSamples(float* out, int frames) { return m_output.GetSamples(out, frames); }
int Wsola::numSamplesInBuffer() const { return m_output.numSamplesInBuffer(); }

int Wsola::GetSampleLen_Ms() const {
    return m_nSampleRate > 0 ? GetSampleLen() * 1000 / m_nSampleRate : 0;
}

uint64_t Wsola::GetDroppedFrames() const {
    return m_input.GetDroppedFrames() + m_output.GetDroppedFrames();
}

float Wsola::CalcCrossCorr(const short* a, const short* b, int count) {
    if (count < 1) return 0.0f;
    int64_t sum = 0;
    for (int i = 0; i < count; i += 2) {
        // Each pair is summed wide: two full-scale products overflow 32 bits.
        int64_t pair = static_cast<int64_t>(a[i]) * b[i];
        if (i + 1 < count) pair += static_cast<int64_t>(a[i + 1]) * b[i + 1];
        sum += pair;
    }
    return static_cast<float>(sum);
}

int Wsola::SeekBestOverlapPosition(const short* ref) {
    const int ch = m_nChannels;
    const int count = ch * m_nOverlap;
    float best = -3.4028235e38f;
    float second = -3.4028235e38f;
    int bestOff = 0;
    int secondOff = 0;
    // Signed: a splice where the two segments are in anti-phase would cancel them.
    auto score = [&](int off) { return CalcCrossCorr(ref + ch * off, m_pending, count); };
    if (m_nSeek > kFineHalfWidth) {
        for (int off = 0; off < m_nSeek - kFineHalfWidth; off += kCoarseStep) {
            const float s = score(off);
            if (s > best) {
                second = best;
                secondOff = bestOff;
                best = s;
                bestOff = off;
            } else if (s > second) {
                second = s;
                secondOff = off;
            }
        }
    }
    auto fine = [&](int centre) {
        const int lo = (centre > kFineHalfWidth ? centre : kFineHalfWidth) - kFineHalfWidth;
        const int hi = (centre + kFineHalfWidth < m_nSeek ? centre + kFineHalfWidth : m_nSeek);
        for (int off = lo; off < hi; ++off) {
            const float s = score(off);
            if (s > best) {
                best = s;
                bestOff = off;
            }
        }
    };
    fine(bestOff);
    fine(secondOff);
    return bestOff;
}

void Wsola::CrossFadeInto(short* dst, const short* incoming) {
    const int ch = m_nChannels;
    for (int i = 0; i < m_nOverlap; ++i) {
        for (int c = 0; c < ch; ++c) {
            const int32_t p = m_pending[i * ch + c];
            const int32_t x = incoming[i * ch + c];
            dst[i * ch + c] = static_cast<short>((p * (m_nOverlap - i) + x * i) / m_nOverlap);
        }
    }
}

int Wsola::ProcessBypass() {
    const int ch = m_nChannels;
    if (std::fabs(m_fPrevTempo - 1.0f) > kUnitTempoTolerance && m_bPending) {
        if (m_input.numSamplesInBuffer() < m_nOverlap) return m_input.numSamplesInBuffer();
        short* dst = m_output.PtrEnd(m_nOverlap);
        CrossFadeInto(dst, m_input.PtrBegin());
        m_output.PutNumSamples(m_nOverlap);
        m_input.GetNumSamples(m_nOverlap);
        std::memset(m_pending, 0, sizeof m_pending);
        m_fPrevTempo = 1.0f;
        m_bPending = false;
    }
    const int n = m_input.numSamplesInBuffer();
    if (n > 0) {
        m_output.PutSamples(m_input.PtrBegin(), n);
        m_input.GetNumSamples(n);
    }
    (void)ch;
    return n;
}

int Wsola::ProcessSamples() {
    if (std::fabs(m_fTempo - 1.0f) < kUnitTempoTolerance) {
        const int r = ProcessBypass();
        m_bFirstSequence = true;
        m_fSkipFraction = 0.0f;
        return r;
    }
    if (m_input.numSamplesInBuffer() < m_nFramesNeeded) return m_input.numSamplesInBuffer();
    const int ch = m_nChannels;
    while (m_input.numSamplesInBuffer() >= m_nFramesNeeded) {
        const short* in = m_input.PtrBegin();
        int offset;
        if (m_bFirstSequence) {
            m_bFirstSequence = false;
            m_output.PutSamples(in, m_nOverlap);
            offset = 0;
        } else {
            offset = SeekBestOverlapPosition(in);
            short* dst = m_output.PtrEnd(m_nOverlap);
            CrossFadeInto(dst, in + ch * offset);
            m_output.PutNumSamples(m_nOverlap);
        }
        const int middle = m_nSequence - 2 * m_nOverlap;
        if (middle > 0) m_output.PutSamples(in + ch * (offset + m_nOverlap), middle);
        std::memcpy(m_pending, in + ch * (offset + m_nSequence - m_nOverlap),
                    sizeof(short) * ch * m_nOverlap);
        m_bPending = true;
        const float s = m_fNominalSkip + m_fSkipFraction;
        const int whole = static_cast<int>(s);
        m_input.GetNumSamples(whole);
        m_fSkipFraction = s - static_cast<float>(whole);
    }
    return m_input.numSamplesInBuffer();
}
