/*
 * Compresses bytes by LZW into a byte vector laid out as GIF image data. model_encode feeds pixels
 * to compress_byte, which extends the waiting string while the hash knows it, then sends its code
 * through output into block_; flush_packet appends each sub-block to the unit. compress_init must
 * run first and compress_term last, since both write codes.
 */
#include "encode_model.hpp"

#include <cstring>

namespace zoqref {

namespace {

// The encoder's statics as members; the functions keep their names and
// their steps.
class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>* unit)
      : unit_(unit),
        hash_code_(5003),
        hash_prefix_(5003),
        hash_suffix_(5003),
        block_(268) {}

  void compress_init(int32_t width) {
    init_bits_ = width;
    n_bits_ = width;
    maxcode_ = int16_t((1 << n_bits_) - 1);
    ClearCode_ = int16_t(1 << (init_bits_ - 1));
    EOFCode_ = int16_t(ClearCode_ + 1);
    free_code_ = int16_t(ClearCode_ + 2);
    first_byte_ = 1;
    bytesinpkt_ = 0;
    cur_accum_ = 0;
    cur_bits_ = 0;
    clear_hash();
    output(ClearCode_);
  }

  void compress_byte(int32_t pixel) {
    if (first_byte_) {
      waiting_code_ = int16_t(pixel);
      first_byte_ = 0;
      return;
    }
    // The largest sum is 255 * 16 + 4095 = 8175, so one subtraction is enough. Pixel 255 after
    // code 1000 gives 5080, slot 77; on a collision the step is 4926 back, to 154, then 231.
    int32_t hslot = pixel * 16 + waiting_code_;
    if (hslot >= 5003) hslot -= 5003;
    if (hash_code_[hslot] != 0) {
      if (found(hslot, pixel)) return;
      // Slot 0 needs step 1, as a step of 5003 would lead back to 0. 5003 is prime and the codes
      // from 258 to 4095 fill at most 3838 slots, so the probe meets an empty one.
      const int32_t disp = hslot == 0 ? 1 : 5003 - hslot;
      for (;;) {
        hslot -= disp;
        if (hslot < 0) hslot += 5003;
        if (hash_code_[hslot] == 0) break;
        if (found(hslot, pixel)) return;
      }
    }
    output(waiting_code_);
    if (free_code_ < 4096) {
      hash_code_[hslot] = free_code_;
      free_code_ = int16_t(free_code_ + 1);
      hash_prefix_[hslot] = waiting_code_;
      hash_suffix_[hslot] = uint8_t(pixel);
    } else {
      clear_block();
    }
    waiting_code_ = int16_t(pixel);
  }

  void compress_term() {
    if (first_byte_ == 0) output(waiting_code_);
    output(EOFCode_);
    if (cur_bits_ > 0) {
      bytesinpkt_ += 1;
      block_[bytesinpkt_] = uint8_t(cur_accum_ & 0xFF);
      if (bytesinpkt_ >= 255) flush_packet();
    }
    flush_packet();
  }

 private:
  bool found(int32_t hslot, int32_t pixel) {
    if (hash_prefix_[hslot] != waiting_code_ || hash_suffix_[hslot] != pixel)
      return false;
    waiting_code_ = hash_code_[hslot];
    return true;
  }

  void flush_packet() {
    // An empty packet must not be written: its zero length byte would end the data early.
    if (bytesinpkt_ <= 0) return;
    block_[0] = uint8_t(bytesinpkt_);
    unit_->insert(unit_->end(), block_.begin(),
                  block_.begin() + bytesinpkt_ + 1);
    bytesinpkt_ = 0;
  }

  void output(int16_t code) {
    cur_accum_ |= int32_t(code) << cur_bits_;
    cur_bits_ += n_bits_;
    while (cur_bits_ >= 8) {
      bytesinpkt_ += 1;
      block_[bytesinpkt_] = uint8_t(cur_accum_ & 0xFF);
      if (bytesinpkt_ >= 255) flush_packet();
      cur_accum_ >>= 8;
      cur_bits_ -= 8;
    }
    // free_code_ does not yet count the entry this code leads to. Once 511 is assigned, the next
    // code still goes out in 9 bits and the one after it in 10, in step with a decoder.
    if (free_code_ > maxcode_) {
      n_bits_ += 1;
      // free_code_ stops at 4096, so this limit keeps codes from growing past 12 bits.
      maxcode_ = n_bits_ == 12 ? 4096 : int16_t((1 << n_bits_) - 1);
    }
  }

  void clear_hash() {
    std::memset(hash_code_.data(), 0, hash_code_.size() * sizeof(int16_t));
  }

  void clear_block() {
    clear_hash();
    free_code_ = int16_t(ClearCode_ + 2);
    // A decoder narrows only after reading the clear code, so it goes out at the old width and
    // n_bits_ is reset afterwards.
    output(ClearCode_);
    n_bits_ = init_bits_;
    maxcode_ = int16_t((1 << n_bits_) - 1);
  }

  std::vector<uint8_t>* unit_;
  int32_t init_bits_ = 0;
  int32_t n_bits_ = 0;
  int16_t maxcode_ = 0;
  int16_t ClearCode_ = 0;
  int16_t EOFCode_ = 0;
  int16_t free_code_ = 0;
  int32_t first_byte_ = 0;
  int16_t waiting_code_ = 0;
  int32_t cur_accum_ = 0;
  int32_t cur_bits_ = 0;
  int32_t bytesinpkt_ = 0;
  std::vector<int16_t> hash_code_;
  std::vector<int16_t> hash_prefix_;
  std::vector<uint8_t> hash_suffix_;
  std::vector<uint8_t> block_;
};

}  // namespace

std::vector<uint8_t> model_encode(const uint8_t* data, int64_t byte_len,
                                  int64_t row_bytes) {
  std::vector<uint8_t> unit{8};
  Encoder e(&unit);
  e.compress_init(9);
  // byte_len must be a multiple of row_bytes, or the final pass would start before data.
  for (int64_t rest = byte_len; rest > 0; rest -= row_bytes) {
    const uint8_t* row = data + rest - row_bytes;
    for (int64_t i = 0; i < row_bytes; ++i) e.compress_byte(row[i]);
  }
  e.compress_term();
  unit.push_back(0);
  unit.push_back(0x3B);
  return unit;
}

}  // namespace zoqref
