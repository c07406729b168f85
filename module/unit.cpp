// unit.cpp - the host side of a call: argument checks, the scratch area,
// the unit transfers and the messages; and ZOQ_Load.
//
// The module owns no memory and no file: every byte crosses ZOQ_unform_io
// on the caller's unit, and each call takes one scratch area from the host.
// A host error never returns here, so nothing below checks a host result.
#include "zoq_gif.h"

// The one thing that outlives a call: set by ZOQ_Load, read by every
// message.
static ZOQ_MsgBlock zoq_gif_msg_block;

void check_unit_and_array(transfer *io, ZOQ_VPTR *argv) {
  io->v_unit = argv[0];
  if (io->v_unit->flags & ZOQ_V_NOTSCALAR)
    ZOQ_MessageVE_NOTSCALAR(io->v_unit, ZOQ_MSG_ERROR);
  if (!(argv[1]->flags & ZOQ_V_ARR))
    ZOQ_MessageVE_NOTARRAY(argv[1], ZOQ_MSG_ERROR);
}

unsigned char *take_scratch(transfer *io, int32_t bytes) {
  return (unsigned char *)ZOQ_GetScratch(&io->scratch_var, bytes, 1);
}

void import_block(transfer *io, unsigned char *block) {
  io->block = block;
  io->v_block =
      ZOQ_ImportArray(1, &block_size, ZOQ_TYP_BYTE, block, nullptr, nullptr);
}

void release(transfer *io) {
  ZOQ_Deltmp(io->v_block);
  ZOQ_Deltmp(io->scratch_var);
}

// The single bytes pass through one static byte variable each way, which
// keeps the last byte until the next transfer.
int read_byte(const transfer *io) {
  static ZOQ_Variable byte_in_var = {ZOQ_TYP_BYTE, 0, {0}};
  ZOQ_VPTR argv[2] = {io->v_unit, &byte_in_var};
  ZOQ_unform_io(ZOQ_IO_READ_BYTE, 2, argv, nullptr);
  return byte_in_var.value.c;
}

void writechar(const transfer *io, int c) {
  static ZOQ_Variable byte_out_var = {ZOQ_TYP_BYTE, 0, {0}};
  ZOQ_VPTR argv[2] = {io->v_unit, &byte_out_var};
  byte_out_var.value.c = (unsigned char)c;
  ZOQ_unform_io(ZOQ_IO_WRITE, 2, argv, nullptr);
}

static void change_array(int n, ZOQ_VPTR v) {
  ZOQ_Array *a = v->value.arr;
  a->dims[0] = n;
  a->byte_len = n;
  a->n_elts = n;
}

int32_t read_block(const transfer *io) {
  int32_t navail_bytes = read_byte(io);
  if (navail_bytes <= 0) return navail_bytes;
  change_array(navail_bytes, io->v_block);
  ZOQ_VPTR argv[2] = {io->v_unit, io->v_block};
  ZOQ_unform_io(ZOQ_IO_READ_ARRAY, 2, argv, nullptr);
  return navail_bytes;
}

void write_block(const transfer *io, int32_t n) {
  ZOQ_VPTR argv[2] = {io->v_unit, io->v_block};
  change_array(n, io->v_block);
  ZOQ_unform_io(ZOQ_IO_WRITE, 2, argv, nullptr);
}

void gif_message(int code, int action) {
  ZOQ_MessageFromBlock(zoq_gif_msg_block, code, action);
}

// The only symbol the module exports; the host finds it by this name.
extern "C" __attribute__((visibility("default"))) int ZOQ_Load(void) {
  zoq_gif_msg_block = zoq_gif_msg_init();
  if (!zoq_gif_msg_block) return 0;
  if (!zoq_gif_rtn_init()) return 0;
  return 1;
}
