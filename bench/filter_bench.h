// Filtered drawing (QuenlorF) and the levels it reads (QuenlorL): their speed against the
// library's own smooth drawing, OpenCV's bilinear warp and memcpy, and their quality against
// nearest, smooth and the peers' bilinear blends.
#pragma once

#include "summary.h"

namespace quenlor_bench {

// Benchmarks named "filter/mode7/<edges>/<view>/<WxH>/<method>" and "filter/levels/<WxH>/<method>".
void RegisterFilterBenchmarks();

// The speed tables and their goals, from the runs' medians.
void PrintFilterTables(std::ostream& out, const MedianLookup& median);

// Prints the error and flicker of every way of drawing on the quality scenes.
void PrintFilterQuality();

}  // namespace quenlor_bench
