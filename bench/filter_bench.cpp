/*
 * Benchmarks filtered Mode 7 drawing and reports on it. For each view and edge mode it times
 * QuenlorF, a smooth QuenlorD, the two alternated, the library's forced scalar and vector paths,
 * and OpenCV's bilinear warp; it also times QuenlorL building levels against a memcpy of the map.
 * Each benchmark builds its opaque map, the map's levels and a screen inside its own run, times
 * with MeasureWarm or MeasureAlternating, then frees them. PrintFilterTables reads medians back by
 * key and method, treating a negative median as absent. PrintFilterQuality draws quality scenes
 * five ways and prints their figures.
 */
#include "filter_bench.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "boundary/quenlor.h"
#include "filter_quality.h"
#include "peers.h"
#include "resample/levels.h"
#include "resample/resample.h"

namespace quenlor_bench {
namespace {

using quenlor::Pixel;
using quenlor::TransformMatrix;

// The map and screen sizes fix the matrices, keys, pictures and pixel counts alike.
constexpr Size kMap = {2048, 2048};
constexpr Size kScreen = {640, 480};

// A Mode 7 frame: the camera 128 pixels over the map, near one edge, looking across it turned
// 20 degrees; with the horizon a quarter down the screen, or tipped down until the ground fills
// it.
struct View {
  const char* name;
  // Passed unchanged to CameraMatrix; the two views differ only in this value.
  double horizon;
};
const View kViews[] = {{"horizon", 0.25}, {"ground", -0.3}};

struct Edge {
  const char* name;
  // OR'd into the draw flags; 0 leaves the default empty edges.
  uint32_t flag;
};
const Edge kEdges[] = {{"empty", 0}, {"repeat", quenlor::kDrawRepeat}};

TransformMatrix ViewMatrix(const View& view) {
  TransformMatrix t;
  // Fills t.m through the output argument. Every other camera argument is fixed, so both views
  // share one position, height and heading.
  quenlor_test::CameraMatrix(1024, 1900, 20, 128, view.horizon, kMap.width, kMap.height,
                             kScreen.width, kScreen.height, t.m);
  return t;
}

// e.g. the horizon view with empty edges gives "filter/mode7/empty/horizon/640x480". Registration
// appends "/<method>", and PrintFilterTables looks medians up by this same prefix.
std::string Key(const View& view, const Edge& edge) {
  return std::string("filter/mode7/") + edge.name + "/" + view.name + "/" + SizeName(kScreen);
}

const char* const kLevelsKey = "filter/levels/2048x2048";

Picture OpaqueMap() {
  Picture p = MakePicture(kMap);
  // Alpha is forced to 255, so smooth and filtered sampling see no transparency.
  for (size_t i = 0; i < p.bytes / sizeof(Pixel); ++i) p.surface.pixels[i] |= 0xFF000000u;
  return p;
}

// The levels picture of the map, as QuenlorL wants it.
Picture LevelsOf(const Picture& map) {
  // The levels picture takes its dimensions from LevelsShapeOf, not from the map's.
  quenlor::LevelsShape shape = quenlor::LevelsShapeOf(map.surface.width, map.surface.height);
  Picture levels = MakePicture({shape.width, shape.height});
  quenlor::MakeLevels(levels.surface, map.surface);
  return levels;
}

using Call = std::function<bool(const Picture& screen, const Picture& map, const Picture& levels)>;

// counted sets the per-pixel unit: screen pixels for the draws, map pixels for the levels
// benchmark.
void Register(const std::string& name, Size counted, Call call) {
  benchmark::RegisterBenchmark(name.c_str(), [counted, call](benchmark::State& state) {
    // Levels are built even for calls that ignore them, so every benchmark pays the same untimed
    // setup.
    Picture map = OpaqueMap(), levels = LevelsOf(map);
    Picture screen = MakePicture(kScreen);
    MeasureWarm(
        state, [&] { return call(screen, map, levels); }, "the call failed");
    FreePicture(&screen);
    FreePicture(&levels);
    FreePicture(&map);
    CountPixels(state, counted);
  })->UseManualTime();
}

// The filtered and the smooth frame of one case in turn: the time is the filtered frame's, and
// the counter "x_smooth" its median ratio to the smooth one.
void RegisterAlternating(const std::string& name, Call filtered, Call smooth) {
  benchmark::RegisterBenchmark(name.c_str(), [filtered, smooth](benchmark::State& state) {
    Picture map = OpaqueMap(), levels = LevelsOf(map);
    Picture screen = MakePicture(kScreen);
    // The counter lands under "x_smooth"; the iteration time is the filtered frame's.
    MeasureAlternating(
        state, [&] { return filtered(screen, map, levels); },
        [&] { return smooth(screen, map, levels); }, "x_smooth", "the call failed");
    FreePicture(&screen);
    FreePicture(&levels);
    FreePicture(&map);
    CountPixels(state, kScreen);
  })->UseManualTime();
}

}  // namespace

void RegisterFilterBenchmarks() {
  for (const View& view : kViews) {
    for (const Edge& edge : kEdges) {
      std::string key = Key(view, edge) + "/";
      TransformMatrix m = ViewMatrix(view);
      uint32_t flags = edge.flag;
      // Ignores the levels and adds kDrawSmooth to the edge flag.
      Call smooth = [m, flags](const Picture& to, const Picture& from, const Picture&) {
        return QuenlorD(to.host.handle, from.host.handle, m.m, flags | quenlor::kDrawSmooth);
      };
      // Uses the levels picture LevelsOf built from the same map.
      Call filtered = [m, flags](const Picture& to, const Picture& from, const Picture& levels) {
        return QuenlorF(to.host.handle, from.host.handle, levels.host.handle, m.m, flags);
      };
      Register(key + "smooth", kScreen, smooth);
      Register(key + "QuenlorF", kScreen, filtered);
      RegisterAlternating(key + "alternating", filtered, smooth);
      // Forces one CPU path through ResampleFilteredWith. The names pushed below ("scalar" and the
      // variant names) are the table's column names.
      auto forced = [m, flags](quenlor::CpuFeatures features) {
        return [m, flags, features](const Picture& to, const Picture& from, const Picture& levels) {
          return quenlor::ResampleFilteredWith(to.surface, from.surface, &levels.surface, m, flags,
                                               features);
        };
      };
      Register(key + "scalar", kScreen, forced(quenlor::kCpuScalar));
      for (const Variant& v : AvailableVariants())
        Register(key + v.name, kScreen, forced(v.features));
      // The peer's pixel map is built once at registration and captured by value.
      PixelMap map = PixelMapOf(quenlor::MatrixMapping(m), kScreen.width, kScreen.height,
                                kMap.width, kMap.height);
      // Any nonzero edge flag selects repeating edges.
      Edges edges = edge.flag ? Edges::kRepeat : Edges::kEmpty;
      Register(key + kOpenCv, kScreen,
               [map, edges](const Picture& to, const Picture& from, const Picture&) {
                 OpenCvDraw(to.surface, from.surface, map, Sampling::kSmooth, edges);
                 return true;
               });
    }
  }
  // Levels of the map against one copy of the map, both counted per map pixel.
  Register(std::string(kLevelsKey) + "/QuenlorL", kMap,
           [](const Picture&, const Picture& map, const Picture& levels) {
             return QuenlorL(levels.host.handle, map.host.handle);
           });
  benchmark::RegisterBenchmark((std::string(kLevelsKey) + "/memcpy").c_str(), [](benchmark::State&
                                                                                     state) {
    Picture map = OpaqueMap(), copy = MakePicture(kMap);
    MeasureWarm(
        state,
        [&] {
          // Copies the whole map once per timed call.
          std::memcpy(copy.surface.pixels, map.surface.pixels, map.bytes);
          return true;
        },
        "");
    FreePicture(&copy);
    FreePicture(&map);
    CountPixels(state, kMap);
  })->UseManualTime();
}

void PrintFilterTables(std::ostream& out, const MedianLookup& median) {
  char line[400];
  bool any = false;
  for (const View& view : kViews) {
    for (const Edge& edge : kEdges) {
      std::string key = Key(view, edge);
      double smooth = median(key, "smooth"), filtered = median(key, "QuenlorF");
      double opencv = median(key, kOpenCv);
      // A row needs both the smooth and QuenlorF medians. The header is printed once, before the
      // first row that has them.
      if (smooth < 0 || filtered < 0) continue;
      if (!any) {
        out << "\nFiltered Mode 7 frames from a 2048x2048 map, ns per screen pixel; goals: "
               "QuenlorF at most 2 x smooth and at most OpenCV's bilinear\n\n"
               "| view | edges | size | scalar | sse2 | avx2 | avx512 | QuenlorF | smooth | "
               "OpenCV | QuenlorF / smooth | QuenlorF / OpenCV |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
        any = true;
      }
      auto cell = [&](const char* method) {
        double v = median(key, method);
        char text[32];
        // An absent median prints "-"; the surplus argument is ignored by the format.
        std::snprintf(text, sizeof text, v < 0 ? "-" : "%.3f", v);
        return std::string(text);
      };
      // to_opencv is -1 when OpenCV's median is missing or not positive, which prints as "not
      // met". e.g. filtered 1.2, smooth 0.8: 1.50, met.
      double to_smooth = filtered / smooth, to_opencv = opencv > 0 ? filtered / opencv : -1;
      std::snprintf(
          line, sizeof line,
          "| %s | %s | %s | %s | %s | %s | %s | %.3f | %.3f | %s | %.2f: %s | %.2f: %s |\n",
          view.name, edge.name, SizeName(kScreen).c_str(), cell("scalar").c_str(),
          cell("sse2").c_str(), cell("avx2").c_str(), cell("avx512").c_str(), filtered, smooth,
          cell(kOpenCv).c_str(), to_smooth, to_smooth <= 2 ? "met" : "not met", to_opencv,
          to_opencv >= 0 && to_opencv <= 1 ? "met" : "not met");
      out << line;
    }
  }
  double levels = median(kLevelsKey, "QuenlorL"), copy = median(kLevelsKey, "memcpy");
  // copy > 0 guards the division. e.g. levels 2.4 and copy 1.0 give 2.40 x, met.
  if (levels >= 0 && copy > 0) {
    std::snprintf(line, sizeof line,
                  "\nQuenlorL of the 2048x2048 map: %.3f ns per map pixel, memcpy of the map %.3f: "
                  "%.2f x (goal at most 3: %s)\n",
                  levels, copy, levels / copy, levels / copy <= 3 ? "met" : "not met");
    out << line;
  }
}

void PrintFilterQuality() {
  using quenlor_test::QualityScene;
  struct Way {
    const char* name;
    quenlor_test::QualityDraw draw;
  };
  // The scene's repeat flag is added per draw. The filtered way passes no levels picture; the
  // plain way uses the matrix mapping.
  auto library = [](uint32_t flags, bool filtered) {
    return [flags, filtered](const QualityScene& s, const float matrix[9], uint32_t* out) {
      TransformMatrix m;
      // Copies the nine floats into the library's matrix type.
      std::memcpy(m.m, matrix, sizeof m.m);
      uint32_t all = flags | (s.repeat ? quenlor::kDrawRepeat : 0u);
      quenlor::PixelSurface to{s.width, s.height, out};
      // PixelSurface holds a non-const pointer, while the scene's source is const.
      quenlor::PixelSurface from{s.source_width, s.source_height,
                                 const_cast<Pixel*>(s.source.data())};
      if (filtered) {
        quenlor::ResampleFiltered(to, from, nullptr, m, all);
      } else {
        quenlor::Resample(to, from, quenlor::MatrixMapping(m), all);
      }
    };
  };
  // Both peers get a PixelMap from the library's own mapping, so all ways see the same geometry.
  auto peer = [](bool opencv) {
    return [opencv](const QualityScene& s, const float matrix[9], uint32_t* out) {
      TransformMatrix m;
      std::memcpy(m.m, matrix, sizeof m.m);
      quenlor::PixelSurface to{s.width, s.height, out};
      quenlor::PixelSurface from{s.source_width, s.source_height,
                                 const_cast<Pixel*>(s.source.data())};
      PixelMap map =
          PixelMapOf(quenlor::MatrixMapping(m), s.width, s.height, s.source_width, s.source_height);
      Edges edges = s.repeat ? Edges::kRepeat : Edges::kEmpty;
      if (opencv) {
        OpenCvDraw(to, from, map, Sampling::kSmooth, edges);
      } else {
        PixmanDraw(to, from, PixmanMatrixOf(map, s.width, s.height, Sampling::kSmooth),
                   Sampling::kSmooth, edges);
      }
    };
  };
  const Way ways[] = {{"nearest", library(0, false)},
                      {"smooth", library(quenlor::kDrawSmooth, false)},
                      {"filtered", library(0, true)},
                      {"OpenCV bilinear", peer(true)},
                      {"pixman bilinear", peer(false)}};
  std::printf(
      "Quality on the far field (footprints 4 to 64 source pixels long), against the true area "
      "average: error, flicker beyond the truth's own as the view slides a third of a pixel a "
      "frame, and darkening at half-transparent pixels (0 .. 255)\n\n"
      "| scene | far pixels | nearest | smooth | filtered | OpenCV bilinear | pixman bilinear |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const QualityScene& scene : quenlor_test::QualityScenes()) {
    std::vector<quenlor_test::QualityFrame> frames = quenlor_test::QualityFrames(scene);
    std::string row = "| " + scene.name + " | ";
    int64_t far = 0;
    std::string cells;
    for (const Way& way : ways) {
      quenlor_test::QualityFigures f = quenlor_test::MeasureQuality(scene, frames, way.draw);
      // Overwritten by each way, so the printed count is the last way's.
      far = f.far_pixels;
      char text[64];
      std::snprintf(text, sizeof text, " %.2f, %.2f, %.2f |", f.error, f.flicker, f.fringe);
      cells += text;
    }
    // Cast to long long to match %lld on every platform.
    std::printf("%s%lld |%s\n", row.c_str(), (long long)far, cells.c_str());
  }
  std::printf("\n");
}

}  // namespace quenlor_bench
