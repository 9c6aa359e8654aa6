/* Manifest of the 200-size denoiser's embedded weight file (se200.qxnw),
 * read by se200.cpp and by se200_table.S: plain defines, so the assembler
 * reads them too. */
#ifndef QIX_SPEECHSDK_SE200_TABLES_H
#define QIX_SPEECHSDK_SE200_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats up to the end of the last block (the smoothing kernel). */
#define QIX_SE200_TABLE_FLOATS 167788

#endif
