/*
 * Parses a frame list into ranges, then applies the ranges to an animation's frame count. Parsing
 * needs no count, so an N- range stays open until select_frames resolves it and checks every range
 * against the last frame. Both steps build their result in a local list and hand it over only on
 * success, so a failure sets the error and leaves the caller's output as it was.
 */
#include "gif/frame_list.hpp"

#include <cstdint>

namespace zoqgif {

namespace {

// Caps the digits so that a long run of them cannot overflow; the tool
// follows at most 2^20 images anyway.
constexpr uint64_t kMaxFrameNumber = 99999999;

// Reads digits from `at` on and leaves `at` after them. False if there is no digit or the number
// passes the cap.
bool number_at(const std::string& s, size_t& at, size_t& n) {
  const size_t start = at;
  uint64_t v = 0;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    v = v * 10 + uint64_t(s[at] - '0');
    // Checked at each digit, so v is at most 99999999 before it is multiplied.
    if (v > kMaxFrameNumber) return false;
    ++at;
  }
  n = static_cast<size_t>(v);
  return at > start;
}

}  // namespace

bool parse_frame_list(const std::string& option, const std::string& value,
                      std::vector<FrameRange>& out, std::string& error) {
  std::vector<FrameRange> list;
  size_t at = 0;
  bool ok = !value.empty();
  // Each turn reads one item and the comma after it. For "3," the next turn finds no digit at the
  // end and fails, so a trailing comma is refused.
  while (ok) {
    FrameRange r;
    ok = number_at(value, at, r.first);
    if (!ok) break;
    r.last = r.first;
    if (at < value.size() && value[at] == '-') {
      ++at;
      if (at == value.size() || value[at] == ',')
        r.open = true;
      else
        ok = number_at(value, at, r.last);
    }
    list.push_back(r);
    if (!ok || at == value.size()) break;
    ok = value[at] == ',';
    ++at;
  }
  if (!ok) {
    error = option + ": \"" + value +
            "\" is not a list of frames such as 0-3,7 (numbers from 0, "
            "ranges N-M or N-)";
    return false;
  }
  out = std::move(list);
  return true;
}

bool select_frames(const std::string& option, const std::string& value,
                   const std::vector<FrameRange>& list, size_t count, bool drop,
                   std::vector<size_t>& kept, std::string& error) {
  const std::string named = option + " " + value + ": ";
  std::vector<size_t> listed;
  for (const FrameRange& r : list) {
    // With no frames this gives 0, which the test below refuses since 0 >= count.
    const size_t last = r.open ? (count == 0 ? 0 : count - 1) : r.last;
    if (r.first >= count || last >= count) {
      error = named + "frame " +
              std::to_string(r.first >= count ? r.first : last) +
              " is past the last frame, " +
              (count == 0 ? std::string("there are none")
                          : std::to_string(count - 1) + " (the input has " +
                                std::to_string(count) + " frame" +
                                (count == 1 ? ")" : "s)"));
      return false;
    }
    if (r.first <= last)
      for (size_t i = r.first; i <= last; ++i) listed.push_back(i);
    else
      for (size_t i = r.first + 1; i-- > last;) listed.push_back(i);
  }
  std::vector<size_t> out;
  if (drop) {
    // Marking frames makes the list's order and repeats irrelevant: of 4 frames, dropping 2,0,2
    // leaves 1 and 3.
    std::vector<bool> gone(count, false);
    for (size_t i : listed) gone[i] = true;
    for (size_t i = 0; i < count; ++i)
      if (!gone[i]) out.push_back(i);
  } else {
    out = std::move(listed);
  }
  if (out.empty()) {
    error = named + "no frame is left";
    return false;
  }
  kept = std::move(out);
  return true;
}

}  // namespace zoqgif
