#pragma once
// Shared by both frame forms: the decisions on one frame's 81 powers.
#include "speechsdk/models/spkdetector/spk_detector.h"

// power: the 81 bin powers of the frame (det->spectrum after squaring).
void spk_detector_decide(spk_detector* det, const float* power);

// Turns det->spectrum (81 complex bins) into 81 powers in place, then decides.
void spk_detector_power_decide(spk_detector* det);

// The session-level answer after one block's frames: the alert pattern or a
// detection counts the run (in 10 ms units: 1 per 160-sample block, else 2);
// a run of 370 ms or more is held for 200 ms after it ends. before: tone_on
// at the start of the block.
int spk_detector_hangover(spk_detector* det, int before, int n);
