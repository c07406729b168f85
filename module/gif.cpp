// gif.cpp - GIF table-based image data to and from host arrays.
//
// DECODE_GIF (unit, array) reads the LZW minimum code size byte and the data
// sub-blocks at the unit's position and stores one byte per pixel, the
// image's top row in the array's last row. ENCODE_GIF (unit, array) writes
// code size 8, the array's rows from last to first as LZW sub-blocks, the
// block terminator and the trailer 0x3B. Everything else in a GIF file is the
// caller's.
//
// The module owns no memory and no file: every byte crosses ZOQ_unform_io on
// the caller's unit, and each call takes one scratch area from the host. A
// host error never returns here, so nothing below checks a host result.
#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include "zoq_gif.h"

// --- Unit transfer ----------------------------------------------------------

static ZOQ_VPTR v_unit;
static unsigned char *block;
static ZOQ_VPTR v_block;
// v_block is declared longer than any transfer; change_array sets the exact
// count before each one.
static int32_t block_size = 268;
static ZOQ_MsgBlock zoq_gif_msg_block;

static int read_byte(void) {
  static ZOQ_Variable byte_in_var = {ZOQ_TYP_BYTE, 0, {0}};
  ZOQ_VPTR argv[2] = {v_unit, &byte_in_var};
  ZOQ_unform_io(ZOQ_IO_READ_BYTE, 2, argv, nullptr);
  return byte_in_var.value.c;
}

static void writechar(int c) {
  static ZOQ_Variable byte_out_var = {ZOQ_TYP_BYTE, 0, {0}};
  ZOQ_VPTR argv[2] = {v_unit, &byte_out_var};
  byte_out_var.value.c = (unsigned char)c;
  ZOQ_unform_io(ZOQ_IO_WRITE, 2, argv, nullptr);
}

static void change_array(int n, ZOQ_VPTR v) {
  ZOQ_Array *a = v->value.arr;
  a->dims[0] = n;
  a->byte_len = n;
  a->n_elts = n;
}

// --- LZW raster decoder -----------------------------------------------------

static int32_t navail_bytes;
static int16_t nbits_left;
static unsigned char *pbytes;
static const uint16_t code_mask[13] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F,
                                       0x001F, 0x003F, 0x007F, 0x00FF, 0x01FF,
                                       0x03FF, 0x07FF, 0x0FFF};
static int16_t curr_size;
static int16_t clear;
static int16_t ending;
static int16_t newcodes;
static int16_t slot;
static int16_t top_slot;
static unsigned char *stack;
static unsigned char *suffix;
static int16_t *prefix;
static int32_t bad_code_count;
static unsigned char *image_buf;
static int32_t image_width;
static int32_t image_row;
static unsigned char *out_buf;

static void read_block(void) {
  navail_bytes = read_byte();
  if (navail_bytes <= 0) return;
  change_array(navail_bytes, v_block);
  ZOQ_VPTR argv[2] = {v_unit, v_block};
  ZOQ_unform_io(ZOQ_IO_READ_ARRAY, 2, argv, nullptr);
}

static void init_exp(int16_t size) {
  curr_size = size + 1;
  top_slot = 1 << curr_size;
  clear = 1 << size;
  ending = clear + 1;
  newcodes = ending + 1;
  slot = newcodes;
  nbits_left = 0;
  navail_bytes = 0;
}

// The code extractor's state lives in decode's locals while it runs: `bits`
// holds nbits_left pending bits (least significant first) and may run ahead
// of them with bytes of the current sub-block only, so the unit is never read
// before a code needs the next sub-block.
struct code_bits {
  uint64_t bits;
  int32_t nbits_left;
  unsigned char *pbytes;
  int32_t navail_bytes;
};

// Codes are packed least significant bit first, so a plain 8-byte load is
// the next 64 bits of the stream only on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the code reader loads little-endian words");

static inline uint64_t load_le64(const unsigned char *p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
  return v;
}

// Takes whole bytes of the current sub-block while at least 8 are left:
// one load fills the buffer past 56 bits. The bits it loads beyond what it
// counts are the sub-block's next bytes in their right places, so the next
// load ORs the same values in again.
static inline void take_bytes(code_bits *r) {
  if (r->navail_bytes >= 8) {
    r->bits |= load_le64(r->pbytes) << r->nbits_left;
    int32_t n = (63 - r->nbits_left) >> 3;
    r->pbytes += n;
    r->navail_bytes -= n;
    r->nbits_left += n * 8;
  } else {
    while (r->navail_bytes > 0 && r->nbits_left <= 56) {
      r->bits |= (uint64_t)*r->pbytes++ << r->nbits_left;
      r->nbits_left += 8;
      r->navail_bytes -= 1;
    }
  }
}

// Over-copies: a short string is stored as a whole 16-byte word, which
// leaves up to 15 bytes past it that are not yet the row's; the next codes
// overwrite them. A store that also read the bytes there first (blend16)
// would wait on the store just before it, which overlaps them. So the row's
// original bytes ahead are kept in `orig` instead, taken in one copy before
// any over-copy reaches them. Before anything that can end the stream (a
// sub-block read, which the host may fail, and every way out of the loop)
// the over-copied bytes are put back. Positions are the stream's, which
// only grow, so a new row leaves `limit` behind without a reset.
struct ahead {
  unsigned char orig[256];
  uint32_t from;       // stream position of orig[0]
  uint32_t limit;      // over-copies may start up to here
  uint32_t dirty_end;  // where the over-copied bytes end
};

static inline void mend_ahead(ahead *a, unsigned char *bufptr, uint32_t at) {
  const unsigned char *o = a->orig + (at - a->from);
  for (uint32_t i = 0; i < a->dirty_end - at; i++) bufptr[i] = o[i];
  a->dirty_end = at;
}

// Takes the original bytes from `at` (bufcnt of them left in the row) into
// orig, the over-copied ones from orig itself, and sets the limit so that
// an over-copy stays in them and ends before the row does.
static void take_ahead(ahead *a, const unsigned char *bufptr, uint32_t at,
                       int32_t bufcnt) {
  uint32_t kept = 0;
  if (a->dirty_end > at) {
    kept = a->dirty_end - at;
    const unsigned char *o = a->orig + (at - a->from);
    for (uint32_t i = 0; i < kept; i++) a->orig[i] = o[i];
  }
  const uint32_t n = bufcnt - 1 < 256 ? (uint32_t)bufcnt - 1 : 256;
  for (uint32_t i = kept; i < n; i++) a->orig[i] = bufptr[i];
  a->from = at;
  a->limit = at + n - 16;
}

// A zero-length sub-block is the data's terminator even before the end code:
// it is reported as `ending`, and nothing behind it is read. The fast
// decoder passes its bytes ahead, to be put back before any read.
static inline int32_t get_next_code(code_bits *r, int32_t size,
                                    ahead *a = nullptr,
                                    unsigned char *bufptr = nullptr,
                                    uint32_t at = 0) {
  while (r->nbits_left < size) {
    if (r->navail_bytes <= 0) {
      if (a && a->dirty_end > at) mend_ahead(a, bufptr, at);
      read_block();
      if (navail_bytes <= 0) return ending;
      r->pbytes = block;
      r->navail_bytes = navail_bytes;
    }
    take_bytes(r);
  }
  int32_t code = (int32_t)(r->bits & code_mask[size]);
  r->bits >>= size;
  r->nbits_left -= size;
  return code;
}

static void init_out_line(ZOQ_VPTR array) {
  ZOQ_Array *a = array->value.arr;
  image_buf = a->data;
  image_width = a->dims[0] * a->elt_size;
  image_row = a->byte_len / image_width - 1;
  out_buf = image_buf + a->byte_len - image_width;
}

// Past the last row (image_row -1) decode stores nothing; one more whole row
// is a corrupt stream.
static void write_next_line(void) {
  image_row -= 1;
  if (image_row == -2)
    ZOQ_MessageFromBlock(zoq_gif_msg_block, ZOQ_M_GIF_CORRUPT, ZOQ_MSG_ERROR);
  if (image_row < 0)
    out_buf = image_buf;
  else
    out_buf = image_buf + image_row * image_width;
}

typedef unsigned char bytes16 __attribute__((vector_size(16)));

// n > 16 bytes forward in 16-byte steps, the last step ending at n exactly.
// `from` may run into `to` (a string that repeats the one before it) if it
// starts at least 16 bytes earlier: each step then reads bytes already in
// place.
static inline void copy_long(unsigned char *to, const unsigned char *from,
                             int32_t n) {
  bytes16 v;
  for (int32_t i = 0; i < n - 16; i += 16) {
    __builtin_memcpy(&v, from + i, 16);
    __builtin_memcpy(to + i, &v, 16);
  }
  __builtin_memcpy(&v, from + n - 16, 16);
  __builtin_memcpy(to + n - 16, &v, 16);
}

// Strings are short: 16-byte steps in line cost less than a call.
static inline void copy_bytes(unsigned char *to, const unsigned char *from,
                              int32_t n) {
  if (n > 16) {
    copy_long(to, from, n);
    return;
  }
  for (int32_t i = 0; i < n; i++) to[i] = from[i];
}

// Puts the n bytes at `from` into the rows, starting where bufcnt bytes are
// left in the current row and moving on as rows fill; past the array's last
// row they are dropped. Returns the bytes then left in the current row.
static int32_t put_rows(const unsigned char *from, int32_t n, int32_t bufcnt,
                        int32_t linewidth) {
  for (;;) {
    unsigned char *bufptr = out_buf + (linewidth - bufcnt);
    if (n < bufcnt) {
      if (image_row >= 0) copy_bytes(bufptr, from, n);
      return bufcnt - n;
    }
    if (image_row >= 0) copy_bytes(bufptr, from, bufcnt);
    from += bufcnt;
    n -= bufcnt;
    write_next_line();
    bufcnt = linewidth;
  }
}

// The decoder with the stack: strings are walked along their prefix chains
// into `stack` and popped into the rows. It takes rows of any width.
static void expand_plain(int16_t size, int32_t linewidth) {
  // The code statics in locals for the loop, stored back when it ends.
  int32_t width = curr_size, next = slot, top = top_slot;
  const int32_t clear_code = clear, end_code = ending, first_table = newcodes;
  unsigned char *const suffixes = suffix;
  int16_t *const prefixes = prefix;
  code_bits r = {0, 0, pbytes, 0};
  int32_t oc = 0;  // previous code
  int32_t fc = 0;  // first character of the previous code's string
  // The row position: bufcnt bytes left in the row, the next at bufptr. A
  // string that fits and lands in the array is stored here; put_rows does
  // the rest.
  unsigned char *bufptr = out_buf;
  int32_t bufcnt = linewidth;
  bool in_array = image_row >= 0;
  // Strings are pushed from the top of the stack down, so that a decoded
  // string lies in order and goes to the row as one run.
  unsigned char *const stack_top = stack + 4096;
  int32_t c;

  // One table generation per pass. The first code of a stream starts one as
  // the code after a clear does, whether or not a clear code leads it.
  for (;;) {
    do {
      c = get_next_code(&r, width);
    } while (c == clear_code);
    if (c == end_code) break;
    if (c >= next) c = 0;
    fc = c;
    oc = c;
    unsigned char pixel = (unsigned char)c;
    bufcnt = put_rows(&pixel, 1, bufcnt, linewidth);
    bufptr = out_buf + (linewidth - bufcnt);
    in_array = image_row >= 0;

    // Each further code of the generation: its string onto the stack (a
    // root needs none), a table entry for the previous string plus this
    // string's first byte, then the string into the rows.
    for (;;) {
      c = get_next_code(&r, width);
      int32_t code = c;
      unsigned char *sp = stack_top;
      if (c >= clear_code) {
        if (c == clear_code || c == end_code) break;
        if (code >= next) {
          if (code > next) {
            bad_code_count += 1;
            c = end_code;  // ends the outer loop too
            break;
          }
          *--sp = (unsigned char)fc;
          code = oc;
        }
        while (code >= first_table) {
          *--sp = suffixes[code];
          code = prefixes[code];
        }
        *--sp = (unsigned char)code;
      }
      if (next < top) {
        suffixes[next] = (unsigned char)code;
        fc = code;
        prefixes[next] = (int16_t)oc;
        next += 1;
        oc = c;
      }
      if (next >= top && width < 12) {
        top *= 2;
        width += 1;
      }

      // A root's string is its one pixel, stored without the stack.
      if (c < clear_code) {
        if (bufcnt > 1 && in_array) {
          *bufptr++ = (unsigned char)c;
          bufcnt -= 1;
          continue;
        }
        *--sp = (unsigned char)c;
      }
      int32_t n = (int32_t)(stack_top - sp);
      if (n < bufcnt && in_array) {
        copy_bytes(bufptr, sp, n);
        bufptr += n;
        bufcnt -= n;
      } else {
        bufcnt = put_rows(sp, n, bufcnt, linewidth);
        bufptr = out_buf + (linewidth - bufcnt);
        in_array = image_row >= 0;
      }
    }
    if (c == end_code) break;
    width = size + 1;
    next = first_table;
    top = 1 << width;
  }
  curr_size = (int16_t)width;
  slot = (int16_t)next;
  top_slot = (int16_t)top;
  pbytes = r.pbytes;
  navail_bytes = r.navail_bytes;
  nbits_left = (int16_t)r.nbits_left;
}

// --- The decoder without the stack ------------------------------------------
//
// Every table string is already in the output: the string of a new code is
// the previous code's string, which was written just before, plus one byte.
// So the table holds, per code, only the stream position where its string
// starts, and a code is emitted as a copy of earlier output, like an LZ77
// match. Entry x's string ends where entry x + 1's starts, plus one byte, so
// no lengths are kept. The 4096 32-bit positions fill the 16384 bytes that
// `stack`, `suffix` and `prefix` take in the other decoder; the area is only
// 2-byte aligned, so they are loaded and stored through memcpy. The word of
// code x is word x - 1: codes from newcodes to 4096 (the end of entry 4095)
// have one each.
//
// A stream may end after any code (an end code, a bad code, a failed read),
// so no byte past a string's end that the other decoder would not have
// written may stay in the array when it ends: short strings well inside a
// row are stored as whole 16-byte words whose spill is put back before
// anything that can end the stream (see `ahead`), and those near a row's
// end are blended into the row under a mask.

static inline uint32_t string_start(const unsigned char *starts, int32_t code) {
  uint32_t v;
  __builtin_memcpy(&v, starts + 4 * (code - 1), 4);
  return v;
}

static inline void set_string_start(unsigned char *starts, int32_t code,
                                    uint32_t at) {
  __builtin_memcpy(starts + 4 * (code - 1), &at, 4);
}

// 16 bytes of 0xFF then 16 of 0: the 16 bytes from 16 - n keep n bytes.
static const unsigned char head_mask[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

// The first n (1 to 16) bytes at `from` over those at `to`, the rest of the
// 16 at `to` written back as they were. Both 16-byte spans lie in the array.
static inline void blend16(unsigned char *to, const unsigned char *from,
                           int32_t n) {
  bytes16 s, d, m;
  __builtin_memcpy(&s, from, 16);
  __builtin_memcpy(&d, to, 16);
  __builtin_memcpy(&m, head_mask + 16 - n, 16);
  d = (s & m) | (d & ~m);
  __builtin_memcpy(to, &d, 16);
}

// Where stream positions lie in the array: stream row k starts at
// first_row - k * row_bytes. `reciprocal` is 2^64 / row_bytes rounded up,
// which gives the row of a position with one multiplication, exactly for
// positions below 2^32 and rows below 2^31 bytes.
struct row_map {
  unsigned char *first_row;
  int32_t row_bytes;
  uint64_t reciprocal;
};

// The byte at stream position `at`, and in *room the bytes from it to the
// end of its row.
static inline const unsigned char *stream_byte(const row_map &m, uint32_t at,
                                               int32_t *room) {
  uint32_t row = (uint32_t)(((unsigned __int128)at * m.reciprocal) >> 64);
  int32_t col = (int32_t)(at - row * (uint32_t)m.row_bytes);
  *room = m.row_bytes - col;
  return m.first_row - (ptrdiff_t)row * m.row_bytes + col;
}

// The string of n bytes at stream position `from` into the rows, where
// bufcnt bytes are left in the current row, in pieces that each lie in one
// row of the source; put_rows splits them at the rows they go to. A
// `repeat` string ends with its own first byte, which is not yet in place
// when the copy reaches it. Returns the bytes then left in the row.
__attribute__((noinline)) static int32_t put_string(const row_map m,
                                                    uint32_t from, int32_t n,
                                                    bool repeat,
                                                    int32_t bufcnt) {
  // Past the array's last row nothing is stored, and nothing need be read.
  if (image_row < 0) return put_rows(block, n, bufcnt, m.row_bytes);
  int32_t room;
  const unsigned char first = *stream_byte(m, from, &room);
  for (int32_t body = repeat ? n - 1 : n; body > 0;) {
    const unsigned char *src = stream_byte(m, from, &room);
    int32_t k = body < room ? body : room;
    bufcnt = put_rows(src, k, bufcnt, m.row_bytes);
    from += (uint32_t)k;
    body -= k;
  }
  if (repeat) bufcnt = put_rows(&first, 1, bufcnt, m.row_bytes);
  return bufcnt;
}

static void expand_fast(int16_t size, int32_t linewidth) {
  int32_t width = curr_size, next = slot, top = top_slot;
  const int32_t clear_code = clear, end_code = ending;
  unsigned char *const starts = stack;
  code_bits r = {0, 0, pbytes, 0};
  const row_map m = {out_buf, linewidth, UINT64_MAX / (uint64_t)linewidth + 1};
  // Positions stay below 2^32: a string that completes one row past the
  // array's end raises the corrupt message before its position is kept.
  uint32_t at = 0;  // stream position of the next byte
  unsigned char *bufptr = out_buf;
  int32_t bufcnt = linewidth;
  bool in_array = image_row >= 0;
  // A 16-byte span may run past its row into the one above it, which holds
  // an earlier stream row, but not past the array's end.
  const unsigned char *const span_end = out_buf + linewidth - 16;
  // Nothing is taken ahead yet; the first over-copy of each row does it. A
  // limit of 0 lets none pass: a table code always follows a pixel.
  ahead a;
  a.from = 0;
  a.limit = 0;
  a.dirty_end = 0;
  int32_t c;

  for (;;) {
    do {
      c = get_next_code(&r, width, &a, bufptr, at);
    } while (c == clear_code);
    if (c == end_code) break;
    if (c >= next) c = 0;
    // The generation's first entry will start with this pixel.
    set_string_start(starts, next, at);
    if (bufcnt > 1 && in_array) {
      *bufptr++ = (unsigned char)c;
      bufcnt -= 1;
    } else {
      unsigned char pixel = (unsigned char)c;
      bufcnt = put_rows(&pixel, 1, bufcnt, linewidth);
      bufptr = out_buf + (linewidth - bufcnt);
      in_array = image_row >= 0;
    }
    at += 1;

    for (;;) {
      c = get_next_code(&r, width, &a, bufptr, at);
      // The entry `next` is the previous string plus this one's first byte:
      // it ends here, where the next entry will start.
      bool adds = next < 4096;
      if (adds) set_string_start(starts, next + 1, at);
      if (c < clear_code) {
        if (adds) {
          next += 1;
          if (next >= top && width < 12) {
            top *= 2;
            width += 1;
          }
        }
        if (bufcnt > 1 && in_array) {
          *bufptr++ = (unsigned char)c;
          bufcnt -= 1;
        } else {
          unsigned char pixel = (unsigned char)c;
          bufcnt = put_rows(&pixel, 1, bufcnt, linewidth);
          bufptr = out_buf + (linewidth - bufcnt);
          in_array = image_row >= 0;
        }
        at += 1;
        continue;
      }
      if (c == clear_code || c == end_code) break;
      if (c > next) {
        bad_code_count += 1;
        c = end_code;  // ends the outer loop too
        break;
      }
      // A code equal to `next` is the previous string plus its own first
      // byte: the copy runs one byte into what it writes.
      bool repeat = c == next;
      uint32_t from = string_start(starts, c);
      int32_t n = (int32_t)(string_start(starts, c + 1) - from) + 1;
      if (adds) {
        next += 1;
        if (next >= top && width < 12) {
          top *= 2;
          width += 1;
        }
      }
      if (in_array) {
        int32_t room;
        const unsigned char *src = stream_byte(m, from, &room);
        // Well inside the row: the 16 bytes stored stay in it and in the
        // bytes taken ahead.
        if (n <= 16 && n <= room && src <= span_end &&
            (at <= a.limit ||
             (bufcnt > 32 && (take_ahead(&a, bufptr, at, bufcnt), true)))) {
          bytes16 v;
          __builtin_memcpy(&v, src, 16);
          __builtin_memcpy(bufptr, &v, 16);
          if (repeat) bufptr[n - 1] = *src;
          a.dirty_end = at + 16;
          bufptr += n;
          bufcnt -= n;
          at += (uint32_t)n;
          continue;
        }
        if (n <= 16 && n < bufcnt && n <= room && bufptr <= span_end &&
            src <= span_end) {
          blend16(bufptr, src, n);
          if (repeat) bufptr[n - 1] = *src;
          bufptr += n;
          bufcnt -= n;
          at += (uint32_t)n;
          continue;
        }
        if (n < bufcnt && n <= room) {
          if (n > 16) {
            copy_long(bufptr, src, n);
          } else {
            for (int32_t i = 0; i < n; i++) bufptr[i] = src[i];
          }
          bufptr += n;
          bufcnt -= n;
          at += (uint32_t)n;
          continue;
        }
      }
      bufcnt = put_string(m, from, n, repeat, bufcnt);
      bufptr = out_buf + (linewidth - bufcnt);
      in_array = image_row >= 0;
      at += (uint32_t)n;
    }
    if (c == end_code) break;
    width = size + 1;
    next = newcodes;
    top = 1 << width;
  }
  if (a.dirty_end > at) mend_ahead(&a, bufptr, at);
  curr_size = (int16_t)width;
  slot = (int16_t)next;
  top_slot = (int16_t)top;
  pbytes = r.pbytes;
  navail_bytes = r.navail_bytes;
  nbits_left = (int16_t)r.nbits_left;
}

// Rows of at least 16 bytes take the decoder without the stack; its short
// copies move 16 bytes within one row.
static void decode(int32_t linewidth) {
  int16_t size = (int16_t)read_byte();
  if ((uint16_t)(size - 2) > 7)
    ZOQ_MessageFromBlock(zoq_gif_msg_block, ZOQ_M_GIF_BADBITSIZE,
                         ZOQ_MSG_ERROR);
  init_exp(size);
  if (linewidth >= 16)
    expand_fast(size, linewidth);
  else
    expand_plain(size, linewidth);
}

// --- DECODE_GIF -------------------------------------------------------------

// Both entries take the unit first, then check it and the array before they
// take anything from the host.
static void check_unit_and_array(ZOQ_VPTR *argv) {
  v_unit = argv[0];
  if (v_unit->flags & ZOQ_V_NOTSCALAR)
    ZOQ_MessageVE_NOTSCALAR(v_unit, ZOQ_MSG_ERROR);
  if (!(argv[1]->flags & ZOQ_V_ARR))
    ZOQ_MessageVE_NOTARRAY(argv[1], ZOQ_MSG_ERROR);
}

void ZOQ_gif_decoder(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  check_unit_and_array(argv);
  ZOQ_VarEnsureSimple(argv[1]);

  // block 266, stack 4096, suffix 4096, prefix 4096 16-bit entries.
  block = (unsigned char *)ZOQ_GetScratch(&scratch_var, 16650, 1);
  stack = block + 266;
  suffix = stack + 4096;
  prefix = (int16_t *)(suffix + 4096);
  v_block =
      ZOQ_ImportArray(1, &block_size, ZOQ_TYP_BYTE, block, nullptr, nullptr);

  init_out_line(argv[1]);
  bad_code_count = 0;
  decode(image_width);

  ZOQ_Deltmp(v_block);
  ZOQ_Deltmp(scratch_var);
  if (bad_code_count != 0)
    ZOQ_MessageFromBlock(zoq_gif_msg_block, ZOQ_M_GIF_BADENCODING,
                         ZOQ_MSG_ERROR);
  else if (image_row != -1)
    ZOQ_MessageFromBlock(zoq_gif_msg_block, ZOQ_M_GIF_IMAGETOOSMALL,
                         ZOQ_MSG_INFO);
}

// --- LZW raster encoder -----------------------------------------------------

static int32_t init_bits;
static int32_t n_bits;
static int16_t maxcode;
static int16_t ClearCode;
static int16_t EOFCode;
static int16_t free_code;
static int32_t first_byte;
static int16_t waiting_code;
static int32_t cur_accum;
static int32_t cur_bits;
static int32_t bytesinpkt;

// The string table takes one of two shapes for each table generation, in
// the same 4-byte aligned area, string_table:
//
// - a hash: 32-bit slots, each the string's key (prefix code << 8 | last
//   byte, 20 bits) above its 12-bit code, so that a probe is one load; 0 is
//   empty, since no string has a code below 258. A multiplicative hash
//   picks one of 2048 starting slots, 3 apart, and probing goes on 4 slots
//   at a time, which keeps the probe loop's exit predictable: 3838 strings
//   at most in 6144 slots leave one group in nearly every lookup.
// - a trie: one 32-bit node per code, its first child's code and byte and
//   its own next sibling, and each code's last byte. A string found moves
//   to the front of its siblings, so that extending a match is usually one
//   load of the match's own node, with no hashing. Walking siblings is slow
//   where codes have many children, so the trie serves only generations
//   that follow one with long strings.
enum { HASH_SLOTS = 6144 };
// Three slots past HASH_SLOTS let a group of 4 start at any slot.
enum { HASH_BYTES = (HASH_SLOTS + 3) * 4 };
enum { TRIE_NODES = 4096, TRIE_BYTES = TRIE_NODES * 5 };
// A generation that averaged this many bytes per code or more makes the
// next one a trie.
enum { TRIE_BYTES_PER_CODE = 4 };
static unsigned char *string_table;
static int32_t table_is_trie;
// Stream positions (bytes fed): before the current row, of the byte whose
// miss may clear the table, and where the current generation began.
static int64_t row_fed;
static int64_t clear_fed;
static int64_t generation_fed;
// Rows still to be fed after the current one.
static int32_t rows_after;

static inline uint32_t load_word(const unsigned char *t, uint32_t i) {
  uint32_t v;
  __builtin_memcpy(&v, t + 4 * i, 4);
  return v;
}

static inline void store_word(unsigned char *t, uint32_t i, uint32_t v) {
  __builtin_memcpy(t + 4 * i, &v, 4);
}

static void flush_packet(void) {
  if (bytesinpkt <= 0) return;
  block[0] = (unsigned char)bytesinpkt;
  ZOQ_VPTR argv[2] = {v_unit, v_block};
  change_array(bytesinpkt + 1, v_block);
  ZOQ_unform_io(ZOQ_IO_WRITE, 2, argv, nullptr);
  bytesinpkt = 0;
}

// maxcode is 4096 at 12 bits so that free_code, which stops at 4096, never
// widens past 12.
static void output(int16_t code) {
  cur_accum |= (int32_t)code << cur_bits;
  cur_bits += n_bits;
  while (cur_bits >= 8) {
    bytesinpkt += 1;
    block[bytesinpkt] = (unsigned char)(cur_accum & 0xFF);
    if (bytesinpkt >= 255) flush_packet();
    cur_accum >>= 8;
    cur_bits -= 8;
  }
  if (free_code > maxcode) {
    n_bits += 1;
    maxcode = n_bits == 12 ? 4096 : (int16_t)((1 << n_bits) - 1);
  }
}

// Empties the table for a new generation, in the shape the last one's
// bytes per code call for. A trie needs only its 256 root nodes cleared:
// every other node is written whole when its code is made.
static void clear_hash(void) {
  table_is_trie = clear_fed - generation_fed >= TRIE_BYTES_PER_CODE * 3838;
  generation_fed = clear_fed;
  if (table_is_trie)
    bzero(string_table, 256 * 4);
  else
    bzero(string_table, HASH_BYTES);
}

static void clear_block(void) {
  clear_hash();
  free_code = ClearCode + 2;
  output(ClearCode);
  n_bits = init_bits;
  maxcode = (int16_t)((1 << n_bits) - 1);
}

static void compress_init(int32_t width) {
  init_bits = width;
  n_bits = width;
  maxcode = (int16_t)((1 << n_bits) - 1);
  ClearCode = (int16_t)(1 << (init_bits - 1));
  EOFCode = ClearCode + 1;
  free_code = ClearCode + 2;
  first_byte = 1;
  bytesinpkt = 0;
  cur_accum = 0;
  cur_bits = 0;
  row_fed = clear_fed = generation_fed = 0;
  clear_hash();
  output(ClearCode);
}

// Hash: returns the code of the string with this key, or 0 when it is new;
// *at is then the empty slot for it. The first slot is tried alone, since
// most strings that are found are found there; a group test then takes the
// first slot of 4 that holds the key or is empty (slots are never emptied
// within a generation, so nothing is stored past an empty slot of the
// key's sequence).
static inline int32_t find_slot(const unsigned char *t, uint32_t key,
                                uint32_t *at) {
  uint32_t h = ((key * 0x9E3779B1u) >> 21) * 3;
  uint32_t s = load_word(t, h);
  if ((s >> 12) == key && s != 0) return (int32_t)(s & 0xFFF);
  for (;;) {
    uint32_t s0 = load_word(t, h), s1 = load_word(t, h + 1);
    uint32_t s2 = load_word(t, h + 2), s3 = load_word(t, h + 3);
    // An empty slot is a candidate too; for the key 0 it matches the key.
    uint32_t m = (uint32_t)((s0 >> 12) == key || s0 == 0) |
                 (uint32_t)((s1 >> 12) == key || s1 == 0) << 1 |
                 (uint32_t)((s2 >> 12) == key || s2 == 0) << 2 |
                 (uint32_t)((s3 >> 12) == key || s3 == 0) << 3;
    if (m != 0) {
      uint32_t i = h + (uint32_t)__builtin_ctz(m);
      *at = i;
      return (int32_t)(load_word(t, i) & 0xFFF);
    }
    h += 4;
    if (h >= HASH_SLOTS) h -= HASH_SLOTS;
  }
}

// Trie node: bits 0-11 the first child's code (0: none), 12-19 its byte,
// 20-31 the node's next sibling (0: none). The bytes of the codes follow
// the nodes.
__attribute__((noinline)) static int32_t find_sibling(unsigned char *t,
                                                      uint32_t match,
                                                      uint32_t node,
                                                      uint32_t pixel) {
  const unsigned char *last_byte = t + TRIE_NODES * 4;
  uint32_t first = node & 0xFFF, prev = first;
  uint32_t pw = load_word(t, prev);
  for (uint32_t s = pw >> 20; s != 0;) {
    uint32_t sw = load_word(t, s);
    if (last_byte[s] == pixel) {
      // To the front: off the list after prev, then before first.
      store_word(t, prev, (pw & 0xFFFFF) | (sw & 0xFFF00000));
      sw = load_word(t, s);
      store_word(t, s, (sw & 0xFFFFF) | first << 20);
      store_word(t, match, (node & 0xFFF00000) | pixel << 12 | s);
      return (int32_t)s;
    }
    prev = s;
    pw = sw;
    s = sw >> 20;
  }
  return 0;
}

static inline int32_t find_child(unsigned char *t, uint32_t match,
                                 uint32_t pixel) {
  uint32_t node = load_word(t, match);
  uint32_t first = node & 0xFFF;
  if ((node & 0xFF000) == pixel << 12 && first != 0) return (int32_t)first;
  if (first == 0) return 0;
  return find_sibling(t, match, node, pixel);
}

static inline void add_child(unsigned char *t, uint32_t match, uint32_t pixel,
                             uint32_t code) {
  uint32_t node = load_word(t, match);
  store_word(t, code, (node & 0xFFF) << 20);
  store_word(t, match, (node & 0xFFF00000) | pixel << 12 | code);
  t[TRIE_NODES * 4 + code] = (unsigned char)pixel;
}

// The code of match + pixel, or 0 when it is new (*at: where it goes).
static inline int32_t find_string(unsigned char *t, int32_t trie,
                                  uint32_t match, uint32_t pixel,
                                  uint32_t *at) {
  if (trie) return find_child(t, match, pixel);
  return find_slot(t, match << 8 | pixel, at);
}

static inline void add_string(unsigned char *t, int32_t trie, uint32_t match,
                              uint32_t pixel, uint32_t at, uint32_t code) {
  if (trie)
    add_child(t, match, pixel, code);
  else
    store_word(t, at, (match << 8 | pixel) << 12 | code);
}

// Takes the match so far and returns it extended by pixel, or pixel alone
// once the match has gone out.
__attribute__((noinline)) static int32_t compress_byte(int32_t match,
                                                       int32_t pixel) {
  uint32_t at = 0;
  int32_t code = find_string(string_table, table_is_trie, (uint32_t)match,
                             (uint32_t)pixel, &at);
  if (code != 0) return code;
  // The match goes out before the new string is counted: the width test in
  // output then changes width where a decoder, one string behind, does.
  output((int16_t)match);
  if (free_code < 4096) {
    add_string(string_table, table_is_trie, (uint32_t)match, (uint32_t)pixel,
               at, (uint32_t)free_code);
    free_code += 1;
  } else {
    clear_block();
  }
  return pixel;
}

// A run of one byte after a miss inside it: the match is the lone pixel and
// `code`, the string just made, is the run's longest string, `len` bytes.
// Walking up to `code` takes len - 1 more bytes of the run and the next one
// misses, so each code sent is the one made just before, and the walk need
// not be done: a run of n bytes takes about sqrt(2n) steps. Returns how
// many of the n bytes that follow were taken; the match is then the lone
// pixel again. Stops before a miss that would clear the table.
static int32_t compress_run(int32_t pixel, int32_t code, int32_t len,
                            int32_t n) {
  int32_t taken = 0;
  while (n - taken >= len && free_code < 4096) {
    output((int16_t)code);
    uint32_t at = 0;
    // New, since code has no longer string yet: this finds where it goes.
    find_string(string_table, table_is_trie, (uint32_t)code, (uint32_t)pixel,
                &at);
    add_string(string_table, table_is_trie, (uint32_t)code, (uint32_t)pixel, at,
               (uint32_t)free_code);
    code = free_code;
    free_code += 1;
    taken += len;
    len += 1;
  }
  return taken;
}

// Length of the run of byte b at p, at most n bytes; 8 bytes a step.
static int32_t run_length(const unsigned char *p, int32_t n, unsigned char b) {
  uint64_t all = 0x0101010101010101ull * b;
  int32_t i = 0;
  while (i + 8 <= n) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, 8);
    w ^= all;
    if (w != 0) return i + __builtin_ctzll(w) / 8;
    i += 8;
  }
  while (i < n && p[i] == b) i++;
  return i;
}

// Feeds row[i] onward through the match until the row ends or the table
// is cleared (the next generation may take the other shape); returns
// where it stopped. `start` is where the match began in this row, -1 if
// in an earlier one.
//
// The loop is compress_byte with its state in locals: a pixel that extends
// the match costs the lookup alone, and a new string is packed and
// recorded here while no width change, table clear or full sub-block is
// due. Every other pixel goes through compress_byte with the statics
// synced. After a miss whose match was a run of the new pixel, and with
// the run going on, compress_run takes over.
__attribute__((always_inline)) static inline int32_t feed(
    const unsigned char *row, int32_t i, int32_t width, int32_t *start,
    const int32_t trie) {
  unsigned char *const t = string_table;
  unsigned char *const packet = block;
  int32_t match = waiting_code;
  int32_t accum = cur_accum, bits = cur_bits, nbytes = bytesinpkt;
  int32_t next_code = free_code, code_bits = n_bits;
  // From this code on a new string widens the codes or clears the table.
  int32_t limit = maxcode < 4096 ? maxcode + 1 : 4096;
  int32_t began = *start;
  while (i < width) {
    int32_t pixel = row[i];
    uint32_t at = 0;
    int32_t code = find_string(t, trie, (uint32_t)match, (uint32_t)pixel, &at);
    if (code != 0) {
      match = code;
      i++;
      continue;
    }
    if (__builtin_expect((next_code >= limit) | (nbytes >= 253), 0)) {
      cur_accum = accum;
      cur_bits = bits;
      bytesinpkt = nbytes;
      free_code = (int16_t)next_code;
      clear_fed = row_fed + i;
      compress_byte(match, pixel);
      accum = cur_accum;
      bits = cur_bits;
      nbytes = bytesinpkt;
      next_code = free_code;
      code_bits = n_bits;
      limit = maxcode < 4096 ? maxcode + 1 : 4096;
      if (next_code == ClearCode + 2) {
        match = pixel;
        began = i;
        i++;
        break;
      }
    } else {
      // output(match), two bytes at a time: at most 19 bits are pending,
      // and a byte stored past the last complete one is stored again,
      // complete, before the sub-block goes out.
      accum |= match << bits;
      bits += code_bits;
      packet[nbytes + 1] = (unsigned char)accum;
      packet[nbytes + 2] = (unsigned char)(accum >> 8);
      int32_t out = bits >> 3;
      nbytes += out;
      accum >>= 8 * out;
      bits &= 7;
      add_string(t, trie, (uint32_t)match, (uint32_t)pixel, at,
                 (uint32_t)next_code);
      next_code += 1;
    }
    match = pixel;
    int32_t run_began = began;
    began = i;
    i++;
    // A run: the string just made is run_began..i-1, all this pixel, and
    // the pixel goes on at i.
    if (i < width && row[i] == pixel && run_began >= 0 &&
        row[run_began] == pixel &&
        run_length(row + run_began, i - 1 - run_began, (unsigned char)pixel) ==
            i - 1 - run_began) {
      int32_t len = i - run_began;
      int32_t n = run_length(row + i, width - i, (unsigned char)pixel);
      // A run that reaches the row's end goes on in the rows fed next.
      if (n == width - i) {
        const unsigned char *next = row;
        for (int32_t k = 0; k < rows_after && n < (1 << 30); k++) {
          next -= width;
          int32_t more = run_length(next, width, (unsigned char)pixel);
          n += more;
          if (more < width) break;
        }
      }
      if (n < len) continue;
      cur_accum = accum;
      cur_bits = bits;
      bytesinpkt = nbytes;
      free_code = (int16_t)next_code;
      int32_t taken = compress_run(pixel, next_code - 1, len, n);
      accum = cur_accum;
      bits = cur_bits;
      nbytes = bytesinpkt;
      next_code = free_code;
      code_bits = n_bits;
      limit = maxcode < 4096 ? maxcode + 1 : 4096;
      i += taken;
      began = i - 1;
    }
  }
  cur_accum = accum;
  cur_bits = bits;
  bytesinpkt = nbytes;
  free_code = (int16_t)next_code;
  waiting_code = (int16_t)match;
  *start = began;
  return i;
}

// One copy of the loop for each shape of the table.
__attribute__((noinline)) static int32_t feed_hash(const unsigned char *row,
                                                   int32_t i, int32_t width,
                                                   int32_t *start) {
  return feed(row, i, width, start, 0);
}

__attribute__((noinline)) static int32_t feed_trie(const unsigned char *row,
                                                   int32_t i, int32_t width,
                                                   int32_t *start) {
  return feed(row, i, width, start, 1);
}

// Feeds the array's rows, from the last to the first, through the match.
// Nothing is emitted for the stream's first byte: it only starts the match.
static void compress_rows(const unsigned char *data, int32_t byte_len,
                          int32_t width) {
  if (byte_len <= 0) return;
  rows_after = byte_len / width - 1;
  const unsigned char *row = data + byte_len - width;
  int32_t i = 0;
  int32_t start = -1;
  if (first_byte) {
    waiting_code = row[0];
    first_byte = 0;
    i = 1;
    start = 0;
  }
  for (;;) {
    while (i < width) {
      if (table_is_trie)
        i = feed_trie(row, i, width, &start);
      else
        i = feed_hash(row, i, width, &start);
    }
    // Past the row's end when a run took bytes of the rows after it.
    do {
      i -= width;
      start -= width;
      row_fed += width;
      if (rows_after == 0) return;
      rows_after -= 1;
      row -= width;
    } while (i >= width);
    if (start < 0) start = -1;
  }
}

static void compress_term(void) {
  if (first_byte == 0) output(waiting_code);
  output(EOFCode);
  if (cur_bits > 0) {
    bytesinpkt += 1;
    block[bytesinpkt] = (unsigned char)(cur_accum & 0xFF);
    if (bytesinpkt >= 255) flush_packet();
  }
  flush_packet();
}

// --- ENCODE_GIF -------------------------------------------------------------

void ZOQ_gif_encoder(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  ZOQ_VPTR scratch_var;
  check_unit_and_array(argv);

  // The string table in the first 25015 bytes, from the first 4-byte
  // boundary (the host aligns scratch to 2), then block.
  unsigned char *area =
      (unsigned char *)ZOQ_GetScratch(&scratch_var, block_size + 25015, 1);
  string_table = area + (-(uintptr_t)area & 3);
  block = area + 25015;
  static_assert(HASH_BYTES + 3 <= 25015 && TRIE_BYTES + 3 <= 25015,
                "string table overruns block");
  v_block =
      ZOQ_ImportArray(1, &block_size, ZOQ_TYP_BYTE, block, nullptr, nullptr);

  writechar(8);
  compress_init(9);
  ZOQ_Array *a = argv[1]->value.arr;
  compress_rows(a->data, a->byte_len, a->dims[0] * a->elt_size);
  compress_term();
  writechar(0);
  writechar(0x3B);

  ZOQ_Deltmp(v_block);
  ZOQ_Deltmp(scratch_var);
}

// --- Load -------------------------------------------------------------------

// The only symbol the module exports; the host finds it by this name.
extern "C" __attribute__((visibility("default"))) int ZOQ_Load(void) {
  zoq_gif_msg_block = zoq_gif_msg_init();
  if (!zoq_gif_msg_block) return 0;
  if (!zoq_gif_rtn_init()) return 0;
  return 1;
}
