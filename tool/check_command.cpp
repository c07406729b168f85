// zoq-gif check: every image of each file through DECODE_GIF, each defect
// on a line with its byte offset, and a verdict per file.
#include <algorithm>

#include "budget.hpp"
#include "cli.hpp"
#include "commands.hpp"
#include "gif/describe.hpp"
#include "gif/gif_codec.hpp"
#include "gif/gif_reader.hpp"
#include "io/files.hpp"

namespace zoqgif {
namespace {

// The three kinds and the verdicts described here are the words check_file prints, so the two must
// change together.
const char kCheckUsage[] =
    "usage: zoq-gif check FILE.gif... [options]\n"
    "\n"
    "Reads each file's blocks and decodes every image through DECODE_GIF,\n"
    "as decode would, without writing anything. Prints one line per defect\n"
    "with its byte offset (for damaged image data, the sub-block where\n"
    "decoding failed): \"damage:\" when pixels are missing or wrong,\n"
    "\"warning:\" when only the container is at fault (the pixels are as\n"
    "the file has them), and \"limit:\" for pixels not decoded because of\n"
    "a limit of the module or of the run rather than a defect of the\n"
    "file. Then a line per file: ok, damaged, incomplete (a limit alone\n"
    "kept pixels from being decoded) or not a GIF, the images decoded\n"
    "completely, the defects and the limits. FILE may be - for stdin.\n";

// The default in the help text is built from the same constant that cmd_check passes as the
// fallback, so the two cannot drift apart.
Options check_options() {
  return {{nullptr, "--max-pixels", "N",
           "the most pixels of all frames of one file decoded\n"
           "together, each counted at the size it claims; the\n"
           "frame that would pass it and those after it are not\n"
           "decoded, and the file is incomplete (default\n" +
               std::to_string(Budget::kDefaultPixels) + ")"}};
}

// Checks one file; returns its status.
int check_file(zoqhost::Host& host, const std::string& name, int64_t max_pixels,
               Cli& cli, std::ostream& out) {
  const std::string label = input_label(name);
  Input input;
  std::string error;
  // A new budget for each file, so pixels spent on one do not count against the next. Only the
  // pixel limit is replaced; the input limit keeps its default.
  Budget budget;
  budget.pixels = max_pixels;
  // A file that cannot be read gets an error but no verdict line, and cmd_check still goes on to
  // the next file.
  if (!read_input(name, budget, input, error)) return cli.fail(kUsage, error);
  const GifFile f = parse_gif(input.bytes);

  // Starts from what the parser found; the decoder then appends its own findings for each image to
  // the same list.
  std::vector<Warning> problems = f.warnings;
  size_t complete = 0;
  bool all_pixels = true;
  FrameDecoder decoder(host, input.bytes, f, budget);
  for (size_t i = 0; i < f.images.size(); ++i) {
    const FrameOutcome o = decoder.decode(i, problems).outcome;
    // An empty frame has no pixels to lose, so it counts as decoded completely and does not make
    // the file incomplete.
    if (o == FrameOutcome::kComplete || o == FrameOutcome::kEmpty) {
      ++complete;
      continue;
    }
    all_pixels = false;
    // As in decode: the run's pixels are spent, so later, smaller frames
    // are not decoded either.
    if (o == FrameOutcome::kOverBudget) break;
  }
  // Parser findings come before decoder findings in the list, so sorting puts them in file order.
  // Being stable, it keeps findings at the same offset in the order they were made.
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const Warning& a, const Warning& b) { return a.offset < b.offset; });
  size_t damage = 0, limits = 0;
  for (const Warning& w : problems) {
    damage += w.kind == Warning::kDamage;
    limits += w.kind == Warning::kLimit;
    out << label << ": offset " << w.offset << ": " << defect_prefix(w)
        << w.text << "\n";
  }
  // The argument is the number of findings that are neither damage nor limit. Each finding has one
  // kind, so the unsigned subtraction cannot wrap.
  const size_t container =
      f.container_warnings(problems.size() - damage - limits);
  // Damage outranks a limit: a file with both is damaged, not incomplete. Warnings about the
  // container alone leave it ok.
  const bool damaged = damage > 0 || !f.is_gif;
  // Pixels not decoded for a limit of the module or the run alone: the
  // file may be sound, but its pixels were not all seen.
  const bool incomplete = !damaged && (!all_pixels || limits > 0);
  // The GIF test comes first because such a file also counts as damaged and would otherwise be
  // given that word.
  const char* verdict = !f.is_gif    ? "not a GIF"
                        : damaged    ? "damaged"
                        : incomplete ? "incomplete"
                                     : "ok";
  // The first number counts the images found, including any after a budget stop, so it can exceed
  // the number decoded. Limits are left out of the defects and get their own part of the line.
  out << label << ": " << verdict << ": "
      << plural(static_cast<int64_t>(f.images.size()), "image", "images")
      << ", " << complete << " decoded completely; "
      << plural(static_cast<int64_t>(damage + container), "defect", "defects");
  if (damage + container > 0)
    out << " (" << damage << " damage, " << container
        << " about the container)";
  if (limits > 0)
    out << "; " << plural(static_cast<int64_t>(limits), "limit", "limits")
        << " reached";
  out << "\n";
  return damaged || incomplete ? kDamaged : kClean;
}

}  // namespace

int cmd_check(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("check", kCheckUsage, check_options(), out, err);
  // At least one file and no upper bound. Arguments are checked before the host is started, so a
  // usage error costs no module start.
  if (!cli.parse(args, 1, SIZE_MAX) || !cli.stdin_once(cli.p.positional))
    return cli.status;
  int64_t max_pixels = 0;
  if (!cli.number("--max-pixels", 1, int64_t{1} << 40, Budget::kDefaultPixels,
                  max_pixels))
    return cli.status;
  // One host serves all the files in turn.
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  int status = kClean;
  // The highest status wins, so a clean file after a damaged one does not hide it, and every file
  // is checked whatever came before.
  for (const std::string& name : cli.p.positional)
    status = std::max(status, check_file(*host, name, max_pixels, cli, out));
  return status;
}

}  // namespace zoqgif
