// zoq-gif info: the structure of GIF files, block by block, with defects,
// as text or as JSON holding every field the text shows.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "cli.hpp"
#include "commands.hpp"
#include "gif/describe.hpp"
#include "gif/gif_reader.hpp"
#include "io/files.hpp"
#include "json.hpp"

namespace zoqgif {
namespace {

const char kInfoUsage[] =
    "usage: zoq-gif info FILE.gif... [options]  (- for stdin)\n"
    "\n"
    "Lists each file's blocks in order with their byte offsets: version,\n"
    "logical screen, colour tables, extensions (graphic control,\n"
    "application, comment, plain text), images (position, size, interlace,\n"
    "local colour table, LZW minimum code size, bytes of image data and\n"
    "sub-blocks, bytes per pixel) and the trailer, then the number of\n"
    "images and, for an animation, its total duration. The data of\n"
    "application and unknown extensions is dumped in hex with its text.\n"
    "Defects are shown at their offset, as a warning about the container\n"
    "(\"warning:\") or as damage (\"damage:\"); reading goes on as far\n"
    "as the file can be followed. Reads no image data, so what only the\n"
    "pixels show (damaged data, indices past the colour table) is for\n"
    "zoq-gif check; needs no module.\n";

Options info_options() {
  return {
      {nullptr, "--colors", nullptr, "list the entries of every colour table"},
      {nullptr, "--json", nullptr,
       "the same as JSON: an array with one object per file"},
  };
}

// Integer division keeps the figure exact: 1234 gives "12.34 s" and 5 gives "0.05 s". The count
// must not be negative, since the remainder would then carry a sign of its own.
std::string seconds(int64_t hundredths) {
  char s[32];
  std::snprintf(s, sizeof s, "%lld.%02lld s",
                static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return s;
}

// Merges two sequences into one listing by offset: the blocks, in the order describe() hands them
// over, and the warnings, sorted here. The closing line then counts images, damage and warnings.
void print_text(std::ostream& out, const std::string& label, const GifFile& f,
                bool colours) {
  out << label << ": " << plural(f.file_size, "byte", "bytes") << "\n";
  // Puts the offset right-aligned in front of the text. Detail lines do not pass through here and
  // go out just as describe() made them.
  auto line = [&out](int64_t offset, const std::string& text) {
    char col[24];
    std::snprintf(col, sizeof col, "%*lld  ", kOffsetWidth,
                  static_cast<long long>(offset));
    out << col << text << "\n";
  };
  // A warning follows the block it is found in: blocks come in file
  // order, so each is preceded by the warnings found before it.
  std::vector<size_t> order(f.warnings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted because f is const. The sort is stable so that warnings at one offset keep
  // the order in which they were recorded.
  std::stable_sort(order.begin(), order.end(), [&f](size_t a, size_t b) {
    return f.warnings[a].offset < f.warnings[b].offset;
  });
  // Shared by all calls of warnings_before, so that each warning is printed once and the next call
  // resumes where the last one stopped.
  size_t next = 0;
  auto warnings_before = [&](int64_t offset) {
    // The comparison is strict, so a warning at a block's own offset waits until that block is
    // out. With blocks at 13 and 21 and warnings at 13 and 15, nothing precedes block 13 and both
    // warnings come before block 21.
    for (; next < order.size() && f.warnings[order[next]].offset < offset;
         ++next) {
      const Warning& w = f.warnings[order[next]];
      line(w.offset, defect_prefix(w) + w.text);
    }
  };
  describe(f, colours, false, [&](const Block& b) {
    warnings_before(b.offset);
    line(b.offset, b.text);
    for (const std::string& d : b.details) out << d << "\n";
  });
  // Prints what is left: the warnings at or after the last block's offset, and all of them when
  // there was no block.
  warnings_before(INT64_MAX);
  out << plural(static_cast<int64_t>(f.images.size()), "image", "images");
  if (f.images.size() > 1) out << ", total duration " << seconds(duration(f));
  // Damage is counted apart, so that the summary never calls it a warning.
  int64_t damage = 0;
  for (const Warning& w : f.warnings) damage += w.kind == Warning::kDamage;
  if (damage > 0) out << ", " << plural(damage, "damage", "damage");
  // container_warnings is given the number of entries that are not damage: 5 entries with 2 of
  // damage pass 3. The subtraction cannot wrap, as damage counts entries of the same list.
  out << ", "
      << plural(static_cast<int64_t>(f.container_warnings(
                    f.warnings.size() - static_cast<size_t>(damage))),
                "warning", "warnings")
      << "\n";
}

// One file's object of the JSON array, at the array's indent, its blocks
// written as they are described.
void write_file_json(std::ostream& out, const std::string& label,
                     const GifFile& f, bool colours) {
  // The outer object is written by hand so that blocks need not be gathered in a Json first. The
  // literal spaces must therefore agree with the indents passed to write(): 6 for a block, 4 for
  // the warnings.
  out << "  {\n    \"file\": ";
  Json(label).write(out);
  out << ",\n    \"bytes\": ";
  Json(f.file_size).write(out);
  out << ",\n    \"blocks\": [";
  bool first = true;
  describe(f, colours, true, [&](const Block& b) {
    out << (first ? "\n      " : ",\n      ");
    b.json.write(out, 6);
    first = false;
  });
  // Without blocks the bracket closes on the same line, giving "[]".
  out << (first ? "]" : "\n    ]") << ",\n    \"images\": ";
  Json(static_cast<uint64_t>(f.images.size())).write(out);
  out << ",\n    \"duration_seconds\": ";
  // Dividing by 100.0 keeps the fraction: 250 hundredths are written as 2.50.
  Json(duration(f) / 100.0, 2).write(out);
  // Unlike the text form, warnings keep the order of f.warnings and stand apart from the blocks,
  // each with its offset and kind.
  Json warnings = Json::array();
  for (const Warning& w : f.warnings)
    warnings.push(Json::object()
                      .set("offset", w.offset)
                      .set("kind", w.kind == Warning::kDamage      ? "damage"
                                   : w.kind == Warning::kContainer ? "container"
                                                                   : "limit")
                      .set("text", w.text));
  out << ",\n    \"warnings\": ";
  warnings.write(out, 4);
  out << "\n  }";
}

}  // namespace

// Handles each file on its own: an unreadable one is reported and the rest still run. The result
// is the highest status met, so it depends on the numeric order of the status values.
int cmd_info(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("info", kInfoUsage, info_options(), out, err);
  if (!cli.parse(args, 1, SIZE_MAX) || !cli.stdin_once(cli.p.positional))
    return cli.status;
  const bool colours = cli.p.flags.count("--colors");
  const bool json = cli.p.flags.count("--json");
  int status = kClean;
  // JSON is written file by file as the array's items.
  if (json) out << "[\n";
  for (size_t i = 0; i < cli.p.positional.size(); ++i) {
    const std::string& name = cli.p.positional[i];
    const std::string label = input_label(name);
    // The comma goes before every item but the first, ahead of the read, so the array stays well
    // formed whether or not a file can be read.
    if (json && i > 0) out << ",\n";
    Input input;
    std::string error;
    // A fresh Budget for each file applies the input limit to that file alone, not to the sum of
    // them.
    if (!read_input(name, Budget(), input, error)) {
      cli.fail(kUsage, error);
      status = std::max<int>(status, kUsage);
      if (json) {
        out << "  ";
        // The failed file still gets its item in the array, with "error" in place of the blocks.
        Json::object().set("file", label).set("error", error).write(out, 2);
      }
      continue;
    }
    const GifFile f = parse_gif(input.bytes);
    if (json) {
      write_file_json(out, label, f, colours);
    } else {
      if (i > 0) out << "\n";
      print_text(out, label, f, colours);
    }
    if (any_damage(f.warnings)) status = std::max<int>(status, kDamaged);
  }
  if (json) out << "\n]\n";
  return status;
}

}  // namespace zoqgif
