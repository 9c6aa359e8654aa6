/* Manifest of the residual-echo network's embedded weight file, read by
 * nlpnet.cpp and by nlpnet_table.S (through frame/nn_embed_table.inc): plain
 * defines, so the assembler reads them too. */
#ifndef QIX_SPEECHSDK_NLPNET_TABLES_H
#define QIX_SPEECHSDK_NLPNET_TABLES_H

#include "speechsdk/models/frame/nn_weight_file.h"

/* The table: the stored values with the gate kernels' padding. */
#define QIX_NLPNET_TABLE_FLOATS 47106

#endif
