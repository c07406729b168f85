// zoq-gif: the command table and the tool's own help.
#include "commands.hpp"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli.hpp"
#include "module_file.hpp"
#include "picture/image_io.hpp"

namespace zoqgif {
namespace {

// The formats decode writes, upper case, as the command list names them.
std::string written_names() {
  // Built from written_formats() at run time, so a format added there shows up in the help without
  // an edit here.
  std::vector<std::string> names;
  for (const PictureFormat* f : written_formats())
    names.push_back(display_name(*f));
  return word_list(names);
}

// What encode reads, as the command list names it: the picture formats'
// short names, then GIF.
std::string input_names() {
  std::vector<std::string> names;
  // Keeps the part before the first space. Without a space find() gives npos, which substr() takes
  // as the whole name.
  for (const std::string& n : read_names())
    names.push_back(n.substr(0, n.find(' ')));
  names.push_back("GIF");
  return word_list(names);
}

// The text joins format names that are known only at run time, so it is put together on the first
// call and kept; the reference stays valid for later calls.
const std::string& tool_help() {
  static const std::string help =
      "usage: zoq-gif COMMAND [ARGS] [--module PATH]\n"
      "\n"
      "GIF files through the zoq_gif module (DECODE_GIF, ENCODE_GIF), which\n"
      "is loaded through the host from --module PATH, else from the file\n"
      "ZOQ_GIF_MODULE names, else from beside this program, else from\n"
      "../lib/zoq_gif/ relative to this program's folder.\n"
      "\n"
      "commands:\n"
      "  info FILE.gif... [--colors] [--json]\n"
      "                                show the files' structure and defects\n"
      "  check FILE.gif...             decode every image, list each defect\n"
      "  decode IN.gif OUT [--frame N | --all]\n"
      "                                write a frame as " +
      written_names() +
      "\n"
      "  encode IN... OUT.gif [--colors N] [--delay CS[,CS...]] [--loop N]\n"
      "                                write " +
      input_names() +
      "\n"
      "                                inputs as a still or an animated GIF\n"
      "  demo [DIR]                    encode and decode a built-in picture\n"
      "  decode-data IN OUT --dims D1[,D2...] [--type T] [--offset N] "
      "[--fill V]\n"
      "                                DECODE_GIF from a file into raw bytes\n"
      "  encode-data IN OUT --dims D1[,D2...] [--type T]\n"
      "                                ENCODE_GIF from raw bytes into a file\n"
      "\n"
      "  --version                     the versions of zoq-gif and the module\n"
      "\n"
      "decode and encode also take their output as -o OUT. Options may come\n"
      "anywhere; after -- every argument is a file, even one starting with -.\n"
      "`zoq-gif COMMAND --help` tells more about each.\n";
  return help;
}

const char kVersionHelp[] =
    "usage: zoq-gif --version [options]\n"
    "\n"
    "Prints the version of zoq-gif, then loads the module as every command\n"
    "does and prints the version its build recorded and the file's path.\n";

// No positional arguments are accepted, but --module and --help work here too, since the Cli
// constructor adds them to the empty option table.
int cmd_version(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("--version", kVersionHelp, {}, out, err);
  if (!cli.parse(args, 0, 0)) return cli.status;
  // Printed before the module is loaded, so the tool's own version appears even when loading then
  // fails with status 2.
  out << "zoq-gif " << tool_version() << "\n";
  // start_host() does not hand back the path it loaded from, and both module_version() and the
  // printed line need it, so the module is loaded directly here.
  zoqhost::Host host;
  std::string path, error, version;
  if (!load_tool_module(host, cli.module_option(), path, error))
    return cli.fail(kUsage, error);
  // A module that loads but gives no version is still listed, with the reason in place of the
  // version, and the status stays 0.
  if (!module_version(path, version, error))
    version = "unknown (" + error + ")";
  out << "zoq_gif module " << version << ": " << path << "\n";
  return kClean;
}

int dispatch(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    // A missing command is a usage error, so the help goes to err with status 2; the same text
    // goes to out with status 0 when it was asked for.
    err << tool_help() << "\n" << kExitStatusHelp;
    return kUsage;
  }
  const std::string& command = args[0];
  // Drops the command name, so positional[0] in a command is its first real argument. The empty
  // case has returned above, which keeps begin() + 1 within the list.
  const Args rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    out << tool_help() << "\n" << kExitStatusHelp;
    return kClean;
  }
  if (command == "--version") return cmd_version(rest, out, err);
  if (command == "info") return cmd_info(rest, out, err);
  if (command == "check") return cmd_check(rest, out, err);
  if (command == "decode") return cmd_decode(rest, out, err);
  if (command == "encode") return cmd_encode(rest, out, err);
  if (command == "demo") return cmd_demo(rest, out, err);
  if (command == "decode-data") return cmd_decode_data(rest, out, err);
  if (command == "encode-data") return cmd_encode_data(rest, out, err);
  err << "zoq-gif: unknown command \"" << command
      << "\" (see zoq-gif --help)\n";
  return kUsage;
}

}  // namespace

int run_tool(const Args& args, std::ostream& out, std::ostream& err) {
  // The commands report what they expect; this catches what they do not
  // (memory exhausted, a host refusal) with one line instead of an abort.
  try {
    return dispatch(args, out, err);
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, the base class of
    // std::bad_alloc, or the general message would be printed instead.
    err << "zoq-gif: out of memory\n";
  } catch (const std::exception& e) {
    err << "zoq-gif: " << e.what() << "\n";
  }
  // Reached only after one of the handlers has printed its line; a normal run returns from inside
  // the try block.
  return kUsage;
}

}  // namespace zoqgif
