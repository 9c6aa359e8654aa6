#pragma once
// codec_eval --call: the clips through a whole call between two engines
// (tools/qixcall's runner: A's microphone plays them, B's speaker is scored)
// for each codec and each network loss, beside each other.
//
// A's microphone plays 1 s of silence, then every clip followed by 0.5 s of
// silence, at 48 kHz. B's speaker, taken to 16 kHz, is cut at the call's
// mouth-to-ear lag and each clip aligned again within +-50 ms of the last
// clip's lag (the jitter buffer moves its delay under loss); each clip's waveform
// correlation, band-envelope correlation and intelligibility score against
// the clip are averaged over the clips.
//
// Threads: one call at a time (RunCall's engines are process-wide users of
// the settings store). Exit codes as CodecEvalMain's; a call that fails is
// code 2.
#include <cstdio>
#include <string>
#include <vector>

namespace codeceval {

struct CallCodec {
    std::string name;  // as printed: "orbian-hp", "opus6k", ...
    int payloadType;
    int bitRate;       // 0: the engine's row for the payload type
};

// The codecs --call-codecs names: orbian-hp, orbian-ulp (105, 106, the
// codec's own rate), opus (101 at the engine's row, 60 kbit/s), opus6k and
// opus9k, opus12k (101 at 6, 9 and 12 kbit/s). False for an unknown name.
bool CallCodecByName(const std::string& name, CallCodec* codec);

struct CallRow {
    std::string codec;
    double lossSetPercent = 0;
    double payloadKbps = 0;         // A's RTP payload over the call, kbit/s (redundancy included)
    double lossPercent = -1;        // the call tool's loss of the packets due
    double concealedPercent = -1;   // of the packets due, concealed by the receiver
    double mouthToEarMs = -1;
    double callCorrelation = -1;    // the call tool's figure (first 20 s after the first)
    double lagLowMs = 0, lagHighMs = 0;  // the clips' lags, least and most
    double correlation = 0, envelope = 0, stoi = 0;  // means over the clips
    int clips = 0;
};

// One call per codec and loss; rows in that order. With outDir, A's
// microphone ("call-mic.wav") and B's speaker of each call
// ("call-<codec>-<loss>.wav") at 16 kHz go there. False with a reason when
// a call fails, finds no mouth-to-ear lag or a file cannot be written.
bool RunCallTable(const std::vector<std::vector<float>>& clips16k, const std::vector<CallCodec>& codecs,
                  const std::vector<double>& lossPercents, unsigned seed, const std::string& modelFolder,
                  const std::string& outDir, std::vector<CallRow>* rows, std::string* why);

int CallEvalMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace codeceval
