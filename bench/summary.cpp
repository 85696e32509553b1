/*
 * Collects each benchmark run's per-pixel time while the console reporter prints it, then prints
 * summary tables from the medians once all runs end. ReportRuns files every time under a key (the
 * benchmark name up to its last slash) and a column (the part after it, with both entry points
 * merged into "entry"), plus any ratio against nearest drawing. Median reads them back, with -1
 * for a pair that never ran. Finalize prints the in-place tables, then the drawing tables from the
 * rows given at construction, then each extra table printer it holds, all through the same median
 * lookup.
 */
#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

namespace quenlor_bench {
namespace {

// The library's own columns, in the order they are shown; in place, the entry points share one.
const char* const kLibraryColumns[] = {"scalar", "sse2", "avx2", "avx512", "entry"};
// A column shows up only if some row has a median for it, so variants the CPU lacks drop out of
// the tables.
const char* const kDrawColumns[] = {"scalar", "sse2", "avx2", "avx512", "QuenlorD"};

// In place, where the goal applies: at most a quarter of the faster peer's time, and for the affine
// cases at most three times the memory floor.
const char* const kGoalSizes[] = {"544x416", "640x480", "2048x2048"};
const char* const kGoalCases[] = {"turn30", "scale_skew", "perspective"};
constexpr double kPeerGoal = 0.25;
constexpr double kFloorGoal = 3.0;

std::string ColumnOf(const std::string& method) {
  // QuenlorA and QuenlorM never run on the same case, so merging them into "entry" gives each case
  // one entry point column.
  return method == "QuenlorA" || method == "QuenlorM" ? "entry" : method;
}

// Where the runs keep the smooth / nearest ratios of the benchmark "<key>/<method>".
std::string RatiosOf(const std::string& method) {
  // The ratios are kept in the same per-key map as the times, under "<method>:<counter name>".
  // This name cannot clash with a column name.
  return method + ":" + kAgainstNearest;
}

// The same for a path's alternating benchmark.
std::string AgainstNearestOf(const std::string& path) {
  // The alternating benchmark's method name is the path with the prefix in front, so its ratio is
  // filed under the prefixed name.
  return RatiosOf(kAlternatingPrefix + path);
}

// The vector is taken by value so sorting leaves the stored runs alone. It is never empty here,
// because the map gains entries only through push_back. For example, {3, 1, 2, 5} sorts to 1 2 3 5
// and gives (2 + 3) / 2 = 2.5, while an odd count gives the middle value.
double MedianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename List>
bool Contains(const List& list, const std::string& s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

using Row = std::vector<std::string>;

// Prints a Markdown table: the header, a separator with one "---|" per header cell, then the rows
// as given.
void PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows) {
  auto line = [&out](const Row& row) {
    out << "|";
    for (const auto& cell : row) out << " " << cell << " |";
    out << "\n";
  };
  line(header);
  out << "|";
  for (size_t i = 0; i < header.size(); ++i) out << "---|";
  out << "\n";
  for (const Row& row : rows) line(row);
}

std::string Format(const char* format, double value) {
  // snprintf cuts anything longer than 31 characters and always ends the text with a terminator.
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The faster of two peers' times, either of which may be missing (-1).
double FasterPeer(double opencv, double pixman) {
  // For example, (-1, 2.0) gives 2.0, (1.5, 2.0) gives 1.5, and (-1, -1) gives -1, which the
  // callers read as "no peer".
  return opencv < 0 ? pixman : pixman < 0 ? opencv : std::min(opencv, pixman);
}

std::string Time(double t) {
  return t < 0 ? std::string("-") : Format("%.3f", t);
}

}  // namespace

SummaryReporter::SummaryReporter(std::vector<std::string> cases, std::vector<std::string> sizes,
                                 std::vector<DrawRow> draw_rows)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
      cases_(std::move(cases)),
      sizes_(std::move(sizes)),
      draw_rows_(std::move(draw_rows)) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With --benchmark_display_aggregates_only only the statistics come here. Adding the median
    // of the repetitions to them leaves their median as it was, so it is taken either way.
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // Failed runs and every aggregate except the median are skipped. This keeps means and
    // deviations out of the medians.
    if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
    auto counter = run.counters.find(kPerPixel);
    if (counter == run.counters.end()) continue;
    const std::string& name = run.run_name.function_name;
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    // For example, "turn30/544x416/QuenlorA" is filed under key "turn30/544x416" and column
    // "entry".
    std::string key = name.substr(0, slash), method = ColumnOf(name.substr(slash + 1));
    // The counter is scaled by 1e9 into the nanoseconds per pixel that the tables print.
    runs_[key][method].push_back(counter->second.value * 1e9);
    auto ratio = run.counters.find(kAgainstNearest);
    if (ratio != run.counters.end()) runs_[key][RatiosOf(method)].push_back(ratio->second.value);
  }
}

double SummaryReporter::Median(const std::string& key, const std::string& method) const {
  auto by_key = runs_.find(key);
  if (by_key == runs_.end()) return -1.0;
  auto by_method = by_key->second.find(method);
  return by_method == by_key->second.end() ? -1.0 : MedianOf(by_method->second);
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  PrintInPlaceTables(out);
  PrintDrawTables(out);
  // Each extra printer gets this lookup rather than the reporter, so it can only read medians,
  // with -1 for anything missing.
  MedianLookup median = [this](const std::string& key, const std::string& method) {
    return Median(key, method);
  };
  for (const TablePrinter& print : printers_) print(out, median);
  out.flush();
}

void SummaryReporter::PrintInPlaceTables(std::ostream& out) {
  auto key = [](const std::string& name, const std::string& size) { return name + "/" + size; };
  std::vector<std::string> columns;
  for (const char* c : kLibraryColumns) {
    for (const auto& name : cases_) {
      for (const auto& size : sizes_) {
        // Times are never negative, so >= 0 only tests whether the pair ran. Each column is added
        // once, in kLibraryColumns order.
        if (Median(key(name, size), c) >= 0 && !Contains(columns, c)) columns.push_back(c);
      }
    }
  }
  Row times_header = {"case", "size"}, ratios_header = {"case", "size"};
  for (const auto& c : columns) {
    times_header.push_back(c);
    ratios_header.push_back(c);
  }
  times_header.insert(times_header.end(),
                      {kOpenCv, kPixman, "memory floor", "floor, fresh snapshot"});
  ratios_header.insert(ratios_header.end(), {"faster peer", "goal"});
  std::vector<Row> times, ratios;
  for (const auto& name : cases_) {
    for (const auto& size : sizes_) {
      std::string k = key(name, size);
      // Cases and sizes that were filtered out of the run get no row.
      if (!runs_.count(k)) continue;
      double opencv = Median(k, kOpenCv), pixman = Median(k, kPixman);
      double floor = Median(key(kFloor, size), kFloorKept);
      double peer = FasterPeer(opencv, pixman);
      auto against_floor = [&](double t) { return floor > 0 ? Format(" (%.1f)", t / floor) : ""; };

      Row t = {name, size}, r = {name, size};
      for (const auto& c : columns) {
        double v = Median(k, c);
        t.push_back(Time(v));
        // A cell reads "-" when either the path or both peers are missing. The bracketed floor
        // ratio is left out when no floor ran.
        r.push_back(v < 0 || peer < 0 ? "-" : Format("%.2f", v / peer) + against_floor(v));
      }
      t.insert(t.end(), {Time(opencv), Time(pixman), Time(floor),
                         Time(Median(key(kFloor, size), kFloorFresh))});
      // If both peers tie, the faster one is labelled OpenCV.
      r.push_back(peer < 0 ? "-" : (peer == opencv ? kOpenCv : kPixman) + against_floor(peer));
      double entry = Median(k, "entry");
      std::string goal;
      if (Contains(kGoalSizes, size) && Contains(kGoalCases, name) && entry > 0 && peer > 0 &&
          floor > 0) {
        // Only the affine cases must also stay within three times the floor.
        bool affine = name != "perspective";
        bool met = entry <= kPeerGoal * peer && (!affine || entry <= kFloorGoal * floor);
        goal = met ? "met" : "not met";
      }
      r.push_back(goal);
      times.push_back(t);
      ratios.push_back(r);
    }
  }
  if (times.empty()) return;
  out << "\nNanoseconds per pixel (median of the rounds), one thread, snapshot included:\n\n";
  PrintTable(out, times_header, times);
  out << "\nTime against the faster peer's, and (in brackets) against the memory floor's. Goal at "
         "544x416, 640x480 and 2048x2048: entry <= "
      << kPeerGoal << " x faster peer, and <= " << kFloorGoal << " x floor when affine:\n\n";
  PrintTable(out, ratios_header, ratios);
}

void SummaryReporter::PrintDrawTables(std::ostream& out) {
  std::vector<std::string> columns;
  for (const char* c : kDrawColumns) {
    for (const DrawRow& row : draw_rows_) {
      if (Median(row.key, c) >= 0 && !Contains(columns, c)) columns.push_back(c);
    }
  }
  Row times_header = {"case", "source", "destination", "filter", "edges"};
  Row ratios_header = {"case", "destination", "filter", "edges"};
  for (const auto& c : columns) {
    times_header.push_back(c);
    ratios_header.push_back(c);
  }
  times_header.insert(times_header.end(), {kOpenCv, kPixman, "memcpy"});
  ratios_header.insert(ratios_header.end(), {"faster peer", "goal"});
  std::vector<Row> times, ratios;
  for (const DrawRow& row : draw_rows_) {
    double opencv = Median(row.key, kOpenCv), pixman = Median(row.key, kPixman);
    double copy = Median(row.copy_key, kDrawCopy);
    double peer = FasterPeer(opencv, pixman);
    bool ran = peer >= 0;
    // A row is printed if any peer or any library column ran for it.
    for (const auto& c : columns) ran = ran || Median(row.key, c) >= 0;
    if (!ran) continue;
    auto against_copy = [&](double t) { return copy > 0 ? Format(" (%.1f)", t / copy) : ""; };

    Row t = {row.name, row.source, row.destination, row.filter, row.edges};
    Row r = {row.name, row.destination, row.filter, row.edges};
    for (const auto& c : columns) {
      double v = Median(row.key, c);
      t.push_back(Time(v));
      r.push_back(v < 0 || peer < 0 ? "-" : Format("%.2f", v / peer) + against_copy(v));
    }
    t.insert(t.end(), {Time(opencv), Time(pixman), Time(copy)});
    r.push_back(peer < 0 ? "-" : (peer == opencv ? kOpenCv : kPixman) + against_copy(peer));
    double entry = Median(row.key, "QuenlorD");
    r.push_back(entry < 0 || peer < 0
                    ? ""
                    : Format("%.2f: ", row.goal) + (entry <= row.goal * peer ? "met" : "not met"));
    times.push_back(t);
    ratios.push_back(r);
  }
  std::vector<std::string> own_columns;
  for (const char* c : kDrawColumns) {
    for (const DrawRow& row : draw_rows_) {
      // A column appears in the smooth-against-nearest table when the row has a nearest key and
      // either its plain time or its alternating ratio was recorded.
      bool ran = Median(row.key, c) >= 0 || Median(row.key, AgainstNearestOf(c)) >= 0;
      if (!row.nearest_key.empty() && ran && !Contains(own_columns, c)) own_columns.push_back(c);
    }
  }
  std::vector<Row> own;
  for (const DrawRow& row : draw_rows_) {
    if (row.nearest_key.empty() || !runs_.count(row.key)) continue;
    // Called in turn where those benchmarks ran; else the two benchmarks' medians.
    auto against_nearest = [&](const std::string& c) {
      // The ratio from the alternating benchmark wins when it exists. Otherwise the two separate
      // medians are divided, and a nearest median that is missing or zero gives -1 instead of a
      // division by zero.
      double alternating = Median(row.key, AgainstNearestOf(c));
      if (alternating > 0) return alternating;
      double smooth = Median(row.key, c), nearest = Median(row.nearest_key, c);
      return smooth < 0 || nearest <= 0 ? -1.0 : smooth / nearest;
    };
    Row r = {row.name, row.destination, row.edges};
    for (const auto& c : own_columns) {
      double x = against_nearest(c);
      r.push_back(x < 0 ? "-" : Format("%.1f", x));
    }
    double entry = against_nearest("QuenlorD");
    // With nearest_goal 3 and a ratio of 2.4, this cell reads "3: met".
    r.push_back(entry < 0 ? ""
                          : Format("%.0f: ", row.nearest_goal) +
                                (entry <= row.nearest_goal ? "met" : "not met"));
    own.push_back(r);
  }
  if (!times.empty()) {
    out << "\nDrawing into another bitmap: nanoseconds per destination pixel (median of the "
           "rounds), one thread:\n\n";
    PrintTable(out, times_header, times);
    out << "\nDrawing: time against the faster peer's, and (in brackets) against one memcpy of "
           "the destination. Goal: QuenlorD at most the share given of the faster peer's time:\n\n";
    PrintTable(out, ratios_header, ratios);
  }
  // Smooth rows need a nearest key, so a run with none prints no third table.
  if (own.empty()) return;
  Row own_header = {"case", "destination", "edges"};
  own_header.insert(own_header.end(), own_columns.begin(), own_columns.end());
  own_header.push_back("goal");
  out << "\nSmooth drawing: time against the same path's nearest draw of the same case (the two "
         "called in turn, where the alternating_ benchmarks ran). Goal: QuenlorD at most the "
         "multiple given:\n\n";
  PrintTable(out, own_header, own);
}

}  // namespace quenlor_bench
