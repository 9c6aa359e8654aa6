#pragma once
// "No detector" tables for the tests of the callers' missing-detector paths:
// every Initialize answers null, so a caller takes the path it takes when the
// speech SDK cannot build a detector (joint NLP version 1 without a voice
// probability, versions 2 and 3 falling back to version 1, an AGC or the
// analysis component without a VAD). Header only; test threads only.
//
// NoVoiceDetectorsScope installs the cancellers' table (VoiceDetectorsTable.h);
// NoNeuralVadScope the gain controls' and analysis component's seam
// (dsp/gain/NeuralVadSeam.h). Each restores the real entry points when it
// ends. Install them while no detector handle is alive.
//
//   qix_test::NoVoiceDetectorsScope none;   // before the canceller is built
//   EchoCancellerOpt::JointNlpStruct* n = jointNlpInstCreate(48000, 1024);  // n->vad == nullptr
#include "dsp/gain/NeuralVadSeam.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"

namespace qix_test {

inline void* NoVadInitialize(int, int, int) { return nullptr; }
inline void* NoDtdInitialize(int, int) { return nullptr; }
inline void* NoNlpInitialize(int) { return nullptr; }

// The real table with null-answering Initialize members (the real process
// and terminate members accept null handles).
inline const qix_sdk::VoiceDetectorApi& NoVoiceDetectors() {
    static const qix_sdk::VoiceDetectorApi table = [] {
        qix_sdk::VoiceDetectorApi t = qix_sdk::RealVoiceDetectors();
        t.vadInitialize = &NoVadInitialize;
        t.dtdInitialize = &NoDtdInitialize;
        t.nlpInitialize = &NoNlpInitialize;
        return t;
    }();
    return table;
}

class NoVoiceDetectorsScope {
public:
    NoVoiceDetectorsScope() { qix_sdk::SetVoiceDetectorsForTest(&NoVoiceDetectors()); }
    ~NoVoiceDetectorsScope() { qix_sdk::SetVoiceDetectorsForTest(nullptr); }
    NoVoiceDetectorsScope(const NoVoiceDetectorsScope&) = delete;
    NoVoiceDetectorsScope& operator=(const NoVoiceDetectorsScope&) = delete;
};

// The gain controls' seam with no VAD: Initialize answers null, and the
// process and terminate calls are never reached (they skip null handles).
inline const NeuralVadApi& NoNeuralVad() {
    static const NeuralVadApi table{&NoVadInitialize, nullptr, nullptr};
    return table;
}

class NoNeuralVadScope {
public:
    NoNeuralVadScope() { dsp_gain::SetNeuralVadApi(&NoNeuralVad()); }
    ~NoNeuralVadScope() { dsp_gain::SetNeuralVadApi(nullptr); }
    NoNeuralVadScope(const NoNeuralVadScope&) = delete;
    NoNeuralVadScope& operator=(const NoNeuralVadScope&) = delete;
};

}  // namespace qix_test
