/* Manifest of the double-talk network's embedded weight file, read by
 * dtd.cpp and by dtdnet_table.S (through frame/nn_embed_table.inc): plain
 * defines, so the assembler reads them too. */
#ifndef QIX_SPEECHSDK_DTD_TABLES_H
#define QIX_SPEECHSDK_DTD_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* The table: floats up to the end of its last tensor. */
#define QIX_DTDNET_TABLE_FLOATS 80362

#endif
