// Shared by the tool's tests: running the binary, scratch directories,
// files, and giflib as the reference reader and writer.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

using Bytes = std::vector<uint8_t>;

struct Outcome {
  int status = -1;
  std::string out, err;
};

// True when `part` occurs in `text`.
bool has(const std::string& text, const std::string& part);

// What encode says of a GIF it re-encoded with nothing reduced: nothing,
// or that the input was written as it is (its re-encoding was larger).
bool nothing_but_kept(const std::string& err);

// Runs zoq-gif with these arguments (no shell interpretation).
Outcome zoq_gif(const std::vector<std::string>& args);

// How run() starts the tool: what it reads on stdin, a file-size limit
// (RLIMIT_FSIZE), a user to run as (to test permissions when the tests
// run as root), and a file that stands for stdout.
struct Child {
  Bytes in;
  std::optional<std::string> stdout_path;
  std::optional<uint64_t> file_size_limit;
  std::optional<unsigned> uid;
  std::string program;           // empty: the zoq-gif of this build
  std::vector<std::string> env;  // NAME=VALUE entries added
  // Sends this signal once a hidden file (an output's temporary) appears in
  // signal_when_temporary_in, i.e. in the middle of writing an output.
  int signal = 0;
  std::string signal_when_temporary_in;
  std::string cwd;  // empty: this process's
};

Child with_stdin(Bytes in);

struct Result {
  int status = -1;
  Bytes out;
  std::string err;
};

// Runs zoq-gif (or how.program) with stdin fed from a pipe and stdout and
// stderr read from pipes (which no file-size limit cuts short). SIGXFSZ is at
// its default, as `ulimit -f` leaves it; an alarm ends a run that hangs. Status
// 126: the user could not be changed. The child's environment is this process's
// without ZOQ_GIF_MODULE, so that only how.env chooses a module that way.
Result run(const std::vector<std::string>& args, const Child& how = Child());

// A fresh directory for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string path(const std::string& name) const;

 private:
  std::string dir_;
};

Bytes read_bytes(const std::string& path);
void write_bytes(const std::string& path, const Bytes& b);

std::vector<std::string> corpus_files();

// A PAM, PPM or PGM as written by the tool: width, height, channels and
// samples.
struct Pnm {
  int width = 0, height = 0, channels = 0;
  Bytes pixels;
};
Pnm read_pnm(const std::string& path);
// Widened to RGBA (alpha 255 where the file has none).
Bytes to_rgba(const Pnm& p);

// A PNG of any colour type and depth, written with libpng as other
// programs write them; `rows` already packed as PNG wants.
void write_png_raw(const std::string& path, int w, int h, int colour, int depth,
                   const Bytes& rows, const std::vector<uint8_t>& plte = {},
                   const Bytes& trns = {}, bool interlaced = false);

// A GIF file read whole by giflib (DGifSlurp), closed when it goes; null
// when giflib cannot open or read it.
struct GiflibClose {
  void operator()(GifFileType* g) const;
};
using GiflibFile = std::unique_ptr<GifFileType, GiflibClose>;
GiflibFile giflib_slurp(const std::string& path);

// giflib's frames of a file, composited over a transparent canvas as
// browsers do. Empty when giflib cannot read the file.
struct GiflibFrames {
  int width = 0, height = 0;
  std::vector<Bytes> rgba;
};
GiflibFrames giflib_composite(const std::string& path);

// Fails the test unless giflib shows `got` as the frames of `want`.
void expect_same_frames(const std::string& want, const std::string& got);

// The entries of `dir` but hidden ones, as paths, in name order.
std::vector<std::string> files_in(const std::string& dir);

// zoq-gif decode --all of `gif` into the new directory `dir`, a PAM a
// frame: the files, in order. Empty, with why, when the directory cannot
// be made or decode fails.
std::vector<std::string> decode_frames(const std::string& gif,
                                       const std::string& dir,
                                       std::string& why);

// Empty when Pillow, run by `python`, shows `gif` as the PAM files
// `frames` are; else what it found different.
std::string pillow_differs(const std::string& python, const std::string& gif,
                           const std::vector<std::string>& frames);

// One frame for write_gif.
struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  std::vector<uint8_t> lct;  // r, g, b triples; empty: none
  int disposal = -1;         // -1: no graphic control extension
  int transparent = -1;
  Bytes pixels;  // picture order, top row first
};

// Writes a GIF with giflib: screen, global table (may be empty), frames.
void write_gif(const std::string& path, int width, int height,
               const std::vector<uint8_t>& gct, const std::vector<Frame>& f);

// Three frames of noise over a 12x9 screen of four colours, index 0
// transparent, disposed of by keep, restore to previous and restore to
// background: what a viewer must undo.
void write_previous(const std::string& path);

// Image data, code size byte to block terminator, carrying `pixels` (any
// values below 2^code_size) at `code_size` from 2 to 11, which giflib
// does not write: every code at the starting width, a clear code coming
// before the table would grow.
Bytes lzw_data(const Bytes& pixels, int code_size);

// One image of raw_gif, at the screen's corner.
struct RawImage {
  int width = 0, height = 0;
  Bytes lct;             // r, g, b triples, a power of two; empty: none
  int transparent = -1;  // >= 0: a graphic control with this index
  Bytes data;            // code size byte to block terminator
};

// A GIF89a byte by byte, for what giflib will not write: the screen, its
// global table (empty: none) and background index, the images, the
// trailer.
Bytes raw_gif(int width, int height, const Bytes& gct, int background,
              const std::vector<RawImage>& images);

// Codes of image data as a decoder of the format reads them (code size
// byte first, sub-blocks, terminator), the clear and end codes counted.
// -1 when the stream breaks.
int64_t codes_in(const Bytes& data);

}  // namespace tooltest
