// One rule for every command's exit status, held condition by condition:
// 0 when every requested frame was written (for check, decoded) exactly,
// even with warnings about the container; 1 when pixels are missing or
// wrong, a run limit stopped it, or the input is not a GIF; 2 for usage
// errors, inputs that cannot be read as files and outputs that cannot be
// written. The GIF rows build their input and name the message that comes
// with the status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

TEST(ExitStatus, EachConditionHasItsStatus) {
  TempDir tmp;
  const std::string gif = std::string(ZOQ_CORPUS_DIR) + "/tk-pwrdLogo100.gif";
  ASSERT_EQ(run({"decode", gif, tmp.path("pic.png")}).status, 0);
  const Bytes png = read_bytes(tmp.path("pic.png"));
  write_bytes(tmp.path("cut.png"), Bytes(png.begin(), png.begin() + 100));
  write_bytes(tmp.path("text.png"), {'h', 'e', 'l', 'l', 'o', '\n'});
  write_bytes(tmp.path("secret.gif"), read_bytes(gif));
  ::chmod(tmp.path("secret.gif").c_str(), 0);
  std::filesystem::create_directories(tmp.path("locked"));
  ::chmod(tmp.path("locked").c_str(), 0555);
  // Modes bind root only when it runs as someone else.
  Child unprivileged;
  if (::geteuid() == 0) unprivileged.uid = 65534;
  Child limited;
  limited.file_size_limit = 512;
  Child full_stdout;
  full_stdout.stdout_path = "/dev/full";

  struct Row {
    const char* condition;
    std::vector<std::string> args;
    Child how;
    int status;
  } rows[] = {
      {"clean file written", {"decode", gif, tmp.path("a.ppm")}, {}, 0},
      {"unknown option", {"decode", gif, tmp.path("a.ppm"), "--nope"}, {}, 2},
      {"input missing", {"info", tmp.path("none.gif")}, {}, 2},
      {"input a directory", {"decode", tmp.path(""), tmp.path("a.ppm")}, {}, 2},
      {"input without permission",
       {"info", tmp.path("secret.gif")},
       unprivileged,
       2},
      {"output folder missing", {"decode", gif, tmp.path("no/a.ppm")}, {}, 2},
      {"output folder unwritable",
       {"encode", tmp.path("pic.png"), tmp.path("locked/a.gif")},
       unprivileged,
       2},
      {"output a directory",
       {"encode", tmp.path("pic.png"), tmp.path("")},
       {},
       2},
      {"disk full", {"decode", gif, "/dev/full", "--format", "ppm"}, {}, 2},
      {"disk full behind stdout", {"info", gif}, full_stdout, 2},
      {"file-size limit", {"decode", gif, tmp.path("b.ppm")}, limited, 2},
      {"output is the input",
       {"encode", tmp.path("pic.png"), tmp.path("pic.png")},
       {},
       2},
      {"picture cut short, encode",
       {"encode", tmp.path("cut.png"), tmp.path("d.gif")},
       {},
       1},
      {"not a picture, encode",
       {"encode", tmp.path("text.png"), tmp.path("d.gif")},
       {},
       1},
      {"--max-output passed",
       {"decode", gif, tmp.path("c.ppm"), "--max-output", "100"},
       {},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    const Result r = run(row.args, row.how);
    EXPECT_EQ(r.status, row.status) << r.err;
  }
}

const std::vector<uint8_t> kTable = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// A 4x4 screen holding one clean 4x4 frame of all four colours, written by
// giflib.
Bytes clean_gif(const TempDir& tmp, int frames = 1) {
  std::vector<Frame> fs;
  for (int k = 0; k < frames; ++k) {
    Frame f;
    f.width = f.height = 4;
    for (int i = 0; i < 16; ++i)
      f.pixels.push_back(static_cast<uint8_t>((i + k) % 4));
    fs.push_back(f);
  }
  write_gif(tmp.path("clean.gif"), 4, 4, kTable, fs);
  return read_bytes(tmp.path("clean.gif"));
}

// A 2x2 screen and a 2x2 image whose LZW data (code size byte on) is
// `data`, then the trailer. The data starts at offset 35.
Bytes two_by_two(const Bytes& data) {
  Bytes b = {'G', 'I',  'F', '8', '9', 'a', 2, 0, 2,   0, 0x81, 0,
             0,   0,    0,   0,   255, 0,   0, 0, 255, 0, 0,    0,
             255, 0x2C, 0,   0,   0,   0,   2, 0, 2,   0, 0};
  for (uint8_t v : data) b.push_back(v);
  b.push_back(0x3B);
  return b;
}

struct Row {
  const char* condition;
  // Writes the input into the folder and returns the command's arguments.
  std::function<std::vector<std::string>(const TempDir&)> command;
  int status;
  const char* message;  // a part of stderr; "" for none at all
};

std::vector<std::string> decode(const TempDir& tmp, const Bytes& gif,
                                std::vector<std::string> more = {}) {
  write_bytes(tmp.path("in.gif"), gif);
  std::vector<std::string> args = {"decode", tmp.path("in.gif"),
                                   tmp.path("out.pam")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> info(const TempDir& tmp, const Bytes& gif) {
  write_bytes(tmp.path("in.gif"), gif);
  return {"info", tmp.path("in.gif")};
}

// A GIF input re-encoded: its warnings go to stderr as decode's do.
std::vector<std::string> encode(const TempDir& tmp, const Bytes& gif) {
  write_bytes(tmp.path("in.gif"), gif);
  return {"encode", tmp.path("in.gif"), tmp.path("out.gif")};
}

// check prints its findings on stdout: stderr stays empty unless a file
// cannot be read.
std::vector<std::string> check(const TempDir& tmp, const Bytes& gif) {
  write_bytes(tmp.path("in.gif"), gif);
  return {"check", tmp.path("in.gif")};
}

Bytes with_trailing(Bytes b) {
  b.insert(b.end(), {'x', 'y', 'z'});
  return b;
}
Bytes without_trailer(Bytes b) {
  b.pop_back();
  return b;
}
Bytes cut(Bytes b, size_t keep) {
  b.resize(keep);
  return b;
}

// The screen made 2x2 smaller than the 4x4 frame: the frame is clipped.
Bytes clipped(Bytes b) {
  b[6] = b[8] = 2;
  return b;
}

// Two clean frames, then frame `k`'s data made to start with a code
// beyond the table (7, where 4 is the clear code and 6 the first free
// slot).
Bytes frame_damaged(const TempDir& tmp, int k) {
  Bytes b = clean_gif(tmp, 2);
  // Without extensions frame 0's descriptor follows the colour table, and
  // frame 1's is the last 0x2C; the data follows the 10 descriptor bytes:
  // code size, the first sub-block's length, its bytes.
  size_t at = 13 + kTable.size();
  if (k == 1) {
    at = b.size();
    while (b[--at] != 0x2C) {
    }
  }
  b[at + 12] = 0xFF;
  b[at + 13] = 0xFF;
  return b;
}

TEST(ExitStatus, WhatTheGifHoldsDecidesBetweenZeroAndOne) {
  // clear, 0, then 7 (above the next free slot 6)
  const Bytes bad_code = {2, 2, 0xC4, 0x01, 0};
  // clear, 1, 2, end: two of four pixels
  const Bytes short_stream = {2, 2, 0x8C, 0x0A, 0};
  const Row rows[] = {
      {"clean file", [](const TempDir& t) { return decode(t, clean_gif(t)); },
       0, ""},
      {"clean file, info",
       [](const TempDir& t) { return info(t, clean_gif(t)); }, 0, ""},
      {"bytes after the trailer",
       [](const TempDir& t) { return decode(t, with_trailing(clean_gif(t))); },
       0, "3 bytes after the trailer are ignored"},
      {"bytes after the trailer, info",
       [](const TempDir& t) { return info(t, with_trailing(clean_gif(t))); }, 0,
       ""},
      {"missing trailer",
       [](const TempDir& t) {
         return decode(t, without_trailer(clean_gif(t)));
       },
       0, "missing trailer"},
      {"frame clipped to the screen",
       [](const TempDir& t) { return decode(t, clipped(clean_gif(t))); }, 0,
       "lies outside the 2x2 screen; it is clipped"},
      {"container warnings only, check",
       [](const TempDir& t) {
         return check(t, with_trailing(clipped(clean_gif(t))));
       },
       0, ""},
      {"container warnings only, encode",
       [](const TempDir& t) {
         return encode(t, with_trailing(clipped(clean_gif(t))));
       },
       0, "3 bytes after the trailer are ignored"},
      {"truncated image data",
       [](const TempDir& t) {
         const Bytes b = clean_gif(t);
         return decode(t, cut(b, b.size() - 4));
       },
       1, "truncated image data"},
      {"cut inside the logical screen, encode",
       [](const TempDir& t) { return encode(t, cut(clean_gif(t), 10)); }, 1,
       "not a readable GIF"},
      {"truncated image data, encode",
       [](const TempDir& t) {
         const Bytes b = clean_gif(t);
         return encode(t, cut(b, b.size() - 4));
       },
       1, "truncated image data"},
      {"truncated image data, info",
       [](const TempDir& t) {
         const Bytes b = clean_gif(t);
         return info(t, cut(b, b.size() - 4));
       },
       1, ""},
      {"truncated image data, check",
       [](const TempDir& t) {
         const Bytes b = clean_gif(t);
         return check(t, cut(b, b.size() - 4));
       },
       1, ""},
      {"code beyond the LZW table",
       [bad_code](const TempDir& t) { return decode(t, two_by_two(bad_code)); },
       1, "damaged image data: a code beyond the LZW table"},
      {"code beyond the LZW table, check",
       [bad_code](const TempDir& t) { return check(t, two_by_two(bad_code)); },
       1, ""},
      {"end code before the frame is full",
       [short_stream](const TempDir& t) {
         return decode(t, two_by_two(short_stream));
       },
       1, "the image data ends early"},
      {"not a GIF",
       [](const TempDir& t) {
         return decode(t, {0x89, 'P', 'N', 'G', 13, 10, 26, 10});
       },
       1, "bad signature: not a GIF file"},
      {"not a GIF, info",
       [](const TempDir& t) {
         return info(t, {'h', 'e', 'l', 'l', 'o'});
       },
       1, ""},
      {"not a GIF, check",
       [](const TempDir& t) {
         return check(t, {'h', 'e', 'l', 'l', 'o'});
       },
       1, ""},
      {"--max-pixels reached by the frames together",
       [](const TempDir& t) {
         std::vector<std::string> a =
             decode(t, clean_gif(t, 2), {"--all", "--max-pixels", "20"});
         a[2] = t.path("f%d.pam");
         return a;
       },
       1,
       "offset 44: image 1 of 4x4 pixels would bring the pixels decoded in "
       "this run to 32, past --max-pixels 20; decoding stops here"},
      {"damaged frame after the one asked for",
       [](const TempDir& t) { return decode(t, frame_damaged(t, 1)); }, 0, ""},
      {"damaged frame under the opaque whole-screen frame asked for",
       [](const TempDir& t) {
         return decode(t, frame_damaged(t, 0), {"--frame", "1"});
       },
       0, ""},
      {"damaged frame after a clean one, check",
       [](const TempDir& t) { return check(t, frame_damaged(t, 1)); }, 1, ""},
      {"damaged frame among all frames asked for",
       [](const TempDir& t) {
         std::vector<std::string> a = decode(t, frame_damaged(t, 1), {"--all"});
         a[2] = t.path("f%d.pam");
         return a;
       },
       1, "image 1: damaged image data"},
      {"unknown option",
       [](const TempDir& t) { return decode(t, clean_gif(t), {"--loud"}); }, 2,
       "unknown option --loud"},
      {"frame beyond the file's",
       [](const TempDir& t) {
         return decode(t, clean_gif(t), {"--frame", "5"});
       },
       2, "in.gif has 1 image; there is no frame 5"},
      {"missing input",
       [](const TempDir& t) {
         return std::vector<std::string>{"decode", t.path("none.gif"),
                                         t.path("out.pam")};
       },
       2, "none.gif"},
      {"missing input, check",
       [](const TempDir& t) {
         return std::vector<std::string>{"check", t.path("none.gif")};
       },
       2, "none.gif: cannot open: No such file or directory"},
      {"no module",
       [](const TempDir& t) {
         return decode(t, clean_gif(t), {"--module", t.path("nothing.so")});
       },
       2, "nothing.so"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    TempDir tmp;
    const Outcome r = zoq_gif(row.command(tmp));
    EXPECT_EQ(r.status, row.status) << r.err;
    if (*row.message) {
      EXPECT_TRUE(has(r.err, row.message)) << r.err;
    } else if (row.status == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace tooltest
