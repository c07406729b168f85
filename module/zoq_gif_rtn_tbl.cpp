// zoq_gif_rtn_tbl.cpp - the module's routine table.
//
// Both are procedures taking exactly (unit, array); with the minimum and
// maximum both 2 the host never calls an entry with another count.
#include "zoq_gif.h"

static ZOQ_RoutineDef procedure_addr[] = {
    {ZOQ_gif_decoder, "DECODE_GIF", 2, 2, ZOQ_RTN_PLAIN, nullptr},
    {ZOQ_gif_encoder, "ENCODE_GIF", 2, 2, ZOQ_RTN_PLAIN, nullptr},
};

int zoq_gif_rtn_init(void) {
  return ZOQ_SysRtnAdd(procedure_addr, 0, 2) != 0 ? 1 : 0;
}
