// The zoq-gif commands. Each takes its arguments (after the command name),
// writes results to `out` and messages to `err`, and returns the exit
// status: 0 clean, 1 damaged input or a failed call, 2 usage or unreadable
// files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace zoqgif {

using Args = std::vector<std::string>;

int run_tool(const Args& args, std::ostream& out, std::ostream& err);

int cmd_info(const Args& args, std::ostream& out, std::ostream& err);
int cmd_check(const Args& args, std::ostream& out, std::ostream& err);
int cmd_decode(const Args& args, std::ostream& out, std::ostream& err);
int cmd_encode(const Args& args, std::ostream& out, std::ostream& err);
int cmd_demo(const Args& args, std::ostream& out, std::ostream& err);
int cmd_decode_data(const Args& args, std::ostream& out, std::ostream& err);
int cmd_encode_data(const Args& args, std::ostream& out, std::ostream& err);

// "frame-%03d.png" with n = 7 gives "frame-007.png". Accepts one %d with an
// optional zero flag and width, and %% for a percent sign; false otherwise.
bool expand_frame_pattern(const std::string& pattern, int n, std::string& out);

}  // namespace zoqgif
