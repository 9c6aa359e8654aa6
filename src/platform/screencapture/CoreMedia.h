#pragma once
// The CoreMedia calls the system-audio intake makes on a sample buffer. Any
// thread; none allocates or locks (real-time safe). Nothing returned is
// retained: it lives as long as the sample buffer.
#include <cstddef>
#include <cstdint>

#include "coreaudio/CoreAudioTypes.h"

typedef struct QixCMSampleBuffer* CMSampleBufferRef;
typedef struct QixCMBlockBuffer* CMBlockBufferRef;

struct CMTime {
    int64_t value;
    int32_t timescale;
    uint32_t flags;
    int64_t epoch;
};
CMTime CMTimeMake(int64_t value, int32_t timescale);

enum : OSStatus {
    kCMBlockBufferBadOffsetParameterErr = -12703,
    kCMBlockBufferBadCustomBlockSourceErr = -12702,
};

Boolean CMSampleBufferIsValid(CMSampleBufferRef sbuf);
// The buffer's data; null for a buffer without one. Not retained.
CMBlockBufferRef CMSampleBufferGetDataBuffer(CMSampleBufferRef sbuf);
size_t CMBlockBufferGetDataLength(CMBlockBufferRef bb);
OSStatus CMBlockBufferGetDataPointer(CMBlockBufferRef bb, size_t offset, size_t* lengthAtOffsetOut,
                                     size_t* totalLengthOut, char** dataPointerOut);
