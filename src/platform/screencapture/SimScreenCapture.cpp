// Simulated system-audio capture: shareable content, streams and sample
// buffers from a settable source.
#include "screencapture/SimScreenCapture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>

// Builds sample buffers from a settable source and hands them to stream outputs on their own
// dispatch queues. One shared state holds the settings, the injected failures and weak references
// to the streams, and its mutex guards them. Start and stop requests are posted to one serial
// answer queue, which sets the stream's started flag and runs or joins a generator thread. That
// thread, or a manual Deliver call in its place, makes each buffer in DeliverOne and passes it to
// SendTo, which queues one block per matching output. The control functions at the end change the
// settings, force errors and wait for queued work.
struct QixCMBlockBuffer {
    std::vector<char> data;
};
struct QixCMSampleBuffer {
    // Cleared by DeliverInvalidBuffer; the data buffer getter then returns null whatever the block
    // holds.
    bool valid = true;
    bool hasData = true;
    QixCMBlockBuffer block;
};

namespace {

constexpr long kErrInvalidParameter = -3812;  // our code for a bad argument
constexpr long kErrUnavailable = -3805;       // our code for an absent framework
constexpr double kRate = 48000.0;

struct Failure {
    long code = 0;
    // Answers still to fail: 0 means none, a positive count is used up one by one, a negative
    // count fails until it is replaced or cleared.
    int count = 0;
};

// The mutex is not recursive, so code holding it must not call helpers that lock it again, such as
// SCStreamClassAvailable or LiveImpls.
struct State {
    std::mutex mutex;
    bool available = true;
    int major = 14, minor = 0;
    std::vector<CGDirectDisplayID> displays{1};
    CGDirectDisplayID mainDisplay = 1;
    // 0 means no error; any other code makes the shareable content request fail.
    long contentError = 0;
    std::string contentDescription;
    Failure failures[qixsim::sck::kAnswerCount];
    qixsim::SourcePtr source;
    uint32_t frames = 1024;
    qixsim::sck::Delivery delivery = qixsim::sck::Delivery::RealTime;
    // Weak, so the list does not keep a stream's Impl alive; LiveImpls removes expired entries.
    std::vector<std::weak_ptr<SCStream::Impl>> streams;
    // Set once when the state is built and not changed afterwards, so PostAnswer and FlushAnswers
    // read it without the mutex.
    dispatch_queue_t answers = nullptr;
};

State& S() {
    // Built on first use and never deleted, so queue and generator threads can still reach it
    // while the process exits.
    static State* s = [] {
        auto* st = new State();
        st->source = qixsim::MakeSilenceSource();
        st->answers = dispatch_queue_create("qixsim-sck-cmpl", DISPATCH_QUEUE_SERIAL);
        return st;
    }();
    return *s;
}

// Under S().mutex: a failure for this answer, consuming one count.
NSErrorPtr TakeFailure(qixsim::sck::Answer which) {
    Failure& f = S().failures[which];
    if (f.count == 0) return nullptr;
    if (f.count > 0) --f.count;
    return std::make_shared<NSError>(f.code, "Simulated failure " + std::to_string(f.code));
}

// The answer queue is serial, so a start followed by a stop is answered in that order. Blocks
// posted here take S().mutex themselves, so nobody may wait for them while holding it.
void PostAnswer(std::function<void()> fn) { dispatch_async(S().answers, std::move(fn)); }

}  // namespace

// ---------------------------------------------------------------------------
// CoreMedia

CMTime CMTimeMake(int64_t value, int32_t timescale) { return CMTime{value, timescale, 1u, 0}; }

Boolean CMSampleBufferIsValid(CMSampleBufferRef sbuf) { return sbuf && sbuf->valid; }

CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf) {
    // Points into the sample buffer, so the result lives no longer than the sample buffer does.
    return sbuf && sbuf->valid && sbuf->hasData ? &sbuf->block : nullptr;
}

size_t CMBlockBufferGetDataLength(CMBlockBufferRef bb) { return bb ? bb->data.size() : 0; }

OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef bb, size_t offset, size_t* lengthAtOffsetOut,
                                     size_t* totalLengthOut, char** dataPointerOut) {
    if (!bb) return kCMBlockBufferBadCustomBlockSourceErr;
    // An offset equal to the size is accepted and leaves length 0: with 64 bytes, offset 64
    // succeeds and offset 65 is refused.
    if (offset > bb->data.size()) return kCMBlockBufferBadOffsetParameterErr;
    if (lengthAtOffsetOut) *lengthAtOffsetOut = bb->data.size() - offset;
    if (totalLengthOut) *totalLengthOut = bb->data.size();
    // An empty block still returns noErr but gives a null pointer, so callers must check the
    // length or the pointer too.
    if (dataPointerOut) *dataPointerOut = bb->data.empty() ? nullptr : bb->data.data() + offset;
    return noErr;
}

// ---------------------------------------------------------------------------
// Framework

CGDirectDisplayID CGMainDisplayID() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().mainDisplay;
}

bool QixOsVersionAtLeast(int major, int minor) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // With version 14.0 set, a query for 13.5 is true by the major number alone, while 14.1 is
    // false because minor 0 is below 1.
    return S().major > major || (S().major == major && S().minor >= minor);
}

bool SCStreamClassAvailable() {
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().available;
}

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool, bool, Handler completionHandler) {
    if (!completionHandler) return;
    NSErrorPtr error;
    std::vector<SCDisplayPtr> displays;
    {
        // The answer is fixed here, at the time of the call; settings changed before the block
        // runs do not affect it. An absent framework takes precedence over a set content error.
        std::lock_guard<std::mutex> lock(S().mutex);
        if (!S().available) error = std::make_shared<NSError>(kErrUnavailable, "Screen capture is not available");
        else if (S().contentError)
            error = std::make_shared<NSError>(S().contentError, S().contentDescription);
        for (CGDirectDisplayID id : S().displays) displays.push_back(std::make_shared<SCDisplay>(id, 1920, 1080));
    }
    // The handler gets either content or an error, with the other one null. It runs after the
    // mutex is released, so it may call back into the layer.
    PostAnswer([completionHandler, error, displays] {
        if (error) completionHandler(nullptr, error);
        else completionHandler(std::make_shared<SCShareableContent>(displays), nullptr);
    });
}

size_t SCShareableContent::indexOfObjectPassingTest(
    const std::function<bool(const SCDisplayPtr&, size_t, bool*)>& test) const {
    bool stop = false;
    // The test can end the search through its third argument. A match on that same call still
    // returns its index; stopping without a match gives NSNotFound.
    for (size_t i = 0; i < m_displays.size() && !stop; ++i)
        if (test(m_displays[i], i, &stop)) return i;
    return NSNotFound;
}

std::shared_ptr<SCContentFilter> SCContentFilter::initWithDisplay(SCDisplayPtr display,
                                                                  const std::vector<std::shared_ptr<void>>&) {
    auto f = std::make_shared<SCContentFilter>();
    f->m_display = std::move(display);
    return f;
}

// Delivery state of one stream, kept apart from SCStream so that the control functions can hold it
// while the stream itself is being destroyed.
struct SCStream::Impl {
    std::mutex mutex;
    std::weak_ptr<SCStreamDelegate> delegate;
    struct Output {
        std::shared_ptr<SCStreamOutput> output;
        SCStreamOutputType type;
        dispatch_queue_t queue;
    };
    std::vector<Output> outputs;
    // Guarded by mutex. SendTo checks it when a buffer is queued and again just before the output
    // is called.
    bool started = false;
    SCStream* owner = nullptr;
    // Weak because the stream owns this Impl; a shared pointer here would be a cycle and neither
    // would be freed.
    std::weak_ptr<SCStream> self;
    SCStreamConfigurationPtr configuration;
    // Audio frames counted towards the next screen buffer. Like scratch it has no lock, so only
    // one thread at a time may run DeliverOne for a stream.
    uint64_t framesSinceScreen = 0;
    std::vector<float> scratch;
    // Real-time delivery. Started and stopped from the answer queue, the
    // control thread and the stream's owner, so its own lock guards it (not
    // mutex: the generator's deliveries take that one).
    std::mutex generatorMutex;
    std::thread generator;
    // Shared with the thread's own lambda. StartGenerator makes a new flag for each thread, so a
    // restart cannot clear the stop request of an earlier one.
    std::shared_ptr<std::atomic<bool>> generatorStop;
    bool GeneratorRunning() {
        std::lock_guard<std::mutex> lock(generatorMutex);
        return generator.joinable();
    }

    void DeliverOne();
    void StartGenerator();
    void StopGenerator();
    void SendTo(SCStreamOutputType type, std::shared_ptr<QixCMSampleBuffer> buffer);
    ~Impl() {
        // The generator uses this object and its queues, so it is stopped before the references
        // taken in addStreamOutput are given back.
        StopGenerator();
        for (auto& o : outputs) dispatch_release(o.queue);
    }
};

void SCStream::Impl::SendTo(SCStreamOutputType type, std::shared_ptr<QixCMSampleBuffer> buffer) {
    std::vector<Output> targets;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started) return;
        for (auto& o : outputs)
            if (o.type == type) targets.push_back(o);
    }
    for (auto& o : targets) {
        // The queued block holds the stream and the output weakly, so a waiting buffer does not
        // prolong their lives; the sample buffer is held shared and lives until its last block is
        // gone.
        std::weak_ptr<SCStream> weak = self;
        std::weak_ptr<SCStreamOutput> out = o.output;
        Impl* impl = this;
        dispatch_async(o.queue, [weak, out, buffer, type, impl] {
            auto stream = weak.lock();
            auto output = out.lock();
            // The locked stream owns the Impl, so the raw impl pointer may be used only after this
            // check.
            if (!stream || !output) return;
            {
                // Removed since it was queued: not delivered.
                std::lock_guard<std::mutex> lock(impl->mutex);
                bool live = std::any_of(impl->outputs.begin(), impl->outputs.end(),
                                        [&](const Output& x) { return x.output == output && x.type == type; });
                if (!live || !impl->started) return;
            }
            // The mutex is released by now, so the output may remove itself or others from inside
            // the call without deadlock.
            output->stream_didOutputSampleBuffer_ofType(stream.get(), buffer.get(), type);
        });
    }
}

void SCStream::Impl::DeliverOne() {
    qixsim::SourcePtr source;
    uint32_t frames;
    bool audioOn;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Copies the shared pointer, so SetAudioSource can swap the source while this call is
        // still reading from the old one.
        source = S().source;
        frames = S().frames;
        audioOn = S().major >= 13;
    }
    // Audio needs major version 13 or later and a configuration that asks for it. Without both,
    // the source is not read and does not advance, but screen buffers still come.
    audioOn = audioOn && configuration && configuration->capturesAudio();
    if (audioOn) {
        auto buf = std::make_shared<QixCMSampleBuffer>();
        scratch.resize(size_t(frames) * 2);
        source->Read(scratch.data(), frames, 2, kRate);
        buf->block.data.resize(size_t(frames) * 2 * sizeof(float));
        float* planar = reinterpret_cast<float*>(buf->block.data.data());
        // Turns interleaved stereo into two planes, the first channel and then the second. With
        // 1024 frames the block has 8192 bytes, and the second channel starts at float 1024, byte
        // 4096.
        for (uint32_t i = 0; i < frames; ++i) {
            planar[i] = scratch[2 * i];
            planar[frames + i] = scratch[2 * i + 1];
        }
        SendTo(SCStreamOutputTypeAudio, buf);
    }
    framesSinceScreen += frames;
    // The threshold is 4800 frames. With 1024 frames per buffer, the fifth call reaches 5120,
    // sends a screen buffer and carries 320 over, so the rest counts towards the next one.
    if (framesSinceScreen >= uint64_t(kRate / 10)) {  // a screen frame each 100 ms
        framesSinceScreen -= uint64_t(kRate / 10);
        auto screen = std::make_shared<QixCMSampleBuffer>();
        screen->block.data.assign(64, 0);
        SendTo(SCStreamOutputTypeScreen, screen);
    }
}

void SCStream::Impl::StartGenerator() {
    std::lock_guard<std::mutex> lock(generatorMutex);
    // A second start while the generator runs changes nothing; assigning over a joinable
    // std::thread would terminate the process.
    if (generator.joinable()) return;
    generatorStop = std::make_shared<std::atomic<bool>>(false);
    auto stop = generatorStop;
    generator = std::thread([this, stop] {
        pthread_setname_np(pthread_self(), "qixsim-sck-gen");
        auto next = std::chrono::steady_clock::now();
        while (!stop->load()) {
            DeliverOne();
            uint32_t frames;
            {
                std::lock_guard<std::mutex> lock(S().mutex);
                frames = S().frames;
            }
            // The deadline moves on from the previous deadline, not from the current time, so
            // small delays do not add up; after a stall, buffers follow without sleeping until it
            // has caught up. 1024 frames give a period of about 21.3 ms.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(frames / kRate));
            // Sleeps at most 5 ms at a time, so StopGenerator does not wait out a long period,
            // which is a full second at 48000 frames.
            while (!stop->load() && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                    next - std::chrono::steady_clock::now(), std::chrono::milliseconds(5)));
        }
    });
}

// Must be called without the stream's mutex or S().mutex held: the generator takes both while
// delivering, and the join would then never end.
void SCStream::Impl::StopGenerator() {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(generatorMutex);
        if (!generator.joinable()) return;
        generatorStop->store(true);
        // Moving the thread out leaves generator not joinable, so a second stop returns early and
        // the join happens outside generatorMutex.
        t = std::move(generator);
    }
    // A thread cannot join itself, so a stop made from the generator thread detaches it and relies
    // on the stop flag.
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
}

std::shared_ptr<SCStream> SCStream::initWithFilter(SCContentFilterPtr filter, SCStreamConfigurationPtr configuration,
                                                   std::weak_ptr<SCStreamDelegate> delegate) {
    if (!SCStreamClassAvailable()) return nullptr;
    // The constructor is private, so make_shared cannot be used here.
    std::shared_ptr<SCStream> s(new SCStream());
    s->m_filter = std::move(filter);
    s->m_configuration = configuration ? std::move(configuration) : SCStreamConfiguration::create();
    s->m_impl = std::make_shared<Impl>();
    s->m_impl->delegate = std::move(delegate);
    s->m_impl->owner = s.get();
    s->m_impl->self = s;
    // Both point to the same configuration object, so a later change of capturesAudio is seen by
    // the next DeliverOne.
    s->m_impl->configuration = s->m_configuration;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().streams.push_back(s->m_impl);
    return s;
}

SCStream::~SCStream() {
    if (m_impl) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        // Done here and not left to the Impl destructor, because a control function may still hold
        // the Impl after the stream is gone.
        m_impl->started = false;
    }
    if (m_impl) m_impl->StopGenerator();
}

bool SCStream::addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                               dispatch_queue_t sampleHandlerQueue, NSErrorPtr* error) {
    NSErrorPtr e;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        // An injected failure is used up even if the arguments are invalid as well, and its error
        // is the one reported.
        e = TakeFailure(type == SCStreamOutputTypeAudio ? qixsim::sck::kAddAudioOutput : qixsim::sck::kAddScreenOutput);
    }
    if (!e && (!output || (type != SCStreamOutputTypeAudio && type != SCStreamOutputTypeScreen)))
        e = std::make_shared<NSError>(kErrInvalidParameter, "Invalid stream output");
    if (e) {
        if (error) *error = e;
        return false;
    }
    dispatch_queue_t q = sampleHandlerQueue ? sampleHandlerQueue : dispatch_get_global_queue(0, 0);
    // Paired with the release in removeStreamOutput or in the Impl destructor.
    dispatch_retain(q);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Duplicates are not rejected: an output added twice gets each buffer twice, and each removal
    // takes out one entry.
    m_impl->outputs.push_back({std::move(output), type, q});
    return true;
}

bool SCStream::removeStreamOutput(const std::shared_ptr<SCStreamOutput>& output, SCStreamOutputType type,
                                  NSErrorPtr* error) {
    NSErrorPtr e;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        e = TakeFailure(type == SCStreamOutputTypeAudio ? qixsim::sck::kRemoveAudioOutput
                                                        : qixsim::sck::kRemoveScreenOutput);
    }
    if (!e) {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        auto it = std::find_if(m_impl->outputs.begin(), m_impl->outputs.end(),
                               [&](const Impl::Output& o) { return o.output == output && o.type == type; });
        if (it == m_impl->outputs.end()) {
            e = std::make_shared<NSError>(kErrInvalidParameter, "Stream output not found");
        } else {
            // Gives back the reference taken when the output was added. On success *error is left
            // untouched.
            dispatch_release(it->queue);
            m_impl->outputs.erase(it);
            return true;
        }
    }
    if (error) *error = e;
    return false;
}

void SCStream::startCaptureWithCompletionHandler(CompletionHandler handler) {
    std::shared_ptr<SCStream> self = shared_from_this();  // held until answered
    PostAnswer([self, handler] {
        NSErrorPtr e;
        bool realTime;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            e = TakeFailure(qixsim::sck::kStartCapture);
            realTime = S().delivery == qixsim::sck::Delivery::RealTime;
        }
        if (!e) {
            {
                std::lock_guard<std::mutex> lock(self->m_impl->mutex);
                // Set before the generator starts, because SendTo discards buffers while it is
                // false and the first one would be lost.
                self->m_impl->started = true;
            }
            if (realTime) self->m_impl->StartGenerator();
        }
        if (handler) handler(e);
    });
}

void SCStream::stopCaptureWithCompletionHandler(CompletionHandler handler) {
    std::shared_ptr<SCStream> self = shared_from_this();
    PostAnswer([self, handler] {
        NSErrorPtr e;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            e = TakeFailure(qixsim::sck::kStopCapture);
        }
        // An injected failure leaves the stream running. Stopping a stream that was not started
        // succeeds.
        if (!e) {
            {
                std::lock_guard<std::mutex> lock(self->m_impl->mutex);
                // Cleared before the join, so buffers already queued are dropped when their blocks
                // run.
                self->m_impl->started = false;
            }
            self->m_impl->StopGenerator();
        }
        if (handler) handler(e);
    });
}

// ---------------------------------------------------------------------------
// Control

namespace qixsim {
namespace sck {
namespace {
// Returns strong references with S().mutex already released, so callers may lock an Impl or join
// its generator. The references keep the Impl alive, not its SCStream.
std::vector<std::shared_ptr<SCStream::Impl>> LiveImpls() {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::vector<std::shared_ptr<SCStream::Impl>> out;
    auto& v = S().streams;
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::weak_ptr<SCStream::Impl>& w) { return w.expired(); }),
            v.end());
    for (auto& w : v)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}
}  // namespace

void Reset() {
    for (auto& impl : LiveImpls()) {
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->started = false;
        }
        impl->StopGenerator();
    }
    // Waits before taking S().mutex, since the pending blocks need it. Existing streams keep their
    // outputs and are only stopped.
    FlushAnswers();
    dispatch::Drain();
    std::lock_guard<std::mutex> lock(S().mutex);
    S().available = true;
    S().major = 14;
    S().minor = 0;
    S().displays = {1};
    S().mainDisplay = 1;
    S().contentError = 0;
    for (auto& f : S().failures) f = Failure{};
    S().source = MakeSilenceSource();
    S().frames = 1024;
    S().delivery = Delivery::RealTime;
}

void SetAvailable(bool available) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().available = available;
}

void SetOsVersion(int major, int minor) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().major = major;
    S().minor = minor;
}

void SetDisplays(const std::vector<CGDirectDisplayID>& ids, CGDirectDisplayID mainDisplay) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().displays = ids;
    S().mainDisplay = mainDisplay;
}

void SetShareableContentError(long code, const std::string& description) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().contentError = code;
    S().contentDescription = description;
}

void FailAnswer(Answer which, long code, int count) {
    // Values outside the failures array are ignored. A valid call replaces the earlier setting for
    // that answer, and count 0 clears it.
    if (which < 0 || which >= kAnswerCount) return;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().failures[which] = Failure{code, count};
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (auto& f : S().failures) f = Failure{};
}

void SetAudioSource(SourcePtr source) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Null selects silence, so DeliverOne can use the source without a check.
    S().source = source ? std::move(source) : MakeSilenceSource();
}

void SetBufferFrames(uint32_t frames) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Keeps the size within 1 to 48000: 0 becomes 1024 and 60000 becomes 48000. A size of 0 would
    // give the generator no period to wait.
    S().frames = frames ? (frames > 48000 ? 48000 : frames) : 1024;
}

void SetDelivery(Delivery mode) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Read when a start is answered, so a generator already running is not affected.
    S().delivery = mode;
}

uint32_t Deliver(uint32_t count) {
    uint32_t delivered = 0;
    for (auto& impl : LiveImpls()) {
        bool started;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            started = impl->started;
        }
        // A stream with a running generator is skipped, since both threads would use its scratch
        // buffer and frame counter.
        if (!started || impl->GeneratorRunning()) continue;
        for (uint32_t i = 0; i < count; ++i) impl->DeliverOne();
        // Counts rounds per stream, not buffers received: Deliver(3) with two eligible streams
        // returns 6, even if they have no outputs.
        delivered += count;
    }
    dispatch::Drain();
    return delivered;
}

void DeliverInvalidBuffer() {
    for (auto& impl : LiveImpls()) {
        for (auto type : {SCStreamOutputTypeAudio, SCStreamOutputTypeScreen}) {
            auto buf = std::make_shared<QixCMSampleBuffer>();
            buf->valid = false;
            // SendTo drops these for streams that are not started; a running generator does not
            // prevent them.
            impl->SendTo(type, buf);
        }
    }
    dispatch::Drain();
}

void StopStreamsWithError(long code, const std::string& description) {
    for (auto& impl : LiveImpls()) {
        bool was;
        {
            std::lock_guard<std::mutex> lock(impl->mutex);
            was = impl->started;
            impl->started = false;
        }
        impl->StopGenerator();
        // Only a stream that was started reports the error, so a second call in a row does not
        // notify its delegate again.
        if (!was) continue;
        auto error = std::make_shared<NSError>(code, description);
        std::weak_ptr<SCStream> weak = impl->self;
        std::weak_ptr<SCStreamDelegate> delegate = impl->delegate;
        PostAnswer([weak, delegate, error] {
            auto s = weak.lock();
            auto d = delegate.lock();
            if (s && d) d->stream_didStopWithError(s.get(), error);
        });
    }
    // Returns after the delegate calls posted above have run.
    FlushAnswers();
}

size_t StartedStreams() {
    size_t n = 0;
    for (auto& impl : LiveImpls()) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->started) ++n;
    }
    return n;
}

size_t LiveStreams() { return LiveImpls().size(); }

void FlushAnswers() {
    // The queue is serial, so the empty block runs after the answers posted before it. Called from
    // the answer queue itself, it runs inline and does not wait for later ones.
    dispatch_sync(S().answers, [] {});
}

}  // namespace sck
}  // namespace qixsim
