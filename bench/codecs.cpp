/*
 * A single table gives each codec its printed name and fixes the order in which codecs are listed;
 * lookups scan it. A Runner is built once per raster, with a decode and an encode job for each
 * image plus shared output buffers, and run() then drives one codec over the whole input. Set-up
 * thus stays outside the timed call, and buffers are overwritten by later runs.
 */
#include "codecs.hpp"

#include <cstring>

namespace bench {
namespace {

struct Named {
  Codec codec;
  const char* name;
};

// The Wuffs rows are here in every build; built_codecs() filters them out. The benchmark program
// puts the name before the slash in its benchmark names and finds their times by it again.
constexpr Named kCodecs[] = {
    {Codec::kZoqDecode, "DECODE_GIF"},
    {Codec::kGiflibDecode, "giflib_DGifGetLine"},
    {Codec::kStb, "stb_image"},
    {Codec::kWuffsLzw, "wuffs_lzw__decoder"},
    {Codec::kWuffsGif, "wuffs_gif__decoder"},
    {Codec::kZoqEncode, "ENCODE_GIF"},
    {Codec::kGiflibEncode, "giflib_EGifPutLine"},
};

// Each Picture is given a pointer into r.pixels at that image's offset, so that buffer must not be
// reallocated while the pictures are in use.
std::vector<Picture> pictures(const Raster& r) {
  std::vector<Picture> p;
  for (size_t k = 0; k < r.images.size(); k++)
    p.push_back({r.images[k].width, r.images[k].height,
                 r.pixels.data() + r.pixel_offset(k)});
  return p;
}

}  // namespace

const char* codec_name(Codec c) {
  for (const Named& n : kCodecs)
    if (n.codec == c) return n.name;
  return "?";
}

// Without Wuffs, 5 of the 7 rows are returned.
std::vector<Codec> built_codecs() {
  std::vector<Codec> v;
  for (const Named& n : kCodecs)
    if (kHaveWuffs ||
        (n.codec != Codec::kWuffsLzw && n.codec != Codec::kWuffsGif))
      v.push_back(n.codec);
  return v;
}

// A Wuffs name in a build without it gives false, like an unknown one; *out is then left as it
// was.
bool find_codec(const std::string& name, Codec* out) {
  for (Codec c : built_codecs())
    if (name == codec_name(c)) return *out = c, true;
  return false;
}

Runner::Runner(zoqhost::Host& host, const Raster& raster)
    : r_(raster),
      giflib_encoder_(pictures(raster), raster.bits),
      pixels_(raster.pixel_count()) {
  for (size_t k = 0; k < r_.images.size(); k++) {
    // Both ends are offsets into the file, and the + 1 takes in the terminator: offsets 100 and
    // 350 give 251 bytes.
    const ImageInfo& img = r_.images[k];
    // The image data through its zero-length block: all DECODE_GIF reads.
    std::vector<unsigned char> data(r_.gif.begin() + img.data_offset,
                                    r_.gif.begin() + img.terminator_offset + 1);
    decode_.push_back(std::make_unique<ZoqDecodeJob>(host, std::move(data),
                                                     img.width, img.height));
    encode_.push_back(std::make_unique<ZoqEncodeJob>(
        host, r_.pixels.data() + r_.pixel_offset(k), img.width, img.height));
  }
}

// Only success is judged here, not the pixels or any messages, and the first image that fails ends
// the iteration.
bool Runner::run(Codec c) {
  switch (c) {
    case Codec::kZoqDecode:
      for (auto& job : decode_)
        if (!job->run().ok) return false;
      return true;
    case Codec::kZoqEncode:
      for (auto& job : encode_)
        if (!job->run().ok) return false;
      return true;
    case Codec::kGiflibDecode:
      return giflib_decoder_.decode(r_.gif.data(), r_.gif.size(),
                                    pixels_.data(), pixels_.size());
    case Codec::kGiflibEncode:
      return giflib_encoder_.encode(&file_);
    case Codec::kStb: {
      int w, h, frames;
      // The single-image path is what a program reading a still calls.
      if (r_.images.size() == 1)
        return static_cast<bool>(
            stb_decode(r_.gif.data(), r_.gif.size(), &w, &h));
      return static_cast<bool>(
          stb_decode_frames(r_.gif.data(), r_.gif.size(), &w, &h, &frames));
    }
#ifdef ZOQ_BENCH_WUFFS
    case Codec::kWuffsLzw: {
      // The sub-blocks are joined inside the timed loop: that is part of
      // reading GIF image data, which DECODE_GIF and the whole-file
      // decoders do too.
      size_t out = 0;
      for (const ImageInfo& img : r_.images) {
        const unsigned char* data = r_.gif.data() + img.data_offset;
        const size_t n = static_cast<size_t>(img.width) * img.height;
        // clear() keeps the capacity, so later iterations can refill the buffer without allocating
        // again.
        lzw_.clear();
        if (!join_sub_blocks(data, img.terminator_offset + 1 - img.data_offset,
                             &lzw_) ||
            wuffs_lzw_.decode(data[0], lzw_.data(), lzw_.size(),
                              pixels_.data() + out, n) < 0)
          return false;
        out += n;
      }
      return true;
    }
    case Codec::kWuffsGif:
      return wuffs_gif_.decode(r_.gif.data(), r_.gif.size());
#endif
    // Without Wuffs its two codecs end up here, as their cases are not compiled.
    default:
      return false;
  }
}

}  // namespace bench
