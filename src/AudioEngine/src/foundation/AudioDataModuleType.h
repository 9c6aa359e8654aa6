#pragma once
// Ids of the pipeline stages that can be dumped. The settings only pass the
// configured integers through; the dump switches give the values meaning.
//
// Threads and ownership: values only; any thread.
//
//   AudioDataModuleType m = AUDIO_DATA_MODULE_NONE;
//   while (store->GetNextDumpModules(m) != 0) Enable(m);
#include <cstdint>

enum AudioDataModuleType : int32_t {
    AUDIO_DATA_MODULE_NONE = -1,
};
