/*
 * Turns the bytes of a GIF into a GifFile: screen, colour tables, extensions, images and the
 * warnings met on the way. parse_gif walks the bytes twice with the same code, first to count what
 * would be kept and then to keep it in storage reserved from those counts. Image data is located
 * and measured but not decompressed. Reading goes block by block from a single position and ends
 * at the trailer, at the block limit or where the next block can no longer be found; what was read
 * until then is still returned. The remaining functions answer questions about the result: whether
 * damage was found, what an extension holds, and where an interlaced row belongs.
 */
#include "gif/gif_reader.hpp"

#include <cstddef>
#include <cstdint>

namespace zoqgif {
namespace {

// One pass over the bytes. pos_ moves on only after a length check, so it never passes the end of
// the file. Both passes must take the same branches, or the counts of the first would not fit the
// second; store_ therefore decides what is kept, not where reading goes.
class Parser {
 public:
  // With `store` false the parser only counts what it would keep, so that
  // the pass that keeps it can reserve exactly that.
  Parser(const std::vector<uint8_t>& b, size_t max_blocks, bool store)
      : b_(b), max_blocks_(max_blocks), store_(store) {}

  // Call before run(). It reads the other parser's counters, not its f_, which that parser's run()
  // has already moved away.
  void reserve(const Parser& counted) {
    f_.extensions.reserve(counted.extensions_);
    f_.images.reserve(counted.images_);
    f_.extension_bytes.reserve(counted.pool_bytes_);
    f_.image_blocks.reserve(counted.image_blocks_);
  }

  // Good for one call per parser, because the result is moved out at the end. A block that returns
  // false ends the loop: the place of the next one is then unknown, and guessing could read data
  // as blocks.
  GifFile run() {
    f_.file_size = size();
    if (!header() || !screen()) return finish();
    while (true) {
      if (pos_ >= size()) {
        warn(pos_, "missing trailer: the file ends where a block should start",
             Warning::kContainer);
        break;
      }
      const int64_t at = pos_;
      const uint8_t introducer = b_[pos_];
      // The trailer is exempt, so a file with exactly max_blocks_ extensions and images still ends
      // normally.
      if (introducer != 0x3B && extensions_ + images_ >= max_blocks_) {
        warn(at, "more than " + std::to_string(max_blocks_) +
                     " extensions and images; reading stops here");
        break;
      }
      if (introducer == 0x21) {
        if (!extension()) break;
      } else if (introducer == 0x2C) {
        if (!image()) break;
      } else if (introducer == 0x3B) {
        f_.has_trailer = true;
        f_.trailer_offset = at;
        // Step over the trailer first so that it is not counted as trailing data: with the trailer
        // at 89 in a file of 100 bytes, 10 are reported.
        ++pos_;
        if (pos_ < size())
          warn(pos_,
               std::to_string(size() - pos_) +
                   " bytes after the trailer are ignored",
               Warning::kContainer);
        break;
      } else {
        warn(at, "unexpected byte " + hex(introducer) +
                     " where a block should start; reading stops here");
        break;
      }
    }
    return finish();
  }

 private:
  int64_t size() const { return static_cast<int64_t>(b_.size()); }
  // Little-endian: bytes 2C 01 give 300. There is no bounds check, so callers must have passed
  // need() for both bytes.
  int u16(int64_t at) const { return b_[at] | (b_[at + 1] << 8); }

  static std::string hex(unsigned v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    s += digits[(v >> 4) & 15];
    s += digits[v & 15];
    return s;
  }

  GifFile finish() {
    // A screen and nothing to show on it: no decoder can make a picture.
    if (f_.has_screen && images_ == 0)
      warn(f_.has_trailer ? f_.trailer_offset : pos_, "no image in the file");
    f_.unlisted_warnings = unlisted_;
    // Pushed directly rather than through warn(), which is already at its limit and would swallow
    // this summary too.
    if (unlisted_ > 0)
      f_.warnings.push_back({first_unlisted_,
                             std::to_string(unlisted_) +
                                 " more warnings about the container " +
                                 "from here on are not listed",
                             Warning::kContainer});
    return std::move(f_);
  }

  // Damage ends reading, so it comes a few times at most; warnings about
  // the container can come with every block and are kept up to a limit.
  void warn(int64_t at, std::string text,
            Warning::Kind kind = Warning::kDamage) {
    // The counting pass reports nothing, so each problem is listed once although the file is
    // walked twice.
    if (!store_) return;
    if (kind == Warning::kContainer && listed_ >= kMaxContainerWarnings) {
      // The offset of the first warning left out is remembered, as that is where the summary
      // points.
      if (unlisted_++ == 0) first_unlisted_ = at;
      return;
    }
    if (kind == Warning::kContainer) ++listed_;
    f_.warnings.push_back({at, std::move(text), kind});
  }

  // True when n bytes are there at pos_; otherwise warns about `what`.
  bool need(int64_t n, const char* what) {
    if (size() - pos_ >= n) return true;
    warn(pos_, std::string("truncated ") + what + ": needs " +
                   std::to_string(n) + " bytes, " +
                   std::to_string(size() - pos_) + " left");
    return false;
  }

  bool header() {
    if (size() < 3 || b_[0] != 'G' || b_[1] != 'I' || b_[2] != 'F') {
      warn(0, "bad signature: not a GIF file");
      return false;
    }
    f_.is_gif = true;
    if (!need(6, "header")) return false;
    f_.version.assign(b_.begin() + 3, b_.begin() + 6);
    if (f_.version != "87a" && f_.version != "89a")
      warn(3, "unknown version \"" + f_.version + "\", read as 89a",
           Warning::kContainer);
    pos_ = 6;
    return true;
  }

  bool screen() {
    if (!need(7, "logical screen descriptor")) return false;
    f_.screen_width = u16(pos_);
    f_.screen_height = u16(pos_ + 2);
    const uint8_t packed = b_[pos_ + 4];
    f_.has_gct = (packed & 0x80) != 0;
    f_.colour_resolution = ((packed >> 4) & 7) + 1;
    f_.gct_sorted = (packed & 0x08) != 0;
    f_.background = b_[pos_ + 5];
    f_.aspect = b_[pos_ + 6];
    // Set before the colour table is read: a file cut inside its table still has a screen, with
    // its size known, but no images.
    f_.has_screen = true;
    pos_ += 7;
    if (f_.has_gct) {
      // The low three bits give 2 to 256 entries: 0 gives 2, 7 gives 2 << 7 = 256, which is 768
      // bytes of table.
      f_.gct_entries = 2 << (packed & 7);
      if (!need(3 * f_.gct_entries, "global colour table")) return false;
      f_.gct.assign(b_.begin() + pos_, b_.begin() + pos_ + 3 * f_.gct_entries);
      pos_ += 3 * f_.gct_entries;
    }
    return true;
  }

  // Walks data sub-blocks from pos_ to just past the terminator, counting
  // them in `blocks` and their data in `bytes`, and handing each one's
  // offset to `at`; false when truncated.
  template <typename Count, typename At>
  bool sub_blocks(const char* what, Count& blocks, int64_t& bytes, At at) {
    while (true) {
      if (pos_ >= size()) {
        warn(pos_, std::string("truncated ") + what +
                       ": the file ends before the block terminator");
        return false;
      }
      const int n = b_[pos_];
      if (n == 0) {
        ++pos_;
        return true;
      }
      // The length byte itself is left out of what remains: a length of 5 with 5 bytes left,
      // itself included, has 4 data bytes and is truncated.
      if (size() - pos_ - 1 < n) {
        warn(pos_, std::string("truncated ") + what + ": sub-block of " +
                       std::to_string(n) + " bytes, " +
                       std::to_string(size() - pos_ - 1) + " left");
        pos_ = size();
        return false;
      }
      // Reached for whole sub-blocks alone, so a truncated one is neither counted nor handed on.
      at(pos_);
      ++blocks;
      bytes += n;
      pos_ += 1 + n;
    }
  }

  bool extension() {
    Extension e;
    e.offset = pos_;
    if (!need(2, "extension")) return false;
    e.label = b_[pos_ + 1];
    pos_ += 2;
    const int64_t from = pos_;
    int64_t data = 0;
    // A truncated extension is still stored with the sub-blocks that were whole; its false result
    // then ends reading.
    e.complete = sub_blocks("extension", e.blocks, data, [](int64_t) {});
    // The pool keeps the sub-blocks as they are, length bytes and all.
    const int64_t end = from + data + e.blocks;
    if (end - from > int64_t{UINT32_MAX} - static_cast<int64_t>(pool_bytes_)) {
      // Only a file of more than 4 GiB gets here (the tool reads 1 GiB).
      warn(e.offset, "extension data beyond 4 GiB; reading stops here");
      return false;
    }
    e.pool_at = static_cast<uint32_t>(pool_bytes_);
    e.pool_bytes = static_cast<uint32_t>(end - from);
    pool_bytes_ += static_cast<size_t>(end - from);
    ++extensions_;
    if (e.label == 0xF9) graphic_control(e);
    if (store_) {
      f_.extension_bytes.insert(f_.extension_bytes.end(), b_.begin() + from,
                                b_.begin() + end);
      f_.extensions.push_back(e);
    }
    return e.complete;
  }

  void graphic_control(const Extension& e) {
    const int64_t first = e.offset + 2;  // the first length byte
    // The block count is tested first: with no whole sub-block, `first` may lie past the end of
    // the file.
    if (e.blocks == 0 || b_[first] < 4) {
      warn(e.offset, "graphic control extension shorter than 4 bytes ignored",
           Warning::kContainer);
      return;
    }
    if (b_[first] != 4 || e.blocks != 1)
      warn(e.offset, "graphic control extension has extra data",
           Warning::kContainer);
    // The four bytes are flags, delay (low byte first) and transparent index. Flags of 09 mean
    // disposal 2 with a transparent index; extra bytes are ignored.
    const uint8_t* d = &b_[first + 1];
    GraphicControl g;
    g.offset = e.offset;
    g.disposal = (d[0] >> 2) & 7;
    g.user_input = (d[0] & 2) != 0;
    g.has_transparent = (d[0] & 1) != 0;
    g.delay = static_cast<uint16_t>(d[1] | (d[2] << 8));
    g.transparent = d[3];
    if (g.disposal > 3)
      warn(e.offset,
           "unknown disposal method " + std::to_string(g.disposal) +
               ", taken as 'keep'",
           Warning::kContainer);
    if (pending_control_)
      warn(e.offset, "graphic control extension replaces an unused one",
           Warning::kContainer);
    // Held until the next image descriptor, even when other extensions come between.
    pending_control_ = g;
  }

  bool image() {
    ImageInfo s;
    s.offset = pos_;
    if (!need(10, "image descriptor")) return false;
    s.left = static_cast<uint16_t>(u16(pos_ + 1));
    s.top = static_cast<uint16_t>(u16(pos_ + 3));
    s.width = static_cast<uint16_t>(u16(pos_ + 5));
    s.height = static_cast<uint16_t>(u16(pos_ + 7));
    const uint8_t packed = b_[pos_ + 9];
    s.has_lct = (packed & 0x80) != 0;
    s.interlaced = (packed & 0x40) != 0;
    s.sorted = (packed & 0x20) != 0;
    // A control applies to one image, so it is cleared once taken; an image without its own must
    // not inherit the last one's.
    s.control = pending_control_;
    pending_control_.reset();
    pos_ += 10;
    // Counted before its data is read, because an image cut short is stored as well and the
    // reserved size must include it.
    const size_t index = images_++;
    if (s.width == 0 || s.height == 0)
      warn(s.offset,
           "image " + std::to_string(index) + " is empty (" +
               std::to_string(s.width) + "x" + std::to_string(s.height) + ")",
           Warning::kContainer);
    else if (s.left + s.width > f_.screen_width ||
             s.top + s.height > f_.screen_height)
      warn(s.offset,
           "image " + std::to_string(index) + " at " + std::to_string(s.left) +
               "," + std::to_string(s.top) + " size " +
               std::to_string(s.width) + "x" + std::to_string(s.height) +
               " lies outside the " + std::to_string(f_.screen_width) + "x" +
               std::to_string(f_.screen_height) + " screen; it is clipped",
           Warning::kContainer);
    const bool whole = data(s, packed);
    // Stored even when its data is damaged; data() must run first, as it fills `s`.
    if (store_) f_.images.push_back(std::move(s));
    return whole;
  }

  // The local colour table and image data of `s`; false where the file
  // can no longer be followed.
  bool data(ImageInfo& s, uint8_t packed) {
    if (s.has_lct) {
      s.lct_entries = 2 << (packed & 7);
      if (!need(3 * s.lct_entries, "local colour table")) return false;
      if (store_)
        s.lct.assign(b_.begin() + pos_, b_.begin() + pos_ + 3 * s.lct_entries);
      pos_ += 3 * s.lct_entries;
    }
    if (!need(1, "image data")) return false;
    // Set once the code size byte is known to exist. An image cut before it keeps the field's
    // initial value, by which later code can tell that it has no data.
    s.data_offset = pos_;
    s.min_code_size = b_[pos_];
    if (s.min_code_size < 2 || s.min_code_size > 8)
      warn(pos_,
           "LZW minimum code size " + std::to_string(s.min_code_size) +
               " is outside 2 to 8",
           Warning::kContainer);
    ++pos_;
    // Index in image_blocks of this image's first sub-block, so it has to be taken before the walk
    // below adds to the count.
    s.blocks_at = image_blocks_;
    s.data_complete =
        sub_blocks("image data", s.sub_blocks, s.data_bytes, [&](int64_t at) {
          ++image_blocks_;
          if (store_) f_.image_blocks.push_back(at);
        });
    // Just past the terminator, or the end of the file when the data is truncated.
    s.data_end = pos_;
    return s.data_complete;
  }

  const std::vector<uint8_t>& b_;
  const size_t max_blocks_;
  const bool store_;
  int64_t pos_ = 0;
  GifFile f_;
  std::optional<GraphicControl> pending_control_;
  size_t extensions_ = 0, images_ = 0, pool_bytes_ = 0, image_blocks_ = 0;
  size_t listed_ = 0, unlisted_ = 0;
  int64_t first_unlisted_ = 0;
};

}  // namespace

// False for an empty list and for one with container warnings alone.
bool any_damage(const std::vector<Warning>& ws) {
  for (const Warning& w : ws)
    if (w.kind != Warning::kContainer) return true;
  return false;
}

std::vector<uint8_t> Extension::data(const GifFile& f) const {
  std::vector<uint8_t> out;
  out.reserve(data_bytes());
  for_each_block(
      f, [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

// Counts sub-blocks from 0 and copies the one numbered `i`; the result is empty when there are too
// few, so callers must check its size before indexing.
std::vector<uint8_t> Extension::block(const GifFile& f, size_t i) const {
  std::vector<uint8_t> out;
  size_t k = 0;
  for_each_block(f, [&](const uint8_t* p, size_t n) {
    if (k++ == i) out.assign(p, p + n);
  });
  return out;
}

GifFile parse_gif(const std::vector<uint8_t>& bytes, size_t max_blocks) {
  Parser count(bytes, max_blocks, false);
  count.run();
  Parser keep(bytes, max_blocks, true);
  keep.reserve(count);
  return keep.run();
}

// Maps row `s` in stream order to its row in the picture, taking off the length of each pass until
// `s` falls inside one. For height 10 the passes have 2, 1, 2 and 5 rows; s = 4 becomes 2, then 1,
// which is in pass 3 and gives row 2 + 1 * 4 = 6. Needs 0 <= s < height, which is not checked.
int interlaced_row(int s, int height) {
  // Rows in passes 1 to 4: ceil((h - start) / step) rows each.
  const int pass1 = (height + 7) / 8;
  const int pass2 = (height + 3) / 8;
  const int pass3 = (height + 1) / 4;
  if (s < pass1) return s * 8;
  s -= pass1;
  if (s < pass2) return 4 + s * 8;
  s -= pass2;
  if (s < pass3) return 2 + s * 4;
  s -= pass3;
  return 1 + s * 2;
}

}  // namespace zoqgif
