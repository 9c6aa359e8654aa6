/*
 * Lays out the plain records and codes for stream formats, sample buffers, value translations and
 * time stamps. Field order and width matter, since such records travel as a void pointer with a
 * byte size; two asserts pin the sizes. None of the records frees the memory its pointers name.
 */
#pragma once
// Audio data types shared by the HAL and the audio units of this layer:
// plain records, usable from any thread.
#include "coreaudio/CoreFoundation.h"

typedef SInt32 OSStatus;
typedef int kern_return_t;

// Four-character codes as big-endian integers ('abcd').
#define QIX_FOURCC(a, b, c, d) \
    ((UInt32(UInt8(a)) << 24) | (UInt32(UInt8(b)) << 16) | (UInt32(UInt8(c)) << 8) | UInt32(UInt8(d)))

enum : OSStatus {
    noErr = 0,
    kAudio_ParamError = -50,
    kAudio_MemFullError = -108,
};

typedef UInt32 AudioFormatID;
typedef UInt32 AudioFormatFlags;

// Packed interleaved stereo Float32, for example, has mBitsPerChannel 32, mBytesPerFrame 8,
// mFramesPerPacket 1 and mBytesPerPacket 8; with the non-interleaved flag the byte counts describe
// one channel's buffer, so 4.
struct AudioStreamBasicDescription {
    Float64 mSampleRate;
    AudioFormatID mFormatID;
    AudioFormatFlags mFormatFlags;
    UInt32 mBytesPerPacket;
    UInt32 mFramesPerPacket;
    UInt32 mBytesPerFrame;
    UInt32 mChannelsPerFrame;
    UInt32 mBitsPerChannel;
    UInt32 mReserved;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40, "stream description is 40 bytes");

enum : AudioFormatID {
    kAudioFormatLinearPCM = QIX_FOURCC('l', 'p', 'c', 'm'),
};

enum : AudioFormatFlags {
    kAudioFormatFlagIsFloat = 1u << 0,
    kAudioFormatFlagIsBigEndian = 1u << 1,
    kAudioFormatFlagIsSignedInteger = 1u << 2,
    kAudioFormatFlagIsPacked = 1u << 3,
    kAudioFormatFlagIsNonInterleaved = 1u << 5,
    kAudioFormatFlagsNativeFloatPacked = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
};

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];  // really mNumberBuffers entries
};

// Bytes of a buffer list holding n buffers.
inline size_t QixAudioBufferListSize(UInt32 n) {
    // With 8-byte pointers, 2 buffers take 8 + 2 * 16 = 40 bytes. 0 counts as 1, so the result is
    // never smaller than the struct itself.
    return offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * (n ? n : 1);
}

struct AudioValueRange {
    Float64 mMinimum;
    Float64 mMaximum;
};

struct AudioValueTranslation {
    void* mInputData;
    UInt32 mInputDataSize;
    void* mOutputData;
    UInt32 mOutputDataSize;
};
// Holds with 8-byte pointers, where each UInt32 is followed by 4 bytes of padding.
static_assert(sizeof(AudioValueTranslation) == 32, "translation record is 32 bytes");

struct SMPTETime {
    SInt16 mSubframes;
    SInt16 mSubframeDivisor;
    UInt32 mCounter;
    UInt32 mType;
    UInt32 mFlags;
    SInt16 mHours;
    SInt16 mMinutes;
    SInt16 mSeconds;
    SInt16 mFrames;
};

struct AudioTimeStamp {
    Float64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt64 mWordClockTime;
    SMPTETime mSMPTETime;
    UInt32 mFlags;
    UInt32 mReserved;
};

// Bits for AudioTimeStamp::mFlags; a field is meaningful only while its bit is set.
enum : UInt32 {
    kAudioTimeStampSampleTimeValid = 1u << 0,
    kAudioTimeStampHostTimeValid = 1u << 1,
    kAudioTimeStampRateScalarValid = 1u << 2,
};
