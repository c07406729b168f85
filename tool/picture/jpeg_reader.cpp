#include "picture/jpeg_reader.hpp"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "budget.hpp"

namespace zoqgif {
namespace {

// libjpeg reports errors through longjmp: what must survive the jump lives
// here, and no C++ object with a destructor is created between setjmp and
// the calls that may jump.
struct JpegState {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  std::vector<uint8_t> line;  // one decoded row
  bool started = false;
  bool multiple_scans = false;  // coefficients absorbed before any row
  bool ended_early = false;     // the data ended before all blocks came
  bool file_ended = false;      // the file ended before its EOI
  int ended_in_scan = 0;
  bool too_many_scans = false;
  ~JpegState() {
    if (started) jpeg_destroy_decompress(&cinfo);
  }
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* s = reinterpret_cast<JpegState*>(cinfo->client_data);
  (*cinfo->err->format_message)(cinfo, s->message);
  std::longjmp(s->jump, 1);
}

// Warnings are corrupt data that libjpeg would paper over; the ones that
// matter are the data ending early, after which it makes up the rest as
// grey. The entropy decoder meeting a marker (the file's end reads as EOI)
// before its blocks are all there is that: a file of one scan stops there
// with the rows decoded before, one of many scans has its coefficients from
// the scans before and goes on to make its rows from them. The file ending
// without a marker after a whole scan only lacks its EOI.
void jpeg_warn(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER) return;
  auto* s = reinterpret_cast<JpegState*>(cinfo->client_data);
  if (!s->ended_early && !s->file_ended)
    (*cinfo->err->format_message)(cinfo, s->message);
  if (code == JWRN_JPEG_EOF) {
    s->file_ended = true;
    return;
  }
  if (!s->ended_early)
    s->ended_in_scan =
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
  s->ended_early = true;
  if (!s->multiple_scans) std::longjmp(s->jump, 1);
}

// Called as the data is read: each scan of a progressive file visits
// every block again, so their number is held (see Budget).
void jpeg_progress(j_common_ptr cinfo) {
  auto* c = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (c->input_scan_number <= Budget::kMaxJpegScans) return;
  auto* s = reinterpret_cast<JpegState*>(cinfo->client_data);
  s->too_many_scans = true;
  std::longjmp(s->jump, 1);
}

}  // namespace

bool looks_like_jpeg(const std::vector<uint8_t>& b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool read_jpeg(const std::vector<uint8_t>& bytes, int64_t max_pixels,
               Image& out, std::string& error) {
  out = Image();
  auto s = std::make_unique<JpegState>();
  jpeg_decompress_struct& c = s->cinfo;
  c.err = jpeg_std_error(&s->jerr);
  s->jerr.error_exit = jpeg_fail;
  s->jerr.emit_message = jpeg_warn;
  s->progress.progress_monitor = jpeg_progress;
  c.client_data = s.get();
  if (setjmp(s->jump)) {
    const int64_t h = c.output_height;
    const int64_t rows = out.width > 0
                             ? static_cast<int64_t>(out.pixels.size()) /
                                   (int64_t{out.width} * out.channels)
                             : 0;
    if (s->too_many_scans) {
      error = "bad JPEG: more than " + std::to_string(Budget::kMaxJpegScans) +
              " scans, the most zoq-gif decodes";
    } else if (s->ended_early && out.width > 0) {
      // The rows decoded before stay, as a cut GIF's pixels do; those it
      // lacks are not delivered.
      error = std::string("damaged JPEG: ") + s->message +
              (rows == 0 ? std::string("; it has no scan data")
                         : "; " + std::to_string(rows) + " of " +
                               std::to_string(h) + " rows decoded") +
              ", the rest are left transparent";
      return false;
    } else {
      error = std::string("bad JPEG: ") + s->message;
    }
    out = Image();
    return false;
  }
  jpeg_create_decompress(&c);
  s->started = true;
  c.progress = &s->progress;
  jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&c, TRUE);
  const int64_t w = c.image_width, h = c.image_height;
  if (w <= 0 || h <= 0 || w > max_pixels / h) {
    error = "image of " + std::to_string(w) + "x" + std::to_string(h) +
            " pixels exceeds the limit of " + std::to_string(max_pixels) +
            " pixels";
    return false;
  }
  const bool cmyk =
      c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK;
  const bool grey = c.jpeg_color_space == JCS_GRAYSCALE;
  c.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
  // What the picture will take, held to what its scan data (all that
  // follows the first scan's header) can deliver (see Budget): its rows,
  // and for a file of many scans the coefficients, 128 bytes a block.
  s->multiple_scans = jpeg_has_multiple_scans(&c);
  int64_t blocks = 0;
  for (int i = 0; i < c.num_components; ++i)
    blocks += int64_t{c.comp_info[i].width_in_blocks} *
              c.comp_info[i].height_in_blocks;
  const int64_t data = static_cast<int64_t>(c.src->bytes_in_buffer);
  const int64_t takes =
      w * h * (grey ? 1 : 3) + (s->multiple_scans ? blocks * DCTSIZE2 * 2 : 0);
  if (takes >
      Budget::kPictureBytesPerDataByte * data + Budget::kPictureBaseBytes) {
    error = "bad JPEG: " + std::to_string(w) + "x" + std::to_string(h) +
            " pixels would take " + std::to_string(takes) +
            " bytes, more than " +
            std::to_string(Budget::kPictureBytesPerDataByte) +
            " for each of its " + std::to_string(data) + " bytes of scan data";
    return false;
  }
  jpeg_start_decompress(&c);
  const size_t samples = c.output_components;
  const size_t row = static_cast<size_t>(w) * samples;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.channels = grey ? 1 : 3;
  s->line.resize(row);
  const size_t out_row = static_cast<size_t>(w) * out.channels;
  while (c.output_scanline < c.output_height) {
    JSAMPROW rows[1] = {s->line.data()};
    jpeg_read_scanlines(&c, rows, 1);
    // Grows with the rows decoded, as a PNG's do.
    const size_t at = out.pixels.size();
    out.pixels.resize(at + out_row);
    uint8_t* d = &out.pixels[at];
    if (!cmyk) {
      std::copy(s->line.begin(), s->line.end(), d);
      continue;
    }
    // Adobe's CMYK JPEGs store the inks inverted: each channel times K.
    for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
      const uint8_t* p = &s->line[x * 4];
      for (int k = 0; k < 3; ++k)
        d[x * 3 + k] = static_cast<uint8_t>((p[k] * p[3] + 127) / 255);
    }
  }
  jpeg_finish_decompress(&c);
  // Arithmetic-coded data meets the end of the file without a warning of
  // its own: its last scan may lack blocks.
  if (s->file_ended && c.arith_code && !s->ended_early) {
    s->ended_early = true;
    s->ended_in_scan = c.input_scan_number;
  }
  if (s->ended_early) {
    // Every row was made, from the scans that came before the data ended.
    error = std::string("damaged JPEG: ") + s->message + "; scan " +
            std::to_string(s->ended_in_scan) +
            " is cut short, the picture is as the scans before it and what "
            "came of that one refine it";
    return false;
  }
  return true;
}

}  // namespace zoqgif
