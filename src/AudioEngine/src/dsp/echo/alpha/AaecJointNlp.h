#pragma once
// The alpha canceller's entry of the joint NLP (residual-echo suppressor,
// inhouse/JointNlp.h): the same suppressor for one render channel on the
// core's interleaved half spectra, with the alpha constants (bin limit 156
// away from 48 kHz, exponent 7 - 4 * v * mMN in the far-active fallback).
// The arithmetic is the in-house routine's; this file only sets the record
// up for the alpha layout and adapts the call.
//
// Threads:
//   1. jointNlpInstCreate, jointNlpInstInit and jointNlpInstDestroy allocate
//      and free: the core calls them at creation and release.
//   2. setMicSaturationState, setLinearOutVadState and jointNlpProcessFrame
//      run on the core's frame thread, in that order per frame; they allocate
//      nothing and take no lock. Every operation tolerates a null record.
//   3. The voice probability comes from the speech SDK's voice-activity
//      detector (speechsdk/runtime/VoiceDetectorsTable.h); without one it is
//      0, which keeps the suppressor in its far-end paths.
//
// Ownership: the caller owns the record (jointNlpInstDestroy). The output
// spectrum belongs to the record and is rewritten by every frame.
//
//   AAEC::JointNlpStruct* j = AAEC::jointNlpInstCreate(48000, 1024);
//   AAEC::jointNlpInstInit(j);
//   AAEC::setMicSaturationState(j, mic480);
//   AAEC::setLinearOutVadState(j, linear480);
//   AAEC::jointNlpProcessFrame(j, X, F, Y, E, farActive, confident);
//   synthesise(AAEC::jointNlpOutputSpectrum(j));
#include "dsp/echo/inhouse/JointNlp.h"

namespace AAEC {

using EchoCancellerOpt::JointNlpStruct;

// Bins of every spectrum the entry reads: 512 (re, im) pairs, the half
// spectrum of the 1024-point transform. Other FFT lengths cannot run it.
constexpr int kJointNlpBins = 512;
constexpr int kJointNlpFftLength = 2 * kJointNlpBins;

// sampleRate: Hz (bin limit 270 at 48000, else 156); fftLength is not read.
// Null when memory runs out.
JointNlpStruct* jointNlpInstCreate(int sampleRate, int fftLength);
// 0; -1 when the arrays cannot be allocated. Ends with jointNlpInstReset.
int jointNlpInstInit(JointNlpStruct* nlp);
int jointNlpInstReset(JointNlpStruct* nlp);
// Frees the sub-objects and arrays and ends the detector; 0.
int jointNlpInstFree(JointNlpStruct* nlp);
void jointNlpInstDestroy(JointNlpStruct* nlp);
// capture: the frame's 480 microphone samples (full scale +-1).
void setMicSaturationState(JointNlpStruct* nlp, const float* capture);
// linearOut: 480 samples of the linear filter's output for the frame.
void setLinearOutVadState(JointNlpStruct* nlp, const float* linearOut);
// M, F, Y, E: 512 interleaved bins each (microphone, far end at the echo
// path's block, echo estimate, error). E is read only: the suppressed error
// spectrum goes to jointNlpOutputSpectrum. renderActive: 0/1; confidence: 1
// when the caller's delay is confident, else 0. 0, or -1 for a null or
// uninitialised record or a null spectrum (the output is then not written).
int jointNlpProcessFrame(JointNlpStruct* nlp, const float* M, const float* F, const float* Y, const float* E,
                         int renderActive, int confidence);
// The last frame's suppressed error spectrum (512 interleaved bins); null
// before jointNlpInstInit.
const float* jointNlpOutputSpectrum(const JointNlpStruct* nlp);

}  // namespace AAEC
