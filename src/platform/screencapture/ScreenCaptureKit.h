#pragma once
// The system-audio capture framework as the sharing capture uses it, fed from
// a simulated source (qixsim::sck).
//
// Threads:
//  1. Every call may come from any thread.
//  2. Completion handlers (shareable content, start, stop) and the delegate's
//     stream_didStopWithError run on the layer's own serial queue
//     ("qixsim-sck-cmpl"), never on the caller's thread.
//  3. stream_didOutputSampleBuffer_ofType runs on the queue given to
//     addStreamOutput, one buffer at a time, under no lock of the layer; a
//     buffer queued for an output removed or a stream stopped meanwhile is
//     dropped.
//
// Ownership: objects are reference counted through std::shared_ptr. A stream
// keeps its outputs (shared) and a weak delegate, and retains the sample
// queue until the output is removed. The sample buffer handed to an output is
// valid during the call only.
//
//   auto stream = SCStream::initWithFilter(filter, config, delegate);
//   stream->addStreamOutput(output, SCStreamOutputTypeAudio, queue, &error);
//   stream->startCaptureWithCompletionHandler([](NSErrorPtr e) { ... });
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "screencapture/CoreMedia.h"
#include "screencapture/Dispatch.h"

typedef uint32_t CGDirectDisplayID;
CGDirectDisplayID CGMainDisplayID();

// Run-time operating-system version check (settable: qixsim::sck::SetOsVersion).
bool QixOsVersionAtLeast(int major, int minor);
// False when the framework is absent (weakly linked); its classes then do nothing.
bool SCStreamClassAvailable();

class NSError {
public:
    NSError(long code, std::string description) : m_code(code), m_description(std::move(description)) {}
    long code() const { return m_code; }
    const std::string& localizedDescription() const { return m_description; }

private:
    long m_code;
    std::string m_description;
};
using NSErrorPtr = std::shared_ptr<NSError>;

// The user declined screen capture.
constexpr long SCStreamErrorUserDeclined = -3801;

class SCDisplay {
public:
    SCDisplay(CGDirectDisplayID id, int width, int height) : m_id(id), m_width(width), m_height(height) {}
    CGDirectDisplayID displayID() const { return m_id; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    CGDirectDisplayID m_id;
    int m_width, m_height;
};
using SCDisplayPtr = std::shared_ptr<SCDisplay>;

class SCShareableContent {
public:
    using Handler = std::function<void(std::shared_ptr<SCShareableContent>, NSErrorPtr)>;
    // Answers on a thread of the layer's own, never on the caller's.
    static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                           Handler completionHandler);
    const std::vector<SCDisplayPtr>& displays() const { return m_displays; }
    // Index of the first display passing the test, or npos.
    size_t indexOfObjectPassingTest(const std::function<bool(const SCDisplayPtr&, size_t, bool*)>& test) const;
    static constexpr size_t NSNotFound = size_t(-1);

    explicit SCShareableContent(std::vector<SCDisplayPtr> displays) : m_displays(std::move(displays)) {}

private:
    std::vector<SCDisplayPtr> m_displays;
};
using SCShareableContentPtr = std::shared_ptr<SCShareableContent>;

class SCContentFilter {
public:
    // A null display is accepted (the stream then captures nothing of a screen).
    static std::shared_ptr<SCContentFilter> initWithDisplay(SCDisplayPtr display,
                                                            const std::vector<std::shared_ptr<void>>& excludingWindows);
    const SCDisplayPtr& display() const { return m_display; }

private:
    SCDisplayPtr m_display;
};
using SCContentFilterPtr = std::shared_ptr<SCContentFilter>;

class SCStreamConfiguration {
public:
    static std::shared_ptr<SCStreamConfiguration> create() { return std::make_shared<SCStreamConfiguration>(); }
    void setCapturesAudio(bool v) { m_capturesAudio = v; }
    bool capturesAudio() const { return m_capturesAudio; }
    void setExcludesCurrentProcessAudio(bool v) { m_excludesCurrentProcessAudio = v; }
    bool excludesCurrentProcessAudio() const { return m_excludesCurrentProcessAudio; }
    void setChannelCount(int n) { m_channelCount = n; }
    int channelCount() const { return m_channelCount; }
    void setSampleRate(int r) { m_sampleRate = r; }
    int sampleRate() const { return m_sampleRate; }
    void setMinimumFrameInterval(CMTime t) { m_minimumFrameInterval = t; }
    CMTime minimumFrameInterval() const { return m_minimumFrameInterval; }

private:
    bool m_capturesAudio = false;
    bool m_excludesCurrentProcessAudio = false;
    int m_channelCount = 2;
    int m_sampleRate = 48000;
    CMTime m_minimumFrameInterval{0, 0, 0, 0};
};
using SCStreamConfigurationPtr = std::shared_ptr<SCStreamConfiguration>;

enum SCStreamOutputType : int64_t {
    SCStreamOutputTypeScreen = 0,
    SCStreamOutputTypeAudio = 1,
};

class SCStream;

class SCStreamOutput {
public:
    virtual ~SCStreamOutput() = default;
    virtual void stream_didOutputSampleBuffer_ofType(SCStream* stream, CMSampleBufferRef sampleBuffer,
                                                     int64_t type) = 0;
};

class SCStreamDelegate {
public:
    virtual ~SCStreamDelegate() = default;
    virtual void stream_didStopWithError(SCStream* stream, NSErrorPtr error) = 0;
};

class SCStream : public std::enable_shared_from_this<SCStream> {
public:
    using CompletionHandler = std::function<void(NSErrorPtr)>;
    static std::shared_ptr<SCStream> initWithFilter(SCContentFilterPtr filter, SCStreamConfigurationPtr configuration,
                                                    std::weak_ptr<SCStreamDelegate> delegate);
    ~SCStream();

    // False with *error set when refused. The stream keeps the output until removed.
    bool addStreamOutput(std::shared_ptr<SCStreamOutput> output, SCStreamOutputType type,
                         dispatch_queue_t sampleHandlerQueue, NSErrorPtr* error);
    bool removeStreamOutput(const std::shared_ptr<SCStreamOutput>& output, SCStreamOutputType type,
                            NSErrorPtr* error);
    // Handlers run on a thread of the layer's own.
    void startCaptureWithCompletionHandler(CompletionHandler handler);
    void stopCaptureWithCompletionHandler(CompletionHandler handler);

    const SCStreamConfigurationPtr& configuration() const { return m_configuration; }
    const SCContentFilterPtr& filter() const { return m_filter; }

    struct Impl;

private:
    SCStream() = default;
    SCContentFilterPtr m_filter;
    SCStreamConfigurationPtr m_configuration;
    std::shared_ptr<Impl> m_impl;
};
using SCStreamPtr = std::shared_ptr<SCStream>;
