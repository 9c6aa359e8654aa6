/* Manifest of the voice-activity networks' embedded weight files, read by
 * vad.cpp and by the assembly files that embed the tables (*_table.S,
 * through frame/nn_embed_table.inc): plain defines, so the assembler reads
 * them too. */
#ifndef QIX_SPEECHSDK_VAD_TABLES_H
#define QIX_SPEECHSDK_VAD_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* Each network's table: floats up to the end of its last tensor. */
#define QIX_VAD24M_TABLE_FLOATS 80312
#define QIX_VAD2M_TABLE_FLOATS 6094

#endif
