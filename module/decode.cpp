// decode.cpp - DECODE_GIF (unit, array): GIF LZW image data into an array.
//
// Reads the LZW minimum code size byte and the data sub-blocks at the
// unit's position and stores one byte per pixel, the image's top row in the
// array's last row. Two decoders share the code reader and the row output:
// the plain one with the stack for rows narrower than 16 bytes, and the one
// without the stack for the rest (module/README.md says why).
#include <stddef.h>
#include <stdint.h>

#include "zoq_gif.h"

// --- Scratch layout ---------------------------------------------------------
//
// block, then the tables. The plain decoder lays stack, suffix and prefix
// over the tables; the fast decoder lays its string starts over the same
// bytes.
constexpr int32_t decode_block_bytes = 266;  // a transfer fills at most 255
constexpr int32_t stack_at = decode_block_bytes;
constexpr int32_t stack_bytes = 4096;
constexpr int32_t suffix_at = stack_at + stack_bytes;
constexpr int32_t suffix_bytes = 4096;
constexpr int32_t prefix_at = suffix_at + suffix_bytes;
constexpr int32_t prefix_bytes = 4096 * 2;  // 16-bit entries
constexpr int32_t decode_scratch_bytes = prefix_at + prefix_bytes;
constexpr int32_t starts_at = decode_block_bytes;
constexpr int32_t starts_bytes = 4096 * 4;  // 32-bit entries
static_assert(decode_scratch_bytes == 16650, "the decoder asks for 16650");
static_assert(prefix_at % 2 == 0, "scratch is 2-byte aligned; so is prefix");
static_assert(starts_at + starts_bytes <= decode_scratch_bytes,
              "the string starts fit in the tables");

// Where stream positions lie in the array: stream row k starts at
// first_row - k * row_bytes. `reciprocal` is 2^64 / row_bytes rounded up,
// which gives the row of a position with one multiplication, exactly for
// positions below 2^32 and rows below 2^31 bytes.
struct row_map {
  unsigned char *first_row;
  int32_t row_bytes;
  uint64_t reciprocal;
};

// One call's state, on the entry's stack. The code width and the next free
// slot live in the decoders' locals while they run; nothing reads them
// after.
struct decoder {
  transfer io;
  // The array, fixed for the call.
  unsigned char *image_buf;
  int32_t image_width;  // bytes per row
  // The tables, fixed for the call.
  unsigned char *stack;
  unsigned char *suffix;
  int16_t *prefix;
  unsigned char *starts;
  // Where the fast decoder's stream positions lie, fixed for the call.
  row_map rows;
  // The stream's special codes, fixed once its code size is read.
  int32_t clear;
  int32_t ending;
  int32_t newcodes;  // the first table code
  // The row being filled, which moves once a row; image_row is -1 once
  // every row is complete.
  int32_t image_row;
  unsigned char *out_buf;
  // Codes above the next free slot met; decoding stops at the first.
  int32_t bad_code_count;
};

static void lay_out(decoder *d, unsigned char *area) {
  d->stack = area + stack_at;
  d->suffix = area + suffix_at;
  d->prefix = (int16_t *)(area + prefix_at);
  d->starts = area + starts_at;
}

static void init_exp(decoder *d, int32_t size) {
  d->clear = 1 << size;
  d->ending = d->clear + 1;
  d->newcodes = d->ending + 1;
}

// --- Code reader ------------------------------------------------------------

static const uint16_t code_mask[13] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000F,
                                       0x001F, 0x003F, 0x007F, 0x00FF, 0x01FF,
                                       0x03FF, 0x07FF, 0x0FFF};

// The code reader's state, in the decoders' locals while they run: `bits`
// holds nbits_left pending bits (least significant first) and may run ahead
// of them with bytes of the current sub-block only, so the unit is never
// read before a code needs the next sub-block.
struct code_reader {
  uint64_t bits;
  int32_t nbits_left;
  unsigned char *pbytes;  // the next byte of block to take
  int32_t navail_bytes;   // bytes of block not yet taken
  const transfer *io;
  int32_t ending;  // what a zero-length sub-block reads as
};

static code_reader start_codes(const decoder *d) {
  return {0, 0, d->io.block, 0, &d->io, d->ending};
}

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
static inline void take_bytes(code_reader *r) {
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

// The next code of curr_size bits. A zero-length sub-block is the data's
// terminator even before the end code: it reads as `ending`, and nothing
// behind it is read. The fast decoder passes its bytes ahead, to be put
// back before any read.
static inline int32_t get_next_code(code_reader *r, int32_t curr_size,
                                    ahead *a = nullptr,
                                    unsigned char *bufptr = nullptr,
                                    uint32_t at = 0) {
  while (r->nbits_left < curr_size) {
    if (r->navail_bytes <= 0) {
      if (a && a->dirty_end > at) mend_ahead(a, bufptr, at);
      int32_t navail_bytes = read_block(r->io);
      if (navail_bytes <= 0) return r->ending;
      r->pbytes = r->io->block;
      r->navail_bytes = navail_bytes;
    }
    take_bytes(r);
  }
  int32_t code = (int32_t)(r->bits & code_mask[curr_size]);
  r->bits >>= curr_size;
  r->nbits_left -= curr_size;
  return code;
}

// --- Row output -------------------------------------------------------------

static void init_out_line(decoder *d, ZOQ_VPTR array) {
  ZOQ_Array *a = array->value.arr;
  d->image_buf = a->data;
  d->image_width = a->dims[0] * a->elt_size;
  d->image_row = a->byte_len / d->image_width - 1;
  d->out_buf = d->image_buf + a->byte_len - d->image_width;
}

// Past the last row (image_row -1) nothing is stored; one more whole row
// is a corrupt stream.
static void write_next_line(decoder *d) {
  d->image_row -= 1;
  if (d->image_row == -2) gif_message(ZOQ_M_GIF_CORRUPT, ZOQ_MSG_ERROR);
  if (d->image_row < 0)
    d->out_buf = d->image_buf;
  else
    d->out_buf = d->image_buf + d->image_row * d->image_width;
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
__attribute__((always_inline)) static inline int32_t put_rows_in(
    decoder *d, const unsigned char *from, int32_t n, int32_t bufcnt) {
  const int32_t linewidth = d->image_width;
  for (;;) {
    unsigned char *bufptr = d->out_buf + (linewidth - bufcnt);
    if (n < bufcnt) {
      if (d->image_row >= 0) copy_bytes(bufptr, from, n);
      return bufcnt - n;
    }
    if (d->image_row >= 0) copy_bytes(bufptr, from, bufcnt);
    from += bufcnt;
    n -= bufcnt;
    write_next_line(d);
    bufcnt = linewidth;
  }
}

// The decoders call this for a pixel or a string that leaves its row;
// put_string, which puts a string's pieces one after another, has the
// loop in line, since a call per piece cost more than the copy of a short
// one.
__attribute__((noinline)) static int32_t put_rows(decoder *d,
                                                  const unsigned char *from,
                                                  int32_t n, int32_t bufcnt) {
  return put_rows_in(d, from, n, bufcnt);
}

// --- The decoder with the stack ---------------------------------------------
//
// Strings are walked along their prefix chains into `stack` and popped into
// the rows. It takes rows of any width.
__attribute__((noinline)) static void expand_plain(decoder *d, int32_t size,
                                                   int32_t linewidth) {
  const int32_t clear = d->clear, ending = d->ending, newcodes = d->newcodes;
  unsigned char *const suffix = d->suffix;
  int16_t *const prefix = d->prefix;
  int32_t curr_size = size + 1, slot = newcodes, top_slot = 1 << curr_size;
  code_reader r = start_codes(d);
  int32_t oc = 0;  // previous code
  int32_t fc = 0;  // first character of the previous code's string
  // The row position: bufcnt bytes left in the row, the next at bufptr. A
  // string that fits and lands in the array is stored here; put_rows does
  // the rest.
  unsigned char *bufptr = d->out_buf;
  int32_t bufcnt = linewidth;
  bool in_array = d->image_row >= 0;
  // Strings are pushed from the top of the stack down, so that a decoded
  // string lies in order and goes to the row as one run.
  unsigned char *const stack_top = d->stack + stack_bytes;
  int32_t c;

  // One table generation per pass. The first code of a stream starts one as
  // the code after a clear does, whether or not a clear code leads it.
  for (;;) {
    do {
      c = get_next_code(&r, curr_size);
    } while (c == clear);
    if (c == ending) break;
    if (c >= slot) c = 0;
    fc = c;
    oc = c;
    unsigned char pixel = (unsigned char)c;
    bufcnt = put_rows(d, &pixel, 1, bufcnt);
    bufptr = d->out_buf + (linewidth - bufcnt);
    in_array = d->image_row >= 0;

    // Each further code of the generation: its string onto the stack (a
    // root needs none), a table entry for the previous string plus this
    // string's first byte, then the string into the rows.
    for (;;) {
      c = get_next_code(&r, curr_size);
      int32_t code = c;
      unsigned char *sp = stack_top;
      if (c >= clear) {
        if (c == clear || c == ending) break;
        if (code >= slot) {
          if (code > slot) {
            d->bad_code_count += 1;
            c = ending;  // ends the outer loop too
            break;
          }
          *--sp = (unsigned char)fc;
          code = oc;
        }
        while (code >= newcodes) {
          *--sp = suffix[code];
          code = prefix[code];
        }
        *--sp = (unsigned char)code;
      }
      if (slot < top_slot) {
        suffix[slot] = (unsigned char)code;
        fc = code;
        prefix[slot] = (int16_t)oc;
        slot += 1;
        oc = c;
      }
      if (slot >= top_slot && curr_size < 12) {
        top_slot *= 2;
        curr_size += 1;
      }

      // A root's string is its one pixel, stored without the stack.
      if (c < clear) {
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
        bufcnt = put_rows(d, sp, n, bufcnt);
        bufptr = d->out_buf + (linewidth - bufcnt);
        in_array = d->image_row >= 0;
      }
    }
    if (c == ending) break;
    curr_size = size + 1;
    slot = newcodes;
    top_slot = 1 << curr_size;
  }
}

// --- The decoder without the stack ------------------------------------------
//
// Every table string is already in the output: the string of a new code is
// the previous code's string, which was written just before, plus one byte.
// So the table holds, per code, only the stream position where its string
// starts, and a code is emitted as a copy of earlier output, like an LZ77
// match. Entry x's string ends where entry x + 1's starts, plus one byte, so
// no lengths are kept. The 4096 32-bit positions fill the 16384 bytes of
// the tables; the area is only 2-byte aligned, so they are loaded and
// stored through memcpy. The word of code x is word x - 1: codes from
// newcodes to 4096 (the end of entry 4095) have one each.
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
  bytes16 s, t, m;
  __builtin_memcpy(&s, from, 16);
  __builtin_memcpy(&t, to, 16);
  __builtin_memcpy(&m, head_mask + 16 - n, 16);
  t = (s & m) | (t & ~m);
  __builtin_memcpy(to, &t, 16);
}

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
__attribute__((noinline)) static int32_t put_string(decoder *d, uint32_t from,
                                                    int32_t n, bool repeat,
                                                    int32_t bufcnt) {
  const row_map &m = d->rows;
  // Past the array's last row nothing is stored, and nothing need be read.
  if (d->image_row < 0) return put_rows_in(d, d->io.block, n, bufcnt);
  int32_t room;
  const unsigned char first = *stream_byte(m, from, &room);
  for (int32_t body = repeat ? n - 1 : n; body > 0;) {
    const unsigned char *src = stream_byte(m, from, &room);
    int32_t k = body < room ? body : room;
    bufcnt = put_rows_in(d, src, k, bufcnt);
    from += (uint32_t)k;
    body -= k;
  }
  if (repeat) bufcnt = put_rows_in(d, &first, 1, bufcnt);
  return bufcnt;
}

__attribute__((noinline)) static void expand_fast(decoder *d, int32_t size,
                                                  int32_t linewidth) {
  const int32_t clear = d->clear, ending = d->ending;
  unsigned char *const starts = d->starts;
  int32_t curr_size = size + 1, slot = d->newcodes, top_slot = 1 << curr_size;
  code_reader r = start_codes(d);
  d->rows = {d->out_buf, linewidth, UINT64_MAX / (uint64_t)linewidth + 1};
  const row_map m = d->rows;
  // Positions stay below 2^32: a string that completes one row past the
  // array's end raises the corrupt message before its position is kept.
  uint32_t at = 0;  // stream position of the next byte
  unsigned char *bufptr = d->out_buf;
  int32_t bufcnt = linewidth;
  bool in_array = d->image_row >= 0;
  // A 16-byte span may run past its row into the one above it, which holds
  // an earlier stream row, but not past the array's end.
  const unsigned char *const span_end = d->out_buf + linewidth - 16;
  // Nothing is taken ahead yet; the first over-copy of each row does it. A
  // limit of 0 lets none pass: a table code always follows a pixel.
  ahead a;
  a.from = 0;
  a.limit = 0;
  a.dirty_end = 0;
  int32_t c;

  for (;;) {
    do {
      c = get_next_code(&r, curr_size, &a, bufptr, at);
    } while (c == clear);
    if (c == ending) break;
    if (c >= slot) c = 0;
    // The generation's first entry will start with this pixel.
    set_string_start(starts, slot, at);
    if (bufcnt > 1 && in_array) {
      *bufptr++ = (unsigned char)c;
      bufcnt -= 1;
    } else {
      unsigned char pixel = (unsigned char)c;
      bufcnt = put_rows(d, &pixel, 1, bufcnt);
      bufptr = d->out_buf + (linewidth - bufcnt);
      in_array = d->image_row >= 0;
    }
    at += 1;

    for (;;) {
      c = get_next_code(&r, curr_size, &a, bufptr, at);
      // The entry `slot` is the previous string plus this one's first byte:
      // it ends here, where the next entry will start.
      bool adds = slot < 4096;
      if (adds) set_string_start(starts, slot + 1, at);
      if (c < clear) {
        if (adds) {
          slot += 1;
          if (slot >= top_slot && curr_size < 12) {
            top_slot *= 2;
            curr_size += 1;
          }
        }
        if (bufcnt > 1 && in_array) {
          *bufptr++ = (unsigned char)c;
          bufcnt -= 1;
        } else {
          unsigned char pixel = (unsigned char)c;
          bufcnt = put_rows(d, &pixel, 1, bufcnt);
          bufptr = d->out_buf + (linewidth - bufcnt);
          in_array = d->image_row >= 0;
        }
        at += 1;
        continue;
      }
      if (c == clear || c == ending) break;
      if (c > slot) {
        d->bad_code_count += 1;
        c = ending;  // ends the outer loop too
        break;
      }
      // A code equal to `slot` is the previous string plus its own first
      // byte: the copy runs one byte into what it writes.
      bool repeat = c == slot;
      uint32_t from = string_start(starts, c);
      int32_t n = (int32_t)(string_start(starts, c + 1) - from) + 1;
      if (adds) {
        slot += 1;
        if (slot >= top_slot && curr_size < 12) {
          top_slot *= 2;
          curr_size += 1;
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
      bufcnt = put_string(d, from, n, repeat, bufcnt);
      bufptr = d->out_buf + (linewidth - bufcnt);
      in_array = d->image_row >= 0;
      at += (uint32_t)n;
    }
    if (c == ending) break;
    curr_size = size + 1;
    slot = d->newcodes;
    top_slot = 1 << curr_size;
  }
  if (a.dirty_end > at) mend_ahead(&a, bufptr, at);
}

// Rows of at least 16 bytes take the decoder without the stack; its short
// copies move 16 bytes within one row.
static void decode(decoder *d, int32_t linewidth) {
  int16_t size = (int16_t)read_byte(&d->io);
  if ((uint16_t)(size - 2) > 7)
    gif_message(ZOQ_M_GIF_BADBITSIZE, ZOQ_MSG_ERROR);
  init_exp(d, size);
  if (linewidth >= 16)
    expand_fast(d, size, linewidth);
  else
    expand_plain(d, size, linewidth);
}

// --- DECODE_GIF -------------------------------------------------------------

void ZOQ_gif_decoder(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  decoder d;
  check_unit_and_array(&d.io, argv);
  ZOQ_VarEnsureSimple(argv[1]);

  unsigned char *area = take_scratch(&d.io, decode_scratch_bytes);
  import_block(&d.io, area);
  lay_out(&d, area);

  init_out_line(&d, argv[1]);
  d.bad_code_count = 0;
  decode(&d, d.image_width);

  release(&d.io);
  if (d.bad_code_count != 0)
    gif_message(ZOQ_M_GIF_BADENCODING, ZOQ_MSG_ERROR);
  else if (d.image_row != -1)
    gif_message(ZOQ_M_GIF_IMAGETOOSMALL, ZOQ_MSG_INFO);
}
