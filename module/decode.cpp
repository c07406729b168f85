// decode.cpp - DECODE_GIF (unit, array): GIF LZW image data into an array.
//
// Reads the LZW minimum code size byte and the data sub-blocks at the
// unit's position and stores one byte per pixel, the image's top row in the
// array's last row. Two decoders share the code reader: the plain one with
// the stack for rows narrower than 8 bytes, and the copying one, one copy
// per code size, for the rest (module/README.md says why).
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
static inline void take_eight(code_reader *r) {
  r->bits |= load_le64(r->pbytes) << r->nbits_left;
  int32_t n = (63 - r->nbits_left) >> 3;
  r->pbytes += n;
  r->navail_bytes -= n;
  r->nbits_left += n * 8;
}

static inline void take_bytes(code_reader *r) {
  if (r->navail_bytes >= 8) {
    take_eight(r);
  } else {
    while (r->navail_bytes > 0 && r->nbits_left <= 56) {
      r->bits |= (uint64_t)*r->pbytes++ << r->nbits_left;
      r->nbits_left += 8;
      r->navail_bytes -= 1;
    }
  }
}

// The bytes of the current sub-block taken into `bits`, and the next
// sub-block read when none are left; false when the data ends (a zero-length
// sub-block ends it even before the end code, and nothing behind it is
// read). Called when fewer than `need` bits are pending and fewer than 8
// bytes are left for take_bytes' one load.
__attribute__((noinline)) static bool refill(code_reader *r, int32_t need) {
  while (r->nbits_left < need) {
    if (r->navail_bytes <= 0) {
      int32_t navail_bytes = read_block(r->io);
      if (navail_bytes <= 0) return false;
      r->pbytes = r->io->block;
      r->navail_bytes = navail_bytes;
    }
    take_bytes(r);
  }
  return true;
}

// The next code of curr_size bits; `ending` once the data has ended.
static inline int32_t get_next_code(code_reader *r, int32_t curr_size) {
  if (r->nbits_left < curr_size) {
    if (r->navail_bytes >= 8) {
      take_bytes(r);
    } else {
      code_reader t = *r;
      bool more = refill(&t, curr_size);
      *r = t;
      if (!more) return r->ending;
    }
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
  d->image_width = row_bytes(a);
  // With no rows (none fit, or they have no bytes) every row is complete
  // before the first pixel, and a stream with pixels is one row too many.
  const int32_t rows =
      d->image_width > 0 && a->byte_len > 0 ? a->byte_len / d->image_width : 0;
  d->image_row = rows - 1;
  d->out_buf =
      rows > 0 ? d->image_buf + a->byte_len - d->image_width : d->image_buf;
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
// `from` and `to` do not overlap.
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

// 1 to 16 bytes without a loop or a call: two loads of the widest word
// that fits, overlapping in the middle, then two stores. Both loads come
// first, so `from` may overlap `to`.
static inline void copy_small(unsigned char *to, const unsigned char *from,
                              int32_t n) {
  if (n >= 8) {
    uint64_t head, tail;
    __builtin_memcpy(&head, from, 8);
    __builtin_memcpy(&tail, from + n - 8, 8);
    __builtin_memcpy(to, &head, 8);
    __builtin_memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t head, tail;
    __builtin_memcpy(&head, from, 4);
    __builtin_memcpy(&tail, from + n - 4, 4);
    __builtin_memcpy(to, &head, 4);
    __builtin_memcpy(to + n - 4, &tail, 4);
  } else if (n >= 2) {
    uint16_t head, tail;
    __builtin_memcpy(&head, from, 2);
    __builtin_memcpy(&tail, from + n - 2, 2);
    __builtin_memcpy(to, &head, 2);
    __builtin_memcpy(to + n - 2, &tail, 2);
  } else {
    *to = *from;
  }
}

// Strings are short: copies in line cost less than a call. `from` and `to`
// do not overlap.
static inline void copy_bytes(unsigned char *to, const unsigned char *from,
                              int32_t n) {
  if (n > 16)
    copy_long(to, from, n);
  else if (n > 0)
    copy_small(to, from, n);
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

// --- The copying decoder ----------------------------------------------------
//
// Every table string is already in the array: the string of a new code is
// the previous code's string, written just before, plus one byte. So the
// table holds, per code, only where its string starts, and a code is
// emitted as a copy of earlier output, like an LZ77 match. The 4096 32-bit
// words fill the 16384 bytes of the tables; the area is only 2-byte
// aligned, so they are loaded and stored through memcpy. The word of code x
// is word x - 1: codes from newcodes to 4096 (the end of entry 4095) have
// one each.
//
// A start is an array offset, not a stream position, so the fast path
// needs no division: it is `s`, the offset from one row before the array's
// start, so that the row past the array's end (row -1, whose pixels are
// counted but not stored) has offsets 0 to width - 1 and every offset fits
// in 32 bits. Entry x's string ends where entry x + 1's starts, plus one
// byte, when both lie in one row; when the second start is not above the
// first, the string crosses rows, and only then is its length found from
// the rows (string_length).

static inline uint32_t string_at(const unsigned char *starts, int32_t code) {
  uint32_t v;
  __builtin_memcpy(&v, starts + 4 * (code - 1), 4);
  return v;
}

static inline void set_string_at(unsigned char *starts, int32_t code,
                                 uint32_t s) {
  __builtin_memcpy(starts + 4 * (code - 1), &s, 4);
}

// Where the copying decoder's output is: offsets `s` as above, the row
// being filled starting at row_at (below width in the row past the array),
// bufcnt bytes left in it, the next byte at pos.
struct row_out {
  uintptr_t origin;  // the address of offset 0, one row before the array
  uint32_t width;
  // 2^64 / width rounded up: the row of an offset with one multiplication,
  // exact for offsets below 2^32 and widths below 2^31.
  uint64_t reciprocal;
  uint32_t row_at;
  uint32_t pos;
  int32_t bufcnt;
};

static inline unsigned char *out_at(const row_out &o, uint32_t s) {
  return (unsigned char *)(o.origin + s);
}

// The row of offset s, counted up from the one past the array (0).
static inline uint32_t row_of(const row_out &o, uint32_t s) {
  return (uint32_t)(((unsigned __int128)s * o.reciprocal) >> 64);
}

// The length of the string from offset s1 whose next entry starts at s2:
// the distance in the stream, in which each row follows the one above it
// in the array.
static int32_t string_length(const row_out &o, uint32_t s1, uint32_t s2) {
  const int64_t rows_apart = (int64_t)row_of(o, s1) - (int64_t)row_of(o, s2);
  return (int32_t)((int64_t)s2 - (int64_t)s1 + 2 * rows_apart * o.width + 1);
}

// A full row moves the output to the one below it in the array. Completing
// the row past the array is a corrupt stream.
static inline void next_row(row_out *o) {
  if (o->row_at < o->width) gif_message(ZOQ_M_GIF_CORRUPT, ZOQ_MSG_ERROR);
  o->row_at -= o->width;
  o->pos = o->row_at;
  o->bufcnt = (int32_t)o->width;
}

// n bytes past the array: counted, not stored.
static void count_past(row_out *o, int32_t n) {
  while (n >= o->bufcnt) {
    n -= o->bufcnt;
    next_row(o);
  }
  o->pos += (uint32_t)n;
  o->bufcnt -= n;
}

__attribute__((noinline)) static void put_pixel(row_out *o, unsigned char c) {
  if (o->row_at < o->width) {
    count_past(o, 1);
    return;
  }
  *out_at(*o, o->pos) = c;
  o->pos += 1;
  o->bufcnt -= 1;
  if (o->bufcnt == 0) next_row(o);
}

// The string of n bytes at offset `from` into the rows, in pieces that each
// lie in one row of the source and one of the destination. A `repeat`
// string ends with its own first byte, which is not yet in place when the
// copy reaches it.
__attribute__((noinline)) static void put_string(row_out *o, uint32_t from,
                                                 int32_t n, bool repeat) {
  const uint32_t width = o->width;
  if (o->row_at < width) {
    count_past(o, n);
    return;
  }
  const unsigned char first = *out_at(*o, from);
  int32_t body = repeat ? n - 1 : n;
  int32_t from_room = (int32_t)(width - (from - row_of(*o, from) * width));
  while (body > 0) {
    if (o->row_at < width) {
      count_past(o, body + (repeat ? 1 : 0));
      return;
    }
    int32_t k = body < from_room ? body : from_room;
    if (k > o->bufcnt) k = o->bufcnt;
    copy_bytes(out_at(*o, o->pos), out_at(*o, from), k);
    body -= k;
    from += (uint32_t)k;
    from_room -= k;
    if (from_room == 0) {
      // The source's next stream row is the array row below.
      from -= 2 * width;
      from_room = (int32_t)width;
    }
    o->pos += (uint32_t)k;
    o->bufcnt -= k;
    if (o->bufcnt == 0) next_row(o);
  }
  if (repeat) put_pixel(o, first);
}

// Over-copies: a short string well inside a row is stored as a whole
// 16-byte word, which leaves up to 15 bytes past it that are not yet the
// row's; the codes that follow overwrite them. But a stream may end after
// any code (an end code, a bad code, a read the host fails), and no byte
// the plain decoder would not have written may stay in the array then. A
// store that reread the bytes it covers first would wait on the store just
// before it, which overlaps them; so the row's bytes ahead are copied
// aside in one go, up to 256 at a time and only when an over-copy first
// needs them. Before each sub-block read and when the loop ends the 16
// bytes from the output position are put back from that copy: those an
// over-copy reached, and others that are the same bytes already.
struct ahead {
  unsigned char orig[256];
  uint32_t from;   // offset of orig[0]
  uint32_t size;   // bytes in orig
  uint32_t limit;  // over-copies may start below here
};

static inline void mend_ahead(const ahead *a, const row_out &o) {
  const uint32_t at = o.pos - a->from;
  if (at < a->size) {
    const uint32_t k = a->size - at < 16 ? a->size - at : 16;
    copy_small(out_at(o, o.pos), a->orig + at, (int32_t)k);
  }
}

// Takes the row's bytes from pos (bufcnt of them left, more than 32) into
// orig, once the over-copied ones are put back, and sets the limit so that
// an over-copy stays in them and ends before the row does.
__attribute__((noinline)) static void take_ahead(ahead *a, const row_out &o) {
  mend_ahead(a, o);
  const int32_t n = o.bufcnt - 1 < 256 ? o.bufcnt - 1 : 256;
  copy_long(a->orig, out_at(o, o.pos), n);
  a->from = o.pos;
  a->size = (uint32_t)n;
  a->limit = o.pos + (uint32_t)n - 15;
}

// A new row starts with nothing taken ahead (its over-copied bytes are all
// overwritten by then); a limit of 0 lets no offset pass.
static inline void forget_ahead(ahead *a) {
  a->size = 0;
  a->limit = 0;
}

// One copy per code size, so that the clear, end and first table codes are
// constants. The code reader and the output position are locals; the
// functions the rare cases call get and give back copies of them. The
// output position is `pos` and `row_end`, the offset where the row ends,
// held at 0 in the row past the array so that every test for room fails
// there and the rare path, which counts without storing, takes over.
template <int Size>
__attribute__((noinline)) static void expand_fast(decoder *d, int32_t width) {
  constexpr int32_t clear = 1 << Size, ending = clear + 1, newcodes = clear + 2;
  unsigned char *const starts = d->starts;
  // The code reader's state (see code_reader).
  uint64_t bits = 0;
  int32_t nbits_left = 0;
  unsigned char *pbytes = d->io.block;
  int32_t navail_bytes = 0;
  const uint32_t w = (uint32_t)width;
  row_out o;
  o.origin = (uintptr_t)d->image_buf - w;
  o.width = w;
  o.reciprocal = UINT64_MAX / w + 1;
  o.row_at = (uint32_t)(d->image_row + 1) * w;
  o.pos = o.row_at;
  o.bufcnt = width;
  // A 16-byte load from an offset up to here stays in the array.
  const int64_t load_limit = (int64_t)o.row_at + w - 16;
  ahead a;
  a.from = 0;
  forget_ahead(&a);
  int32_t c;

  uint32_t pos = o.pos;
  uint32_t row_end = o.row_at >= w ? o.row_at + w : 0;
#define ZOQ_SYNC_OUT()                     \
  do {                                     \
    o.pos = pos;                           \
    if (row_end != 0) {                    \
      o.row_at = row_end - w;              \
      o.bufcnt = (int32_t)(row_end - pos); \
    }                                      \
  } while (0)
#define ZOQ_LOAD_OUT()                             \
  do {                                             \
    pos = o.pos;                                   \
    if (o.row_at != row_end - w) forget_ahead(&a); \
    row_end = o.row_at >= w ? o.row_at + w : 0;    \
  } while (0)

  // The next code into c; ending once the data has ended. The bytes
  // over-copied are put back before a sub-block read, which may end the
  // stream.
#define ZOQ_NEXT_CODE()                                     \
  do {                                                      \
    if (nbits_left < curr_size) {                           \
      if (navail_bytes >= 8) {                              \
        bits |= load_le64(pbytes) << nbits_left;            \
        const int32_t k = (63 - nbits_left) >> 3;           \
        pbytes += k;                                        \
        navail_bytes -= k;                                  \
        nbits_left += k * 8;                                \
      } else {                                              \
        ZOQ_SYNC_OUT();                                     \
        mend_ahead(&a, o);                                  \
        code_reader t = {bits,         nbits_left, pbytes,  \
                         navail_bytes, &d->io,     ending}; \
        bool more = refill(&t, curr_size);                  \
        bits = t.bits;                                      \
        nbits_left = t.nbits_left;                          \
        pbytes = t.pbytes;                                  \
        navail_bytes = t.navail_bytes;                      \
        if (!more) {                                        \
          c = ending;                                       \
          break;                                            \
        }                                                   \
      }                                                     \
    }                                                       \
    c = (int32_t)(bits & mask);                             \
    bits >>= curr_size;                                     \
    nbits_left -= curr_size;                                \
  } while (0)

  // The entry `slot` is the previous string plus this one's first byte: it
  // ends here, where the next entry will start. Widths grow as slot
  // reaches 2^width, up to 12.
#define ZOQ_ADD_ENTRY()                                \
  if (slot < 4096) {                                   \
    set_string_at(starts, slot + 1, pos);              \
    slot += 1;                                         \
    if (slot == (int32_t)mask + 1 && curr_size < 12) { \
      curr_size += 1;                                  \
      mask = mask * 2 + 1;                             \
    }                                                  \
  }

  // A pixel into the row while it is not the row's last; the rare path
  // ends rows.
#define ZOQ_PUT_PIXEL()                 \
  if (pos + 1 < row_end) {              \
    *out_at(o, pos) = (unsigned char)c; \
    pos += 1;                           \
  } else {                              \
    ZOQ_SYNC_OUT();                     \
    put_pixel(&o, (unsigned char)c);    \
    ZOQ_LOAD_OUT();                     \
  }

  for (;;) {
    int32_t curr_size = Size + 1, slot = newcodes;
    uint64_t mask = (2u << Size) - 1;
    do {
      ZOQ_NEXT_CODE();
    } while (c == clear);
    if (c == ending) break;
    if (c >= slot) c = 0;
    // The generation's first entry will start with this pixel.
    set_string_at(starts, slot, pos);
    ZOQ_PUT_PIXEL();

    for (;;) {
      ZOQ_NEXT_CODE();
      if (c < clear) {
        ZOQ_ADD_ENTRY();
        ZOQ_PUT_PIXEL();
        continue;
      }
      if (c <= ending) break;
      if (c > slot) {
        d->bad_code_count += 1;
        c = ending;  // ends the outer loop too
        break;
      }
      // A code equal to `slot` is the previous string plus its own first
      // byte: the copy runs one byte into what it writes.
      const bool repeat = c == slot;
      const uint32_t s1 = string_at(starts, c);
      ZOQ_ADD_ENTRY();
      const uint32_t s2 = string_at(starts, c + 1);
      const int64_t span = (int64_t)s2 - (int64_t)s1;
      unsigned char *const to = out_at(o, pos);
      const unsigned char *const from = out_at(o, s1);
      // The string lies in one row and is short, and the 16 bytes stored
      // stay in the row and in the bytes taken ahead: the common case,
      // tested first with one comparison for span and length together.
      if (__builtin_expect((uint64_t)(span - 1) < 15 &&
                               (int64_t)s1 <= load_limit && pos < a.limit,
                           1)) {
      over_copy:
        bytes16 v;
        __builtin_memcpy(&v, from, 16);
        __builtin_memcpy(to, &v, 16);
        if (repeat) to[(int32_t)span] = *from;
        pos += (uint32_t)span + 1;
        continue;
      }
      if (span > 0) {
        // The string lies in one row.
        const int32_t n = (int32_t)span + 1;
        if (n <= 16 && (int64_t)s1 <= load_limit &&
            (int32_t)(row_end - pos) > 32) {
          o.pos = pos;
          o.bufcnt = (int32_t)(row_end - pos);
          take_ahead(&a, o);
          goto over_copy;
        }
        if (pos + n < row_end) {
          if (repeat) {
            copy_bytes(to, from, n - 1);
            to[n - 1] = *from;
          } else {
            copy_bytes(to, from, n);
          }
          pos += (uint32_t)n;
          continue;
        }
        // It ends the row, and what is left of it lies in the next, which
        // is in the array. A repeat needs no mending here: its last byte,
        // read in the second piece, is the first piece's first.
        const int32_t k = (int32_t)(row_end - pos);
        if (row_end >= 3 * w && n - k < width) {
          if (n > k) {
            copy_bytes(to, from, k);
          } else if (repeat) {
            copy_bytes(to, from, n - 1);
            to[n - 1] = *from;
          } else {
            copy_bytes(to, from, n);
          }
          pos = row_end - 2 * w;
          row_end -= w;
          if (n > k) {
            copy_bytes(out_at(o, pos), from + k, n - k);
            pos += (uint32_t)(n - k);
          }
          forget_ahead(&a);
          continue;
        }
      } else if (row_end != 0) {
        // The string crosses from its row into the next: two pieces, the
        // second of which holds a repeat's last byte, the first piece's
        // first, already in place.
        const uint32_t from_end = (uint32_t)row_of(o, s1) * w + w;
        const uint32_t next = from_end - 2 * w;
        const int32_t k = (int32_t)(from_end - s1);
        const int32_t n = k + (int32_t)(s2 - next) + 1;
        if (s2 >= next && s2 < next + w) {
          if (pos + n < row_end) {
            copy_bytes(to, from, k);
            copy_bytes(to + k, out_at(o, next), n - k);
            pos += (uint32_t)n;
            continue;
          }
          // A short string that also ends its row, common in narrow rows:
          // gathered from its two rows, then put into its two. A repeat's
          // last byte is its first, not yet in the row.
          const int32_t room = (int32_t)(row_end - pos);
          if (n <= 16 && row_end >= 3 * w && n - room < width) {
            unsigned char gathered[16];
            const int32_t body = repeat ? n - 1 : n;
            copy_small(gathered, from, k < body ? k : body);
            if (body > k) copy_small(gathered + k, out_at(o, next), body - k);
            if (repeat) gathered[n - 1] = gathered[0];
            copy_small(to, gathered, n < room ? n : room);
            pos = row_end - 2 * w;
            row_end -= w;
            if (n > room) {
              copy_small(out_at(o, pos), gathered + room, n - room);
              pos += (uint32_t)(n - room);
            }
            forget_ahead(&a);
            continue;
          }
        }
      }
      ZOQ_SYNC_OUT();
      put_string(&o, s1, string_length(o, s1, s2), repeat);
      ZOQ_LOAD_OUT();
    }
    if (c == ending) break;
  }
  ZOQ_SYNC_OUT();
  mend_ahead(&a, o);
  d->image_row = (int32_t)(o.row_at / w) - 1;
#undef ZOQ_PUT_PIXEL
#undef ZOQ_ADD_ENTRY
#undef ZOQ_NEXT_CODE
#undef ZOQ_LOAD_OUT
#undef ZOQ_SYNC_OUT
}

// Rows of at least 8 bytes take the copying decoder: there most strings
// lie in one row. Narrower rows take the one with the stack, since strings
// cross their rows all the time.
static void decode(decoder *d, int32_t linewidth) {
  int16_t size = (int16_t)read_byte(&d->io);
  if ((uint16_t)(size - 2) > 7)
    gif_message(ZOQ_M_GIF_BADBITSIZE, ZOQ_MSG_ERROR);
  init_exp(d, size);
  if (linewidth < 8) {
    expand_plain(d, size, linewidth);
    return;
  }
  switch (size) {
    case 2:
      expand_fast<2>(d, linewidth);
      break;
    case 3:
      expand_fast<3>(d, linewidth);
      break;
    case 4:
      expand_fast<4>(d, linewidth);
      break;
    case 5:
      expand_fast<5>(d, linewidth);
      break;
    case 6:
      expand_fast<6>(d, linewidth);
      break;
    case 7:
      expand_fast<7>(d, linewidth);
      break;
    case 8:
      expand_fast<8>(d, linewidth);
      break;
    default:
      expand_fast<9>(d, linewidth);
      break;
  }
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
