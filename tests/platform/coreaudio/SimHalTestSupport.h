/*
 * Gives HAL tests a shared fixture that resets the simulated layer around a test and reads
 * properties through the C calls.
 */
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "coreaudio/AudioHardware.h"
#include "coreaudio/SimHal.h"

// Every HAL test starts from an empty, stepped layer.
class SimHalTest : public ::testing::Test {
protected:
    void SetUp() override {
        qixsim::Reset();
        qixsim::SetDefaultClockMode(qixsim::ClockMode::Stepped);
    }
    void TearDown() override { qixsim::Reset(); }

    static AudioObjectPropertyAddress Addr(AudioObjectPropertySelector sel,
                                           AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                           AudioObjectPropertyElement el = kAudioObjectPropertyElementMain) {
        return {sel, scope, el};
    }
    // The preset is not 0, so a failed read that stores nothing is not mistaken for a real 0. Pass
    // st to see the status.
    static UInt32 ReadU32(AudioObjectID obj, AudioObjectPropertyAddress a, OSStatus* st = nullptr) {
        UInt32 v = 0xDEADBEEF, size = 4;
        OSStatus s = AudioObjectGetPropertyData(obj, &a, 0, nullptr, &size, &v);
        if (st) *st = s;
        return v;
    }
    // An empty result may be a failed read or an empty string; st tells them apart. The returned
    // reference is owned here and released after copying.
    static std::string ReadString(AudioObjectID obj, AudioObjectPropertyAddress a, OSStatus* st = nullptr) {
        CFStringRef s = nullptr;
        UInt32 size = sizeof s;
        OSStatus r = AudioObjectGetPropertyData(obj, &a, 0, nullptr, &size, &s);
        if (st) *st = r;
        std::string out = s ? CFStringGetCStringPtr(s, kCFStringEncodingUTF8) : "";
        if (s) CFRelease(s);
        return out;
    }
};
