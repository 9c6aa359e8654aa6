/* Manifest of the upper-band denoiser's embedded weight file (se50hf.qxnw),
 * read by se50hf.cpp and by se50hf_table.S: plain defines, so the assembler
 * reads them too. */
#ifndef QIX_SPEECHSDK_SE50HF_TABLES_H
#define QIX_SPEECHSDK_SE50HF_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Floats up to the end of the last block (K). */
#define QIX_SE50HF_TABLE_FLOATS 65740

#endif
