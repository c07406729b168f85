// Inputs of different sizes on one screen: each frame drawn at its offset
// (IN@X,Y on the command line) over a transparent screen, which is
// --screen WxH or else just large enough for every input at its offset.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "picture/geometry.hpp"

namespace zoqgif {

struct Offset {
  int x = 0, y = 0;
};

// Splits an input argument "PATH@X,Y" into PATH and the offset. An
// argument without a trailing @X,Y (digits only) is all path, offset 0,0;
// so is one whose @ part is not X,Y. The caller decides, when a file of
// the whole name exists, which was meant.
void split_offset(const std::string& arg, std::string& path,
                  std::optional<Offset>& offset);

// --screen WxH, sides 1 to 65535. False with a message naming the value.
bool parse_screen(const std::string& value, int& width, int& height,
                  std::string& error);

// The screen that holds every frame (`sizes`: width, height) at its offset.
// False with a message when that passes 65535 on a side.
bool screen_for(const std::vector<std::pair<int, int>>& sizes,
                const std::vector<Offset>& offsets, int& width, int& height,
                std::string& error);

// `f` at `at` on a transparent width x height screen; what lies outside is
// cut off, and `clipped` (when given) says whether anything was.
RgbaFrame place(const RgbaFrame& f, Offset at, int width, int height,
                bool* clipped = nullptr);

}  // namespace zoqgif
