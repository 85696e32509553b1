// Speed of the resampler in place: the scalar reference, each vector variant the CPU has, the
// exported entry points as a game calls them, OpenCV and pixman doing the same job, and the
// memory floor (copying the bitmap out and back), side by side in one process; and of drawing one
// bitmap into another likewise (draw_bench.cpp).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "boundary/quenlor.h"
#include "call_cost_bench.h"
#include "draw_bench.h"
#include "filter_bench.h"
#include "peers.h"
#include "resample/cpu_features.h"
#include "resample/resample.h"
#include "summary.h"

namespace quenlor_bench {
namespace {

using quenlor::CpuFeatures;
using quenlor::Pixel;
using quenlor::PixelSurface;
using quenlor::SourceMapping;

const Size kSizes[] = {{64, 64}, {544, 416}, {640, 480}, {2048, 2048}, {4096, 4096}};

// The size on which every path is checked against the scalar reference before timing.
constexpr Size kCheckSize = {544, 416};

enum class CaseKind { kTurn, kScaleSkew, kPerspective, kIdentity };

struct Case {
  CaseKind kind;
  const char* name;
};

const Case kCases[] = {{CaseKind::kTurn, "turn30"},
                       {CaseKind::kScaleSkew, "scale_skew"},
                       {CaseKind::kPerspective, "perspective"},
                       {CaseKind::kIdentity, "identity"}};

// One case at one size: what the entry point is given, and the mapping it stands for.
struct Job {
  bool turn;  // QuenlorA with args[0] in degrees, else QuenlorM with args
  float args[9];
  SourceMapping mapping;
};

Job JobFor(CaseKind kind, Size size) {
  Job job{};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float scale_skew[9] = {0.8f, 0.3f, 0, 0.2f, 1.25f, 0, 0, 0, 1};
  // A tilt whose denominator runs from 0.75 to 1.25 across the picture at every size.
  const float perspective[9] = {
      1, 0.1f, 0, 0, 1, 0, float(0.1 / size.width), float(0.4 / size.height), 1};
  const float* matrix = kind == CaseKind::kScaleSkew     ? scale_skew
                        : kind == CaseKind::kPerspective ? perspective
                                                         : identity;
  job.turn = kind == CaseKind::kTurn;
  if (job.turn) {
    job.args[0] = 30.0f;
    job.mapping = quenlor::RotationMapping(job.args[0]);
  } else {
    std::memcpy(job.args, matrix, sizeof job.args);
    quenlor::TransformMatrix m;
    std::memcpy(m.m, matrix, sizeof m.m);
    job.mapping = quenlor::MatrixMapping(m);
  }
  return job;
}

// One way of doing a job in place on a picture; false when it could not be done.
using Method = std::function<bool(const Picture&)>;

struct NamedMethod {
  std::string name;
  Method run;
};

std::vector<NamedMethod> MethodsFor(const Job& job, Size size) {
  std::vector<NamedMethod> methods;
  SourceMapping mapping = job.mapping;
  methods.push_back({"scalar", [mapping](const Picture& p) {
                       return quenlor::ResampleInPlaceWith(p.surface, mapping, quenlor::kCpuScalar);
                     }});
  for (const Variant& v : AvailableVariants()) {
    CpuFeatures f = v.features;
    methods.push_back({v.name, [mapping, f](const Picture& p) {
                         return quenlor::ResampleInPlaceWith(p.surface, mapping, f);
                       }});
  }
  Job j = job;
  methods.push_back({job.turn ? "QuenlorA" : "QuenlorM", [j](const Picture& p) {
                       return (j.turn ? QuenlorA : QuenlorM)(p.host.handle, j.args);
                     }});
  PixelMap map = PixelMapOf(mapping, size.width, size.height, size.width, size.height);
  methods.push_back({kOpenCv, [map](const Picture& p) { return OpenCvInPlace(p.surface, map); }});
  PixmanMatrix pixman = PixmanMatrixOf(map, size.width, size.height, Sampling::kNearest);
  methods.push_back(
      {kPixman, [pixman](const Picture& p) { return PixmanInPlace(p.surface, pixman); }});
  return methods;
}

void Measure(benchmark::State& state, Size size, const Method& method) {
  Picture p = MakePicture(size);
  MeasureWarm(
      state, [&] { return method(p); }, "no memory for the snapshot");
  FreePicture(&p);
  CountPixels(state, size);
}

// The least any in-place job must move: the bitmap into a snapshot and back.
void MeasureFloor(benchmark::State& state, Size size) {
  Picture p = MakePicture(size);
  std::vector<Pixel> snapshot(p.bytes / sizeof(Pixel));
  MeasureWarm(
      state,
      [&] {
        std::memcpy(snapshot.data(), p.surface.pixels, p.bytes);
        benchmark::ClobberMemory();
        std::memcpy(p.surface.pixels, snapshot.data(), p.bytes);
        return true;
      },
      "");
  FreePicture(&p);
  CountPixels(state, size);
}

// The same with the snapshot allocated in each call, as every path measured here does: memory
// fresh from the system costs its page faults.
bool CopyOutAndBack(const Picture& p) {
  void* snapshot = std::malloc(p.bytes);
  if (snapshot == nullptr) return false;
  std::memcpy(snapshot, p.surface.pixels, p.bytes);
  benchmark::ClobberMemory();
  std::memcpy(p.surface.pixels, snapshot, p.bytes);
  std::free(snapshot);
  return true;
}

void RegisterAll() {
  for (Size size : kSizes) {
    for (const Case& c : kCases) {
      std::vector<NamedMethod> methods = MethodsFor(JobFor(c.kind, size), size);
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i : RotatedOrder(methods.size(), round)) {
          std::string name = std::string(c.name) + "/" + SizeName(size) + "/" + methods[i].name;
          Method run = methods[i].run;
          benchmark::RegisterBenchmark(name.c_str(), [size, run](benchmark::State& state) {
            Measure(state, size, run);
          })->UseManualTime();
        }
      }
    }
    std::string floor = std::string(kFloor) + "/" + SizeName(size) + "/";
    for (int round = 0; round < kRounds; ++round) {
      benchmark::RegisterBenchmark((floor + kFloorKept).c_str(), [size](benchmark::State& state) {
        MeasureFloor(state, size);
      })->UseManualTime();
      benchmark::RegisterBenchmark((floor + kFloorFresh).c_str(), [size](benchmark::State& state) {
        Measure(state, size, CopyOutAndBack);
      })->UseManualTime();
    }
  }
}

// Runs every method once on the same picture and prints the share of pixels equal to the scalar
// reference's. The library's own paths must match it exactly; the peers, which round their own
// way, must come close, or their matrices draw another picture. Returns whether all do.
bool CheckSamePicture() {
  Size size = kCheckSize;
  std::printf("Share of pixels equal to the scalar reference's, %s:\n", SizeName(size).c_str());
  bool all_good = true;
  for (const Case& c : kCases) {
    std::vector<NamedMethod> methods = MethodsFor(JobFor(c.kind, size), size);
    Picture reference = MakePicture(size);
    methods[0].run(reference);
    std::printf("  %-12s", c.name);
    for (size_t i = 1; i < methods.size(); ++i) {
      Picture p = MakePicture(size);
      size_t same = 0, count = p.bytes / sizeof(Pixel);
      if (methods[i].run(p)) {
        for (size_t k = 0; k < count; ++k)
          same += p.surface.pixels[k] == reference.surface.pixels[k];
      }
      double share = double(same) / double(count);
      bool peer = methods[i].name == kOpenCv || methods[i].name == kPixman;
      bool good = peer ? share >= kPeerAgreement : same == count;
      all_good = all_good && good;
      std::printf("  %s %.2f%%%s", methods[i].name.c_str(), 100 * share, good ? "" : " (WRONG)");
      FreePicture(&p);
    }
    std::printf("\n");
    FreePicture(&reference);
  }
  return all_good;
}

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown";
}

// The file the entry points were loaded from: the forced paths are built into this program, the
// entry points come from whichever shared library the loader found, which two programs built
// from different sources can share.
std::string EntryLibrary() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&QuenlorA), &info) == 0 || info.dli_fname == nullptr)
    return "unknown";
  return info.dli_fname;
}

}  // namespace
}  // namespace quenlor_bench

int main(int argc, char** argv) {
  using namespace quenlor_bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  MakeOpenCvSingleThreaded();
  std::string variants = "scalar";
  for (const Variant& v : AvailableVariants()) variants += std::string(" ") + v.name;
  benchmark::AddCustomContext("cpu_model", CpuModel());
  benchmark::AddCustomContext("variants", variants);
  benchmark::AddCustomContext("entry points from", EntryLibrary());
#ifdef NDEBUG
  // Debian builds Google Benchmark without NDEBUG, so its own warning says DEBUG regardless.
  benchmark::AddCustomContext("build",
                              "Quenlor and this program optimised; the DEBUG warning below is "
                              "about Debian's Google Benchmark library, not Quenlor");
#else
  benchmark::AddCustomContext("build", "NOT optimised: timings mean little");
#endif
  benchmark::AddCustomContext("threads",
                              "one: library and pixman single-threaded, OpenCV limited to " +
                                  std::to_string(OpenCvThreads()) + " by cv::setNumThreads(1)");

  PrintFilterQuality();
  bool same_picture = CheckSamePicture();
  same_picture = CheckDrawPictures() && same_picture;
  RegisterAll();
  RegisterDrawBenchmarks();
  RegisterFilterBenchmarks();
  RegisterCallCostBenchmarks();
  std::vector<std::string> cases, sizes;
  for (const Case& c : kCases) cases.push_back(c.name);
  for (Size size : kSizes) sizes.push_back(SizeName(size));
  SummaryReporter reporter(cases, sizes, DrawRows());
  reporter.AddTables(PrintFilterTables);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!same_picture) std::fprintf(stderr, "a path drew another picture: see the check above\n");
  return same_picture ? 0 : 1;
}
