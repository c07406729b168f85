// encode.cpp - ENCODE_GIF (unit, array): an array as GIF LZW image data.
//
// Writes code size 8, the array's rows from last to first as LZW sub-blocks
// of 9- to 12-bit codes, the block terminator and the trailer 0x3B. The
// string table is a hash or a trie, chosen per table generation; long runs
// of one byte take a shortcut (module/README.md says why).
#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zoq_gif.h"

// --- String table and scratch layout ----------------------------------------
//
// The string table takes one of two shapes for each table generation, in
// the same 4-byte aligned area, string_table:
//
// - a hash: 32-bit slots, each the string's key (prefix code << 8 | last
//   byte, 20 bits) above its 12-bit code, so that a probe is one load; 0 is
//   empty, since no string has a code below 258. A multiplicative hash
//   picks one of 2048 starting slots, 3 apart, and probing goes on 4 slots
//   at a time, which keeps the probe loop's exit predictable: 3838 strings
//   at most in 6144 slots leave one group in nearly every lookup.
// - a trie: per code its first child and its next sibling (16-bit codes)
//   and its last byte. A string found moves to the front of its siblings,
//   so that extending a match is usually one load, of the match's first
//   child, with no hashing. Walking siblings is slow
//   where codes have many children, so the trie serves only generations
//   that follow one with long strings.
constexpr uint32_t HASH_SLOTS = 6144;
// Three slots past HASH_SLOTS let a group of 4 start at any slot.
constexpr uint32_t HASH_BYTES = (HASH_SLOTS + 3) * 4;
constexpr uint32_t TRIE_NODES = 4096;
constexpr uint32_t TRIE_SIBLINGS = TRIE_NODES * 2;
constexpr uint32_t TRIE_LAST_BYTES = TRIE_NODES * 4;
constexpr uint32_t TRIE_BYTES = TRIE_NODES * 5;
// A generation that averaged this many bytes per code or more makes the
// next one a trie.
constexpr int64_t TRIE_BYTES_PER_CODE = 4;
// A trie generation goes on as a hash once it has walked more than one
// sibling step per WALK_SHARE bytes fed, past WALK_FREE steps: short
// strings, whose prefixes have many children to walk.
constexpr int64_t WALK_SHARE = 1;
constexpr int64_t WALK_FREE = 1024;

// The scratch area: the string table in the first 25015 bytes, from their
// first 4-byte boundary (the host aligns scratch to 2), then block.
constexpr int32_t table_bytes = 25015;
constexpr int32_t encode_block_at = table_bytes;
constexpr int32_t encode_scratch_bytes = table_bytes + block_size;
static_assert(encode_scratch_bytes == 25283, "the encoder asks for 25283");
static_assert(HASH_BYTES + 3 <= (uint32_t)table_bytes &&
                  TRIE_BYTES + 3 <= (uint32_t)table_bytes,
              "string table overruns block");

// One call's state, on the entry's stack. The feeding loop keeps the code
// and packing fields in locals while it runs and stores them back before
// anything else reads them.
struct encoder {
  transfer io;
  unsigned char *string_table;
  // The stream's codes, fixed for the call.
  int32_t init_bits;
  int16_t ClearCode;
  int16_t EOFCode;
  // The table generation: its shape, the stream position where it began
  // and the one of the byte whose miss may clear it.
  int32_t table_is_trie;
  int64_t generation_fed;
  int64_t clear_fed;
  // Sibling steps the trie has walked in this generation.
  uint32_t walked;
  // Per code: the width and when it grows, the next code, the match.
  int32_t n_bits;
  int16_t maxcode;
  int16_t free_code;
  int32_t first_byte;  // non-zero until the first byte has started a match
  int16_t waiting_code;
  // Per code: the packing, pending bits and the sub-block's data bytes.
  int32_t cur_accum;
  int32_t cur_bits;
  int32_t bytesinpkt;
  // Per row: bytes fed before the current row, rows still to feed after it,
  // and where in it the match began (-1: in an earlier row).
  int64_t row_fed;
  int32_t rows_after;
  int32_t match_began;
};

// The index is widened before it is scaled, so that the address is one
// addressing mode on the code just loaded: a 32-bit 4 * i would be an
// instruction or two more on the chain from one pixel's lookup to the next.
static inline uint32_t load_word(const unsigned char *t, uint32_t i) {
  uint32_t v;
  __builtin_memcpy(&v, t + 4 * (size_t)i, 4);
  return v;
}

static inline void store_word(unsigned char *t, uint32_t i, uint32_t v) {
  __builtin_memcpy(t + 4 * (size_t)i, &v, 4);
}

// --- Packing ----------------------------------------------------------------

static void flush_packet(encoder *e) {
  if (e->bytesinpkt <= 0) return;
  e->io.block[0] = (unsigned char)e->bytesinpkt;
  write_block(&e->io, e->bytesinpkt + 1);
  e->bytesinpkt = 0;
}

// maxcode is 4096 at 12 bits so that free_code, which stops at 4096, never
// widens past 12.
static void output(encoder *e, int16_t code) {
  e->cur_accum |= (int32_t)code << e->cur_bits;
  e->cur_bits += e->n_bits;
  while (e->cur_bits >= 8) {
    e->bytesinpkt += 1;
    e->io.block[e->bytesinpkt] = (unsigned char)(e->cur_accum & 0xFF);
    if (e->bytesinpkt >= 255) flush_packet(e);
    e->cur_accum >>= 8;
    e->cur_bits -= 8;
  }
  if (e->free_code > e->maxcode) {
    e->n_bits += 1;
    e->maxcode = e->n_bits == 12 ? 4096 : (int16_t)((1 << e->n_bits) - 1);
  }
}

// Empties the string table for a new generation, in the shape the last
// one's bytes per code call for. A trie needs only its 256 root nodes
// cleared: every other node is written whole when its code is made.
//
// The first generation (nothing fed yet) knows nothing of the picture: it
// is a trie, which is cleared in 1 KiB and is the faster shape on long
// strings and small pictures, until its walks show short strings.
static void clear_table(encoder *e) {
  e->table_is_trie = e->clear_fed == 0 || e->clear_fed - e->generation_fed >=
                                              TRIE_BYTES_PER_CODE * 3838;
  e->generation_fed = e->clear_fed;
  e->walked = 0;
  if (e->table_is_trie) {
    bzero(e->string_table, 256 * 2);
    // The byte of "child 0", which a lookup of a code without children
    // compares before it sees the 0.
    e->string_table[TRIE_LAST_BYTES] = 0;
  } else {
    bzero(e->string_table, HASH_BYTES);
  }
}

static void clear_block(encoder *e) {
  clear_table(e);
  e->free_code = e->ClearCode + 2;
  output(e, e->ClearCode);
  e->n_bits = e->init_bits;
  e->maxcode = (int16_t)((1 << e->n_bits) - 1);
}

static void compress_init(encoder *e, int32_t bits) {
  e->init_bits = bits;
  e->n_bits = bits;
  e->maxcode = (int16_t)((1 << e->n_bits) - 1);
  e->ClearCode = (int16_t)(1 << (e->init_bits - 1));
  e->EOFCode = e->ClearCode + 1;
  e->free_code = e->ClearCode + 2;
  e->first_byte = 1;
  e->bytesinpkt = 0;
  e->cur_accum = 0;
  e->cur_bits = 0;
  e->row_fed = e->clear_fed = e->generation_fed = 0;
  clear_table(e);
  output(e, e->ClearCode);
}

// --- Lookup -----------------------------------------------------------------

// Hash: returns the code of the string with this key, or 0 when it is new;
// *where is then the empty slot for it. The first slot is tried alone, since
// most strings that are found are found there; a group test then takes the
// first slot of 4 that holds the key or is empty (slots are never emptied
// within a generation, so nothing is stored past an empty slot of the
// key's sequence). The group test is four SSE2 compares and a mask where
// the target has them: scalar, its 25 or so instructions a group were most
// of the time spent on photographs and noise, whose misses all probe.
static inline int32_t find_slot(const unsigned char *t, uint32_t key,
                                uint32_t *where) {
  uint32_t h = ((key * 0x9E3779B1u) >> 21) * 3;
  uint32_t s = load_word(t, h);
  if ((s >> 12) == key && s != 0) return (int32_t)(s & 0xFFF);
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32((int)key);
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    __m128i g = _mm_loadu_si128((const __m128i *)(const void *)(t + 4 * h));
    // An empty slot is a candidate too; for the key 0 it matches the key.
    __m128i c = _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(g, 12), want),
                             _mm_cmpeq_epi32(g, zero));
    uint32_t m = (uint32_t)_mm_movemask_ps(_mm_castsi128_ps(c));
#else
  for (;;) {
    uint32_t s0 = load_word(t, h), s1 = load_word(t, h + 1);
    uint32_t s2 = load_word(t, h + 2), s3 = load_word(t, h + 3);
    uint32_t m = (uint32_t)((s0 >> 12) == key || s0 == 0) |
                 (uint32_t)((s1 >> 12) == key || s1 == 0) << 1 |
                 (uint32_t)((s2 >> 12) == key || s2 == 0) << 2 |
                 (uint32_t)((s3 >> 12) == key || s3 == 0) << 3;
#endif
    if (m != 0) {
      uint32_t i = h + (uint32_t)__builtin_ctz(m);
      *where = i;
      return (int32_t)(load_word(t, i) & 0xFFF);
    }
    h += 4;
    if (h >= HASH_SLOTS) h -= HASH_SLOTS;
  }
}

// Trie: three arrays over the codes, each code's first child (0: none) and
// next sibling as 16-bit words, then each code's last byte. Extending a
// match is then one load of a 16-bit word at an address made from the code
// just loaded, with nothing to mask; the child's byte is checked beside it,
// off that chain.
static inline uint32_t load_half(const unsigned char *t, uint32_t i) {
  uint16_t v;
  __builtin_memcpy(&v, t + 2 * (size_t)i, 2);
  return v;
}

static inline void store_half(unsigned char *t, uint32_t i, uint32_t v) {
  uint16_t h = (uint16_t)v;
  __builtin_memcpy(t + 2 * (size_t)i, &h, 2);
}

__attribute__((noinline)) static int32_t find_sibling(unsigned char *t,
                                                      uint32_t match,
                                                      uint32_t first,
                                                      uint32_t pixel,
                                                      uint32_t *walked) {
  unsigned char *const sibling = t + TRIE_SIBLINGS;
  const unsigned char *const last_byte = t + TRIE_LAST_BYTES;
  uint32_t prev = first;
  for (uint32_t s = load_half(sibling, first); s != 0;) {
    *walked += 1;
    uint32_t next = load_half(sibling, s);
    if (last_byte[s] == pixel) {
      // To the front: off the list after prev, then before first.
      store_half(sibling, prev, next);
      store_half(sibling, s, first);
      store_half(t, match, s);
      return (int32_t)s;
    }
    prev = s;
    s = next;
  }
  return 0;
}

static inline int32_t find_child(unsigned char *t, uint32_t match,
                                 uint32_t pixel, uint32_t *walked) {
  uint32_t first = load_half(t, match);
  if (t[TRIE_LAST_BYTES + first] == pixel && first != 0) return (int32_t)first;
  if (first == 0) return 0;
  return find_sibling(t, match, first, pixel, walked);
}

// A new code goes to the front of its siblings, with no children yet.
static inline void add_child(unsigned char *t, uint32_t match, uint32_t pixel,
                             uint32_t code) {
  store_half(t + TRIE_SIBLINGS, code, load_half(t, match));
  store_half(t, match, code);
  store_half(t, code, 0);
  t[TRIE_LAST_BYTES + code] = (unsigned char)pixel;
}

// The code of match + pixel, or 0 when it is new (*where: where it goes).
static inline int32_t find_string(unsigned char *t, int32_t trie,
                                  uint32_t match, uint32_t pixel,
                                  uint32_t *where, uint32_t *walked) {
  if (trie) return find_child(t, match, pixel, walked);
  return find_slot(t, match << 8 | pixel, where);
}

static inline void add_string(unsigned char *t, int32_t trie, uint32_t match,
                              uint32_t pixel, uint32_t where, uint32_t code) {
  if (trie)
    add_child(t, match, pixel, code);
  else
    store_word(t, where, (match << 8 | pixel) << 12 | code);
}

// --- Feeding ----------------------------------------------------------------

// Takes the match so far and returns it extended by pixel, or pixel alone
// once the match has gone out.
__attribute__((noinline)) static int32_t compress_byte(encoder *e,
                                                       int32_t match,
                                                       int32_t pixel) {
  uint32_t where = 0;
  int32_t code = find_string(e->string_table, e->table_is_trie, (uint32_t)match,
                             (uint32_t)pixel, &where, &e->walked);
  if (code != 0) return code;
  // The match goes out before the new string is counted: the width test in
  // output then changes width where a decoder, one string behind, does.
  output(e, (int16_t)match);
  if (e->free_code < 4096) {
    add_string(e->string_table, e->table_is_trie, (uint32_t)match,
               (uint32_t)pixel, where, (uint32_t)e->free_code);
    e->free_code += 1;
  } else {
    clear_block(e);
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
static int32_t compress_run(encoder *e, int32_t pixel, int32_t code,
                            int32_t len, int32_t n) {
  int32_t taken = 0;
  while (n - taken >= len && e->free_code < 4096) {
    output(e, (int16_t)code);
    uint32_t where = 0;
    // New, since code has no longer string yet: this finds where it goes.
    find_string(e->string_table, e->table_is_trie, (uint32_t)code,
                (uint32_t)pixel, &where, &e->walked);
    add_string(e->string_table, e->table_is_trie, (uint32_t)code,
               (uint32_t)pixel, where, (uint32_t)e->free_code);
    code = e->free_code;
    e->free_code += 1;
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

static inline int64_t fed_in_generation(const encoder *e, int32_t i) {
  return e->row_fed + i - e->generation_fed;
}

// Whether a trie generation that has fed `fed` bytes goes on faster as a
// hash.
static inline bool trie_is_slow(const encoder *e, int64_t fed) {
  return WALK_SHARE * e->walked > fed + WALK_FREE * WALK_SHARE;
}

// Turns the trie of this generation into the hash holding the same
// strings, by feeding the generation's bytes up to row[i] once more through
// a hash without output: the table holds the strings of the greedy parse,
// which the bytes alone decide. Rows earlier in the stream lie higher in
// the array.
__attribute__((noinline)) static void trie_to_hash(encoder *e,
                                                   const unsigned char *row,
                                                   int32_t i,
                                                   int32_t row_width) {
  unsigned char *const t = e->string_table;
  bzero(t, HASH_BYTES);
  int64_t rows_back = e->row_fed / row_width - e->generation_fed / row_width;
  const unsigned char *r = row + rows_back * row_width;
  int32_t k = (int32_t)(e->generation_fed % row_width);
  uint32_t match = r[k++];
  uint32_t code = (uint32_t)e->ClearCode + 2;
  for (;;) {
    int32_t end = r == row ? i : row_width;
    for (; k < end; k++) {
      uint32_t pixel = r[k];
      uint32_t where = 0;
      uint32_t found = (uint32_t)find_slot(t, match << 8 | pixel, &where);
      if (found != 0) {
        match = found;
      } else {
        store_word(t, where, (match << 8 | pixel) << 12 | code);
        code += 1;
        match = pixel;
      }
    }
    if (r == row) break;
    r -= row_width;
    k = 0;
  }
  e->table_is_trie = 0;
}

// Feeds row[i] onward through the match until the row ends or the table
// is cleared (the next generation may take the other shape); returns
// where it stopped.
//
// The loop is compress_byte with its state in locals: a pixel that extends
// the match costs the lookup alone, and a new string is packed and
// recorded here while no width change, table clear or full sub-block is
// due. Every other pixel goes through compress_byte with the encoder's
// fields synced. After a miss whose match was a run of the new pixel, and
// with the run going on, compress_run takes over.
__attribute__((always_inline)) static inline int32_t feed(
    encoder *e, const unsigned char *row, int32_t i, int32_t row_width,
    const int32_t trie) {
  unsigned char *const t = e->string_table;
  unsigned char *const packet = e->io.block;
  int32_t match = e->waiting_code;
  int32_t accum = e->cur_accum, bits = e->cur_bits, nbytes = e->bytesinpkt;
  int32_t next_code = e->free_code, n_bits = e->n_bits;
  // From this code on a new string widens the codes or clears the table.
  int32_t limit = e->maxcode < 4096 ? e->maxcode + 1 : 4096;
  int32_t began = e->match_began;
  while (i < row_width) {
    int32_t pixel = row[i];
    uint32_t where = 0;
    int32_t code = find_string(t, trie, (uint32_t)match, (uint32_t)pixel,
                               &where, &e->walked);
    if (code != 0) {
      match = code;
      i++;
      continue;
    }
    if (trie && __builtin_expect(trie_is_slow(e, fed_in_generation(e, i)), 0)) {
      // Short strings: the rest of the generation goes faster as a hash.
      // Nothing of this pixel is done yet; feed_hash takes it up.
      trie_to_hash(e, row, i, row_width);
      break;
    }
    if (__builtin_expect((next_code >= limit) | (nbytes >= 253), 0)) {
      e->cur_accum = accum;
      e->cur_bits = bits;
      e->bytesinpkt = nbytes;
      e->free_code = (int16_t)next_code;
      e->clear_fed = e->row_fed + i;
      compress_byte(e, match, pixel);
      accum = e->cur_accum;
      bits = e->cur_bits;
      nbytes = e->bytesinpkt;
      next_code = e->free_code;
      n_bits = e->n_bits;
      limit = e->maxcode < 4096 ? e->maxcode + 1 : 4096;
      if (next_code == e->ClearCode + 2) {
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
      bits += n_bits;
      packet[nbytes + 1] = (unsigned char)accum;
      packet[nbytes + 2] = (unsigned char)(accum >> 8);
      int32_t out = bits >> 3;
      nbytes += out;
      accum >>= 8 * out;
      bits &= 7;
      add_string(t, trie, (uint32_t)match, (uint32_t)pixel, where,
                 (uint32_t)next_code);
      next_code += 1;
    }
    match = pixel;
    int32_t run_began = began;
    began = i;
    i++;
    // A run: the string just made is run_began..i-1, all this pixel, and
    // the pixel goes on at i.
    if (i < row_width && row[i] == pixel && run_began >= 0 &&
        row[run_began] == pixel &&
        run_length(row + run_began, i - 1 - run_began, (unsigned char)pixel) ==
            i - 1 - run_began) {
      int32_t len = i - run_began;
      int32_t n = run_length(row + i, row_width - i, (unsigned char)pixel);
      // A run that reaches the row's end goes on in the rows fed next.
      if (n == row_width - i) {
        const unsigned char *later = row;
        for (int32_t k = 0; k < e->rows_after && n < (1 << 30); k++) {
          later -= row_width;
          int32_t more = run_length(later, row_width, (unsigned char)pixel);
          n += more;
          if (more < row_width) break;
        }
      }
      if (n < len) continue;
      e->cur_accum = accum;
      e->cur_bits = bits;
      e->bytesinpkt = nbytes;
      e->free_code = (int16_t)next_code;
      int32_t taken = compress_run(e, pixel, next_code - 1, len, n);
      accum = e->cur_accum;
      bits = e->cur_bits;
      nbytes = e->bytesinpkt;
      next_code = e->free_code;
      n_bits = e->n_bits;
      limit = e->maxcode < 4096 ? e->maxcode + 1 : 4096;
      i += taken;
      began = i - 1;
    }
  }
  e->cur_accum = accum;
  e->cur_bits = bits;
  e->bytesinpkt = nbytes;
  e->free_code = (int16_t)next_code;
  e->waiting_code = (int16_t)match;
  e->match_began = began;
  return i;
}

// One copy of the loop for each shape of the table.
__attribute__((noinline)) static int32_t feed_hash(encoder *e,
                                                   const unsigned char *row,
                                                   int32_t i,
                                                   int32_t row_width) {
  return feed(e, row, i, row_width, 0);
}

__attribute__((noinline)) static int32_t feed_trie(encoder *e,
                                                   const unsigned char *row,
                                                   int32_t i,
                                                   int32_t row_width) {
  return feed(e, row, i, row_width, 1);
}

// Feeds the array's rows, from the last to the first, through the match.
// Nothing is emitted for the stream's first byte: it only starts the match.
static void compress_rows(encoder *e, const unsigned char *data,
                          int32_t byte_len, int32_t row_width) {
  if (row_width <= 0 || byte_len < row_width) return;
  e->rows_after = byte_len / row_width - 1;
  e->match_began = -1;
  const unsigned char *row = data + byte_len - row_width;
  int32_t i = 0;
  if (e->first_byte) {
    e->waiting_code = row[0];
    e->first_byte = 0;
    i = 1;
    e->match_began = 0;
  }
  for (;;) {
    while (i < row_width) {
      if (e->table_is_trie)
        i = feed_trie(e, row, i, row_width);
      else
        i = feed_hash(e, row, i, row_width);
    }
    // Past the row's end when a run took bytes of the rows after it.
    do {
      i -= row_width;
      e->match_began -= row_width;
      e->row_fed += row_width;
      if (e->rows_after == 0) return;
      e->rows_after -= 1;
      row -= row_width;
    } while (i >= row_width);
    if (e->match_began < 0) e->match_began = -1;
  }
}

static void compress_term(encoder *e) {
  if (e->first_byte == 0) output(e, e->waiting_code);
  output(e, e->EOFCode);
  if (e->cur_bits > 0) {
    e->bytesinpkt += 1;
    e->io.block[e->bytesinpkt] = (unsigned char)(e->cur_accum & 0xFF);
    if (e->bytesinpkt >= 255) flush_packet(e);
  }
  flush_packet(e);
}

// --- ENCODE_GIF -------------------------------------------------------------

void ZOQ_gif_encoder(int argc, ZOQ_VPTR *argv) {
  (void)argc;
  encoder e;
  check_unit_and_array(&e.io, argv);

  unsigned char *area = take_scratch(&e.io, encode_scratch_bytes);
  e.string_table = area + (-(uintptr_t)area & 3);
  import_block(&e.io, area + encode_block_at);

  writechar(&e.io, 8);
  compress_init(&e, 9);
  ZOQ_Array *a = argv[1]->value.arr;
  compress_rows(&e, a->data, a->byte_len, row_bytes(a));
  compress_term(&e);
  writechar(&e.io, 0);
  writechar(&e.io, 0x3B);

  release(&e.io);
}
