#pragma once
// Thresholds of the jitter buffer's roads and rules, named once. Units are in
// the names: Ms milliseconds, Packets packets, Frames play-out frames, Bytes
// payload bytes; a plain factor has none. Header only, constants only: any
// thread may read them.
#include <cstdint>

namespace audio_jitter_buffer {

// ---- payload types the buffer tells apart (RTP payload numbers)
constexpr uint8_t kPtPcmu = 0;
constexpr uint8_t kPtPcma = 8;
constexpr uint8_t kPtG722 = 9;
constexpr uint8_t kPtComfortNoise = 13;
constexpr uint8_t kPtG729 = 18;
constexpr uint8_t kPtOpus = 101;
constexpr uint8_t kPtIlbc = 102;
constexpr uint8_t kPtOrbianA = 105;
constexpr uint8_t kPtOrbianB = 106;
constexpr int kPtNone = -1;  // no stream payload type learnt yet

inline bool IsWaveformCodec(int pt) { return pt == kPtPcmu || pt == kPtPcma || pt == kPtG722 || pt == kPtG729; }
inline bool IsOrbian(int pt) { return pt == kPtOrbianA || pt == kPtOrbianB; }
inline bool IsG711(int pt) { return pt == kPtPcmu || pt == kPtPcma; }

// Clock units per 10 ms for 8, 16 and 48 kHz streams.
constexpr uint32_t kUnitsPer10ms8k = 80;
constexpr uint32_t kUnitsPer10ms16k = 160;
constexpr uint32_t kUnitsPer10ms48k = 480;

// ---- construction and delay bounds
constexpr int kDefaultMinDelayMs = 60;
constexpr int kDefaultMaxDelayMs = 2500;
constexpr int kPolicyMinDelayMs = 30;        // SetDelay floor and the policy's first minimum
constexpr int kMaxDelayFloorMs = 2500;       // SetDelay raises a smaller maximum to this
constexpr int kMaxDelayCeilingMs = 5000;     // and lowers a larger one to this
constexpr int kAvSyncMaxDelayMs = 250;
constexpr int kAvSyncHeadroomMs = 100;       // extra wait allowed on top of the A/V-sync maximum
constexpr int kAdjustPlaytimeLimitMs = 200;  // AdjustPlaytime accepts -200..200
constexpr uint32_t kNetworkStatWindow = 10;  // reports averaged
constexpr uint32_t kReduceDelayWindowSeconds = 30;
constexpr uint32_t kCacheFrameMs = 20;
constexpr uint32_t kCacheUnitsPerMs = 48;
constexpr uint32_t kCacheBurstFrameMs = 20;
constexpr uint32_t kCacheHistorySeconds = 6;
constexpr uint32_t kCacheBurstHoldMs = 8000;

// ---- input road
constexpr int kStartWaitAverageDelays = 2;        // play starts once 2 x the average delay is held
constexpr int64_t kOpusDtxGapMsPerPacket = 400;   // a sequence step this far in time is DTX
constexpr uint32_t kOpusUnitsPerMs = 48;
constexpr uint32_t kDtxPayloadBytes = 1;          // a one-byte Opus packet is DTX
constexpr uint32_t kCsiTracePackets = 5120;       // the CSI line once per this many packets, process-wide
constexpr uint32_t kIlbc30MsMinBytes = 50;        // iLBC payloads this large carry 30 ms
constexpr uint32_t kOrbianPrimaryMinBytes = 13;   // shorter ORBIAN payloads are redundancy
constexpr uint32_t kAbnormalPlayDelayMs = 1000;   // estimated play delays from here on are graded abnormal
constexpr uint32_t kTrendUpdatePackets = 10;      // the delay trend follows every 10th packet

// ---- reset rules
constexpr uint32_t kPauseMs = 1000;                   // a gap in arrivals this long is a pause
constexpr uint32_t kPolicyResetAgeMs = 180000;        // the policy restarts at least every 3 minutes
constexpr uint32_t kPolicyResetKeepAgeMs = 240000;    // ... but not with packets held, below 4 minutes
constexpr uint16_t kPolicyResetSequenceGap = 199;     // sequence steps above this restart the policy
constexpr uint32_t kPolicyResetArrivalGapMs = 4999;   // as do arrival gaps above this
constexpr uint32_t kPolicyResetTimestampGap = 960000; // and timestamp steps from this on (units)
constexpr int kJumpResetMinPackets = 200;             // sequence jumps beyond max(200, 6 x delay frames) reset
constexpr int kJumpResetDelayFrames = 6;
constexpr uint16_t kAbnormalSequenceGap = 2000;       // a step this large resets and clears the play state
constexpr uint32_t kRestartAfterStopMs = 2001;        // Start this long after Stop resets the buffer

// ---- drop rules
constexpr uint32_t kLateDropFrames = 2;               // behind a held DTX head by more than 2 frames: late
constexpr uint32_t kWebrtcCngMaxBytes = 2;
constexpr uint32_t kWebrtcCngPrevMaxBytes = 3;        // the previous packet was shorter than this
constexpr int64_t kWebrtcCngGapMs = 400;
constexpr uint8_t kGatewaySilenceByte = 0xFF;
constexpr uint32_t kGatewaySilenceKeptPackets = 2;    // at most three silent gateway packets are dropped

// ---- play-out rules
constexpr uint32_t kWarmupPackets = 150;              // rules that need a settled stream wait this long
constexpr double kStartWaitFactor = 1.25;             // x the average delay: long enough to start
constexpr double kSpeechStartFactor = 0.8;            // a marker below 0.8 x the maximum delay waits again
constexpr int kAdvanceNumerator = 4;                  // a gap may be skipped at 4/5 of the maximum delay
constexpr int kAdvanceDenominator = 5;
constexpr uint32_t kPlcAfterLostFrames = 6;           // the 6th lost frame in a row is PLC
constexpr uint32_t kConcealLimitFrames = 5;           // NODATA frames conceal up to 5 (7 ORBIAN)
constexpr uint32_t kConcealLimitFramesOrbian = 7;
constexpr uint32_t kRebufferPlcFrames = 3;            // an empty buffer re-buffers after 3 (7 ORBIAN)
constexpr uint32_t kRebufferPlcFramesOrbian = 7;
constexpr int64_t kDtxStayOffsetMs = 400;             // a DTX packet's stay counts from 400 ms on
constexpr int64_t kDtxHoldExtraMs = 50;               // held beyond the average delay + 50 ms: removed
constexpr int64_t kDtxHoldExtraAvSyncMs = 150;
constexpr double kDtxOverfillFactor = 1.8;            // buffers above 1.8 x the average delay drop DTX
constexpr uint32_t kDtxOverfillMinMs = 101;
constexpr int kDtxOverfillMinPackets = 3;
constexpr int kDtxSpanMs = 1501;                      // a span this long drops the DTX head
constexpr uint32_t kConcealReportMs = 30000;          // the concealment-ratio line every 30 s of decode
constexpr uint32_t kChoppyLevel1Ms = 61;              // active-speech gaps 61..120, 121..200, 201.. ms
constexpr uint32_t kChoppyLevel2Ms = 121;
constexpr uint32_t kChoppyLevel3Ms = 201;
constexpr int kActiveSpeechState = 3;
constexpr uint32_t kAvSyncPlayBackMs = 50;            // GetPlayTime4AVsynch reports 50 ms behind
constexpr uint32_t kAvSyncDtxRecheckMs = 1000;
constexpr int kAvSyncVideoAheadMs = 26;
constexpr int kAvSyncVideoBehindMs = -70;

// ---- play speed
constexpr uint32_t kBurstHoldMs = 20000;              // no speed-up for 20 s after an input burst
constexpr double kBurstHoldMaxFill = 0.6;             // ... while below 0.6 x the maximum delay
constexpr float kSpeedTolerance = 1.2e-7f;
constexpr uint32_t kAvSyncSpeedPattern = 10;          // 5 frames changed out of 10
constexpr uint32_t kAvSyncSpeedChanged = 5;
constexpr double kAvSyncSmoothOld = 0.9375;
constexpr double kAvSyncSmoothNew = 0.0625;

// ---- statistics
constexpr double kTimerIntervalSeconds = 0.2;
constexpr uint32_t kTicksPerSecond = 5;
constexpr uint32_t kTicksPerReport = 25;              // the five-second step
constexpr uint32_t kTickWrap = 50;
constexpr float kInputBurstFactor = 1.4f;             // input above 1.4 x the frame rate is a burst
constexpr uint8_t kConcealThresholdMsPerSecond = 50;
constexpr uint8_t kStatisticsVersion = 3;

}  // namespace audio_jitter_buffer
