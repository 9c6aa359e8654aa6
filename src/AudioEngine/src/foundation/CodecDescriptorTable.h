#pragma once
// Reference table of the 13 audio codecs the engine family knows. Nothing
// in the engine looks codecs up here: the codec library says at run time
// which codecs exist.
#include "qixaecodec/QixAECodec.h"

typedef tagQixAECodecInst CodecDescriptor;

constexpr int kCodecDescriptorCount = 13;
extern const CodecDescriptor CodecDescriptorTable[kCodecDescriptorCount];
