// Speed of drawing one bitmap into another (QuenlorD): the same paths as in place, each peer
// warping a source into a destination of its own size, against a single memcpy of the
// destination.
#pragma once

#include <vector>

#include "summary.h"

namespace quenlor_bench {

// Benchmarks named "<row key>/<method>", and "draw/memcpy/<WxH>/memcpy" for each destination size.
void RegisterDrawBenchmarks();

// Runs every path of every drawing case once and prints the share of pixels it draws as the scalar
// reference does. Returns whether the library's paths all match it and every peer comes close.
bool CheckDrawPictures();

// The rows of the drawing tables, in the order shown.
std::vector<DrawRow> DrawRows();

}  // namespace quenlor_bench
