// A small, independent LZW of the published GIF format, for checking the
// module's output and for building test streams. Written for clarity, with
// a std::map dictionary; nothing here is shared with the module.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lzwref {

using Bytes = std::vector<unsigned char>;

struct Code {
  int value = 0;
  int width = 0;
};

// Decoding of the concatenated data of the sub-blocks.
struct Decoded {
  Bytes pixels;             // low 8 bits of each pixel value
  std::vector<Code> codes;  // every code read, clear and end codes included
  bool saw_end = false;     // the end-of-information code was met
  std::string error;        // why decoding stopped early, if it did
};
Decoded decode(const Bytes& data, int min_size);

struct EncodeOptions {
  bool leading_clear = true;
  // When a new string meets a full table: send a clear code (true) or go on
  // with the full table (false).
  bool clear_when_full = true;
};
// Greedy LZW codes of `pixels` (each below 1 << min_size), from the first
// clear code (if any) to the end code.
std::vector<int> encode_codes(const std::vector<int>& pixels, int min_size,
                              EncodeOptions opts = {});
std::vector<int> encode_codes(const Bytes& pixels, int min_size,
                              EncodeOptions opts = {});

// Packs codes least significant bit first, each at the width at which a
// decoder of the format reads it.
Bytes pack(const std::vector<int>& codes, int min_size);
// Packs codes at the widths given.
Bytes pack(const std::vector<Code>& codes);

// Splits data into sub-blocks of `chunk` bytes (the last one shorter), each
// preceded by its length byte. No terminator.
Bytes subblocks(const Bytes& data, int chunk = 255);

// Reads sub-blocks from `pos` up to and including a zero-length block.
struct Unframed {
  Bytes data;                // their payloads, joined
  std::vector<int> lengths;  // each sub-block's length, the 0 excluded
  size_t end = 0;            // position just past the zero-length block
  bool terminated = false;   // a zero-length block was found
};
Unframed unframe(const Bytes& stream, size_t pos);

// A whole image-data section: code size byte, sub-blocks, terminator.
Bytes image_data(int min_size, const Bytes& packed, int chunk = 255);

}  // namespace lzwref
