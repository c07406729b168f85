// The command line every command shares: options from one table per
// command, so that an unknown option is a usage error naming it with
// nothing written, never a file; -o OUT for the output of encode and
// decode; -- before files whose names start with -; -q silencing notes
// but never warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tool_helpers.hpp"

namespace tooltest {
namespace {

namespace fs = std::filesystem;

// Four RGB entries: black, red, green and blue.
const Bytes kTable = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// The files in `dir`, by name.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> v;
  // The directory iterator gives names in no set order, so they are sorted below before the lists
  // are compared as whole vectors.
  for (const auto& e : fs::directory_iterator(dir))
    v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// The inputs each row starts from, in a folder of its own: a.gif (a 4x4
// still), cut.gif (its image data cut short), many.png (1024 colours),
// soft.png (partial alpha) and old.gif, an output from before that a
// wrong parse would overwrite.
void make_inputs(const TempDir& tmp) {
  Frame f;
  f.width = f.height = 4;
  // Each row of the picture is 0 1 2 3, so all four table entries are in use.
  for (int i = 0; i < 16; ++i) f.pixels.push_back(static_cast<uint8_t>(i % 4));
  write_gif(tmp.path("a.gif"), 4, 4, kTable, {f});
  const Bytes a = read_bytes(tmp.path("a.gif"));
  // The last four bytes are the trailer, the block terminator and two bytes of LZW data. Cutting
  // them leaves a file whose header still parses but whose picture cannot be completed.
  write_bytes(tmp.path("cut.gif"), Bytes(a.begin(), a.end() - 4));
  Bytes rgb, rgba;
  // Red follows the column and green the row, each in steps of 8 up to 31 * 8 = 248, so no value
  // wraps and all 32 * 32 = 1024 pixels differ in colour. That is the count the reduction note
  // must name.
  for (int i = 0; i < 32 * 32; ++i) {
    rgb.insert(rgb.end(), {static_cast<uint8_t>(i % 32 * 8),
                           static_cast<uint8_t>(i / 32 * 8), 77});
    // Odd pixels get alpha 90 and even ones 255, so exactly 512 of the 1024 pixels are partly
    // transparent, the number the alpha note must give.
    rgba.insert(rgba.end(),
                {200, 10, 10, static_cast<uint8_t>(i % 2 ? 90 : 255)});
  }
  // 2 and 6 are PNG's colour types for RGB and RGBA, both here at 8 bits a channel.
  write_png_raw(tmp.path("many.png"), 32, 32, 2, 8, rgb);
  write_png_raw(tmp.path("soft.png"), 32, 32, 6, 8, rgba);
  // These three bytes are no GIF. They serve only as a mark that the test reads back to see
  // whether a command wrote over the file.
  write_bytes(tmp.path("old.gif"), {'o', 'l', 'd'});
}

// Each row runs one command line in a fresh folder and checks four things: the exit status,
// stderr, the exact set of files left behind, and that old.gif is untouched. A new option or
// message needs just a new row.
TEST(CommandLine, OptionsOutputsAndNotes) {
  const std::vector<std::string> inputs = {"a.gif", "cut.gif", "many.png",
                                           "old.gif", "soft.png"};
  struct Row {
    const char* what;
    std::vector<std::string> args;  // run in the inputs' folder
    int status;
    // An empty list here is a strong claim, not a missing one: the loop then requires stderr to be
    // exactly empty, which is how the -q rows show that the notes are gone.
    std::vector<const char*> err;      // parts of stderr; none: it is empty
    std::vector<const char*> absent;   // parts that must not be on stderr
    // Names only what the command adds; the loop joins these to the inputs. An empty list means
    // that the command must leave no new file.
    std::vector<std::string> written;  // files beside the inputs after it
  } rows[] = {
      {"an unknown short option after the files is no file",
       {"encode", "a.gif", "b.gif", "-x"},
       2,
       {"zoq-gif encode: unknown option -x (see zoq-gif encode --help)"},
       {},
       {}},
      {"an unknown option is not read as the output either",
       {"encode", "a.gif", "old.gif", "-O3"},
       2,
       {"unknown option -O3"},
       {},
       {}},
      {"-q is an option, not an output",
       {"encode", "a.gif", "b.gif", "-q"},
       0,
       {},
       {},
       {"b.gif"}},
      {"-o names encode's output; every other file is an input",
       {"encode", "a.gif", "a.gif", "-o", "two.gif"},
       0,
       {},
       {},
       {"two.gif"}},
      {"--output= the same",
       {"encode", "--output=one.gif", "a.gif"},
       0,
       {},
       {},
       {"one.gif"}},
      {"-o names decode's output",
       {"decode", "a.gif", "-o", "d.png"},
       0,
       {},
       {},
       {"d.png"}},
      {"-o and an output among the files",
       {"decode", "a.gif", "x.png", "-o", "d.png"},
       2,
       {"unexpected argument x.png: the output is given with -o"},
       {},
       {}},
      {"-o twice",
       {"decode", "a.gif", "-o", "d.png", "-o", "e.png"},
       2,
       {"-o is given twice"},
       {},
       {}},
      {"-o without its value",
       {"encode", "a.gif", "-o"},
       2,
       {"-o needs a value"},
       {},
       {}},
      {"a flag given a value",
       {"decode", "a.gif", "d%d.png", "--all=yes"},
       2,
       {"--all takes no value"},
       {},
       {}},
      {"after -- a name starting with - is a file",
       {"encode", "a.gif", "--", "-x.gif"},
       0,
       {},
       {},
       {"-x.gif"}},
      {"and an option's name too",
       {"decode", "a.gif", "--", "--frame.png"},
       0,
       {},
       {},
       {"--frame.png"}},
      {"a file named like an option after --, as input",
       {"decode", "--", "-in.gif", "d.png"},
       2,
       {"-in.gif: cannot open: No such file or directory"},
       {},
       {}},
      {"colour reduction is a note",
       {"encode", "many.png", "m.gif"},
       0,
       {"zoq-gif encode: reduced 1024 colours to 256 with libimagequant"},
       {},
       {"m.gif"}},
      {"which -q silences",
       {"encode", "many.png", "m.gif", "-q"},
       0,
       {},
       {},
       {"m.gif"}},
      {"and --quiet",
       {"encode", "--quiet", "soft.png", "s.gif"},
       0,
       {},
       {},
       {"s.gif"}},
      {"partial alpha is a note",
       {"encode", "soft.png", "s.gif"},
       0,
       {"zoq-gif encode: 512 pixels with partial alpha were made "
        "transparent"},
       {},
       {"s.gif"}},
      {"-q keeps the warnings",
       {"encode", "-q", "cut.gif", "c.gif"},
       1,
       {"cut.gif: offset ", ": truncated image data"},
       {},
       {"c.gif"}},
      {"and decode's",
       {"decode", "cut.gif", "c.ppm", "-q"},
       1,
       {": truncated image data", "where image 0 lacks pixels"},
       {"flattened"},
       {"c.ppm"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A folder for each row keeps one row's output from passing as another's.
    TempDir tmp;
    make_inputs(tmp);
    Child here;
    // The rows use bare file names, so the child has to start inside the folder. This also lets
    // names such as -x.gif reach the parser with their leading dash, which a full path would hide.
    here.cwd = tmp.path("");
    const Result r = run(row.args, here);
    EXPECT_EQ(r.status, row.status) << r.err;
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    for (const char* part : row.err) EXPECT_TRUE(has(r.err, part)) << r.err;
    for (const char* part : row.absent) EXPECT_FALSE(has(r.err, part)) << r.err;
    // The whole listing is compared, so a stray file fails the row just as a missing output does.
    std::vector<std::string> want = inputs;
    want.insert(want.end(), row.written.begin(), row.written.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names_in(tmp.path("")), want);
    // The listing shows names only. An overwritten old.gif would still be listed, so its bytes are
    // checked too.
    EXPECT_EQ(read_bytes(tmp.path("old.gif")), Bytes({'o', 'l', 'd'}));
  }
  // The outputs are what they should be: two frames from two inputs.
  TempDir tmp;
  make_inputs(tmp);
  // The row above shows only that two.gif appears. This run takes the same picture twice, with
  // --no-optimize, and then counts the frames giflib finds.
  ASSERT_EQ(run({"encode", tmp.path("a.gif"), tmp.path("a.gif"), "-o",
                 tmp.path("two.gif"), "--no-optimize"})
                .status,
            0);
  EXPECT_EQ(giflib_composite(tmp.path("two.gif")).rgba.size(), 2u);
}

TEST(CommandLine, EveryCommandRefusesAnUnknownOptionByName) {
  // Each command line is complete without the option added below, so the option is the only thing
  // to refuse. No file called raw exists here, so encode-data must reject the option before it
  // reports a missing input.
  const std::vector<std::vector<std::string>> commands = {
      {"info", "a.gif"},
      {"check", "a.gif"},
      {"decode", "a.gif", "d.png"},
      {"encode", "a.gif", "e.gif"},
      {"demo", "demo-dir"},
      {"decode-data", "a.gif", "raw", "--dims", "4,4"},
      {"encode-data", "raw", "e.gif", "--dims", "4,4"},
      {"--version"},
  };
  for (const char* option : {"-z", "--zzz", "--zzz=1"}) {
    // Taken by value, because the option is appended to the copy and the table must stay as it is
    // for the next option.
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " " + option);
      TempDir tmp;
      make_inputs(tmp);
      const std::vector<std::string> before = names_in(tmp.path(""));
      args.push_back(option);
      Child here;
      here.cwd = tmp.path("");
      const Result r = run(args, here);
      EXPECT_EQ(r.status, 2);
      // The option is quoted as typed, value included: for info and --zzz=1 the text is "zoq-gif
      // info: unknown option --zzz=1 (see zoq-gif info --help)".
      EXPECT_TRUE(has(r.err, "zoq-gif " + args[0] + ": unknown option " +
                                 option + " (see zoq-gif " + args[0] +
                                 " --help)"))
          << r.err;
      // For --version this means that not even the version is printed once an unknown option
      // follows.
      EXPECT_TRUE(r.out.empty());
      EXPECT_EQ(names_in(tmp.path("")), before);
    }
  }
}

TEST(CommandLine, HelpListsEachCommandsOptions) {
  struct Row {
    const char* command;
    // The space that ends each string matters: it stops a longer option name from matching. The
    // loop puts a line break in front, so the text must also begin a line.
    std::vector<const char*> lines;  // option lines' starts
  } rows[] = {
      {"decode",
       {"  -o, --output OUT ", "  --background COLOUR ", "  -q, --quiet ",
        "  --module PATH ", "  -h, --help "}},
      {"encode",
       {"  -o, --output OUT.gif ", "  -O ", "  --no-optimize ",
        "  -q, --quiet ", "  --module PATH "}},
      {"check", {"  --max-pixels N ", "  --module PATH "}},
      {"info", {"  --colors ", "  --json ", "  --module PATH "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    const Outcome h = zoq_gif({row.command, "--help"});
    EXPECT_EQ(h.status, 0);
    for (const char* line : row.lines)
      EXPECT_TRUE(has(h.out, std::string("\n") + line)) << h.out;
  }
  // What encode reads comes from the formats table, GIF last.
  EXPECT_TRUE(has(zoq_gif({"encode", "--help"}).out,
                  "PNG, JPEG, PNM (P1-P6), PAM or GIF\n"));
  EXPECT_TRUE(
      has(zoq_gif({"--help"}).out, "write PNG, JPEG, PNM, PAM or GIF\n"));
}

}  // namespace
}  // namespace tooltest
