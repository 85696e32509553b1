// The console report plus, at the end, tables of nanoseconds per pixel and of each library
// variant's time against the faster peer and against the memory floor, from the runs just made.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quenlor_bench {

// In place, benchmarks are named "case/WxH/method"; the memory floor is case "floor", with a
// snapshot buffer kept across calls ("memcpy", the floor proper) or allocated afresh in each
// ("fresh"). Drawing, "<DrawRow::key>/method", and "draw/memcpy/WxH/memcpy" for the destination's
// single copy.
constexpr char kPerPixel[] = "time/px";
constexpr char kFloor[] = "floor";
constexpr char kFloorKept[] = "memcpy";
constexpr char kFloorFresh[] = "fresh";
constexpr char kDrawCopy[] = "memcpy";
// A smooth draw timed in turn with the same path's nearest draw of the same case:
// "<DrawRow::key>/alternating_<path>", its counter the median ratio of the two.
constexpr char kAlternatingPrefix[] = "alternating_";
constexpr char kAgainstNearest[] = "x_nearest";
constexpr char kOpenCv[] = "OpenCV";
constexpr char kPixman[] = "pixman";

// One row of the drawing tables.
struct DrawRow {
  std::string key;       // the benchmarks' names up to the method
  std::string copy_key;  // the destination's single copy, likewise
  std::string name;
  std::string source;       // WxH
  std::string destination;  // WxH
  std::string filter;
  std::string edges;
  double goal;  // QuenlorD at most this share of the faster peer's time
  // Smooth rows: the nearest draw of the same case, and at most how many times its time the
  // smooth one may take. Empty for nearest rows.
  std::string nearest_key;
  double nearest_goal;
};

// Median ns/px of the benchmark "<key>/<method>", or -1 when it did not run.
using MedianLookup = std::function<double(const std::string& key, const std::string& method)>;
// Prints further tables at the end from the runs' medians.
using TablePrinter = std::function<void(std::ostream& out, const MedianLookup& median)>;

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Rows in the order given, whatever order the runs come in; coloured only on a terminal. Tables
  // without a row run are left out.
  SummaryReporter(std::vector<std::string> cases, std::vector<std::string> sizes,
                  std::vector<DrawRow> draw_rows);
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
  void AddTables(TablePrinter printer) { printers_.push_back(std::move(printer)); }

 private:
  void PrintInPlaceTables(std::ostream& out);
  void PrintDrawTables(std::ostream& out);
  // Median ns/px of the benchmark "<key>/<method>" (the entry points' as "entry"), or -1.
  double Median(const std::string& key, const std::string& method) const;

  // ns/px of every round and repetition, by name up to the method, and method.
  std::map<std::string, std::map<std::string, std::vector<double>>> runs_;
  std::vector<std::string> cases_;
  std::vector<std::string> sizes_;
  std::vector<DrawRow> draw_rows_;
  std::vector<TablePrinter> printers_;
};

}  // namespace quenlor_bench
