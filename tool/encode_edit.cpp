/*
 * Turns the editing options into checked values, applies them to an animation's frames, and
 * reworks an already planned file at a lossy level. parse_edit_options comes first, because
 * edit_frames relies on the lists and geometry it parsed. edit_frames picks frames before it
 * reshapes them, so the pixel limit counts just the frames that stay. lossy_pass works on a Plan
 * instead of an Animation and carries one Compositor from frame to frame, so the frames must be
 * handled in playing order. Progress shares no state with these; its caller feeds it counts.
 */
#include "encode_edit.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gif/composite.hpp"
#include "gif/lossy.hpp"
#include "picture/colours.hpp"
#include "picture/placement.hpp"

namespace zoqgif {

bool parse_edit_options(Cli& cli, EditOptions& e) {
  std::string error;
  // Null means the option was not given. Looking up with find keeps the test from adding an empty
  // entry, which operator[] would do.
  auto value = [&](const char* key) -> const std::string* {
    auto it = cli.p.values.find(key);
    return it == cli.p.values.end() ? nullptr : &it->second;
  };
  if (const std::string* v = value("--frames")) {
    if (!parse_frame_list("--frames", *v, e.frame_list, error))
      return cli.usage(error);
    // The text is kept beside the parsed ranges because edit_frames tests it to see whether the
    // option was given and passes it on to select_frames.
    e.frames = *v;
  }
  if (const std::string* v = value("--drop")) {
    if (!parse_frame_list("--drop", *v, e.drop_list, error))
      return cli.usage(error);
    e.drop = *v;
  }
  if (e.frames && e.drop)
    return cli.usage("--frames and --drop cannot go together");
  if (const std::string* v = value("--crop")) {
    // Parsed into a local first, so the optional in the geometry is filled just when the value was
    // good.
    CropRect r;
    if (!parse_crop(*v, r, error)) return cli.usage(error);
    e.geometry.crop = r;
  }
  if (const std::string* v = value("--rotate"))
    if (!parse_rotate(*v, e.geometry.rotate, error)) return cli.usage(error);
  if (const std::string* v = value("--flip")) {
    Flip f;
    if (!parse_flip(*v, f, error)) return cli.usage(error);
    e.geometry.flip = f;
  }
  const std::string* resize = value("--resize");
  const std::string* fit = value("--resize-fit");
  if (resize && fit)
    return cli.usage("--resize and --resize-fit cannot go together");
  if (resize || fit) {
    ResizeSpec r;
    if (!parse_resize(resize ? "--resize" : "--resize-fit",
                      resize ? *resize : *fit, r, error))
      return cli.usage(error);
    e.geometry.resize = r;
  }
  if (const std::string* v = value("--screen"))
    if (!parse_screen(*v, e.screen_width, e.screen_height, error))
      return cli.usage(error);
  int64_t lossy = 0;
  if (!cli.number("--lossy", 0, kMaxLossy, 0, lossy) ||
      !cli.bytes("--max-size", 0, e.max_size))
    return false;
  // In e.max_size 0 stands for no budget, so a 0 typed by the user has to be refused here or it
  // would silently switch the limit off.
  if (cli.has("--max-size") && e.max_size <= 0)
    return cli.usage("--max-size must be at least 1 byte, not \"" +
                     cli.p.values["--max-size"] + "\"");
  // The range check on --lossy has passed by now, so narrowing to int loses nothing.
  e.lossy = static_cast<int>(lossy);
  return true;
}

void forget_source_images(Animation& a) {
  // This has to come before the loop: the canvases are built while the source images are still
  // there.
  make_canvases(a);
  for (SourceFrame& s : a.sources) {
    s.whole = false;
    s.indices = {};
    s.data = {};
  }
}

bool edit_frames(Animation& a, const EditOptions& e, int64_t max_pixels,
                 std::string& error) {
  for (bool drop : {false, true}) {
    const std::optional<std::string>& list = drop ? e.drop : e.frames;
    if (!list) continue;
    std::vector<size_t> kept;
    if (!select_frames(drop ? "--drop" : "--frames", *list,
                       drop ? e.drop_list : e.frame_list, a.frames.size(), drop,
                       kept, error))
      return false;
    // Moved, not copied: a frame listed twice is the only copy made.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> delays;
    std::vector<SourceFrame> sources;
    std::vector<Palette> globals;
    // The source lists run parallel to the frames. If either has another length the indices would
    // not match, so neither is carried over and both end up empty.
    const bool with_sources = a.sources.size() == a.frames.size() &&
                              a.source_globals.size() == a.frames.size();
    std::vector<char> taken(a.frames.size(), 0);
    for (size_t i : kept) {
      if (with_sources) {
        sources.push_back(a.sources[i]);
        // A frame listed again brings its extensions once.
        if (taken[i]) sources.back().before.clear();
        globals.push_back(a.source_globals[i]);
      }
      // frames grows in step with kept, so the first position of i in kept is also where its
      // pixels went in frames. With kept 4, 7, 4 the third entry copies frames[0], because
      // a.frames[4] was emptied by the first move.
      frames.push_back(
          taken[i]
              ? frames[std::find(kept.begin(), kept.end(), i) - kept.begin()]
              : std::move(a.frames[i]));
      taken[i] = 1;
      delays.push_back(i < a.delays.size() ? a.delays[i] : 0);
    }
    a.frames = std::move(frames);
    a.delays = std::move(delays);
    a.sources = std::move(sources);
    a.source_globals = std::move(globals);
  }
  const Geometry& g = e.geometry;
  if (!g.any()) return true;
  // The crop is checked against the size before any edit, and before edited_size computes with it.
  if (g.crop && !check_crop(*g.crop, a.width, a.height, error)) return false;
  int w = 0, h = 0;
  edited_size(g, a.width, a.height, w, h);
  // Widened to 64 bits before multiplying: 100 frames of 8000x6000 make 4,800,000,000 pixels, more
  // than an int holds. The test comes before the loop, so no edited frame is allocated for a
  // refused size.
  const int64_t pixels = int64_t{w} * h * static_cast<int64_t>(a.frames.size());
  if (pixels > max_pixels) {
    error = "the edited frames (" + std::to_string(a.frames.size()) + " of " +
            std::to_string(w) + "x" + std::to_string(h) +
            ") have more than --max-pixels " + std::to_string(max_pixels) +
            " pixels in all";
    return false;
  }
  for (std::vector<uint8_t>& f : a.frames) {
    RgbaFrame in{a.width, a.height, std::move(f)}, out;
    if (!apply_geometry(g, in, out)) {
      error = "the resampler failed (out of memory?)";
      return false;
    }
    // Resampling leaves partial alpha at edges; GIF has none.
    if (g.resize) apply_alpha_rule(out.pixels);
    f = std::move(out.pixels);
  }
  // Set after the loop, since each frame going in is still described by the old size.
  a.width = w;
  a.height = h;
  return true;
}

Progress::Progress(std::ostream& err, bool shown, Clock::time_point start)
    : err_(err), shown_(shown), start_(start), part_(start), last_(start) {}

// start_ and last_ are left alone: the first second of silence counts from the start of the run,
// not from each file.
void Progress::begin(std::string label, int64_t total, Clock::time_point now) {
  label_ = std::move(label);
  total_ = total;
  done_ = 0;
  part_ = now;
}

void Progress::step_at(int64_t n, Clock::time_point t) {
  done_ += n;
  if (!shown_) return;
  // Quiet for the first second of the run, then at most one write every 250 ms while a line is
  // showing. done_ has already been raised, so steps skipped here still count in the next line.
  if (t - start_ < std::chrono::seconds(1) ||
      (written_ && t - last_ < std::chrono::milliseconds(250)))
    return;
  last_ = t;
  std::string line = "zoq-gif encode: " + label_ + std::to_string(done_);
  if (done_ < total_) {
    const double spent = std::chrono::duration<double>(t - part_).count();
    // Assumes the remaining frames take as long on average as those done: 20 of 50 frames in 4 s
    // gives 4 * 30 / 20 = 6 s. Adding 0.5 below rounds to the nearest second.
    const double left = spent * static_cast<double>(total_ - done_) /
                        static_cast<double>(done_);
    line += " of " + std::to_string(total_) + " frames encoded, about " +
            std::to_string(static_cast<int64_t>(left + 0.5)) + " s left";
  } else {
    line += " frames encoded, finishing";
  }
  // Spaces over what a longer line before left.
  const size_t width = line.size();
  // A 52 character line after one of 60 gets 8 spaces. shown_width_ then keeps 52, the text
  // without its padding, as the rest of the row is already blank.
  line.resize(std::max(width, shown_width_), ' ');
  shown_width_ = width;
  err_ << "\r" << line << std::flush;
  written_ = true;
}

void Progress::done() {
  if (!written_) return;
  err_ << "\r" << std::string(shown_width_, ' ') << "\r" << std::flush;
  // Makes a second call, such as the destructor's, do nothing, and lets the next line appear
  // without the 250 ms wait.
  written_ = false;
}

namespace {

// The part of a whole w-wide RGBA picture under a frame's rectangle.
std::vector<uint8_t> under_rect(const uint8_t* whole, int w, int h,
                                const PlannedFrame& f) {
  // Starts as zeros, so whatever part of the rectangle lies past the right or bottom edge stays
  // fully transparent.
  std::vector<uint8_t> out(static_cast<size_t>(f.width) * f.height * 4, 0);
  for (int y = 0; y < f.height && f.top + y < h; ++y) {
    // Clipped at the right edge: in a picture 100 wide, a frame at left 90 and 20 wide copies 10
    // pixels a row.
    const int n = std::min(f.width, w - f.left);
    if (n <= 0) break;
    std::memcpy(&out[static_cast<size_t>(y) * f.width * 4],
                whole + (static_cast<size_t>(f.top + y) * w + f.left) * 4,
                static_cast<size_t>(n) * 4);
  }
  return out;
}

}  // namespace

bool lossy_pass(Plan& plan, int level,
                const std::vector<std::vector<uint8_t>>* targets,
                const ImageDataEncoder& encode, int64_t& codes,
                std::string& error) {
  codes = 0;
  const int w = plan.width, h = plan.height;
  Compositor shown(w, h);
  for (size_t i = 0; i < plan.frames.size(); ++i) {
    PlannedFrame& f = plan.frames[i];
    const Palette& palette = f.local.empty() ? plan.global : f.local;
    const FrameSpec spec = frame_spec(f, palette);
    // What shows through the transparent index: the screen once the frame
    // before is disposed of.
    std::vector<uint8_t> behind;
    if (f.transparent) {
      // A copy is used so that shown itself receives this frame once, further down, with its final
      // indices.
      Compositor under = shown;
      FrameSpec nothing = spec;
      nothing.disposal = 0;
      under.add(nothing, static_cast<const uint8_t*>(nullptr));
      const std::vector<uint8_t> canvas = under.rgba();
      behind = under_rect(canvas.data(), w, h, f);
    }
    std::vector<uint8_t> target;
    // A target is used just when its size is that of the whole screen in RGBA; otherwise the frame
    // is planned without one.
    if (targets && i < targets->size() &&
        (*targets)[i].size() == static_cast<size_t>(w) * h * 4)
      target = under_rect((*targets)[i].data(), w, h, f);
    LossyFrame lf;
    lf.width = f.width;
    lf.height = f.height;
    lf.interlaced = f.interlaced;
    lf.indices = f.indices.data();
    lf.palette = &palette;
    lf.transparent = f.transparent;
    lf.behind = behind.empty() ? nullptr : behind.data();
    lf.target = target.empty() ? nullptr : target.data();
    LossyPlan lp = plan_lossy(lf, level);
    codes += lp.codes;
    // The changed indices are what gets drawn, so later frames are planned over what the viewer
    // will really see. This must precede the move below, which empties lp.indices.
    shown.add(spec, lp.indices.data());
    f.indices = std::move(lp.indices);
    f.reused = false;
    // The encoder takes the rows in the order they go out.
    std::vector<uint8_t> rows = f.indices;
    // f.indices stays in picture order and just the copy is rearranged. For a height of 8 the rows
    // go out as 0, 4, 2, 6, 1, 3, 5, 7.
    if (f.interlaced)
      for (int y = 0; y < f.height; ++y)
        std::memcpy(
            &rows[static_cast<size_t>(y) * f.width],
            &f.indices[static_cast<size_t>(interlaced_row(y, f.height)) *
                       f.width],
            static_cast<size_t>(f.width));
    // A failure stops midway: the frames before this one already carry their new indices and data,
    // and codes holds a partial sum.
    if (!encode(rows, f.width, f.height, f.data, error)) return false;
  }
  return true;
}

}  // namespace zoqgif
