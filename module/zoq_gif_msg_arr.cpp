// zoq_gif_msg_arr.cpp - the module's message table.
//
// The host addresses a message by its place here, counted down from 0, so
// the order of the entries is the order of the ZOQ_M_GIF_* codes.
#include "zoq_gif.h"

static ZOQ_MessageDef msg_arr[] = {
    {"ZOQ_M_GIF_CORRUPT", "%NGIF file is corrupted."},
    {"ZOQ_M_GIF_BADBITSIZE", "%NUnusable bit pattern size."},
    {"ZOQ_M_GIF_BADENCODING", "%NErrors in GIF encoding."},
    {"ZOQ_M_GIF_IMAGETOOSMALL", "%NImage did not fill array."},
};

ZOQ_MsgBlock zoq_gif_msg_init(void) {
  return ZOQ_MessageDefineBlock("ZOQ_MBLK_GIF", 4, msg_arr);
}
