// The AVX2+FMA twins of the ring kernels (this file alone is built with
// -mavx2 -mfma; arithmetic in cnn_avx2_inl.h).
#include "speechcodec/kernels/cnn_avx2_inl.h"
#include "speechcodec/kernels/cnn_kernels.h"

#define CNN_FORM CnnAvx2
#define CNN_NAME(base) base##_avx2
#include "speechcodec/kernels/cnn_ring_kernels_inl.h"
