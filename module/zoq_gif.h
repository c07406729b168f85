// zoq_gif.h - what the module's three source files share.
//
// Everything declared here is internal to zoq_gif.so: the build hides every
// symbol but ZOQ_Load.
#ifndef ZOQ_GIF_H
#define ZOQ_GIF_H

#include "zoq_host.h"

// Codes of the messages in the ZOQ_MBLK_GIF block: a message's code is
// minus its place in msg_arr.
#define ZOQ_M_GIF_CORRUPT 0
#define ZOQ_M_GIF_BADBITSIZE -1
#define ZOQ_M_GIF_BADENCODING -2
#define ZOQ_M_GIF_IMAGETOOSMALL -3

// Defines the ZOQ_MBLK_GIF message block; null when the host refuses it.
ZOQ_MsgBlock zoq_gif_msg_init(void);

// Registers DECODE_GIF and ENCODE_GIF; 1 when the host accepts them.
int zoq_gif_rtn_init(void);

// Routine entries: DECODE_GIF (unit, array) and ENCODE_GIF (unit, array).
void ZOQ_gif_decoder(int argc, ZOQ_VPTR *argv);
void ZOQ_gif_encoder(int argc, ZOQ_VPTR *argv);

#endif  // ZOQ_GIF_H
