// The tool's GIF reading path on arbitrary bytes, as `zoq-gif decode --all`
// runs it: container parsing, DECODE_GIF of every image through the host,
// and compositing over the logical screen, with a small pixel cap. Whatever
// the bytes, no temporary stays alive, every decoded frame has the frame's
// size, and the unit never runs past the end of the file.
#include <vector>

#include "gif/composite.hpp"
#include "fuzz_support.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"

namespace {
constexpr int64_t kMaxPixels = int64_t{1} << 16;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zoqfuzz::host();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const zoqgif::GifFile f = zoqgif::parse_gif(bytes);
  FUZZ_CHECK(f.file_size == int64_t(size), f.file_size);
  for (const zoqgif::ImageInfo& im : f.images) {
    FUZZ_CHECK(im.data_end <= int64_t(size), im.data_end);
    FUZZ_CHECK(im.data_offset < int64_t(size), im.data_offset);
  }
  if (!f.has_screen || f.images.empty()) return 0;

  zoqhost::Host& host = zoqfuzz::host();
  const size_t violations = host.violations().size();
  int cw = 0, ch = 0;
  zoqgif::canvas_size(f, cw, ch);
  // Like the tool's grey output, frames of an oversized screen are still
  // decoded, just not composited.
  const bool composite = int64_t{cw} * ch <= kMaxPixels;
  zoqgif::Compositor canvas(composite ? cw : 0, composite ? ch : 0);

  const int unit = host.open_memory(bytes, zoqhost::UnitMode::Read);
  for (size_t i = 0; i < f.images.size(); ++i) {
    zoqgif::DecodedFrame frame;
    std::vector<zoqgif::Warning> problems;
    zoqgif::decode_frame(host, unit, f, i, kMaxPixels, frame, problems);
    FUZZ_CHECK(host.live_temporaries() == 0, "image " << i);
    FUZZ_CHECK(host.position(unit) <= int64_t(size), "image " << i);
    if (frame.decoded) {
      const size_t n = size_t(frame.spec.width) * size_t(frame.spec.height);
      FUZZ_CHECK(n > 0 && int64_t(n) <= kMaxPixels, "image " << i);
      FUZZ_CHECK(frame.indices.size() == n, "image " << i);
      FUZZ_CHECK(frame.drawn.empty() || frame.drawn.size() == n, "image " << i);
    }
    if (composite)
      canvas.add(frame.spec, frame.decoded ? frame.indices.data() : nullptr,
                 frame.drawn.empty() ? nullptr : frame.drawn.data());
  }
  host.close(unit);
  FUZZ_CHECK(host.violations().size() == violations, host.violations().back());
  if (composite)
    FUZZ_CHECK(canvas.rgba().size() == size_t(cw) * size_t(ch) * 4,
               cw << "x" << ch);
  return 0;
}
