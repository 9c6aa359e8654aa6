/*
 * Captures system audio through ScreenCaptureKit and feeds it to a data source in small, regular
 * blocks. Sample buffers arrive on one serial queue, where getAudioData interleaves them into a
 * ring; a 5 ms timer on a second serial queue runs processAudio, which sends a little silence
 * first and then empties the ring into the source. The framework answers asynchronously, so each
 * start gets a number, and late answers compare it before they change the session's state.
 * StopAudio ends the pump first and the stream after it. The facade at the end works on a single
 * session for the whole process.
 */
#include "capture/mac/ScreenCaptureAudio.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/AeTrace.h"
#include "moru/MrSampleConvert.h"

#define SCK_TRACE(level, body) QIXAE_TRACE(level, body << " [cid=" << m_uCallid.load() << "]")

namespace {

// Wall-clock milliseconds, used here only for the durations in the trace lines.
uint64_t WallMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) /
           1000;
}

// 512 floats are 256 stereo frames, 5.33 ms at 48000 Hz. The timer fires every 5 ms, so it can
// take 200 * 256 = 51200 frames a second, a little more than arrives, and the ring does not fill
// up in steady running.
constexpr uint32_t kPumpFloats = 512;
// The sixth tick already reads the ring, so a start sends five silent blocks, 1280 frames, while
// the ring gathers its first data.
constexpr uint32_t kDelayTicks = 6;
constexpr uint32_t kScratchFloats = 2 * 48000;  // one second of stereo per Write

}  // namespace

// ---------------------------------------------------------------- ring

AudioDataStoreBuf::AudioDataStoreBuf(uint32_t capacity) : m_storage(static_cast<size_t>(capacity) + 1), m_capacity(capacity) {
    Reset();
}

// Rewrites both positions without a lock, so neither a writer nor a reader may be active during
// the call.
void AudioDataStoreBuf::Reset() {
    std::fill(m_storage.begin(), m_storage.end(), 0.0f);
    m_write = m_read = m_third = 0;
    m_count.store(0, std::memory_order_release);
}

bool AudioDataStoreBuf::IsValid() const {
    const uint32_t size = static_cast<uint32_t>(m_storage.size());
    if (m_storage.empty() || m_write > size || m_read > size) return false;
    const uint32_t count = m_count.load(std::memory_order_acquire);
    return count <= m_capacity;
}

// Stores all n floats or none: 0 on success, 1 when they do not fit, -1 for bad arguments or a
// broken state. Without a lock this works for one writer and one reader, since m_write belongs to
// this side and m_read to Read; m_count is what they share.
int AudioDataStoreBuf::Write(const float* data, uint32_t n) {
    if (data == nullptr || n == 0 || !IsValid()) return -1;
    const uint32_t count = m_count.load(std::memory_order_acquire);
    // Added in 64 bits so that a huge n cannot wrap around and appear to fit.
    if (static_cast<uint64_t>(count) + n > m_capacity) return 1;
    const uint32_t size = static_cast<uint32_t>(m_storage.size());
    // The copy is split at the end of the storage. With 9 slots, m_write at 7 and n = 4, two
    // floats go to slots 7 and 8, two to slots 0 and 1, and m_write becomes 2.
    const uint32_t first = std::min(n, size - m_write);
    std::memcpy(&m_storage[m_write], data, first * sizeof(float));
    if (first < n) std::memcpy(&m_storage[0], data + first, (n - first) * sizeof(float));
    m_write = (m_write + n) % size;
    // Raised only after the samples are in place; the release order makes them visible to a reader
    // that sees the new count.
    m_count.fetch_add(n, std::memory_order_acq_rel);
    return 0;
}

// n is the wish on entry and the number delivered on return, which may be smaller. An empty ring
// gives -99, so a caller can tell it from the -1 for a null output or a broken state; both set n
// to 0.
int AudioDataStoreBuf::Read(float* out, uint32_t& n) {
    const uint32_t count = m_count.load(std::memory_order_acquire);
    if (out == nullptr || !IsValid() || count == 0) {
        const bool empty = out != nullptr && IsValid() && count == 0;
        n = 0;
        return empty ? -99 : -1;
    }
    n = std::min(n, count);
    const uint32_t size = static_cast<uint32_t>(m_storage.size());
    const uint32_t first = std::min(n, size - m_read);
    std::memcpy(out, &m_storage[m_read], first * sizeof(float));
    if (first < n) std::memcpy(out + first, &m_storage[0], (n - first) * sizeof(float));
    m_read = (m_read + n) % size;
    // Lowered after the copy, because from this moment the writer may overwrite these slots.
    m_count.fetch_sub(n, std::memory_order_acq_rel);
    return 0;
}

// ---------------------------------------------------------------- callback

void QixAeSCKAudioStreamCallback::stream_didOutputSampleBuffer_ofType(SCStream* stream, CMSampleBufferRef sampleBuffer,
                                                                      int64_t type) {
    (void)stream;
    // This check comes before the type check, so an invalid screen buffer is traced too.
    if (!CMSampleBufferIsValid(sampleBuffer)) {
        QIXAE_TRACE(1, "QixAeScreenCaptureAudio_SCKCallback::stream() Invalid sample buffer");
        return;
    }
    // Screen frames arrive here as well, as both outputs are registered with this callback, and
    // are dropped. The audio output type exists from macOS 13 on.
    if (type != SCStreamOutputTypeAudio || !QixOsVersionAtLeast(13, 0)) return;
    // Null once the session has detached itself, in which case the buffer is ignored.
    ScreenCaptureAudio* d = delegate();
    if (d != nullptr) d->getAudioData(sampleBuffer);
}

void QixAeSCKAudioStreamCallback::stream_didStopWithError(SCStream* stream, NSErrorPtr error) {
    (void)stream;
    ScreenCaptureAudio* d = delegate();
    if (d != nullptr) d->handleAudioStreamCallbackStopError(std::move(error));
}

// ---------------------------------------------------------------- session

std::shared_ptr<ScreenCaptureAudio> ScreenCaptureAudio::init() {
    // The session must be owned by a shared_ptr, since its methods call shared_from_this to stay
    // alive across asynchronous answers.
    std::shared_ptr<ScreenCaptureAudio> s(new ScreenCaptureAudio());
    return s;
}

ScreenCaptureAudio::ScreenCaptureAudio()
    : m_pDataStoreBuf(new AudioDataStoreBuf()), m_scratch(kScratchFloats) {
    // A serial queue of its own: StopAudio's wait for a running tick needs one.
    m_queue = dispatch_queue_create("tav.AudioPump", DISPATCH_QUEUE_SERIAL);
    SCK_TRACE(1, "ScreenCaptureAudio::init End");
}

// The order matters: the callback is detached so that no new intake begins, then the sample queue
// is drained, then the timer and its queue go. The members are taken out under the lock but the
// wait happens outside it, so work on the queue that needs m_objects cannot block it.
ScreenCaptureAudio::~ScreenCaptureAudio() {
    std::shared_ptr<QixAeSCKAudioStreamCallback> cb;
    dispatch_queue_t q;
    {
        std::lock_guard<std::mutex> g(m_objects);
        cb = std::move(m_streamCallback);
        q = m_audioFrameOutputQueue;
        m_audioFrameOutputQueue = nullptr;
        m_stream.reset();
    }
    if (cb) cb->setDelegate(nullptr);
    // An intake still running on the sample queue finishes before we go.
    if (q != nullptr) {
        // The queue is serial, so an empty block sent synchronously returns only after everything
        // queued before it has finished. Run on that queue itself, it would wait for itself.
        dispatch_sync(q, [] {});
        dispatch_release(q);
    }
    if (m_timer != nullptr) {
        dispatch_source_cancel(m_timer);
        dispatch_release(m_timer);
        m_timer = nullptr;
    }
    if (m_queue != nullptr) {
        dispatch_release(m_queue);  // a tick still queued runs first
        m_queue = nullptr;
    }
    QIXAE_TRACE(1, "ScreenCaptureAudio::dealloc End [cid=" << m_uCallid.load() << "]");
}

// Created on first use and kept for later starts. Both outputs share this one serial queue, which
// gives the ring a single writer.
dispatch_queue_t ScreenCaptureAudio::audioFrameOutputQueue() {
    std::lock_guard<std::mutex> g(m_objects);
    if (m_audioFrameOutputQueue == nullptr) m_audioFrameOutputQueue = dispatch_queue_create("tav.AudioCapturer", DISPATCH_QUEUE_SERIAL);
    return m_audioFrameOutputQueue;
}

std::shared_ptr<QixAeSCKAudioStreamCallback> ScreenCaptureAudio::GetStreamCallback() {
    std::lock_guard<std::mutex> g(m_objects);
    if (!m_streamCallback) m_streamCallback = std::make_shared<QixAeSCKAudioStreamCallback>();
    // Set on every start: a completed stop cleared it.
    m_streamCallback->setDelegate(this);
    return m_streamCallback;
}

// Taking m_reportLock makes a change of source wait for a report in progress. The pump reads the
// pointer without this lock, so a source that is going away needs StopAudio first, which waits for
// the running tick, and then a null here.
void ScreenCaptureAudio::SetDataBufPtr(CAUSystemAudioCommandHandle* source) {
    std::lock_guard<std::mutex> g(m_reportLock);
    m_pSckDataSrc.store(source, std::memory_order_release);
}

// The source is called with the lock held, so it cannot be detached in the middle of the call. For
// the same reason it must not call SetDataBufPtr from inside OnMetricsDataChanged: the mutex is
// not recursive.
void ScreenCaptureAudio::Report(eMetricsErrorType kind, long code) {
    std::lock_guard<std::mutex> g(m_reportLock);
    CAUSystemAudioCommandHandle* src = m_pSckDataSrc.load(std::memory_order_acquire);
    if (src != nullptr) src->OnMetricsDataChanged(kind, static_cast<unsigned int>(code));
}

// Both parts are needed: the flag alone would accept the answer to an old start after a stop and a
// new start, and the number alone would accept one after a plain stop.
bool ScreenCaptureAudio::IsCurrentStart(uint32_t startNumber) const {
    return m_bAudioFlag.load() && m_startNumber.load() == startNumber;
}

// Returns before capture runs. The permission answer leads to startCapture later, while the pump
// timer starts at once and supplies silence in the meantime.
void ScreenCaptureAudio::StartAudio() {
    std::shared_ptr<ScreenCaptureAudio> self = shared_from_this();
    // fetch_add returns the old value, so the first start after a number of 0 is number 1. The
    // number travels with each asynchronous step of this start.
    const uint32_t number = m_startNumber.fetch_add(1) + 1;
    // Each start begins with its own start-up silence.
    m_uDelayCnt = 0;
    m_bStopDelay = false;
    // Must be set before checkPermission, because its answer may come at once on another thread
    // and startCapture gives up when the flag is clear.
    m_bAudioFlag = true;
    checkPermission([self, number] { self->startCapture(number); });
    dispatch_source_t timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, m_queue);
    dispatch_source_set_timer(timer, DISPATCH_TIME_NOW, 5 * NSEC_PER_MSEC, 0);
    std::memset(m_floatData4Sharing, 0, sizeof m_floatData4Sharing);
    std::memset(m_floatData4Delay, 0, sizeof m_floatData4Delay);
    // The handler holds the session until StopAudio cancels and releases it.
    dispatch_source_set_event_handler(timer, [self] { self->processAudio(); });
    // A start without a stop in between replaces the earlier timer, so two timers do not go on
    // draining the same ring.
    if (m_timer != nullptr) {
        dispatch_source_cancel(m_timer);
        dispatch_release(m_timer);
    }
    m_timer = timer;
    // Dispatch sources are created suspended, so no tick fires before this call, when the handler
    // and the buffers are ready.
    dispatch_resume(timer);
}

// Asks the system for the shareable content, which also shows whether screen recording is allowed.
// The completion runs only on success, so after a refusal no stream is started. The captured self
// keeps the session alive until the answer arrives.
void ScreenCaptureAudio::checkPermission(std::function<void()> completion) {
    SCK_TRACE(2, "ScreenCaptureAudio::checkPermission(), with this = " << static_cast<const void*>(this));
    std::shared_ptr<ScreenCaptureAudio> self = shared_from_this();
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        false, true, [self, completion](SCShareableContentPtr content, NSErrorPtr error) {
            ScreenCaptureAudio* s = self.get();
            if (error) {
                QIXAE_TRACE(1, "ScreenCaptureAudio::exploreAssetsWithCompletionHandler(), error is:"
                                   << error->localizedDescription() << ", with this = " << static_cast<const void*>(s)
                                   << " [cid=" << s->m_uCallid.load() << "]");
                // Only the user's refusal counts as a denied permission; any other error sets the
                // flag to false.
                s->m_bPermissionDenied = error->code() == SCStreamErrorUserDeclined;
                QIXAE_TRACE(1, "ScreenCaptureAudio::exploreAssetsWithCompletionHandler(), m_bPermissionDenied is:"
                                   << s->m_bPermissionDenied.load() << ", with this = " << static_cast<const void*>(s)
                                   << " [cid=" << s->m_uCallid.load() << "]");
                return;
            }
            QIXAE_TRACE(2, "ScreenCaptureAudio::exploreAssetsWithCompletionHandler(), Success"
                               << ", with this = " << static_cast<const void*>(s) << " [cid=" << s->m_uCallid.load() << "]");
            {
                std::lock_guard<std::mutex> g(s->m_objects);
                s->m_shareableContent = std::move(content);
            }
            if (completion) completion();
        });
}

// Builds a filter for the main display with no windows excluded. The content is copied under the
// lock and searched outside it, so a new permission answer can replace the member meanwhile.
SCContentFilterPtr ScreenCaptureAudio::contentFilterForCapConfig() {
    SCDisplayPtr display;
    SCShareableContentPtr content;
    {
        std::lock_guard<std::mutex> g(m_objects);
        content = m_shareableContent;
    }
    if (content) {
        const CGDirectDisplayID main = CGMainDisplayID();
        const size_t i = content->indexOfObjectPassingTest(
            [main](const SCDisplayPtr& d, size_t, bool*) { return d && d->displayID() == main; });
        if (i != SCShareableContent::NSNotFound) display = content->displays()[i];
    }
    return SCContentFilter::initWithDisplay(display, {});
}

// Asks for two-channel audio, which getAudioData relies on when it splits each block in half.
// Sound from this process is captured too.
SCStreamConfigurationPtr ScreenCaptureAudio::streamConfiguration4AudioCapture() {
    SCStreamConfigurationPtr c = SCStreamConfiguration::create();
    if (QixOsVersionAtLeast(13, 0)) {
        c->setCapturesAudio(true);
        c->setExcludesCurrentProcessAudio(false);
        c->setChannelCount(2);
    }
    // At most ten screen frames a second. The stream delivers them although only audio is used, so
    // a low rate saves work.
    c->setMinimumFrameInterval(CMTimeMake(1, 10));
    return c;
}

// Runs when the permission answer arrives, possibly long after StartAudio. m_runLock is held while
// the stream is set up, and m_objects is taken inside it for short moments; StopAudio takes them
// in the same order, which avoids a deadlock.
void ScreenCaptureAudio::startCapture(uint32_t startNumber) {
    SCK_TRACE(2, "ScreenCaptureAudio::startCapture(), with this = " << static_cast<const void*>(this));
    // StopAudio clears the flag before it looks at the stream under this lock:
    // a start checked here either is seen and stopped by it, or sees the stop.
    // Failure reports go out after the lock (the data source may react).
    std::unique_lock<std::mutex> run(m_runLock);
    if (!IsCurrentStart(startNumber)) {
        SCK_TRACE(2, "ScreenCaptureAudio::startCapture(), stopped before the answer, no stream started");
        return;
    }
    m_state = 1;
    SCContentFilterPtr filter = contentFilterForCapConfig();
    SCStreamConfigurationPtr config = streamConfiguration4AudioCapture();
    // This and the queue getter lock m_objects themselves, so they are called before the block
    // that takes it.
    std::shared_ptr<QixAeSCKAudioStreamCallback> cb = GetStreamCallback();
    dispatch_queue_t sampleQueue = audioFrameOutputQueue();
    SCStreamPtr stream = SCStream::initWithFilter(filter, config, cb);
    {
        std::lock_guard<std::mutex> g(m_objects);
        m_streamConfig = config;
        // Published before capture starts, so a StopAudio waiting on m_runLock finds the stream to
        // stop.
        m_stream = stream;
    }
    if (QixOsVersionAtLeast(13, 0)) SCK_TRACE(2, "ScreenCaptureAudio::startCapture(), Audio flag =" << config->capturesAudio());
    if (!stream) return;  // framework absent
    NSErrorPtr error;
    if (!stream->addStreamOutput(cb, SCStreamOutputTypeScreen, sampleQueue, &error)) {
        SCK_TRACE(1, "ScreenCaptureAudio::addStreamOutput() SCStreamOutputTypeScreen, error is:"
                         << (error ? error->localizedDescription() : std::string()));
        m_state = 255;
        // Released before the report, so a source that answers by calling StopAudio does not wait
        // for a lock this thread holds.
        run.unlock();
        Report(kMetricsErrorAddScreenOutput, error ? error->code() : 0);
        return;
    }
    if (!stream->addStreamOutput(cb, SCStreamOutputTypeAudio, sampleQueue, &error)) {
        SCK_TRACE(1, "ScreenCaptureAudio::addStreamOutput() SCStreamOutputTypeAudio, error is:"
                         << (error ? error->localizedDescription() : std::string()));
        m_state = 255;
        run.unlock();
        Report(kMetricsErrorAddAudioOutput, error ? error->code() : 0);
        return;
    }
    const uint64_t t0 = WallMs();
    // The completion keeps the session alive until the framework answers, even if the facade has
    // let go of it.
    std::shared_ptr<ScreenCaptureAudio> self = shared_from_this();
    stream->startCaptureWithCompletionHandler([self, t0, startNumber](NSErrorPtr e) {
        ScreenCaptureAudio* s = self.get();
        // A stop (or a newer start) issued meanwhile owns the state.
        const bool current = s->IsCurrentStart(startNumber);
        if (e) {
            QIXAE_TRACE(1, "ScreenCaptureAudio::startCaptureWithCompletionHandler(), error is:"
                               << e->localizedDescription() << " [cid=" << s->m_uCallid.load() << "]");
            // The state changes only for the current start, but the error is reported in either
            // case.
            if (current) s->m_state = 255;
            s->Report(kMetricsErrorStartCapture, e->code());
            return;
        }
        QIXAE_TRACE(2, "ScreenCaptureAudio::startCaptureWithCompletionHandler(), Time cost is:"
                           << (WallMs() - t0) << " ms, with this = " << static_cast<const void*>(s)
                           << " [cid=" << s->m_uCallid.load() << "]");
        if (current) s->m_state = 2;
    });
}

// Turns one audio buffer into interleaved stereo and appends it to the ring. It runs on the serial
// sample queue, so m_scratch and the writing side of the ring need no lock.
void ScreenCaptureAudio::getAudioData(CMSampleBufferRef buffer) {
    CMBlockBufferRef bb = CMSampleBufferGetDataBuffer(buffer);
    if (bb == nullptr) return;
    size_t length = CMBlockBufferGetDataLength(bb);
    char* data = nullptr;
    // The call also replaces length with the number of bytes readable from the returned pointer,
    // and the arithmetic below uses that value.
    if (CMBlockBufferGetDataPointer(bb, 0, &length, nullptr, &data) != 0 || data == nullptr || length == 0) return;
    const uint32_t n = static_cast<uint32_t>(length / 4);
    // The block holds all samples of the first channel and then all of the second. 7680 bytes are
    // 1920 floats, so 960 frames, and the second channel begins at float 960.
    const uint32_t frames = n / 2;
    const float* ch0 = reinterpret_cast<const float*>(data);
    const float* ch1 = ch0 + frames;
    m_uTotalCapturedBytes.fetch_add(static_cast<uint32_t>(length));
    const uint32_t times = m_uTotalCapturedTimes.fetch_add(1) + 1;
    // Traces the first block and then every 500th after it: 1, 501, 1001.
    if (times % 500 == 1) {
        SCK_TRACE(2, " [Callid=" << m_uCallid.load() << "]" << "[CheckPoint]" << "[Statistics][Capture]"
                                 << "m_uTotalSharingCapturedTimes = " << times << ", m_uTotalSharingCapturedBytes = "
                                 << m_uTotalCapturedBytes.load() << ", capturedduration = " << 0 << " seconds");
    }
    AudioDataStoreBuf* ring = m_pDataStoreBuf.get();
    if (ring == nullptr || frames == 0) return;
    // The whole block fits or none of it is kept.
    if (static_cast<uint64_t>(ring->Count()) + 2ull * frames > ring->Capacity()) {
        SCK_TRACE(1, "ScreenCaptureAudio::getAudioData(), error is:" << 1 << ", with this =" << static_cast<const void*>(this));
        return;
    }
    // The scratch holds 96000 floats, so a chunk is at most 48000 frames. A 960-frame block passes
    // in one round of 1920 floats; only a block longer than a second at 48000 Hz needs more.
    const uint32_t perChunk = static_cast<uint32_t>(m_scratch.size() / 2);
    for (uint32_t k0 = 0; k0 < frames; k0 += perChunk) {
        const uint32_t k1 = std::min(frames, k0 + perChunk);
        float* out = m_scratch.data();
        for (uint32_t k = k0; k < k1; ++k) {
            *out++ = ch0[k];
            *out++ = ch1[k];
        }
        const int r = ring->Write(m_scratch.data(), 2 * (k1 - k0));
        if (r != 0) {
            SCK_TRACE(1, "ScreenCaptureAudio::getAudioData(), error is:" << r << ", with this =" << static_cast<const void*>(this));
            return;
        }
    }
}

// One tick of the pump, run on m_queue. It sends silence during the start-up delay, and afterwards
// whatever the ring holds, up to 512 floats.
void ScreenCaptureAudio::processAudio() {
    // A tick that was already queued when StopAudio cleared the flag sends nothing more.
    if (!m_bAudioFlag.load()) return;
    if (!m_bStopDelay.load()) {
        const uint32_t c = m_uDelayCnt.fetch_add(1) + 1;
        // The tick that reaches the limit goes straight on to the read below; it does not send a
        // last silent block.
        if (c >= kDelayTicks) {
            m_bStopDelay = true;
            m_uDelayCnt = 0;
            SCK_TRACE(2, "ScreenCaptureAudio::processAudio(),m_bStopDelay = " << 1 << " with this = " << static_cast<const void*>(this));
        }
    }
    CAUSystemAudioCommandHandle* src = m_pSckDataSrc.load(std::memory_order_acquire);
    AudioDataStoreBuf* ring = m_pDataStoreBuf.get();
    if (m_bStopDelay.load()) {
        if (ring == nullptr) return;
        uint32_t n = kPumpFloats;
        // The ring is read before src is tested, so it keeps draining while no source is attached.
        // A partial read passes on only the floats received: 200 floats are 800 bytes.
        if (ring->Read(m_floatData4Sharing, n) == 0 && src != nullptr) src->WriteRecordedAudioData(m_floatData4Sharing, n * 4);
        return;
    }
    if (ring != nullptr && src != nullptr) {
        src->WriteRecordedAudioData(m_floatData4Delay, kPumpFloats * 4);
        SCK_TRACE(1, "ScreenCaptureAudio::processAudio(),send empty data for delay, m_uDelayCnt value = "
                         << m_uDelayCnt.load() << ",with this = " << static_cast<const void*>(this));
    }
}

// Once this returns, the pump no longer calls the source, while the stream itself stops later
// through the completion. It must not be called from inside WriteRecordedAudioData on the pump,
// because it waits for the running tick.
void ScreenCaptureAudio::StopAudio() {
    SCK_TRACE(2, "ScreenCaptureAudio::StopAudio(), with this = " << static_cast<const void*>(this));
    m_state = 0;
    m_bAudioFlag = false;
    m_uTotalCapturedBytes = 0;
    m_uTotalCapturedTimes = 0;
    if (m_timer != nullptr) {
        // Cancelling stops further ticks; the release gives up the session's hold on the timer,
        // and with it the handler's hold on the session.
        dispatch_source_cancel(m_timer);
        dispatch_release(m_timer);
        m_timer = nullptr;
    }
    // A pump tick already running finishes before the caller may detach.
    dispatch_sync(m_queue, [] {});
    m_state = 4;
    // Remembers which start is being stopped. If the number has moved on when the answer arrives,
    // a newer start is running and its state is left alone.
    const uint32_t number = m_startNumber.load();
    // Waits for a startCapture in progress. If it has finished, its stream is in m_stream; if it
    // has not begun, it will find m_bAudioFlag cleared and start nothing.
    std::lock_guard<std::mutex> run(m_runLock);
    SCStreamPtr stream;
    {
        std::lock_guard<std::mutex> g(m_objects);
        stream = m_stream;
    }
    if (!stream) return;
    const uint64_t t0 = WallMs();
    std::shared_ptr<ScreenCaptureAudio> self = shared_from_this();
    // The lambda holds the stream too, since m_stream may already belong to a newer start when the
    // outputs are removed.
    stream->stopCaptureWithCompletionHandler([self, t0, stream, number](NSErrorPtr e) {
        ScreenCaptureAudio* s = self.get();
        const bool newerStart = s->m_startNumber.load() != number;
        if (e) {
            QIXAE_TRACE(1, "ScreenCaptureAudio::StopAudio(), error is:" << e->localizedDescription()
                                                                       << " [cid=" << s->m_uCallid.load() << "]");
            if (!newerStart) s->m_state = 255;
            s->Report(kMetricsErrorStopCapture, e->code());
            return;
        }
        if (!newerStart) s->m_state = 0;
        QIXAE_TRACE(1, "ScreenCaptureAudio::StopAudio(), success stopped, with timer cost:"
                           << (WallMs() - t0) << " ms, with this = " << static_cast<const void*>(s)
                           << " [cid=" << s->m_uCallid.load() << "]");
        s->onCaptureStopped(stream, number);
    });
}

// Second half of the stop, run when the framework confirms it. It removes both outputs from the
// stopped stream, and resets the delay and the flag only if no newer start has taken them over.
void ScreenCaptureAudio::onCaptureStopped(const SCStreamPtr& stream, uint32_t startNumber) {
    std::shared_ptr<QixAeSCKAudioStreamCallback> cb;
    {
        std::lock_guard<std::mutex> g(m_objects);
        cb = m_streamCallback;
    }
    // A start issued after this stop shares the callback and runs on: only
    // the stopped stream's outputs go.
    const bool newerStart = m_startNumber.load() != startNumber;
    // Detached before the outputs are removed, so buffers still on their way are ignored.
    if (cb && !newerStart) cb->setDelegate(nullptr);
    if (stream && cb) {
        NSErrorPtr error;
        if (!stream->removeStreamOutput(cb, SCStreamOutputTypeScreen, &error)) {
            SCK_TRACE(1, "ScreenCaptureAudio::removeStreamOutput() SCStreamOutputTypeScreen, error is:"
                             << (error ? error->localizedDescription() : std::string()));
            Report(kMetricsErrorRemoveScreenOutput, error ? error->code() : 0);
        }
        // Cleared so that a failure of the second removal is not reported with the error of the
        // first.
        error.reset();
        if (!stream->removeStreamOutput(cb, SCStreamOutputTypeAudio, &error)) {
            SCK_TRACE(1, "ScreenCaptureAudio::removeStreamOutput() SCStreamOutputTypeAudio, error is:"
                             << (error ? error->localizedDescription() : std::string()));
            Report(kMetricsErrorRemoveAudioOutput, error ? error->code() : 0);
        }
    }
    if (!newerStart) {
        m_uDelayCnt = 0;
        m_bStopDelay = false;
        m_bAudioFlag = false;
    }
    SCK_TRACE(2, "ScreenCaptureAudio::onCaptureStopped(), with this = " << static_cast<const void*>(this));
}

void ScreenCaptureAudio::handleAudioStreamCallbackStopError(NSErrorPtr error) { (void)error; }

void ScreenCaptureAudio::Convert_Float32_Int16(const float* in, int16_t* out, unsigned int n) {
    if (in == nullptr || out == nullptr || n == 0) {
        QIXAE_TRACE(2, "ScreenCaptureAudio::Convert_Float32_Int16(),wrong param = " << n);
        return;
    }
    // Scaled by 32767.5 and cut toward zero, full scale 1.0 becomes 32767, and 0.5 gives 16383.75
    // and so 16383.
    mr_sample::FloatToS16(in, out, n, 32767.5f, mr_sample::Rounding::kTowardZero);
}

// ---------------------------------------------------------------- facade

namespace {
// Guards only the pointer, not the session behind it.
std::mutex g_sessionLock;
std::shared_ptr<ScreenCaptureAudio> g_session;

// Returns a copy, so the facade calls the session without the lock, and the session outlives the
// call even if another thread runs SCKAudioengine_UnInit meanwhile.
std::shared_ptr<ScreenCaptureAudio> CurrentSession() {
    std::lock_guard<std::mutex> g(g_sessionLock);
    return g_session;
}
}  // namespace

std::shared_ptr<ScreenCaptureAudio> QixAeScreenCaptureAudioInterface::Session() { return CurrentSession(); }

QixAeScreenCaptureAudioInterface::~QixAeScreenCaptureAudioInterface() { SCKAudioengine_UnInit(); }

// A repeated call keeps the existing session, along with its source and call id.
int QixAeScreenCaptureAudioInterface::SCKAudioengine_Init() {
    std::lock_guard<std::mutex> g(g_sessionLock);
    if (!g_session) g_session = ScreenCaptureAudio::init();
    return 0;
}

// Drops the process-wide reference, and a later init makes a new session. A running timer or an
// outstanding framework answer holds a reference of its own, so StopAudio belongs before this
// call.
int QixAeScreenCaptureAudioInterface::SCKAudioengine_UnInit() {
    std::shared_ptr<ScreenCaptureAudio> old;
    {
        std::lock_guard<std::mutex> g(g_sessionLock);
        // Moved out so that the destructor, which may wait for the sample queue, does not run
        // while g_sessionLock blocks the other facade calls.
        old = std::move(g_session);
        g_session.reset();
    }
    return 0;  // old is released here, outside the lock
}

// Returns 0 with or without a session, so the result does not tell whether capture has begun.
// Failures reach the data source through Report instead.
int QixAeScreenCaptureAudioInterface::SCKAudioengine_StartCaptureScreenAduio() {
    if (auto s = CurrentSession()) s->StartAudio();
    return 0;
}

int QixAeScreenCaptureAudioInterface::SCKAudioengine_StopCaptureScreenAduio() {
    if (auto s = CurrentSession()) s->StopAudio();
    return 0;
}

// Needs an initialised session: without one the pointer is not kept, and it has to be set again
// after SCKAudioengine_Init.
int QixAeScreenCaptureAudioInterface::SCKAudioengine_SetDataStorePtr(CAUSystemAudioCommandHandle* source) {
    if (auto s = CurrentSession()) s->SetDataBufPtr(source);
    return 0;
}

int QixAeScreenCaptureAudioInterface::SCKAudioengine_SetCallId(unsigned int id) {
    if (auto s = CurrentSession()) s->SetCallId(id);
    return 0;
}
