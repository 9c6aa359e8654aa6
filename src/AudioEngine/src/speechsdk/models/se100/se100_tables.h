/* Manifest of the 100-size denoiser's embedded weight file (se100.qxnw),
 * read by se100.cpp and by se100_table.S: plain defines, so the assembler
 * reads them too. */
#ifndef QIX_SPEECHSDK_SE100_TABLES_H
#define QIX_SPEECHSDK_SE100_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats up to the end of the last block (the linear head's bias). */
#define QIX_SE100_TABLE_FLOATS 112410

#endif
