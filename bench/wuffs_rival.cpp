/*
 * Runs Wuffs's LZW and GIF decoders over memory buffers and turns its status values into plain
 * results with an optional reason. Each decoder object keeps one allocated Wuffs decoder in its
 * State and initializes it again at the start of every decode, so a failed decode does not block
 * the next one. The GIF path reads the image configuration, sizes the buffers, then loops over
 * frames that all land on the same canvas.
 */
#include "wuffs_rival.hpp"

#include <cstdlib>
#include <cstring>

// The release as a header: declarations only; its implementation is its own
// translation unit (see CMakeLists.txt).
#include ZOQ_WUFFS_HEADER

namespace bench {
namespace {

// Wuffs's alloc functions hand out C heap memory, so the default delete would be the wrong way to
// release it.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Wuffs counts notes as ok, so a caller that must tell a note from plain success compares repr
// first. Suspensions are not ok and come back as failures here. The reason is written only on
// failure.
bool ok_or(const wuffs_base__status& st, std::string* why) {
  if (wuffs_base__status__is_ok(&st)) return true;
  if (why) *why = wuffs_base__status__message(&st);
  return false;
}

}  // namespace

struct WuffsLzwDecoder::State {
  std::unique_ptr<wuffs_lzw__decoder, FreeDeleter> dec{
      wuffs_lzw__decoder__alloc()};
};

WuffsLzwDecoder::WuffsLzwDecoder() : s_(std::make_unique<State>()) {}
// Defaulted here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
WuffsLzwDecoder::~WuffsLzwDecoder() = default;

long WuffsLzwDecoder::decode(int literal_width, const unsigned char* lzw,
                             size_t size, unsigned char* out, size_t cap,
                             std::string* why) {
  wuffs_lzw__decoder* d = s_->dec.get();
  if (!ok_or(wuffs_lzw__decoder__initialize(
                 d, sizeof__wuffs_lzw__decoder(), WUFFS_VERSION,
                 WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED),
             why))
    return -1;
  wuffs_lzw__decoder__set_literal_width(d,
                                        static_cast<uint32_t>(literal_width));
  wuffs_base__io_buffer dst = wuffs_base__ptr_u8__writer(out, cap);
  wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader(
      const_cast<unsigned char*>(lzw), size, /*closed=*/true);
  // The source is marked closed, so a stream that stops before its end code cannot be resumed and
  // ends as -1 below.
  wuffs_base__status st = wuffs_lzw__decoder__transform_io(
      d, &dst, &src, wuffs_base__empty_slice_u8());
  // A full buffer with the stream not yet at its end code: the surplus.
  if (st.repr == wuffs_base__suspension__short_write && dst.meta.wi == cap)
    return static_cast<long>(cap);
  if (!ok_or(st, why)) return -1;
  return static_cast<long>(dst.meta.wi);
}

struct WuffsGifDecoder::State {
  std::unique_ptr<wuffs_gif__decoder, FreeDeleter> dec{
      wuffs_gif__decoder__alloc()};
  // The pixel buffer's memory: Wuffs's 1024-byte palette, then the canvas.
  std::vector<unsigned char> memory;
  std::vector<unsigned char> workbuf;
};

WuffsGifDecoder::WuffsGifDecoder() : s_(std::make_unique<State>()) {}
WuffsGifDecoder::~WuffsGifDecoder() = default;

bool WuffsGifDecoder::decode(const unsigned char* gif, size_t size,
                             const FrameCheck& after_frame, std::string* why) {
  frames_ = 0;
  wuffs_gif__decoder* d = s_->dec.get();
  if (!ok_or(wuffs_gif__decoder__initialize(
                 d, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                 WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED),
             why))
    return false;
  wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader(
      const_cast<unsigned char*>(gif), size, /*closed=*/true);
  wuffs_base__image_config ic = wuffs_base__null_image_config();
  if (!ok_or(wuffs_gif__decoder__decode_image_config(d, &ic, &src), why))
    return false;
  const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
  const uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
  // Colour indices, as DECODE_GIF stores them.
  wuffs_base__pixel_config__set(&ic.pixcfg,
                                WUFFS_BASE__PIXEL_FORMAT__INDEXED__BGRA_BINARY,
                                WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
  const size_t need = WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH +
                      static_cast<size_t>(w) * h;
  // The buffers only grow, so a smaller picture reuses them; the slice below is therefore cut to
  // need, not to the vector's size. A 10 x 10 screen needs 1024 + 100 bytes.
  if (s_->memory.size() < need) s_->memory.resize(need);
  const size_t work = wuffs_gif__decoder__workbuf_len(d).max_incl;
  if (s_->workbuf.size() < work) s_->workbuf.resize(work);
  wuffs_base__pixel_buffer pb;
  if (!ok_or(wuffs_base__pixel_buffer__set_from_slice(
                 &pb, &ic.pixcfg,
                 wuffs_base__make_slice_u8(s_->memory.data(), need)),
             why))
    return false;
  width_ = static_cast<int>(w);
  height_ = static_cast<int>(h);
  for (;;) {
    wuffs_base__status st = wuffs_gif__decoder__decode_frame(
        d, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
        wuffs_base__make_slice_u8(s_->workbuf.data(), work), nullptr);
    // This test must precede ok_or: the end is a note, which ok_or accepts, and the loop would
    // count a frame that does not exist.
    if (st.repr == wuffs_base__note__end_of_data) break;
    if (!ok_or(st, why)) return false;
    // The callback sees the index from 0, before the count goes up. Stopping here returns false,
    // leaves that frame uncounted and does not set why.
    if (after_frame && !after_frame(frames_)) return false;
    frames_++;
  }
  if (frames_ == 0 && why) *why = "no frame";
  return frames_ > 0;
}

const unsigned char* WuffsGifDecoder::canvas() const {
  return s_->memory.data() +
         WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH;
}

// For the bytes 8, 2, 65, 66, 0 the loop skips 8, reads length 2, appends 65 and 66, then meets
// the zero block and returns true. On false, blocks already copied stay in *out.
bool join_sub_blocks(const unsigned char* data, size_t size,
                     std::vector<unsigned char>* out) {
  size_t pos = 1;  // past the code size byte
  while (pos < size) {
    size_t n = data[pos++];
    if (n == 0) return true;
    if (n > size - pos) return false;
    out->insert(out->end(), data + pos, data + pos + n);
    pos += n;
  }
  return false;
}

}  // namespace bench
