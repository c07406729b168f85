// The frames of an animation read from its inputs, pictures and GIFs
// alike, one input at a time: all of one size, every pixel opaque or
// transparent (the alpha rule), and all the frames together within one
// pixel limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "gif/optimize.hpp"
#include "zoqhost.hpp"

namespace zoqgif {

class AnimationReader {
 public:
  enum Result {
    kAdded,
    // Its pixels cannot all be read: damaged, cut short, not a picture,
    // or past the pixel limit.
    kUnreadable,
    // It cannot go with the options or with the inputs before it.
    kRefused,
  };

  // `transparent`: the entry of a paletted or grey picture that is made
  // transparent; -1 for none.
  AnimationReader(zoqhost::Host& host, int64_t max_pixels, int transparent);

  // Adds the frames of one input from its whole bytes, which are let go
  // once decoded. A GIF's defects go to `problems`, and what it can show
  // is kept. Not added: why in `error`, naming the input by `label`.
  Result add(std::vector<uint8_t> bytes, const std::string& label,
             std::vector<Warning>& problems, std::string& error);

  // Pixels whose alpha was neither 0 nor 255.
  size_t partial_alpha() const { return partial_; }

  // The animation read, its frames showing for `delays` (the last one
  // repeating; none: the inputs' own), playing `loop` times (-1: as the
  // first GIF input did, else forever).
  Animation finish(const std::vector<int>& delays, int loop);

 private:
  zoqhost::Host& host_;
  int64_t max_pixels_;
  int transparent_;
  Animation anim_;
  std::optional<int> gif_loop_;  // of the first GIF input
  bool any_gif_ = false;
  std::string first_;  // the input that set the size
  int64_t total_pixels_ = 0;
  size_t partial_ = 0;
};

}  // namespace zoqgif
