// Suite set-up: with QIX_KERNELS_FORCE_PORTABLE set (the suite's second CTest
// run) a pipeline asked for AVX2 installs the portable resamplers and every
// test runs them.
#include "support/ForcePortablePass.h"
