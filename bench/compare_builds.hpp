// compare_builds.hpp - two or more builds of zoq_gif.so timed against each
// other in one process.
//
// Single timings drift by more than the differences worth finding, and
// more between processes than within one, so builds are compared here on
// the same inputs, in turn, best of many rounds. Each build runs in a host
// of its own (the stand-in host allows one at a time, so one is made and
// ended for each build and input in turn, outside the timing). Before
// anything is timed every build must give
// the first build's results on every input: the same arrays, unit
// positions, messages, host service calls and output bytes.
#pragma once

#include <string>
#include <vector>

#include "corpus.hpp"

namespace bench {

struct CompareOptions {
  std::vector<std::string> modules;  // two or more .so paths
  int rounds = 15;                   // best of this many
  double batch_ms = 4;               // each timing: calls for about this long
};

// Prints the table of DECODE_GIF and ENCODE_GIF speeds and each build's
// ratio to the first; returns the process status (0, or 1 when a build
// cannot be loaded or the builds disagree, in which case nothing is timed).
int compare_builds(const CompareOptions& options,
                   const std::vector<Raster>& inputs);

// The median of the values that are not NaN; NaN when there are none.
double median(std::vector<double> v);

}  // namespace bench
