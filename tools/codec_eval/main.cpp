// codec_eval: clips through the neural codec (and, with --peers, Opus at 6
// and 9 kbit/s and codec2 at 3200 bit/s), scored against their input. See
// README.md.
#include "codec_eval_cli.h"

int main(int argc, char** argv) { return codeceval::CodecEvalMain(argc, argv, stdout, stderr); }
