/*
 * Runs a two-way call between sides A and B in simulated time, one frame per Step, with the stages
 * timed as they go. Each side cleans its microphone frame, encodes once a packet's worth has
 * gathered, hands the packet to its outgoing network, then takes due packets from the other
 * network through a jitter buffer, decoder and render chain. The rendered frame closes the loop:
 * it is the far end for the next capture, and on A also the source of the simulated echo. A failed
 * setup or stage ends the call for good.
 */
#include "PeerRoad.h"

#include "PeerCapture.h"

#include <opus/opus.h>
#include <speex/speex_jitter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include "qixaecodec/QixAECodecTable.h"

namespace peer_road {

namespace {

constexpr int kOpusPayloadType = 101;
constexpr int kMaxPacketBytes = 1500;

double NowNs() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Thread CPU time: the encode stage is counted as our road's is, and the
// capture and render stages are also given in it.
double ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// This thread's time runnable but not running, ns (the kernel's scheduler
// statistics; 0 where it keeps none): the counterpart of our call's figure.
double RunQueueWaitNs() {
    // thread-self resolves to whichever thread opens it, so the file is opened afresh on each call
    // and no descriptor is shared between threads.
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[96];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    // For "5000 700 12" the first space precedes 700, and strtoull stops at the next space.
    const char* p = std::strchr(text, ' ');  // "<on-CPU ns> <run-queue wait ns> <slices>"
    return p != nullptr ? static_cast<double>(std::strtoull(p + 1, nullptr, 10)) : 0;
}

int16_t ToInt16(float v) {
    // NaN is the one value unequal to itself; it becomes silence here because it would pass both
    // range checks below and reach lrintf.
    if (!(v == v)) return 0;
    const float s = v * 32768.0f;
    // Full scale is lopsided: 1.0 scales to 32768, which does not fit and becomes 32767, while
    // -1.0 maps exactly to -32768.
    if (s >= 32767.0f) return 32767;
    if (s <= -32768.0f) return -32768;
    return static_cast<int16_t>(std::lrintf(s));
}


}  // namespace

// Bitrate, packet size and channels come from the table row with the Opus payload type. Should
// several rows match, the last one wins; should none match, the three keep their defaults.
PeerSettings PeerSettingsFromCodecTable() {
    PeerSettings s;
    for (const QixAECodecTableRow& r : kQixAECodecTableRows) {
        if (r.pltype != kOpusPayloadType) continue;
        s.opus.bitrate = r.rate;
        // Rescales the row's packet length from its own clock to the call's rate, multiplying
        // first so the integer division loses as little as possible. For example, 320 samples at
        // 16000 Hz become 960 at 48000 Hz.
        s.opus.packetSamples = r.pacsize * s.rateHz / r.plfreq;
        s.opus.channels = r.channels;
    }
    // The send channel's encoder parameters for a mono voice channel at 48 kHz
    // without full band: complexity 5, in-band FEC (10 % loss assumed), VBR,
    // no DTX, the VOIP application and voice signal, super-wideband at most.
    s.opus.complexity = 5;
    s.opus.inbandFec = true;
    s.opus.lossPercent = 10;
    s.opus.vbr = true;
    s.opus.dtx = false;
    s.opus.maxBandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
    s.opus.application = OPUS_APPLICATION_VOIP;
    s.opus.signal = OPUS_SIGNAL_VOICE;
    return s;
}

// Everything one end of the call owns. The five raw handles belong to this struct and are freed in
// its destructor, so a Side must not be copied. The buffers live here so that steps can reuse
// their storage.
struct PeerCall::Side {
    webrtc::AudioProcessing* capture = nullptr;
    webrtc::AudioProcessing* render = nullptr;
    OpusEncoder* encoder = nullptr;
    OpusDecoder* decoder = nullptr;
    JitterBuffer* jitter = nullptr;
    std::vector<int16_t> pending;       // microphone samples not yet encoded
    std::vector<int16_t> decoded;       // decoded samples not yet rendered
    std::vector<float> lastRendered;    // the far end of the next capture frame
    std::vector<float> farScratch;      // the canceller's copy of the far end
    std::vector<float> mic;             // the microphone frame with the echo added
    std::vector<std::vector<unsigned char>> arrived;  // packets the network delivered this step
    std::vector<uint32_t> arrivedTimestamps;
    std::vector<float> captured;        // the capture chain's output
    std::vector<float> playIn;          // decoded frame into the render chain
    std::vector<float> speaker;
    uint32_t sendTimestamp = 0;
    unsigned char packet[kMaxPacketBytes];

    // Init may stop partway, so any handle can still be null here. delete accepts null; the
    // library handles are tested first.
    ~Side() {
        delete capture;
        delete render;
        if (encoder != nullptr) opus_encoder_destroy(encoder);
        if (decoder != nullptr) opus_decoder_destroy(decoder);
        if (jitter != nullptr) jitter_buffer_destroy(jitter);
    }

    bool Init(const PeerSettings& s) {
        capture = CreatePeerCapture(PeerCaptureUnits::kWholeCaptureSide);
        // The render chain: noise suppressor and gain control only.
        webrtc::Config config;
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        render = webrtc::AudioProcessing::Create(config);
        if (capture == nullptr || render == nullptr) return false;
        const bool ok = render->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) == 0 &&
                        render->noise_suppression()->Enable(true) == 0 &&
                        render->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0 &&
                        render->gain_control()->Enable(true) == 0;
        if (!ok) return false;
        int err = OPUS_OK;
        const PeerOpusSettings& o = s.opus;
        encoder = opus_encoder_create(s.rateHz, o.channels, o.application, &err);
        if (encoder == nullptr || err != OPUS_OK) return false;
        int r = OPUS_OK;
        // OPUS_OK is 0 and the error codes are non-zero, so OR-ing the results lets one check at
        // the end catch a failure of any request.
        r |= opus_encoder_ctl(encoder, OPUS_SET_BITRATE(o.bitrate));
        r |= opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(o.complexity));
        r |= opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(o.inbandFec ? 1 : 0));
        r |= opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(o.lossPercent));
        r |= opus_encoder_ctl(encoder, OPUS_SET_DTX(o.dtx ? 1 : 0));
        r |= opus_encoder_ctl(encoder, OPUS_SET_MAX_BANDWIDTH(o.maxBandwidth));
        r |= opus_encoder_ctl(encoder, OPUS_SET_VBR(o.vbr ? 1 : 0));
        r |= opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(o.signal));
        if (r != OPUS_OK) return false;
        decoder = opus_decoder_create(s.rateHz, o.channels, &err);
        if (decoder == nullptr || err != OPUS_OK) return false;
        // The buffer's step is one packet in samples, the same unit as the timestamps and spans
        // used in StepSide.
        jitter = jitter_buffer_init(o.packetSamples);
        if (jitter == nullptr) return false;
        pending.reserve(static_cast<size_t>(o.packetSamples));
        decoded.reserve(static_cast<size_t>(2 * o.packetSamples));
        const size_t F = static_cast<size_t>(s.frameSamples);
        // Nothing has been rendered before the first step, so the canceller's first far-end frame
        // is silence.
        lastRendered.assign(F, 0.0f);
        farScratch.assign(F, 0.0f);
        captured.assign(F, 0.0f);
        mic.assign(F, 0.0f);
        playIn.assign(F, 0.0f);
        return true;
    }
};

PeerCall::PeerCall(const PeerSettings& settings, const std::vector<float>& micA, const std::vector<float>& micB)
    : m_settings(settings), m_micA(micA), m_micB(micB), m_a(new Side), m_b(new Side), m_aToB(settings.aToB),
      m_bToA(settings.bToA) {
    // The sizes are tested first because Init uses them for buffer sizes; && skips Init when one
    // is not positive. A failure is only remembered here, and Step then returns false.
    const bool ok = settings.opus.packetSamples > 0 && settings.frameSamples > 0 &&
                    m_a->Init(settings) && m_b->Init(settings);
    m_failed = !ok;
}

// Defaulted in this file because destroying the two sides needs the complete Side type, which is
// defined only here.
PeerCall::~PeerCall() = default;

const std::vector<float>& PeerCall::Speaker(int side) const { return side == 0 ? m_a->speaker : m_b->speaker; }

bool PeerCall::Step() {
    if (m_failed) return false;
    const size_t F = static_cast<size_t>(m_settings.frameSamples);
    const size_t end = (static_cast<size_t>(m_step) + 1) * F;
    // Both microphones must hold the whole frame: with 480-sample frames, step 0 needs 480 samples
    // and step 1 needs 960. Running out of input returns false without marking the call as failed.
    if (end > m_micA.size() || end > m_micB.size()) return false;
    // A goes first, so a packet A sends can reach B within the same step if the network has it
    // due, whereas B's packet reaches A in the next step at the earliest. Swapping the order would
    // change the delays.
    if (!StepSide(*m_a, m_aToB, m_bToA, m_step) || !StepSide(*m_b, m_bToA, m_aToB, m_step)) {
        m_failed = true;
        return false;
    }
    ++m_step;
    m_times.steps = m_step;
    return true;
}

bool PeerCall::StepSide(Side& me, qixcall::SimNetwork& out, qixcall::SimNetwork& in, long step) {
    const int F = m_settings.frameSamples;
    const int rate = m_settings.rateHz;
    const PeerOpusSettings& o = m_settings.opus;
    const bool isA = &me == m_a.get();
    const float* mic = (isA ? m_micA.data() : m_micB.data()) + static_cast<size_t>(step) * F;
    // Time comes from the step number, not from a clock, so network behaviour does not depend on
    // how fast the machine runs. Step 3 with 480-sample frames at 48000 Hz is 3 * 1000 * 480 /
    // 48000 = 30 ms.
    const uint64_t nowMs = static_cast<uint64_t>(step) * 1000u * static_cast<uint64_t>(F) / static_cast<uint64_t>(rate);

    // The echo path (not timed): what this side's speaker played bulk + lag
    // samples ago.
    std::copy(mic, mic + F, me.mic.begin());
    // Only A hears its own speaker. At this point speaker holds step * F samples, so step * F + i
    // is the index of the sample about to be played, and the echo reaches back from there into
    // what was already rendered.
    if (isA) {
        for (int i = 0; i < F; ++i)
            me.mic[static_cast<size_t>(i)] += EchoSample(m_settings.echo, rate, me.speaker, step * F + i);
    }

    // Capture: the far end is what this side rendered last.
    const double w0 = RunQueueWaitNs();
    const double t0 = NowNs();
    const double c0 = ThreadCpuNs();
    const webrtc::StreamConfig mono(rate, 1);
    const float* farIn[1] = {me.lastRendered.data()};
    float* farOut[1] = {me.farScratch.data()};
    // The far end goes in before the microphone frame, so that the canceller already has the
    // reference when it looks for the echo.
    if (me.capture->ProcessReverseStream(farIn, mono, mono, farOut) != 0) return false;
    const double tFar = NowNs();
    // With echo cancellation on, the library expects the delay to be given again for each
    // ProcessStream call, so this cannot move to Init.
    if (me.capture->set_stream_delay_ms(m_settings.echoDelayMs) != 0) return false;
    const float* nearIn[1] = {me.mic.data()};
    float* nearOut[1] = {me.captured.data()};
    if (me.capture->ProcessStream(nearIn, mono, mono, nearOut) != 0) return false;
    const double t1 = NowNs();
    const double c1 = ThreadCpuNs();
    const double w1 = RunQueueWaitNs();

    // Encode every packet's worth; the network takes it outside the timed part.
    for (int i = 0; i < F; ++i) me.pending.push_back(ToInt16(me.captured[static_cast<size_t>(i)]));
    int packetBytes = 0;
    // At most one packet leaves per step. With 480-sample frames and 960-sample packets, every
    // second step encodes and the others only add to pending.
    if (static_cast<int>(me.pending.size()) >= o.packetSamples) {
        packetBytes = opus_encode(me.encoder, me.pending.data(), o.packetSamples, me.packet, kMaxPacketBytes);
        if (packetBytes < 0) return false;
        me.pending.erase(me.pending.begin(), me.pending.begin() + o.packetSamples);
    }
    const double c2 = ThreadCpuNs();
    if (packetBytes > 0) {
        QIX_RtpMediaData r{};
        r.dwTimestamp = me.sendTimestamp;
        r.dwPayloadLen = static_cast<uint32_t>(packetBytes);
        // Points into this side's own packet buffer, which the next encode overwrites.
        r.pPayload = me.packet;
        r.byPayloadType = kOpusPayloadType;
        out.Send(r, nowMs);
        // Timestamps count samples and advance by one packet per send: 0, 960, 1920 for 960-sample
        // packets.
        me.sendTimestamp += static_cast<uint32_t>(o.packetSamples);
    }
    me.arrived.clear();
    me.arrivedTimestamps.clear();
    in.DeliverDue(nowMs, [&](QIX_RtpMediaData& p) {
        // The payload is copied out during delivery, so that the network's work is finished before
        // the render clocks start below.
        me.arrived.emplace_back(p.pPayload, p.pPayload + p.dwPayloadLen);
        me.arrivedTimestamps.push_back(p.dwTimestamp);
    });
    const double t2b = NowNs();
    const double c2b = ThreadCpuNs();

    // Render: what arrived into the jitter buffer, out a packet when the
    // decoded samples run short (decoded, or concealed when missing), then
    // the render chain.
    for (size_t k = 0; k < me.arrived.size(); ++k) {
        JitterBufferPacket jp{};
        jp.data = reinterpret_cast<char*>(me.arrived[k].data());
        jp.len = static_cast<spx_uint32_t>(me.arrived[k].size());
        jp.timestamp = me.arrivedTimestamps[k];
        jp.span = static_cast<spx_uint32_t>(o.packetSamples);
        jitter_buffer_put(me.jitter, &jp);
    }
    // A packet is fetched only when a frame can't be filled. With 960-sample packets and
    // 480-sample frames, one step decodes 960 and plays 480, and the next plays the rest without
    // touching the jitter buffer.
    if (static_cast<int>(me.decoded.size()) < F) {
        unsigned char bytes[kMaxPacketBytes];
        JitterBufferPacket jp{};
        jp.data = reinterpret_cast<char*>(bytes);
        // On the way in len is the room in bytes; on the way out it is the packet's length, which
        // the decoder is given.
        jp.len = kMaxPacketBytes;
        spx_int32_t offset = 0;
        const int got = jitter_buffer_get(me.jitter, &jp, o.packetSamples, &offset);
        const size_t at = me.decoded.size();
        // Grows by a full packet so the decoder can write directly behind the leftover samples;
        // the resize after decoding trims this to what it really produced.
        me.decoded.resize(at + static_cast<size_t>(o.packetSamples));
        const int n = got == JITTER_BUFFER_OK
                          ? opus_decode(me.decoder, bytes, static_cast<opus_int32>(jp.len), me.decoded.data() + at,
                                        o.packetSamples, 0)
                          : opus_decode(me.decoder, nullptr, 0, me.decoded.data() + at, o.packetSamples, 0);
        if (n < 0) return false;
        me.decoded.resize(at + static_cast<size_t>(n));
        // Moves the buffer's playout time on by one packet. It belongs with each get, whether or
        // not that found a packet, and not with each Step.
        jitter_buffer_tick(me.jitter);
        if (got == JITTER_BUFFER_OK) {
            ++m_times.packets;
        } else {
            ++m_times.concealed;
        }
    }
    const int have = std::min(F, static_cast<int>(me.decoded.size()));
    for (int i = 0; i < have; ++i) me.playIn[static_cast<size_t>(i)] = static_cast<float>(me.decoded[static_cast<size_t>(i)]) / 32768.0f;
    // If decoding yielded less than a frame, the rest plays as silence, which also clears samples
    // left from the previous step.
    std::fill(me.playIn.begin() + have, me.playIn.end(), 0.0f);
    me.decoded.erase(me.decoded.begin(), me.decoded.begin() + have);
    const double tChain = NowNs();
    const float* playIn[1] = {me.playIn.data()};
    // The output goes straight into lastRendered, where the next step's capture picks it up as the
    // far end.
    float* playOut[1] = {me.lastRendered.data()};
    if (me.render->ProcessStream(playIn, mono, mono, playOut) != 0) return false;
    const double c3 = ThreadCpuNs();
    const double t3 = NowNs();

    // Exactly one frame is appended per step, silent or not, so an index into speaker is also a
    // playback time. EchoSample relies on that.
    me.speaker.insert(me.speaker.end(), me.lastRendered.begin(), me.lastRendered.end());
    // Both sides add to the same totals, so these figures cover A and B together. captureFarNs is
    // part of captureNs and renderChainNs part of renderNs, so adding a part to its whole would
    // count it twice.
    m_times.captureNs += t1 - t0;
    m_times.captureFarNs += tFar - t0;
    m_times.encodeNs += c2 - c1;
    m_times.captureCpuNs += c1 - c0;
    m_times.captureWaitNs += w1 - w0;
    m_times.renderCpuNs += c3 - c2b;
    m_times.renderNs += t3 - t2b;
    m_times.renderChainNs += t3 - tChain;
    return true;
}

}  // namespace peer_road
