#include "decode_model.hpp"

#include <algorithm>

namespace zoqref {

namespace {

using Kind = ModelOutcome::Kind;

// Ends the model run early with an outcome.
struct Stop {
  Kind kind;
};

// The unit as the host serves it: each transfer moves all its bytes or, on a
// failure, none.
class Unit {
 public:
  Unit(const uint8_t* bytes, size_t size, int64_t start, int64_t limit)
      : bytes_(bytes),
        size_(static_cast<int64_t>(size)),
        pos_(start),
        limit_(limit) {}

  int byte() {
    uint8_t b;
    read(&b, 1);
    return b;
  }
  void read(uint8_t* out, int64_t n) {
    if (limit_ >= 0 && moved_ + n > limit_) throw Stop{Kind::kIoError};
    if (pos_ + n > size_) throw Stop{Kind::kEndOfFile};
    std::copy(bytes_ + pos_, bytes_ + pos_ + n, out);
    pos_ += n;
    moved_ += n;
  }
  int64_t position() const { return pos_; }

 private:
  const uint8_t* bytes_;
  int64_t size_;
  int64_t pos_;
  int64_t limit_;
  int64_t moved_ = 0;
};

// Codes of the data sub-blocks, least significant bit first. A sub-block is
// read only when a code needs one of its bits; a zero-length sub-block ends
// the data.
class CodeReader {
 public:
  explicit CodeReader(Unit& unit) : unit_(unit) {}

  // The next code of `width` bits, or -1 at a zero-length sub-block.
  int next(int width) {
    while (pending_ < width) {
      if (at_ == block_.size()) {
        const int n = unit_.byte();
        if (n == 0) return -1;
        block_.resize(static_cast<size_t>(n));
        unit_.read(block_.data(), n);
        at_ = 0;
      }
      bits_ |= uint32_t{block_[at_++]} << pending_;
      pending_ += 8;
    }
    const int code = static_cast<int>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    pending_ -= width;
    return code;
  }

 private:
  Unit& unit_;
  std::vector<uint8_t> block_;
  size_t at_ = 0;
  uint32_t bits_ = 0;
  int pending_ = 0;
};

// Pixels into array rows, the stream's first row into the array's last.
// Pixels after the last row are dropped; a whole row of them is corrupt.
class Rows {
 public:
  Rows(std::vector<uint8_t>& array, int64_t row_bytes)
      : array_(array),
        row_bytes_(row_bytes),
        row_(static_cast<int64_t>(array.size()) / row_bytes - 1) {}

  void put(uint8_t pixel) {
    if (row_ >= 0) array_[size_t(row_ * row_bytes_ + col_)] = pixel;
    if (++col_ == row_bytes_) {
      col_ = 0;
      --row_;
      if (row_ == -2) throw Stop{Kind::kCorrupt};
    }
  }
  bool filled() const { return row_ == -1; }

 private:
  std::vector<uint8_t>& array_;
  int64_t row_bytes_;
  int64_t row_;
  int64_t col_ = 0;
};

// The dictionary: every table code's string is its prefix's string plus
// one byte.
struct Table {
  int prefix[4096];
  uint8_t last[4096];
  uint8_t first[4096];
};

Kind run(Unit& unit, Rows& rows) {
  const int size = unit.byte();
  if (size < 2 || size > 9) return Kind::kBadBitSize;
  const int clear = 1 << size;
  const int end = clear + 1;
  const int first_free = clear + 2;
  CodeReader codes(unit);
  static Table t;
  int width = size + 1;
  int next_free = first_free;
  int prev = -1;  // none: the next code starts a table generation
  std::vector<uint8_t> text;

  // The string of a code already in the table (roots included).
  auto string_of = [&](int code, std::vector<uint8_t>& out) {
    out.clear();
    while (code >= first_free) {
      out.push_back(t.last[code]);
      code = t.prefix[code];
    }
    out.push_back(static_cast<uint8_t>(code));
    std::reverse(out.begin(), out.end());
  };

  for (;;) {
    int c = codes.next(width);
    if (c < 0 || c == end) break;
    if (c == clear) {
      width = size + 1;
      next_free = first_free;
      prev = -1;
      continue;
    }
    if (prev < 0) {
      // First code of a generation: a root; anything else reads as 0.
      if (c >= next_free) c = 0;
      text.assign(1, static_cast<uint8_t>(c));
    } else if (c < next_free) {
      string_of(c, text);
    } else if (c == next_free) {
      string_of(prev, text);
      text.push_back(text.front());
    } else {
      return Kind::kBadEncoding;
    }
    if (prev >= 0 && next_free < 4096) {
      t.prefix[next_free] = prev;
      t.last[next_free] = text.front();
      ++next_free;
      if (next_free == (1 << width) && width < 12) ++width;
    }
    prev = c;
    for (uint8_t p : text) rows.put(p);
  }
  return rows.filled() ? Kind::kFilled : Kind::kNotFilled;
}

}  // namespace

const char* kind_name(ModelOutcome::Kind k) {
  switch (k) {
    case Kind::kFilled:
      return "filled";
    case Kind::kNotFilled:
      return "not filled";
    case Kind::kCorrupt:
      return "corrupt";
    case Kind::kBadBitSize:
      return "bad bit size";
    case Kind::kBadEncoding:
      return "bad encoding";
    case Kind::kEndOfFile:
      return "end of file";
    case Kind::kIoError:
      return "I/O error";
  }
  return "?";
}

ModelOutcome model_decode(const uint8_t* unit_bytes, size_t unit_size,
                          int64_t start, std::vector<uint8_t> array,
                          int64_t row_bytes, int64_t fail_read_after) {
  ModelOutcome out;
  out.array = std::move(array);
  Unit unit(unit_bytes, unit_size, start, fail_read_after);
  Rows rows(out.array, row_bytes);
  try {
    out.kind = run(unit, rows);
  } catch (const Stop& s) {
    out.kind = s.kind;
  }
  out.position = unit.position();
  return out;
}

}  // namespace zoqref
