#pragma once
// Send-side post-AGC of a send channel (CQixAeRecordChannel): a digital AGC
// of the gain-control family (type 4 CNewDagc, or type 8 CNewDagcV2 with ST
// mode V2) run after noise removal on every 10 ms sub-block of a codec frame,
// in place on the 16-bit samples, before encoding. It owns the AGC instance
// and chooses its type, fills the control record per sub-block from the
// capture chain's DAGC values and the noise-removal state (SendNoiseRemoval),
// converts the samples to floats and back, and makes the speech decision the
// metrics and the 5-second figures use. It also carries the capture chain's
// DAGC values into media blocks and forwards the AGC's parameter text.
//
// Where the send channel calls it:
//   - ProcessFrame: the encoding pass, after SendNoiseRemoval::ProcessFrame
//     and the channel's noise-removal dumps; its per-sub-block powers and
//     speech flags go into the type-19 metrics records the pass sends.
//   - SetDAGCParameters / SetDAGCV2Parameters: the channel's operations of the
//     same name (channel layer's processing thread, on a block not yet queued).
//   - GetPostDagcParas, UpdateAgcOptimalParam and the stored-only setters: the
//     channel's operations of the same name.
//
// Threads:
//   1. ProcessFrame and PostAGCProcess: the channel's encoder thread only. The
//      AGC instance is created (allocates, traces) at the first post-AGC
//      sub-block and re-created when its type must change; otherwise a frame
//      allocates nothing and takes no lock.
//   2. GetPostDagcParas: any thread; it reads atomic copies of the fields.
//   3. UpdateAgcOptimalParam: the channel layer's thread; it calls the event
//      sink under the lock the caller passes (the channel's event-sink lock).
//   4. The stored-only setters and getters: any thread, no lock.
//
// Ownership: the component owns its AGC instance (made and returned through
// the factory it was built with) and its float buffer. Media blocks, sinks
// and locks passed in stay the caller's.
//
//   SendPostAgc agc;                                   // default factory
//   SendNoiseRemovalResult nrr = nr.ProcessFrame(f);
//   SendPostAgcResult r = agc.ProcessFrame({f.pcm, f.samples, 48000, 1, f.dagc, f.dagcCount,
//                                          false, 101}, nr, nrr);
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codecchannel/SendNoiseRemoval.h"
#include "dsp/gain/IClientJorvaAgc.h"
#include "foundation/IQixAeEventSink.h"
#include "processing/AudioDagcComponent.h"  // ulmarin::DagcInstanceFactory

class CQixAeMediaBlock;
struct UlmarinOptimalConfig_LocalAudioAgc;

// One codec frame handed to ProcessFrame (the frame SendNoiseRemoval just saw).
struct SendPostAgcFrame {
    int16_t* pcm = nullptr;      // interleaved, processed in place
    uint32_t samples = 0;        // samples in pcm
    uint32_t sampleRate = 0;     // working format, Hz
    uint16_t channels = 1;
    const SendDagcRecord* dagc = nullptr;  // the frame's DAGC queue
    uint32_t dagcCount = 0;
    bool digitalMute = false;
    int32_t payloadType = -1;    // send codec
};

struct SendPostAgcResult {
    int subBlocks = 0;
    bool ran = false;
    float postPower[SendNoiseRemovalResult::kMaxSubBlocks] = {};  // mean square / 32768^2; 0 without post-AGC
    bool postSpeech[SendNoiseRemovalResult::kMaxSubBlocks] = {};
};

class SendPostAgc {
public:
    static constexpr int kTypeV1 = 4;
    static constexpr int kTypeV2 = 8;

    explicit SendPostAgc(ulmarin::DagcInstanceFactory factory = ulmarin::DefaultDagcInstanceFactory());
    ~SendPostAgc();
    SendPostAgc(const SendPostAgc&) = delete;
    SendPostAgc& operator=(const SendPostAgc&) = delete;

    // Encoder thread: the post-AGC of a frame (runs when the new-AGC switch
    // of nr is on and the channel is not digitally muted).
    SendPostAgcResult ProcessFrame(const SendPostAgcFrame& frame, SendNoiseRemoval& nr,
                                   const SendNoiseRemovalResult& nrResult);
    // One sub-block: subBlock 0.., samples S (>= 2), level (always 1.0 from
    // the pass), preRemoval count floats, pcm count2 samples. The result
    // stays in the float buffer (Buffer()).
    void PostAGCProcess(int subBlock, int samples, float level, const float* preRemoval, int count,
                        const int16_t* pcm, int count2, const SendNoiseRemoval& nr, const SendPostAgcFrame& frame);
    // Encoder thread, after the neural codec encoded a frame: each whole
    // 10 ms sub-block of the encoder input (samplesPer10ms samples of 1 to
    // 480, inputBytes at least two sub-block samples) goes to the AGC's SNR
    // tracking with the sub-block's first DAGC activity value and the codec's
    // frame power (encodedLevel) as the reference, so the AGC follows what
    // the codec will reproduce. dagc holds kDagcRecords entries (sub-blocks
    // past the last use the last). Without an AGC instance nothing happens.
    void PowerFeedback(const int16_t* input, uint32_t inputBytes, int samplesPer10ms, const SendDagcRecord* dagc,
                       uint32_t dagcRecords, float encodedLevel);

    // Channel layer: the capture chain's values into a block not yet queued.
    static void SetDAGCParameters(const float* five, int value, CQixAeMediaBlock* block);
    static void SetDAGCV2Parameters(const float* five, int value, float gain, const float* fiveGains,
                                    CQixAeMediaBlock* block);

    // Copies fields 3 (its byte), 4, 5 and 6 into out; returns field 3 != 0.
    bool GetPostDagcParas(tag_NewDagcControlParameters& out) const;
    // Null data: TAV_E_POINTER; no sink: TAV_E_OBJECT_NOT_EXIST; else the
    // sink's result for event 1.
    static int UpdateAgcOptimalParam(const void* data, unsigned size, std::recursive_mutex& sinkLock,
                                     IQixAeEventSink* const& sink);

    // Stored only.
    void SetSingleTalker20Parameters(bool on) { m_st20.store(on, std::memory_order_relaxed); }
    void SetSingleTalker20LowGainMode(bool on);
    void SetDisableRvnAgcFadeOut(bool disable);
    void SetBnrDagcOptimalParam(float value);
    void SetBnrDagcPreferPara(const UlmarinOptimalConfig_LocalAudioAgc*) {}
    // Never filled here: 0.0, false; result false.
    bool GetBnrDagcOptimalParam(float& value, bool& valid) const;

    // Tests: the AGC family the component makes its instance from (the
    // current instance goes; encoder thread idle).
    void SetFactoryForTesting(ulmarin::DagcInstanceFactory factory) {
        Destroy();
        m_factory = factory;
    }

    // Views for the channel and tests.
    int AgcType() const;  // -1 without an instance
    bool SpeechFlag() const { return m_speech; }
    const float* Buffer() const { return m_buffer.data(); }
    const tag_NewDagcControlParameters& ControlParameters() const { return m_params; }
    bool IsSingleTalker20() const { return m_st20.load(std::memory_order_relaxed); }
    bool IsSingleTalker20LowGain() const { return m_st20LowGain.load(std::memory_order_relaxed); }
    bool IsRvnAgcFadeOutDisabled() const { return m_disableFadeOut.load(std::memory_order_relaxed); }

private:
    int RequiredType(const SendNoiseRemoval& nr) const;
    void Create(int type, uint32_t sampleRate);
    void Destroy();
    void PublishParams();

    ulmarin::DagcInstanceFactory m_factory;
    IClientJorvaAgc* m_agc = nullptr;
    uint32_t m_agcRate = 0;  // rate the instance was made for
    tag_NewDagcControlParameters m_params;
    std::vector<float> m_buffer;  // one sub-block
    bool m_speech = false;

    std::atomic<uint8_t> m_pubFt{0};
    std::atomic<float> m_pubP4{-10.0f};
    std::atomic<float> m_pubP5{-10.0f};
    std::atomic<float> m_pubP6{0.0f};

    std::atomic<bool> m_st20{false};
    std::atomic<bool> m_st20LowGain{false};
    std::atomic<bool> m_disableFadeOut{false};
    std::atomic<float> m_bnrDagcOptimal{0.0f};
    std::atomic<bool> m_bnrDagcOptimalSet{false};
};
