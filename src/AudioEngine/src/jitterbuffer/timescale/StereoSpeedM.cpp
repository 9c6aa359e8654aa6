#include "jitterbuffer/timescale/StereoSpeedM.h"

#include <cmath>
#include <new>

#include "jitterbuffer/timescale/Wsola.h"

namespace {
constexpr int kMinRate = 4000;
// WSOLA sequence, seek window and overlap, ms.
constexpr int kSequenceMs = 20;
constexpr int kSeekMs = 15;
constexpr int kOverlapMs = 10;
// Tempo range, and the smallest change that recomputes the sizes.
constexpr float kMinTempo = 0.8f;
constexpr float kMaxTempo = 1.2f;
constexpr double kTempoChangeThreshold = 1e-10;
// Reads below 10 ms deliver nothing.
int MinRead(int rate) { return rate / 100; }
}  // namespace

StereoTSM::StereoTSM(int sampleRate)
    : m_pWsola(new Wsola()), m_nSampleRate(sampleRate), m_nMinRead(MinRead(sampleRate)) {
    m_pWsola->SetChannels(1);
    m_pWsola->SetMinSamples(m_nMinRead);
    m_pWsola->SetParameters(sampleRate, kSequenceMs, kSeekMs, kOverlapMs);
    m_pWsola->CalcParameters();
}

StereoTSM::~StereoTSM() = default;

void StereoTSM::Reset(int sampleRate) {
    if (sampleRate < kMinRate || sampleRate > Wsola::kMaxSampleRate) sampleRate = m_nSampleRate;
    m_nSampleRate = sampleRate;
    m_fTempo = 1.0f;
    m_fTempoInForce = 1.0f;
    m_nChannels = 1;
    m_nMinRead = MinRead(sampleRate);
    m_pWsola->SetChannels(1);
    m_pWsola->SetMinSamples(m_nMinRead);
    m_pWsola->SetParameters(sampleRate, kSequenceMs, kSeekMs, kOverlapMs);
    m_pWsola->SetTempo(1.0f);
    m_pWsola->CalcParameters();
    m_pWsola->Clear();
}

int StereoTSM::GetSampleLen() { return m_pWsola->GetSampleLen(); }
int StereoTSM::GetSampleLen_Ms() { return m_pWsola->GetSampleLen() * 1000 / m_nSampleRate; }
int StereoTSM::GetSampleLen_Byte() { return m_pWsola->GetSampleLen_Byte(); }

void StereoTSM::SetTempoChange(float tempo) {
    if (!(tempo <= kMaxTempo)) tempo = kMaxTempo;  // also catches NaN
    if (tempo < kMinTempo) tempo = kMinTempo;
    m_fTempo = tempo;
    if (std::fabs(static_cast<double>(tempo) - m_fTempoInForce) >= kTempoChangeThreshold) {
        m_pWsola->SetTempo(tempo);
        m_pWsola->CalcParameters();
        m_fTempoInForce = tempo;
    }
}

void StereoTSM::SetChannels(int channels) {
    if (channels != 1 && channels != 2) return;
    m_nChannels = channels;
    m_pWsola->SetChannels(channels);
}

int StereoTSM::GetLatency() const { return m_pWsola->GetFramesNeeded(); }

int StereoTSM::Process(short* data, int frames, int channels, float tempo) {
    if (channels != m_nChannels) {
        Reset(m_nSampleRate);
        if (channels == 1 || channels == 2) {
            m_nChannels = channels;
            m_pWsola->SetChannels(channels);
        }
    }
    SetTempoChange(tempo);
    if (!data || frames <= 0) return m_pWsola->GetInputFrames();
    return m_pWsola->PutSamples(data, frames);
}

int StereoTSM::GetSamples(short* out, int frames) { return m_pWsola->GetSamples(out, frames); }
int StereoTSM::GetSamples(float* out, int frames) { return m_pWsola->GetSamples(out, frames); }

StereoSpeedM* CreateStereoSpeedMInst(int sampleRate) {
    if (sampleRate < kMinRate || sampleRate > Wsola::kMaxSampleRate) return nullptr;
    return new (std::nothrow) StereoTSM(sampleRate);
}

int DeleteStereoSpeedMInst(StereoSpeedM* p) {
    delete p;
    return 0;
}
