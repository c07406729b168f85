// zoq-gif decode-data and encode-data: one DECODE_GIF or ENCODE_GIF call
// between a file and an array of any shape and type, for tests and
// debugging the module on raw image data.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "cli.hpp"
#include "commands.hpp"
#include "gif/gif_codec.hpp"
#include "io/files.hpp"

namespace zoqgif {
namespace {

const char kDecodeDataUsage[] =
    "usage: zoq-gif decode-data IN OUT --dims D1[,D2...] [options]\n"
    "\n"
    "Opens IN (- for stdin) as a read unit at byte N, creates an array of\n"
    "the given dimensions and type with every byte V, calls DECODE_GIF and\n"
    "writes the array's bytes in memory order to OUT (- for stdout), also\n"
    "when the call ended in an error. The host's messages go to stderr;\n"
    "stdout gets one line, `unit position: N`, the unit's offset after the\n"
    "call (on stderr instead when OUT is -, since stdout holds the array).\n";

const char kDecodeDataAfter[] =
    "A call that returned normally, also after an informational message,\n"
    "is status 0; one that ended with an error message is 1.\n";

const char kEncodeDataUsage[] =
    "usage: zoq-gif encode-data IN OUT --dims D1[,D2...] [options]\n"
    "\n"
    "Reads IN, which must hold exactly the array's bytes in memory order,\n"
    "as an array of the given dimensions and type, opens a write unit and\n"
    "calls ENCODE_GIF; OUT gets what the unit holds then, also when the\n"
    "call ended in an error. The host's messages go to stderr. - is stdin\n"
    "or stdout.\n";

const char kEncodeDataAfter[] =
    "An error message from the call is status 1; IN of the wrong size\n"
    "is a usage error (2).\n";

// The array's shape and type, which both commands take.
Options array_options() {
  return {
      {nullptr, "--dims", "D1[,D2...]",
       "array dimensions, first dimension first (1 to 8)"},
      {nullptr, "--type", "T", "byte (default), int, long, float or double"},
  };
}

Options decode_data_options() {
  Options o = array_options();
  o.push_back({nullptr, "--offset", "N", "where reading starts (default 0)"});
  o.push_back({nullptr, "--fill", "V",
               "initial value of every array byte (default 0)"});
  return o;
}

// Appends to dims, so it expects an empty vector. After a failure dims may hold the numbers read
// before the bad one.
bool parse_dims(Cli& cli, std::vector<int32_t>& dims) {
  auto it = cli.p.values.find("--dims");
  if (it == cli.p.values.end()) return cli.usage("--dims is required");
  std::string s = it->second;
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    // For the last part comma is npos, and the count npos - start is large enough that substr()
    // takes the rest. "640,480" gives "640" from start 0, then "480" from start 4. After a
    // trailing comma start equals the length, which substr() allows; the empty part is then
    // refused by parse_int().
    const std::string part = s.substr(start, comma - start);
    int64_t v = 0;
    // The upper bound is the largest int32_t, so the cast below keeps the value.
    if (!Cli::parse_int(part, v) || v < 1 || v > 0x7FFFFFFF)
      return cli.usage(
          "--dims takes positive whole numbers separated by "
          "commas, not \"" +
          s + "\"");
    dims.push_back(static_cast<int32_t>(v));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (dims.size() > 8) return cli.usage("--dims takes at most 8 dimensions");
  return true;
}

bool parse_type(Cli& cli, zoqhost::Type& t) {
  auto it = cli.p.values.find("--type");
  const std::string name = it == cli.p.values.end() ? "byte" : it->second;
  // Names are matched exactly, so "Byte" is refused. The table is static and is filled once, on
  // the first call.
  static const std::map<std::string, zoqhost::Type> types = {
      {"byte", zoqhost::Type::Byte},
      {"int", zoqhost::Type::Int},
      {"long", zoqhost::Type::Long},
      {"float", zoqhost::Type::Float},
      {"double", zoqhost::Type::Double}};
  auto t_it = types.find(name);
  if (t_it == types.end())
    return cli.usage("--type must be byte, int, long, float or double, not \"" +
                     name + "\"");
  t = t_it->second;
  return true;
}

}  // namespace

// Options are checked first, then the input is read, and only then is the module loaded, so a
// wrong option or an unreadable input is reported without needing a module.
int cmd_decode_data(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("decode-data", kDecodeDataUsage, decode_data_options(), out, err,
          kDecodeDataAfter);
  if (!cli.parse(args, 2, 2)) return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& dest = cli.p.positional[1];
  std::vector<int32_t> dims;
  zoqhost::Type type{};
  int64_t offset = 0, fill = 0;
  // The checks stop at the first failure, which has printed its message and set cli.status, so one
  // run reports one mistake.
  if (!parse_dims(cli, dims) || !parse_type(cli, type) ||
      !cli.number("--offset", 0, int64_t{1} << 62, 0, offset) ||
      !cli.number("--fill", 0, 255, 0, fill))
    return cli.status;

  Budget budget;
  Input input;
  std::string error;
  if (!read_input(in, budget, input, error)) return cli.fail(kUsage, error);
  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  zoqhost::VarPtr array;
  try {
    array = host->array(type, dims);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage,
                    std::string("cannot create the array: ") + e.what());
  }
  // The size is taken now because input.bytes is moved into the unit below and no longer tells it
  // afterwards.
  const int64_t size = static_cast<int64_t>(input.bytes.size());
  // An offset equal to the size is accepted: the call then starts at the end of the data with
  // nothing left to read.
  if (offset > size)
    return cli.fail(kUsage, "--offset " + std::to_string(offset) +
                                " is past the end of " + input_label(in) +
                                " (" + std::to_string(size) + " bytes)");
  const int unit =
      host->open_memory(std::move(input.bytes), zoqhost::UnitMode::Read);
  if (offset > 0) host->seek(unit, offset);
  // Sets bytes, not elements, so in a type wider than one byte each element starts as the fill
  // byte repeated. Whatever the call leaves unwritten keeps this value in OUT.
  std::memset(array->data(), static_cast<int>(fill), array->byte_len());
  const zoqhost::CallResult r = call_on_unit(*host, "DECODE_GIF", unit, *array);
  err << message_lines(r);
  // Taken without looking at r.ok, so a failed call still delivers the array as it was left; r.ok
  // decides only the status at the end.
  const std::vector<uint8_t> bytes(array->data(),
                                   array->data() + array->byte_len());
  // Tells the two kinds of write failure apart: reaching the output limit is status 1, any other
  // failure is status 2.
  bool over_limit = false;
  if (!write_output(dest, bytes, {&input}, budget, error, over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  (dest == "-" ? err : out)
      << "unit position: " << host->position(unit) << "\n";
  host->close(unit);
  return r.ok ? kClean : kDamaged;
}

// Works in the opposite direction to decode-data, with one more rule: the input's size must match
// the array exactly. That is settled before the module is loaded.
int cmd_encode_data(const Args& args, std::ostream& out, std::ostream& err) {
  Cli cli("encode-data", kEncodeDataUsage, array_options(), out, err,
          kEncodeDataAfter);
  if (!cli.parse(args, 2, 2)) return cli.status;
  const std::string& in = cli.p.positional[0];
  const std::string& dest = cli.p.positional[1];
  std::vector<int32_t> dims;
  zoqhost::Type type{};
  if (!parse_dims(cli, dims) || !parse_type(cli, type)) return cli.status;

  // Refuse a wrong size before reading a possibly huge file.
  int64_t want = zoqhost::type_size(type);
  for (int32_t d : dims) {
    want *= d;
    if (want > kHostMaxBytes)
      return cli.fail(kUsage,
                      "an array of those dimensions exceeds the "
                      "host's limit of 2147483647 bytes");
  }
  // A regular file of the wrong size is refused before it is read.
  struct stat st {};
  // Stdin, pipes and paths where stat() fails skip this test; for them the read below and the
  // count after it decide.
  if (in != "-" && ::stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size != want)
    return cli.fail(kUsage, in + " holds " + std::to_string(st.st_size) +
                                " bytes; the array needs " +
                                std::to_string(want));
  Budget budget;
  // Raises the input limit when the array needs more than the default and never lowers it, so an
  // array the host allows is not refused for its size while being read.
  budget.input_bytes = std::max(budget.input_bytes, want);
  Input input;
  std::string error;
  if (!read_input(in, budget, input, error)) return cli.fail(kUsage, error);
  const std::vector<uint8_t>& bytes = input.bytes;
  // This test covers the inputs the earlier one skipped, and a file that changed in between. The
  // memcpy() below relies on it: the byte count must equal the array's size.
  if (static_cast<int64_t>(bytes.size()) != want)
    return cli.fail(kUsage,
                    input_label(in) + " holds " + std::to_string(bytes.size()) +
                        " bytes; the array needs " + std::to_string(want));

  std::unique_ptr<zoqhost::Host> host = start_host(cli, err);
  if (!host) return kUsage;
  zoqhost::VarPtr array;
  try {
    array = host->array(type, dims);
  } catch (const zoqhost::HostError& e) {
    return cli.fail(kUsage, e.what());
  }
  std::memcpy(array->data(), bytes.data(), bytes.size());
  // The unit starts empty and collects what the call writes. Its contents are fetched with
  // memory() before the unit is closed.
  const int unit = host->open_memory({}, zoqhost::UnitMode::Write);
  const zoqhost::CallResult r = call_on_unit(*host, "ENCODE_GIF", unit, *array);
  err << message_lines(r);
  bool over_limit = false;
  if (!write_output(dest, host->memory(unit), {&input}, budget, error,
                    over_limit))
    return cli.fail(over_limit ? kDamaged : kUsage, error);
  host->close(unit);
  return r.ok ? kClean : kDamaged;
}

}  // namespace zoqgif
