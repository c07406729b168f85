// zoq_gif.h - what the module's source files share.
//
// Everything declared here is internal to zoq_gif.so: the build hides every
// symbol but ZOQ_Load. unit.cpp holds the host side of a call (argument
// checks, scratch, unit transfer, messages) and ZOQ_Load; decode.cpp and
// encode.cpp hold the two codecs and their routine entries. A call's state
// lives in a struct on its entry's stack; only the message block handle and
// the two one-byte transfer variables outlive a call.
#ifndef ZOQ_GIF_H
#define ZOQ_GIF_H

#include <stdint.h>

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

// --- unit.cpp ---------------------------------------------------------------

// The length v_block is created with. It is longer than any transfer:
// each one sets its exact count first.
constexpr int32_t block_size = 268;

// One call's side of the host: the caller's unit, the scratch temporary,
// and the sub-block buffer `block` (inside the scratch area) with the
// temporary byte array v_block over it, through which every sub-block
// passes.
struct transfer {
  ZOQ_VPTR v_unit;
  ZOQ_VPTR scratch_var;
  unsigned char *block;
  ZOQ_VPTR v_block;
};

// Takes the unit into io->v_unit, then checks it and the array, before
// anything is taken from the host.
void check_unit_and_array(transfer *io, ZOQ_VPTR *argv);
// The call's one scratch area, of `bytes` bytes (2-byte aligned).
unsigned char *take_scratch(transfer *io, int32_t bytes);
// Sets io->block and makes v_block over it.
void import_block(transfer *io, unsigned char *block);
// Releases v_block, then the scratch area that holds its data.
void release(transfer *io);

// The unit's next byte, 0 to 255.
int read_byte(const transfer *io);
void writechar(const transfer *io, int c);
// Reads one data sub-block's length byte and then its data into block;
// returns the length (0 for the terminator, which transfers nothing more).
int32_t read_block(const transfer *io);
// Writes block[0] to block[n - 1] as one transfer.
void write_block(const transfer *io, int32_t n);

// Issues message `code` of ZOQ_MBLK_GIF. Action ZOQ_MSG_ERROR does not
// return.
void gif_message(int code, int action);

#endif  // ZOQ_GIF_H
