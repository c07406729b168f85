/*
 * Builds and decodes GIF LZW streams in memory. Going out, encode_codes turns pixels into codes,
 * pack joins their bits, and image_data adds the code size and the sub-blocks; coming back,
 * unframe strips the sub-blocks and decode expands the codes. decode and the min_size form of pack
 * both take widths from WidthTracker, so they change width at the same code.
 */
#include "lzw_model.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace lzwref {

namespace {

// What a decoder of the format knows about code widths: it widens after
// adding the entry that makes the next free code a power of two.
class WidthTracker {
 public:
  explicit WidthTracker(int min_size)
      : min_size_(min_size), clear_(1 << min_size) {
    reset();
  }
  int width() const { return width_; }
  int next() const { return next_; }
  bool first() const { return first_; }
  // Accounts for a code just read; true when it adds a table entry.
  bool consume(int code) {
    if (code == clear_) {
      reset();
      return false;
    }
    if (code == clear_ + 1) return false;
    if (first_) {
      first_ = false;
      return false;
    }
    if (next_ >= 4096) return false;
    ++next_;
    // With min_size 8, next_ starts at 258 and the first code adds nothing, so the 255th code
    // after a clear makes it 512 and the 256th has 10 bits.
    if (next_ == (1 << width_) && width_ < 12) ++width_;
    return true;
  }

 private:
  void reset() {
    width_ = min_size_ + 1;
    next_ = clear_ + 2;
    first_ = true;
  }
  int min_size_;
  int clear_;
  int width_ = 0;
  int next_ = 0;
  bool first_ = true;
};

}  // namespace

Decoded decode(const Bytes& data, int min_size) {
  Decoded out;
  const int clear = 1 << min_size;
  const int end = clear + 1;
  std::vector<std::vector<int>> table;  // strings of codes clear+2 onward
  auto string_of = [&](int code) -> std::vector<int> {
    if (code < clear) return {code};
    // The table grows exactly when widths.consume counts an entry, so a code below next() that is
    // neither clear nor end has its string here.
    return table[code - clear - 2];
  };
  WidthTracker widths(min_size);
  std::vector<int> prev;
  uint64_t acc = 0;
  int nacc = 0;
  size_t in = 0;
  for (;;) {
    const int w = widths.width();
    while (nacc < w && in < data.size()) {
      acc |= uint64_t{data[in++]} << nacc;
      nacc += 8;
    }
    if (nacc < w) {
      out.error = "data ran out before the end code";
      return out;
    }
    const int code = static_cast<int>(acc & ((1u << w) - 1));
    acc >>= w;
    nacc -= w;
    out.codes.push_back({code, w});
    if (code == end) {
      out.saw_end = true;
      return out;
    }
    if (code == clear) {
      table.clear();
      prev.clear();
      widths.consume(code);
      continue;
    }
    std::vector<int> s;
    const int next = widths.next();
    if (widths.first()) {
      if (code >= clear) {
        out.error = "first code after a clear is not a root";
        return out;
      }
      s = {code};
    } else if (code < next) {
      s = string_of(code);
    } else if (code == next && next < 4096) {
      // This code names the entry about to be added, which must be prev plus its own first pixel.
      // With min_size 2, codes 4, 1, 6, 5 give pixel 1, then 1 1 for code 6.
      s = prev;
      s.push_back(prev.front());
    } else {
      out.error = "code above the next free entry";
      return out;
    }
    if (!widths.first() && next < 4096) {
      std::vector<int> entry = prev;
      entry.push_back(s.front());
      table.push_back(std::move(entry));
    }
    widths.consume(code);
    for (int p : s) out.pixels.push_back(static_cast<unsigned char>(p));
    prev = std::move(s);
  }
}

std::vector<int> encode_codes(const std::vector<int>& pixels, int min_size,
                              EncodeOptions opts) {
  const int clear = 1 << min_size;
  std::vector<int> codes;
  if (opts.leading_clear) codes.push_back(clear);
  if (pixels.empty()) {
    codes.push_back(clear + 1);
    return codes;
  }
  std::map<std::pair<int, int>, int> dict;
  int next = clear + 2;
  int match = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int p = pixels[i];
    auto it = dict.find({match, p});
    if (it != dict.end()) {
      match = it->second;
      continue;
    }
    codes.push_back(match);
    if (next < 4096) {
      dict[{match, p}] = next++;
    } else if (opts.clear_when_full) {
      codes.push_back(clear);
      dict.clear();
      next = clear + 2;
    }
    // The code just written does not cover p, so p begins the next string. With min_size 2, pixels
    // 1 1 1 give codes 1 and 6, then the end code 5.
    match = p;
  }
  codes.push_back(match);
  codes.push_back(clear + 1);
  return codes;
}

std::vector<int> encode_codes(const Bytes& pixels, int min_size,
                              EncodeOptions opts) {
  return encode_codes(std::vector<int>(pixels.begin(), pixels.end()), min_size,
                      opts);
}

Bytes pack(const std::vector<Code>& codes) {
  Bytes out;
  uint64_t acc = 0;
  int nacc = 0;
  for (const Code& c : codes) {
    acc |= uint64_t(c.value & ((1 << c.width) - 1)) << nacc;
    nacc += c.width;
    while (nacc >= 8) {
      out.push_back(static_cast<unsigned char>(acc & 0xFF));
      acc >>= 8;
      nacc -= 8;
    }
  }
  // Zero bits pad the last byte: codes 4, 1, 6, 5 at 3 bits each pack to 0x8C 0x0B.
  if (nacc > 0) out.push_back(static_cast<unsigned char>(acc & 0xFF));
  return out;
}

Bytes pack(const std::vector<int>& codes, int min_size) {
  WidthTracker widths(min_size);
  std::vector<Code> sized;
  sized.reserve(codes.size());
  for (int c : codes) {
    // The width is taken before consume, because a code is written at the width in force before
    // its own effect; a clear too goes out at the old width.
    sized.push_back({c, widths.width()});
    widths.consume(c);
  }
  return pack(sized);
}

Bytes subblocks(const Bytes& data, int chunk) {
  Bytes out;
  // chunk must be 1 to 255: 0 would never advance, and a larger length does not fit its byte. 300
  // bytes at 255 give blocks of 255 and 45.
  for (size_t i = 0; i < data.size(); i += chunk) {
    const size_t n = std::min(data.size() - i, size_t(chunk));
    out.push_back(static_cast<unsigned char>(n));
    out.insert(out.end(), data.begin() + i, data.begin() + i + n);
  }
  return out;
}

Unframed unframe(const Bytes& stream, size_t pos) {
  Unframed u;
  while (pos < stream.size()) {
    const size_t n = stream[pos++];
    if (n == 0) {
      u.terminated = true;
      break;
    }
    // A sub-block cut short adds neither length nor data, and end is then just past its length
    // byte.
    if (pos + n > stream.size()) break;
    u.lengths.push_back(static_cast<int>(n));
    u.data.insert(u.data.end(), stream.begin() + pos, stream.begin() + pos + n);
    pos += n;
  }
  u.end = pos;
  return u;
}

Bytes image_data(int min_size, const Bytes& packed, int chunk) {
  Bytes out{static_cast<unsigned char>(min_size)};
  Bytes blocks = subblocks(packed, chunk);
  out.insert(out.end(), blocks.begin(), blocks.end());
  out.push_back(0);
  return out;
}

}  // namespace lzwref
