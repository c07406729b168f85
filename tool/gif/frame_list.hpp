// Frame lists for --frames and --drop: indices and ranges such as 0-3,7
// counted from 0, picked from an animation's composited frames.
//
// --frames keeps the frames listed, in the order listed (a range may run
// down, 5-0, and a frame may be listed twice); --drop keeps every other
// frame in its order. Each frame kept keeps its own delay: a dropped frame
// takes its delay with it, as gifsicle's --delete and ImageMagick's -delete
// do, so the animation gets shorter by what was dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zoqgif {

struct FrameRange {
  size_t first = 0;
  size_t last = 0;    // inclusive; below first for a range that runs down
  bool open = false;  // N-: to the last frame
};

// Parses LIST as a comma-separated list of N, N-M and N-. False with a
// message that names `option` and the value.
bool parse_frame_list(const std::string& option, const std::string& value,
                      std::vector<FrameRange>& out, std::string& error);

// The frames of an animation of `count` frames that the list keeps
// (`drop` false) or leaves (`drop` true), in output order. False with a
// message naming the option and its value when the list names a frame past
// the last or keeps no frame.
bool select_frames(const std::string& option, const std::string& value,
                   const std::vector<FrameRange>& list, size_t count, bool drop,
                   std::vector<size_t>& kept, std::string& error);

// `items` reduced to the kept indices, in their order.
template <typename T>
std::vector<T> pick(const std::vector<T>& items,
                    const std::vector<size_t>& kept) {
  std::vector<T> out;
  out.reserve(kept.size());
  for (size_t i : kept) out.push_back(items[i]);
  return out;
}

}  // namespace zoqgif
