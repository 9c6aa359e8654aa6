#pragma once
// Hands the codec's entry points to the codec library (payload types 105 and
// 106), which links nothing of the engine: a table of the encoder, decoder,
// model-loading and version entry points, the completeness of the loaded
// models per side, and the CPU-feature module's AVX2 answer.
//
// Threads:
//   1. codec_register_with_codec_library may be called from any thread, any
//      number of times: every call registers the same static table. It runs
//      once when libAudioEngine.so loads; engine start-up, tools and tests
//      call it too (a static library drops an unreferenced constructor).
//
// Ownership: the table is static.
//
//   codec_register_with_codec_library();   // 105/106 now create instances
bool codec_register_with_codec_library();
