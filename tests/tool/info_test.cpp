// zoq-gif info over several files, its colour tables, extension dumps and
// durations, and --json: parsed, and held against the text and giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "json.hpp"
#include "tool_helpers.hpp"

namespace tooltest {
namespace {

using nlohmann::json;

std::string corpus(const std::string& name) {
  return std::string(ZOQ_CORPUS_DIR) + "/" + name;
}

// Two lowercase digits per channel, so 1, 2, 3 gives "#010203". With the hash and the terminating
// null that fills the eight bytes exactly.
std::string hex_colour(const GifColorType& c) {
  char s[8];
  std::snprintf(s, sizeof s, "#%02x%02x%02x", c.Red, c.Green, c.Blue);
  return s;
}

// A null map, which is how giflib marks an absent table, gives an empty list. The JSON comparisons
// rely on this: a block without a colour key defaults to an empty list too.
std::vector<std::string> colours(const ColorMapObject* m) {
  std::vector<std::string> v;
  for (int i = 0; m && i < m->ColorCount; ++i)
    v.push_back(hex_colour(m->Colors[i]));
  return v;
}

// What giflib reads from a file: images, their delays and colour tables.
struct GiflibView {
  int images = 0;
  int delay = 0;  // hundredths, summed
  std::vector<std::string> global;
  // One entry per image, in file order; an image without its own table has an empty one, so image
  // indexes stay usable here.
  std::vector<std::vector<std::string>> local;
};

// Copies everything out as plain values, so nothing in the result points into giflib's memory.
// When the file can't be read, the view stays at zero images and empty tables.
GiflibView giflib_view(const std::string& path) {
  GiflibView v;
  const tooltest::GiflibFile file = tooltest::giflib_slurp(path);
  // Borrowed from `file`, which has to stay alive until the copying is done.
  GifFileType* g = file.get();
  if (g) {
    v.images = g->ImageCount;
    v.global = colours(g->SColorMap);
    for (int i = 0; i < g->ImageCount; ++i) {
      GraphicsControlBlock gcb{};
      // Fails for an image with no graphic control extension, which then adds nothing to the
      // total.
      if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK)
        v.delay += gcb.DelayTime;
      v.local.push_back(colours(g->SavedImages[i].ImageDesc.ColorMap));
    }
  }
  return v;
}

// Turns a parse exception into a test failure that shows the output, and returns a null value.
// Callers check the shape or size of the result before relying on its contents.
json parse(const Outcome& r) {
  try {
    return json::parse(r.out);
  } catch (const json::exception& e) {
    ADD_FAILURE() << e.what() << "\n" << r.out;
    return json();
  }
}

// Every corpus file: the JSON parses, has one object per block line of the
// text, and agrees with giflib on images, total delay and colour tables.
TEST(InfoJson, CorpusAgreesWithTextAndGiflib) {
  for (const std::string& f : corpus_files()) {
    SCOPED_TRACE(f);
    const Outcome text = zoq_gif({"info", f, "--colors"});
    const Outcome js = zoq_gif({"info", f, "--colors", "--json"});
    ASSERT_EQ(text.status, 0) << text.out;
    ASSERT_EQ(js.status, 0) << js.err;
    const json all = parse(js);
    // Fatal, because indexing a const json array past its end is undefined rather than an
    // exception.
    ASSERT_TRUE(all.is_array() && all.size() == 1) << js.out;
    const json& file = all[0];
    const GiflibView g = giflib_view(f);
    EXPECT_EQ(file["file"], f);
    EXPECT_EQ(file["images"], g.images);
    // giflib's sum is in whole hundredths; the tolerance only absorbs floating-point rounding.
    EXPECT_NEAR(file["duration_seconds"].get<double>(), g.delay / 100.0, 1e-9);
    EXPECT_TRUE(file["warnings"].empty());

    // Each block's text line starts with its offset, and holds its numbers.
    int images = 0;
    for (const json& b : file["blocks"]) {
      const std::string type = b["type"];
      SCOPED_TRACE(type + " at " + std::to_string(b["offset"].get<int64_t>()));
      char col[16];
      // Rebuilds the start of a text line: the offset right-aligned in eight columns, then two
      // spaces, so 19 becomes six spaces, "19" and two more.
      std::snprintf(col, sizeof col, "%8lld  ",
                    static_cast<long long>(b["offset"].get<int64_t>()));
      // The leading newline pins the match to the start of a line, so the same digits inside a
      // dump or another number can't match.
      const size_t at = text.out.find(std::string("\n") + col + type);
      ASSERT_NE(at, std::string::npos) << text.out;
      // `at` is the newline before the block's line, so the line runs from the next character up
      // to the following newline.
      const std::string line =
          text.out.substr(at + 1, text.out.find('\n', at + 1) - at - 1);
      if (type == "logical screen") {
        EXPECT_TRUE(has(line, std::to_string(b["width"].get<int>()) + "x" +
                                  std::to_string(b["height"].get<int>())));
        // The key may be absent when there is no table; the empty default then equals what
        // `colours` gives for a null map.
        EXPECT_EQ(b.value("global_colours", std::vector<std::string>{}),
                  g.global);
      } else if (type == "image") {
        const int index = b["index"];
        // Image blocks must be numbered 0, 1, 2 and so on in file order. The counter also gives
        // the number of image blocks compared with giflib after the loop.
        ASSERT_EQ(index, images++);
        EXPECT_TRUE(has(line, "size " + std::to_string(b["width"].get<int>()) +
                                  "x" +
                                  std::to_string(b["height"].get<int>())));
        EXPECT_TRUE(has(line, std::to_string(b["data_bytes"].get<int64_t>()) +
                                  " bytes of image data"));
        // Worked out again from the block's own byte count and size. The JSON value may differ by
        // half a unit in the third decimal, while the text must show exactly the three-decimal
        // rounding.
        const double per_pixel =
            b["data_bytes"].get<double>() /
            (b["width"].get<double>() * b["height"].get<int>());
        EXPECT_NEAR(b["bytes_per_pixel"].get<double>(), per_pixel, 0.0005);
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.3f bytes per pixel", per_pixel);
        EXPECT_TRUE(has(line, ratio)) << line;
        EXPECT_EQ(b.value("local_colours", std::vector<std::string>{}),
                  g.local[index]);
      } else if (type == "graphic control") {
        char delay[32];
        std::snprintf(delay, sizeof delay, "delay %.2f s",
                      b["delay_seconds"].get<double>());
        EXPECT_TRUE(has(line, delay)) << line;
      }
    }
    EXPECT_EQ(images, g.images);
    // The text shows each colour the JSON lists.
    for (const std::string& c : g.global) EXPECT_TRUE(has(text.out, " " + c));
    // Only files with more than one image are held to a total line. Integer division and remainder
    // print the hundredths exactly: 205 gives "2.05".
    if (g.images > 1) {
      char total[48];
      std::snprintf(total, sizeof total, "total duration %d.%02d s",
                    g.delay / 100, g.delay % 100);
      EXPECT_TRUE(has(text.out, total)) << text.out;
    }
  }
}

// A file with an XMP block, an unknown extension and a comment with a byte
// outside ASCII: hex and text dumps at the data's own offsets, and the same
// bytes in the JSON.
TEST(InfoJson, ExtensionDataDumpedAtItsOffsets) {
  TempDir tmp;
  // A 6-byte signature, a 7-byte screen descriptor for 2x1 pixels and a two-colour table of 6
  // bytes put the first extension at 19.
  Bytes b = {'G',  'I', 'F', '8', '9', 'a', 2,   0,   1,  0,
             0x80, 0,   0,   0,   0,   0,   255, 255, 255};
  const std::string xmp = "<x:xmpmeta a=\"1\">\x01\xff";
  const std::string ok = "ok";
  auto put = [&b](const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
  };
  b.insert(b.end(), {0x21, 0xFF, 11});  // at 19
  put("XMP DataXMP");
  // The size byte is at 33, after three introducer bytes and eleven of identifier. The 19 bytes of
  // `xmp` then fill 34 to 52, the next size byte is at 53 and its data starts at 54.
  b.push_back(static_cast<uint8_t>(xmp.size()));  // data at 34
  put(xmp);
  b.push_back(2);  // data at 54
  put(ok);
  b.push_back(0);
  b.insert(b.end(), {0x21, 0x77, 3, 1, 2, 3, 0});         // at 57
  b.insert(b.end(), {0x21, 0xFE, 3, 'h', 0xE9, '!', 0});  // at 64
  b.insert(b.end(),
           {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
  write_bytes(tmp.path("x.gif"), b);

  const Outcome r = zoq_gif({"info", tmp.path("x.gif")});
  EXPECT_EQ(r.status, 0) << r.out;
  // Each expected passage is matched as a whole, so order and spacing count. A dump row holds 16
  // bytes and a new sub-block starts a new row: 34, 50, then 54. The size byte at 53 is not
  // dumped, and bytes outside printable ASCII show as dots.
  for (const char* line :
       {"      19  application \"XMP DataXMP\": 21 bytes of data\n"
        "                  34  3c 78 3a 78 6d 70 6d 65 74 61 20 61 3d 22 31 "
        "22  <x:xmpmeta a=\"1\"\n"
        "                  50  3e 01 ff                                      "
        "   >..\n"
        "                  54  6f 6b                                         "
        "   ok\n"
        "      57  extension 0x77: 3 bytes in 1 sub-block\n"
        "                  60  01 02 03                                      "
        "   ...\n"
        "      64  comment: \"h\\xE9!\"\n",
        "1 image, 0 warnings\n"})
    EXPECT_TRUE(has(r.out, line)) << r.out;

  const Outcome js = zoq_gif({"info", tmp.path("x.gif"), "--json"});
  const json blocks = parse(js)[0]["blocks"];
  // Fatal, since the checks below index by position: 2 is the application extension, 3 the unknown
  // one, 4 the comment and 5 the image.
  ASSERT_EQ(blocks.size(), 7u) << js.out;
  EXPECT_EQ(blocks[2]["identifier"], "XMP Data");
  EXPECT_EQ(blocks[2]["authentication"], "XMP");
  // Unlike the text's count of 21 bytes (19 + 2), the JSON data begins with the eleven identifier
  // bytes. That is also why three sub-blocks are counted, not two.
  EXPECT_EQ(blocks[2]["data"],
            "584d502044617461584d50"
            "3c783a786d706d65746120613d2231223e01ff"
            "6f6b");
  EXPECT_EQ(blocks[2]["sub_blocks"], 3);
  EXPECT_EQ(blocks[3]["label"], 0x77);
  EXPECT_EQ(blocks[3]["data"], "010203");
  // The comment's byte 0xE9 comes back as U+00E9.
  EXPECT_EQ(blocks[4]["text"], "h\xC3\xA9!");
  // Two bytes of image data over 2x1 pixels.
  EXPECT_EQ(blocks[5]["bytes_per_pixel"], 1.0);
}

// --colors: the global table under the screen and a frame's local table
// under its image, eight entries to a line, and the same lists in JSON.
TEST(InfoJson, GlobalAndLocalColourTables) {
  TempDir tmp;
  Frame a, b;
  a.width = a.height = b.width = b.height = 2;
  a.pixels = b.pixels = {0, 1, 1, 0};
  // Twelve bytes make four entries. Only `b` has a local table, so the first image shows the case
  // without one.
  b.lct = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  b.disposal = 1;
  std::vector<uint8_t> gct;
  // Entry i is red i * 16 with full blue, so each entry is distinct and the last, 15, is #f000ff.
  for (int i = 0; i < 16; ++i) gct.insert(gct.end(), {uint8_t(i * 16), 0, 255});
  write_gif(tmp.path("t.gif"), 2, 2, gct, {a, b});
  const Outcome r = zoq_gif({"info", tmp.path("t.gif"), "--colors"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r.out,
                  "global colour table 16 entries, colour resolution 8 bits, "
                  "background 0, aspect 0\n"
                  "              0: #0000ff #1000ff #2000ff #3000ff #4000ff "
                  "#5000ff #6000ff #7000ff\n"
                  "              8: #8000ff #9000ff #a000ff #b000ff #c000ff "
                  "#d000ff #e000ff #f000ff\n"))
      << r.out;
  EXPECT_TRUE(
      has(r.out, "local colour table 4 entries, LZW minimum code size 2, "))
      << r.out;
  // Starting from the end of the image's own line proves that the table follows it directly.
  EXPECT_TRUE(has(r.out,
                  "bytes per pixel\n"
                  "              0: #010203 #040506 #070809 #0a0b0c\n"))
      << r.out;
  const json all =
      parse(zoq_gif({"info", tmp.path("t.gif"), "--colors", "--json"}));
  // Refers into `all`, which therefore has to be a named value and not a temporary.
  const json& blocks = all[0]["blocks"];
  // Finds an image by its index, whatever blocks lie between, and returns a copy, or null if there
  // is none. The type is tested first because reading a missing key of a const object is
  // undefined.
  const auto image = [&](int i) {
    for (const json& blk : blocks)
      if (blk["type"] == "image" && blk["index"] == i) return blk;
    return json();
  };
  EXPECT_FALSE(image(0).contains("local_colours"));
  EXPECT_EQ(image(1)["local_colours"],
            json({"#010203", "#040506", "#070809", "#0a0b0c"}));
  EXPECT_EQ(image(1)["local_colour_table"], 4);
  EXPECT_EQ(blocks[1]["global_colours"].size(), 16u);
  EXPECT_EQ(blocks[1]["global_colours"][15], "#f000ff");
  // Without --colors, no lists.
  EXPECT_FALSE(has(zoq_gif({"info", tmp.path("t.gif")}).out, "#0000ff"));
}

// Several files: a report for each, and the worst status of them.
TEST(Info, SeveralFilesTakeTheWorstStatus) {
  TempDir tmp;
  const std::string good = corpus("flag-jp.gif");
  Bytes cut = read_bytes(good);
  cut.resize(cut.size() - 4);  // cut in its image data
  write_bytes(tmp.path("cut.gif"), cut);
  const std::string missing = tmp.path("missing.gif");
  // The same file twice must still give two reports. The last row puts the missing file first, so
  // its 2 has to survive the 0 and 1 that follow, and the later files must still be reported.
  struct Row {
    std::vector<std::string> files;
    int status;
  } rows[] = {
      {{good, good}, 0},
      {{good, tmp.path("cut.gif")}, 1},
      {{missing, good, tmp.path("cut.gif")}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.files.size());
    std::vector<std::string> args = {"info"};
    args.insert(args.end(), row.files.begin(), row.files.end());
    const Outcome r = zoq_gif(args);
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string& f : row.files) {
      if (f == missing) continue;
      EXPECT_TRUE(has(r.out, f + ": ")) << r.out;
    }

    args.push_back("--json");
    const Outcome js = zoq_gif(args);
    EXPECT_EQ(js.status, row.status);
    const json all = parse(js);
    // One entry per argument, in the order given, repeats included.
    ASSERT_EQ(all.size(), row.files.size()) << js.out;
    for (size_t i = 0; i < row.files.size(); ++i) {
      EXPECT_EQ(all[i]["file"], row.files[i]);
      // Only the missing file has an "error" key; the cut one is still described, although it
      // raises the status to 1.
      EXPECT_EQ(all[i].contains("error"), row.files[i] == missing) << all[i];
    }
  }
}

// The tool's JSON strings parse whatever bytes they hold: UTF-8 passes
// unchanged, anything else becomes the character of the byte's number.
TEST(JsonText, AnyBytesMakeValidJson) {
  // Bytes that don't form valid UTF-8 are converted one by one, not as a group: E2 82, cut short,
  // becomes U+00E2 and U+0082, written C3 A2 C2 82. The null byte is appended separately because a
  // literal would end at it.
  struct Row {
    std::string bytes, parsed;
  } rows[] = {
      {"plain \"quoted\" \\ back", "plain \"quoted\" \\ back"},
      {"tab\tnl\nnul" + std::string(1, '\0'),
       "tab\tnl\nnul" + std::string(1, '\0')},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xE9", "\xC3\xA9"},                          // a lone Latin-1 byte
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},              // overlong
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // surrogate
      {"\xF4\x90\x80\x80",
       "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // past U+10FFFF
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},      // cut short
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.parsed);
    std::ostringstream out;
    zoqgif::Json::object().set("s", row.bytes).write(out);
    try {
      // The parser rejects invalid UTF-8 and raw control characters, so parsing at all is half the
      // test. The exception is caught here so that the remaining rows still run.
      EXPECT_EQ(json::parse(out.str())["s"], row.parsed) << out.str();
    } catch (const json::exception& e) {
      ADD_FAILURE() << e.what() << ": " << out.str();
    }
  }
}

}  // namespace
}  // namespace tooltest
