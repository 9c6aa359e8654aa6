#pragma once
// Echo-return-loss estimator of the in-house joint NLPs: a long-term estimate,
// in dB, of the loss from render to microphone as a low bound (near power
// coherent with the echo path) and a high bound (near power over bins where
// it dominates the echo estimate), over a 50-frame ring of active frames.
//
// Threads:
//   1. Create/Init/Free run where the owning NLP is created and freed.
//   2. erlEstimate and the getters run on the NLP's processing thread, once
//      per frame; they allocate nothing.
//   3. Every operation tolerates a null record.
//
// Ownership: the owner releases the record (erlEstimatorDestroy) after Free.
//
//   ErlEstimator* e = erlEstimatorCreate();  erlEstimatorInit(e, 270);
//   erlEstimate(e, pm, pf, py, pn, cohMF, cohMY, renderActive);
//   float lo = currentErlLow(e);
//   erlEstimatorFree(e);  erlEstimatorDestroy(e);
namespace EchoCancellerOpt {

struct ErlEstimator;

ErlEstimator* erlEstimatorCreate();
// binLimit: bins 3..binLimit-1 are copied, 4..512. 0, or -1 on failed allocation.
int erlEstimatorInit(ErlEstimator* e, int binLimit);
int erlEstimatorReset(ErlEstimator* e);
int erlEstimatorFree(ErlEstimator* e);
void erlEstimatorDestroy(ErlEstimator* e);
// All arrays: 512 bins (powers; coherences 0..1). update: render active.
int erlEstimate(ErlEstimator* e, const float* micPower, const float* farPower, const float* echoEstPower,
                const float* noisePower, const float* cohMicFar, const float* cohMicEcho, int update);
float currentErlLow(const ErlEstimator* e);   // dB
float currentErlHigh(const ErlEstimator* e);  // dB

}  // namespace EchoCancellerOpt
