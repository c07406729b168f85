// The LZW encoder ENCODE_GIF had before its string table was reshaped for
// speed, kept as the reference for what the unit must receive: the same
// 5003-slot open-addressed hash, one byte per call, writing into memory
// instead of through the host. The fuzz targets and the module tests
// compare the module against it byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zoqref {

// Everything one ENCODE_GIF call writes for an array of `byte_len` bytes at
// `data` with rows of `row_bytes` bytes: code size 8, the sub-blocks, the
// terminator and the trailer. Rows go from the last to the first.
std::vector<uint8_t> model_encode(const uint8_t* data, int64_t byte_len,
                                  int64_t row_bytes);

}  // namespace zoqref
