#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <utility>

namespace quenlor_bench {
namespace {

// The library's own columns, in the order they are shown; the entry points share one.
const char* const kLibraryColumns[] = {"scalar", "sse2", "avx2", "avx512", "entry"};

// Where the goal applies: at most a quarter of the faster peer's time, and for the affine cases
// at most three times the memory floor.
const char* const kGoalSizes[] = {"544x416", "640x480", "2048x2048"};
const char* const kGoalCases[] = {"turn30", "scale_skew", "perspective"};
constexpr double kPeerGoal = 0.25;
constexpr double kFloorGoal = 3.0;

std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  std::stringstream in(name);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  return parts;
}

std::string ColumnOf(const std::string& method) {
  return method == "QuenlorA" || method == "QuenlorM" ? "entry" : method;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename List>
bool Contains(const List& list, const std::string& s) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

using Row = std::vector<std::string>;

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
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

SummaryReporter::SummaryReporter(std::vector<std::string> cases, std::vector<std::string> sizes)
    : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
      cases_(std::move(cases)),
      sizes_(std::move(sizes)) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With --benchmark_display_aggregates_only only the statistics come here. Adding the median
    // of the repetitions to them leaves their median as it was, so it is taken either way.
    bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) continue;
    auto counter = run.counters.find(kPerPixel);
    if (counter == run.counters.end()) continue;
    std::vector<std::string> parts = Split(run.run_name.function_name);
    if (parts.size() != 3) continue;
    const std::string &name = parts[0], &size = parts[1];
    runs_[name][size][ColumnOf(parts[2])].push_back(counter->second.value * 1e9);
  }
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::vector<std::string> columns;
  for (const char* c : kLibraryColumns) {
    for (const auto& by_case : runs_) {
      for (const auto& by_size : by_case.second) {
        if (by_size.second.count(c) && !Contains(columns, c)) columns.push_back(c);
      }
    }
  }
  auto median = [&](const std::string& name, const std::string& size, const std::string& method) {
    auto c = runs_.find(name);
    if (c == runs_.end() || !c->second.count(size) || !c->second.at(size).count(method)) {
      return -1.0;
    }
    return Median(c->second.at(size).at(method));
  };
  auto time = [](double t) { return t < 0 ? std::string("-") : Format("%.3f", t); };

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
      if (!runs_[name].count(size)) continue;
      double opencv = median(name, size, kOpenCv), pixman = median(name, size, kPixman);
      double floor = median(kFloor, size, kFloorKept);
      double peer = opencv < 0 ? pixman : pixman < 0 ? opencv : std::min(opencv, pixman);
      auto against_floor = [&](double t) { return floor > 0 ? Format(" (%.1f)", t / floor) : ""; };

      Row t = {name, size}, r = {name, size};
      for (const auto& c : columns) {
        double v = median(name, size, c);
        t.push_back(time(v));
        r.push_back(v < 0 || peer < 0 ? "-" : Format("%.2f", v / peer) + against_floor(v));
      }
      t.insert(t.end(),
               {time(opencv), time(pixman), time(floor), time(median(kFloor, size, kFloorFresh))});
      r.push_back(peer < 0 ? "-" : (peer == opencv ? kOpenCv : kPixman) + against_floor(peer));
      double entry = median(name, size, "entry");
      std::string goal;
      if (Contains(kGoalSizes, size) && Contains(kGoalCases, name) && entry > 0 && peer > 0 &&
          floor > 0) {
        bool affine = name != "perspective";
        bool met = entry <= kPeerGoal * peer && (!affine || entry <= kFloorGoal * floor);
        goal = met ? "met" : "not met";
      }
      r.push_back(goal);
      times.push_back(t);
      ratios.push_back(r);
    }
  }

  std::ostream& out = GetOutputStream();
  out << "\nNanoseconds per pixel (median of repetitions), one thread, snapshot included:\n\n";
  PrintTable(out, times_header, times);
  out << "\nTime against the faster peer's, and (in brackets) against the memory floor's. Goal at "
         "544x416, 640x480 and 2048x2048: entry <= "
      << kPeerGoal << " x faster peer, and <= " << kFloorGoal << " x floor when affine:\n\n";
  PrintTable(out, ratios_header, ratios);
  out.flush();
}

}  // namespace quenlor_bench
