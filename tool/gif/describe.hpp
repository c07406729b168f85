// What each block of a GIF file says, as a line of text with the lines
// under it and as a JSON object holding every field the text shows: the
// blocks zoq-gif info lists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gif/gif_reader.hpp"
#include "json.hpp"

namespace zoqgif {

// Text columns: block offsets, then the details under a block.
constexpr int kOffsetWidth = 8;

// "1 byte", "2 bytes".
std::string plural(int64_t n, const char* one, const char* many);

// One block of a file: its line, the lines under it, and its JSON object.
struct Block {
  int64_t offset = 0;
  std::string text;
  std::vector<std::string> details;
  Json json = Json::object();

  // Text alone needs no JSON: it is then not built.
  Block(int64_t at, const char* type, bool with_json)
      : offset(at), with_json_(with_json) {
    set("offset", at).set("type", type);
  }
  Block& set(const std::string& key, Json value) {
    if (with_json_) json.set(key, std::move(value));
    return *this;
  }

 private:
  bool with_json_;
};

// Calls visit(block) for the blocks of `f` in file order, one at a time:
// a file of a million tiny blocks must not hold a million descriptions.
// `colours` lists the colour tables' entries; `json` builds the objects.
void describe(const GifFile& f, bool colours, bool json,
              const std::function<void(const Block&)>& visit);

// Hundredths of a second the images show for, by their graphic controls.
int64_t duration(const GifFile& f);

}  // namespace zoqgif
