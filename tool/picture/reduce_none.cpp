// reduce_colours for a zoq-gif built without libimagequant.
#include "picture/reduce.hpp"

namespace zoqgif {

// Answers for a build with no quantizer: the query says no, and a reduction request fails with a
// reason that states the colour limit asked for.
bool can_reduce_colours() { return false; }

bool reduce_colours(const std::vector<const uint8_t*>&, int, int, int colours,
                    double, Reduction&, std::string& error, int) {
  error = "more than " + std::to_string(colours) +
          " colours need colour reduction, and this zoq-gif was built "
          "without libimagequant (the Debian package libimagequant-dev)";
  return false;
}

}  // namespace zoqgif
