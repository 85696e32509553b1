// The console report plus, at the end, tables of nanoseconds per pixel and of each library
// variant's time against the faster peer and against the memory floor, from the runs just made.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quenlor_bench {

// Benchmarks are named "case/WxH/method"; the memory floor is case "floor", with a snapshot
// buffer kept across calls ("memcpy", the floor proper) or allocated afresh in each ("fresh").
constexpr char kPerPixel[] = "time/px";
constexpr char kFloor[] = "floor";
constexpr char kFloorKept[] = "memcpy";
constexpr char kFloorFresh[] = "fresh";
constexpr char kOpenCv[] = "OpenCV";
constexpr char kPixman[] = "pixman";

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Rows in the order given, whatever order the runs come in; coloured only on a terminal.
  SummaryReporter(std::vector<std::string> cases, std::vector<std::string> sizes);
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  // ns/px of every repetition, by case, size and method.
  std::map<std::string, std::map<std::string, std::map<std::string, std::vector<double>>>> runs_;
  std::vector<std::string> cases_;
  std::vector<std::string> sizes_;
};

}  // namespace quenlor_bench
