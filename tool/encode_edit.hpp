// The editing stages of zoq-gif encode, between reading the inputs and
// writing the file: frames picked, geometry on the composited frames, the
// --lossy pass over a planned file, and the progress line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "gif/frame_list.hpp"
#include "gif/optimize.hpp"
#include "picture/geometry.hpp"

namespace zoqgif {

struct EditOptions {
  std::optional<std::string> frames, drop;  // the lists as given
  std::vector<FrameRange> frame_list, drop_list;
  Geometry geometry;
  int screen_width = 0, screen_height = 0;  // 0: the screen that holds all
  int lossy = 0;
  int64_t max_size = 0;  // 0: no budget

  bool edits_pixels() const { return geometry.any() || lossy > 0; }
  // Whether the frames are changed, picked or merged: a GIF input's images
  // then no longer stand for them.
  bool edits_frames() const {
    return edits_pixels() || frames || drop || max_size > 0;
  }
};

// Every frame of `a` as a canvas of its own, and a GIF input's images
// forgotten: what stays of them is the extensions beside them and the
// interlace flag.
void forget_source_images(Animation& a);

// Reads --frames, --drop, the geometry options, --screen, --lossy and
// --max-size. False (cli.status set) with a usage error naming the value.
bool parse_edit_options(Cli& cli, EditOptions& e);

// --frames / --drop, then the geometry, on the composited frames (RGBA,
// alpha 0 or 255 after). `max_pixels` bounds the frames a resize makes, in
// all. False with a message naming the value (a usage error).
bool edit_frames(Animation& a, const EditOptions& e, int64_t max_pixels,
                 std::string& error);

// The progress line: frames encoded and time left, on a terminal only,
// once the run has taken about a second; erased when done. A run may make
// several files (--max-size tries settings): each begins with its label.
class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  Progress(std::ostream& err, bool shown,
           Clock::time_point start = Clock::now());
  // A new file of about `total` frame encodes; its time left is reckoned
  // from its own start.
  void begin(std::string label, int64_t total,
             Clock::time_point now = Clock::now());
  // One more frame encoded.
  void step(int64_t n = 1) { step_at(n, Clock::now()); }
  void step_at(int64_t n, Clock::time_point now);
  // Clears the line, if one was written.
  void done();
  ~Progress() { done(); }

 private:
  std::ostream& err_;
  bool shown_;
  std::string label_;
  int64_t total_ = 0, done_ = 0;
  Clock::time_point start_, part_, last_;
  bool written_ = false;
  size_t shown_width_ = 0;  // of the line on the screen
};

// --lossy: each planned frame's indices replanned at `level` (aimed at
// `targets`, the whole frames the viewer should see, when given; over what
// the frames before leave on the screen) and encoded again by `encode`, so
// that the file carries exactly the planned codes. `codes` gets the codes
// the plan counted, over all frames. False with the encoder's reason.
bool lossy_pass(Plan& plan, int level,
                const std::vector<std::vector<uint8_t>>* targets,
                const ImageDataEncoder& encode, int64_t& codes,
                std::string& error);

}  // namespace zoqgif
