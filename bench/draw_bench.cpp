#include "draw_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "boundary/quenlor.h"
#include "peers.h"
#include "resample/resample.h"
#include "resample/sample_row.h"

namespace quenlor_bench {
namespace {

using quenlor::CpuFeatures;
using quenlor::Pixel;
using quenlor::TransformMatrix;

enum class DrawKind { kMode7, kTurn, kScaleSkew };

// How the library samples, and what is asked of it against the peers doing the same.
struct Filter {
  Sampling sampling;
  const char* name;
  uint32_t flag;  // the library's
  double goal;    // QuenlorD at most this share of the faster peer's time
  int tolerance;  // a peer's pixel agrees when every channel is within this of the library's
  bool opaque;    // sampled pictures are opaque, so that a blend by alpha is a plain blend
};

const Filter kNearest = {Sampling::kNearest, "nearest", 0, 0.25, 0, false};
const Filter kSmooth = {Sampling::kSmooth, "smooth", quenlor::kDrawSmooth, 0.35, 4, true};

// One job: a source of one size into a destination of another, each in both edge modes.
struct DrawCase {
  const char* name;
  DrawKind kind;
  Size source;
  Size destination;
  const Filter& filter;
};

const DrawCase kDrawCases[] = {
    {"mode7", DrawKind::kMode7, {2048, 2048}, {544, 416}, kNearest},
    {"mode7", DrawKind::kMode7, {2048, 2048}, {640, 480}, kNearest},
    {"sprite_turn30", DrawKind::kTurn, {192, 192}, {272, 272}, kNearest},
    {"scale_skew", DrawKind::kScaleSkew, {640, 480}, {640, 480}, kNearest},
    {"mode7", DrawKind::kMode7, {2048, 2048}, {544, 416}, kSmooth},
    {"mode7", DrawKind::kMode7, {2048, 2048}, {640, 480}, kSmooth},
    {"sprite_turn30", DrawKind::kTurn, {192, 192}, {272, 272}, kSmooth},
    {"scale_skew", DrawKind::kScaleSkew, {640, 480}, {640, 480}, kSmooth},
};

// Smooth at most this many times the library's own nearest draw of the same case.
constexpr double kSmoothAgainstNearest = 3;

// The peers are held to destination pixels whose neighbours lie fewer source pixels away.
constexpr double kPeerStep = 64;

const Edges kEdges[] = {Edges::kEmpty, Edges::kRepeat};

const char* EdgesName(Edges edges) {
  return edges == Edges::kRepeat ? "repeat" : "empty";
}

uint32_t FlagsOf(const Filter& filter, Edges edges) {
  return filter.flag | (edges == Edges::kRepeat ? quenlor::kDrawRepeat : 0u);
}

// A Mode 7 ground. The camera stands 16 pixels beyond the map's far edge in stored rows (y = its
// height + 16), halfway across, 128 pixels above the ground, and looks back over the map, turned
// 20 degrees from straight along the columns. Its focal length is half the screen's width (a view
// 90 degrees across), and it is tipped down so that the horizon lies a quarter of the screen's
// height from row 0. The rows beyond the horizon see the ground behind the camera, off the map:
// empty, or the map repeated like a sea, as is the far field beyond the map's other edge.
TransformMatrix Mode7Matrix(Size map, Size screen) {
  const double height = 128, heading = 20 * M_PI / 180;
  double focal = 0.5 * screen.width;
  double tilt = std::atan(0.25 * screen.height / focal);
  double camera_x = 0.5 * map.width, camera_y = map.height + 16.0;
  // Ahead and to the right along the ground; screen rows grow away from the horizon.
  double ahead_x = std::sin(heading), ahead_y = -std::cos(heading);
  double right_x = std::cos(heading), right_y = std::sin(heading);
  // Screen offset (dx, dy) looks along focal x forward + dx x right + dy x down (camera axes),
  // which meets the ground at camera + (horizontal part) / w with w = (depth below the eye) /
  // height. The source's centre is added by the library before the division, so it is taken off
  // the constant terms here.
  double w_dy = std::cos(tilt) / height, w_1 = focal * std::sin(tilt) / height;
  double along_dy = -std::sin(tilt), along_1 = focal * std::cos(tilt);
  double m[9] = {right_x,
                 along_dy * ahead_x + camera_x * w_dy,
                 along_1 * ahead_x + camera_x * w_1 - quenlor::CentreOf(map.width),
                 right_y,
                 along_dy * ahead_y + camera_y * w_dy,
                 along_1 * ahead_y + camera_y * w_1 - quenlor::CentreOf(map.height),
                 0,
                 w_dy,
                 w_1};
  TransformMatrix t;
  for (int i = 0; i < 9; ++i) t.m[i] = float(m[i]);
  return t;
}

TransformMatrix MatrixFor(const DrawCase& c) {
  switch (c.kind) {
    case DrawKind::kMode7:
      return Mode7Matrix(c.source, c.destination);
    case DrawKind::kTurn: {
      float s = float(std::sin(M_PI / 6)), k = float(std::cos(M_PI / 6));
      return {{k, -s, 0, s, k, 0, 0, 0, 1}};
    }
    case DrawKind::kScaleSkew:
      break;
  }
  return {{0.8f, 0.3f, 0, 0.2f, 1.25f, 0, 0, 0, 1}};
}

// One way of drawing a source picture into a destination picture; false when it could not.
using Method = std::function<bool(const Picture& destination, const Picture& source)>;

struct NamedMethod {
  std::string name;
  Method run;
};

// A case in one edge mode: what is timed and checked.
struct DrawJob {
  const DrawCase* c;
  Edges edges;
  std::string key;  // "draw/<case>/<filter>/<edges>/<WxH>"
};

std::vector<NamedMethod> MethodsFor(const DrawJob& job) {
  const DrawCase& c = *job.c;
  TransformMatrix matrix = MatrixFor(c);
  quenlor::SourceMapping mapping = quenlor::MatrixMapping(matrix);
  uint32_t flags = FlagsOf(c.filter, job.edges);
  std::vector<NamedMethod> methods;
  auto forced = [mapping, flags](CpuFeatures f) {
    return [mapping, flags, f](const Picture& to, const Picture& from) {
      return quenlor::ResampleWith(to.surface, from.surface, mapping, flags, f);
    };
  };
  methods.push_back({"scalar", forced(quenlor::kCpuScalar)});
  for (const Variant& v : AvailableVariants()) methods.push_back({v.name, forced(v.features)});
  methods.push_back({"QuenlorD", [matrix, flags](const Picture& to, const Picture& from) {
                       return QuenlorD(to.host.handle, from.host.handle, matrix.m, flags);
                     }});
  PixelMap map = PixelMapOf(mapping, c.destination.width, c.destination.height, c.source.width,
                            c.source.height);
  Sampling sampling = c.filter.sampling;
  Edges edges = job.edges;
  methods.push_back({kOpenCv, [=](const Picture& to, const Picture& from) {
                       OpenCvDraw(to.surface, from.surface, map, sampling, edges);
                       return true;
                     }});
  PixmanMatrix pixman = PixmanMatrixOf(map, c.destination.width, c.destination.height, sampling);
  methods.push_back({kPixman, [=](const Picture& to, const Picture& from) {
                       PixmanDraw(to.surface, from.surface, pixman, sampling, edges);
                       return true;
                     }});
  return methods;
}

std::vector<DrawJob> Jobs() {
  std::vector<DrawJob> jobs;
  for (const DrawCase& c : kDrawCases) {
    for (Edges edges : kEdges) {
      std::string key = std::string("draw/") + c.name + "/" + c.filter.name + "/" +
                        EdgesName(edges) + "/" + SizeName(c.destination);
      jobs.push_back({&c, edges, key});
    }
  }
  return jobs;
}

Picture SampledPicture(Size size, const Filter& filter) {
  Picture p = MakePicture(size);
  if (filter.opaque) {
    for (size_t i = 0; i < p.bytes / sizeof(Pixel); ++i) p.surface.pixels[i] |= 0xFF000000u;
  }
  return p;
}

// The job drawing the same case with the same edges by nearest, or null.
const DrawJob* NearestOf(const std::vector<DrawJob>& jobs, const DrawJob& job) {
  const DrawCase& c = *job.c;
  for (const DrawJob& other : jobs) {
    const DrawCase& o = *other.c;
    bool same = o.kind == c.kind && SizeName(o.source) == SizeName(c.source) &&
                SizeName(o.destination) == SizeName(c.destination) && other.edges == job.edges;
    if (&o.filter == &kNearest && same) return &other;
  }
  return nullptr;
}

// The case's source and destination made, `measure` run on them, the pixels counted.
void WithPictures(
    benchmark::State& state, const DrawCase& c,
    const std::function<void(const Picture& destination, const Picture& source)>& measure) {
  Picture source = SampledPicture(c.source, c.filter);
  Picture destination = MakePicture(c.destination);
  measure(destination, source);
  FreePicture(&destination);
  FreePicture(&source);
  CountPixels(state, c.destination);
}

void MeasureDraw(benchmark::State& state, const DrawCase& c, const Method& method) {
  WithPictures(state, c, [&](const Picture& destination, const Picture& source) {
    MeasureWarm(
        state, [&] { return method(destination, source); }, "the call failed");
  });
}

// A smooth draw and the nearest draw of the same case by the same path, called in turn into one
// destination from one source.
void MeasureAgainstNearest(benchmark::State& state, const DrawCase& c, const Method& smooth,
                           const Method& nearest) {
  WithPictures(state, c, [&](const Picture& destination, const Picture& source) {
    MeasureAlternating(
        state, [&] { return smooth(destination, source); },
        [&] { return nearest(destination, source); }, kAgainstNearest, "the call failed");
  });
}

// The least a drawing must write: the destination's bytes, copied once from a kept buffer.
void MeasureCopy(benchmark::State& state, Size size) {
  Picture p = MakePicture(size);
  std::vector<Pixel> from(p.bytes / sizeof(Pixel));
  MeasureWarm(
      state,
      [&] {
        std::memcpy(p.surface.pixels, from.data(), p.bytes);
        return true;
      },
      "");
  FreePicture(&p);
  CountPixels(state, size);
}

std::string CopyKey(Size size) {
  return std::string("draw/") + kDrawCopy + "/" + SizeName(size);
}

// Which destination pixels the peers are held to: those looking ahead of the eye (w > 0) whose
// next pixel across or down lies fewer than kPeerStep source pixels on. Behind the eye (the Mode 7
// rows beyond the horizon, which see the ground behind the camera) the library and OpenCV draw the
// ground, a sea when repeating; pixman one pixel. Towards the horizon a destination pixel spans
// ever more source pixels, and which of them it picks rests on the last bits of the arithmetic,
// bits neither peer has: pixman rounds the matrix to 16.16 fixed point, OpenCV saturates its
// pixel maps at 16 bits. That matters when repeating, where such positions still pick pixels.
std::vector<bool> Comparable(const DrawJob& job) {
  const DrawCase& c = *job.c;
  PixelMap map = PixelMapOf(quenlor::MatrixMapping(MatrixFor(c)), c.destination.width,
                            c.destination.height, c.source.width, c.source.height);
  const double* m = map.m;
  auto at = [m](double x, double y, double* sx, double* sy) {
    double w = m[6] * x + m[7] * y + m[8];
    *sx = (m[0] * x + m[1] * y + m[2]) / w;
    *sy = (m[3] * x + m[4] * y + m[5]) / w;
    return w;
  };
  std::vector<bool> comparable;
  for (int32_t y = 0; y < c.destination.height; ++y) {
    for (int32_t x = 0; x < c.destination.width; ++x) {
      double sx, sy, ax, ay, dx, dy;
      double w = at(x, y, &sx, &sy);
      at(x + 1, y, &ax, &ay);
      at(x, y + 1, &dx, &dy);
      double step = std::max(
          {std::fabs(ax - sx), std::fabs(ay - sy), std::fabs(dx - sx), std::fabs(dy - sy)});
      comparable.push_back(w > 0 && step < kPeerStep);
    }
  }
  return comparable;
}

bool SameWithin(Pixel a, Pixel b, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

}  // namespace

void RegisterDrawBenchmarks() {
  for (const DrawJob& job : Jobs()) {
    const DrawCase* c = job.c;
    std::vector<NamedMethod> methods = MethodsFor(job);
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i : RotatedOrder(methods.size(), round)) {
        std::string name = job.key + "/" + methods[i].name;
        Method run = methods[i].run;
        auto measure = [c, run](benchmark::State& state) { MeasureDraw(state, *c, run); };
        benchmark::RegisterBenchmark(name.c_str(), measure)->UseManualTime();
      }
    }
  }
  std::vector<DrawJob> jobs = Jobs();
  for (const DrawJob& job : jobs) {
    const DrawJob* nearest = &job.c->filter == &kSmooth ? NearestOf(jobs, job) : nullptr;
    if (!nearest) continue;
    std::vector<NamedMethod> smooth_methods = MethodsFor(job);
    std::vector<NamedMethod> nearest_methods = MethodsFor(*nearest);
    for (size_t i = 1; i < smooth_methods.size(); ++i) {
      if (smooth_methods[i].name == kOpenCv || smooth_methods[i].name == kPixman) continue;
      std::string name = job.key + "/" + kAlternatingPrefix + smooth_methods[i].name;
      const DrawCase* c = job.c;
      Method smooth = smooth_methods[i].run, plain = nearest_methods[i].run;
      auto measure = [c, smooth, plain](benchmark::State& state) {
        MeasureAgainstNearest(state, *c, smooth, plain);
      };
      benchmark::RegisterBenchmark(name.c_str(), measure)->UseManualTime();
    }
  }
  std::vector<std::string> copies;
  for (const DrawJob& job : jobs) {
    std::string copy = CopyKey(job.c->destination);
    if (std::find(copies.begin(), copies.end(), copy) != copies.end()) continue;
    copies.push_back(copy);
    Size size = job.c->destination;
    auto measure = [size](benchmark::State& state) { MeasureCopy(state, size); };
    for (int round = 0; round < kRounds; ++round) {
      benchmark::RegisterBenchmark((copy + "/" + kDrawCopy).c_str(), measure)->UseManualTime();
    }
  }
}

bool CheckDrawPictures() {
  std::printf("Share of pixels drawn as the scalar reference draws them:\n");
  bool all_good = true;
  for (const DrawJob& job : Jobs()) {
    const DrawCase& c = *job.c;
    std::vector<NamedMethod> methods = MethodsFor(job);
    Picture source = SampledPicture(c.source, c.filter);
    Picture reference = MakePicture(c.destination);
    methods[0].run(reference, source);
    std::vector<bool> comparable = Comparable(job);
    size_t comparable_count = size_t(std::count(comparable.begin(), comparable.end(), true));
    std::printf("  %-36s", job.key.c_str() + 5);
    for (size_t i = 1; i < methods.size(); ++i) {
      Picture p = MakePicture(c.destination);
      size_t same = 0, count = p.bytes / sizeof(Pixel);
      bool peer = methods[i].name == kOpenCv || methods[i].name == kPixman;
      if (methods[i].run(p, source)) {
        for (size_t k = 0; k < count; ++k) {
          if (peer && !comparable[k]) continue;
          same += SameWithin(p.surface.pixels[k], reference.surface.pixels[k],
                             peer ? c.filter.tolerance : 0);
        }
      }
      double share = double(same) / double(peer ? comparable_count : count);
      bool good = peer ? share >= kPeerAgreement : same == count;
      all_good = all_good && good;
      std::printf("  %s %.2f%%%s", methods[i].name.c_str(), 100 * share, good ? "" : " (WRONG)");
      FreePicture(&p);
    }
    if (comparable_count < comparable.size()) {
      std::printf("  (peers: of the %.1f%% ahead, finer than %g)",
                  100.0 * double(comparable_count) / double(comparable.size()), kPeerStep);
    }
    std::printf("\n");
    FreePicture(&reference);
    FreePicture(&source);
  }
  return all_good;
}

std::vector<DrawRow> DrawRows() {
  std::vector<DrawJob> jobs = Jobs();
  std::vector<DrawRow> rows;
  for (const DrawJob& job : jobs) {
    const DrawCase& c = *job.c;
    const DrawJob* nearest = &c.filter == &kSmooth ? NearestOf(jobs, job) : nullptr;
    rows.push_back({job.key, CopyKey(c.destination), c.name, SizeName(c.source),
                    SizeName(c.destination), c.filter.name, EdgesName(job.edges), c.filter.goal,
                    nearest ? nearest->key : "", kSmoothAgainstNearest});
  }
  return rows;
}

}  // namespace quenlor_bench
