/* Trained weight files (tools/sdk_train/export.py): a 32-byte header (magic
 * "QXNW", format version, float count, header bytes, layer-table hash), then
 * the table in the network's plan layout, little-endian float32. Plain
 * defines: the assembly files that embed the tables read them too. */
#ifndef QIX_SPEECHSDK_NN_WEIGHT_FILE_H
#define QIX_SPEECHSDK_NN_WEIGHT_FILE_H

#define QIX_WEIGHT_FILE_HEADER_BYTES 32
#define QIX_WEIGHT_FILE_VERSION 1

#endif
