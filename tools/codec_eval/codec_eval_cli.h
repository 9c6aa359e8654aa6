#pragma once
// codec_eval's command line as a function, so tests run it in process.
// Exit codes: 0 done, 1 below the given floor, 2 usage, unreadable clip or
// model, or a codec failure (with a message on err).
#include <cstdio>

namespace codeceval {

int CodecEvalMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace codeceval
