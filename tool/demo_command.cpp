// zoq-gif demo: the round trip on a built-in picture, with sizes and speed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli.hpp"
#include "commands.hpp"
#include "demo.hpp"
#include "gif/composite.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_writer.hpp"
#include "io/files.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

// The picture's size and the two file names are repeated by hand from cmd_demo, so a change there
// needs the same change in this text.
const char kDemoUsage[] =
    "usage: zoq-gif demo [DIR] [options]\n"
    "\n"
    "Renders a built-in 800x600, 256-colour picture, writes DIR/demo.gif\n"
    "through ENCODE_GIF, reads it back through DECODE_GIF, checks every\n"
    "pixel, writes DIR/demo.png and prints sizes, the compression ratio and\n"
    "the speed of each direction. DIR defaults to the current directory.\n";

const char kDemoAfter[] =
    "Pixels that differ after the round trip are status 1.\n";

using Clock = std::chrono::steady_clock;

// The steady clock cannot be set back or forward, so a system time adjustment during a run does
// not distort the figure.
double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Megabytes here are 10^6 bytes, as cmd_demo passes them: 0.48 MB in 0.012 s prints "40.0 MB/s
// (12.00 ms)".
std::string speed(double mb, double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB/s (%.2f ms)", mb / seconds,
                seconds * 1e3);
  return buf;
}

// The picture through ENCODE_GIF as a one-image file at `path`; `seconds`
// gets the call's time.
int write_gif(Cli& cli, zoqhost::Host& host, const Picture& pic,
              const std::string& path, Budget& budget, double& seconds) {
  GifHeader h;
  h.width = pic.width;
  h.height = pic.height;
  h.palette = pic.palette;
  const std::vector<uint8_t> array =
      array_from_picture(pic.indices.data(), pic.width, pic.height, false);
  std::string error;
  // The pixel array is built before the clock starts and the file is written after it stops, so
  // disk speed stays out of the figure. `seconds` is set only when encoding succeeds.
  const auto t0 = Clock::now();
  std::vector<uint8_t> encoded;
  if (!encode_gif(host, gif_header_bytes(h), array, pic.width, pic.height,
                  encoded, error))
    return cli.fail(kDamaged, path + ": " + error);
  seconds = seconds_since(t0);
  bool over_limit = false;
  // The empty list stands where encode passes its input files: the demo's picture comes from
  // memory, so there is no input file to name.
  if (!write_output(path, encoded, {}, budget, error, over_limit))
    return cli.fail(kUsage, error);
  return kClean;
}

// The decoded frame over the picture's canvas as the PNG `path`.
int write_png(Cli& cli, const Picture& pic, const DecodedFrame& frame,
              const std::string& path, Budget& budget) {
  Compositor canvas(pic.width, pic.height);
  canvas.add(frame.spec, frame.frame_pixels());
  Output png(budget);
  // The steps run in this order and stop at the first that fails; png.error() then supplies the
  // message for whichever it was.
  if (!png.open(path) ||
      !write_rgba(
          png, format_named("png"), pic.width, pic.height,
          [&canvas](int y) { return canvas.row(y); }, false) ||
      !png.finish())
    return cli.fail(kUsage, png.error());
  return kClean;
}

}  // namespace

int cmd_demo(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("demo", kDemoUsage, {}, out, err, kDemoAfter);
  if (!cli.parse(args, 0, 1)) return cli.status;
  const std::string dir = cli.p.positional.empty() ? "." : cli.p.positional[0];
  std::error_code ec;
  // A directory that already exists is no error here, and missing parents are created too.
  std::filesystem::create_directories(dir, ec);
  if (ec) return cli.fail(kUsage, dir + ": " + ec.message());
  const std::string gif_path = dir + "/demo.gif", png_path = dir + "/demo.png";

  const Picture pic = demo_picture(800, 600);
  // One byte per pixel makes 800 x 600 = 480000 bytes, or 0.48 MB. Both speeds are measured
  // against this uncompressed size, which keeps them comparable.
  const double mb = pic.indices.size() / 1e6;
  out << "picture: " << pic.width << "x" << pic.height << ", 256 colours, "
      << pic.indices.size() << " bytes of pixels\n";
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  Budget budget;
  double encode_s = 0;
  // A nonzero status ends the run, which relies on kClean being zero.
  if (const int status = write_gif(cli, *host, pic, gif_path, budget, encode_s))
    return status;

  // Read back from the file, as any other program would find it.
  Input input;
  std::string error;
  if (!read_input(gif_path, budget, input, error))
    return cli.fail(kUsage, error);
  const std::vector<uint8_t>& bytes = input.bytes;
  const GifFile f = parse_gif(bytes);
  // Any warning at all counts as failure, since this run has just written the file. The count
  // check also guards the images[0] access below.
  if (!f.warnings.empty() || f.images.size() != 1) {
    print_warnings(err, gif_path, f.warnings);
    return cli.fail(kDamaged, gif_path + ": not the one-image file written");
  }
  // The ratio leaves out the header, palette and other blocks: 240000 bytes of image data would
  // print "2.00:1", whatever the file's full size.
  const int64_t data_bytes = f.images[0].data_bytes;
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f:1",
                double(pic.indices.size()) / data_bytes);
  out << "wrote " << gif_path << ": " << bytes.size() << " bytes ("
      << data_bytes << " of image data), compression ratio " << ratio << "\n"
      << "ENCODE_GIF: " << speed(mb, encode_s) << "\n";

  // The decoder is built before the clock starts, so its set-up is not counted in the decoding
  // time.
  FrameDecoder decoder(*host, bytes, f, budget);
  std::vector<Warning> problems;
  const auto t0 = Clock::now();
  const DecodedFrame& frame = decoder.decode(0, problems);
  const double decode_s = seconds_since(t0);
  // Printed before the outcome is tested, so that the reasons for a failed decode are shown ahead
  // of the failure itself.
  print_warnings(err, gif_path, problems);
  if (frame.outcome != FrameOutcome::kComplete)
    return cli.fail(kDamaged, gif_path + ": DECODE_GIF failed");
  out << "DECODE_GIF: " << speed(mb, decode_s) << "\n";

  // Palette indices are compared rather than colours, so a pixel that came back as another entry
  // of the same colour still counts as different.
  const std::vector<uint8_t> indices = frame.picture();
  size_t differ = 0;
  for (size_t i = 0; i < pic.indices.size(); ++i)
    differ += indices[i] != pic.indices[i];
  if (differ) {
    out << "check: " << differ << " of " << pic.indices.size()
        << " pixels differ\n";
    // Returning here leaves demo.gif in place for inspection, and no PNG is written by this run.
    return kDamaged;
  }
  out << "check: all " << pic.indices.size() << " pixels match\n";
  if (const int status = write_png(cli, pic, frame, png_path, budget))
    return status;
  out << "wrote " << png_path << "\n";
  return kClean;
}

}  // namespace zoqgif
