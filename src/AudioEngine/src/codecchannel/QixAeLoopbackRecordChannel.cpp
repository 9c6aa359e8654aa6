#include "codecchannel/QixAeLoopbackRecordChannel.h"

ulmarin::IQixAeLoopbackRecordChannel* QixAeMakeLoopbackRecordChannel(int id, const QixWaveFormat& format,
                                                                    int /*flag*/, uint32_t callId, const char* name) {
    // SSRC 0: the channel picks its own.
    return new CQixAeLoopbackRecordChannel(id, format, 0, callId, name);
}
