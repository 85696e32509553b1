#include "resample/resample.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "resample/sample_row.h"

namespace quenlor {

SourceMapping MatrixMapping(const TransformMatrix& matrix) {
  SourceMapping mapping{};
  mapping.kind = MappingKind::kMatrix;
  mapping.matrix = matrix;
  return mapping;
}

SourceMapping RotationMapping(float degrees) {
  double theta = (double(degrees) * 3.141592653589793) / 180.0;
  SourceMapping mapping{};
  mapping.kind = MappingKind::kRotation;
  mapping.sine = std::sin(theta);
  mapping.cosine = std::cos(theta);
  return mapping;
}

bool ResampleInPlace(const PixelSurface& surface, const SourceMapping& mapping) {
  return ResampleInPlaceWith(surface, mapping, DetectCpuFeatures());
}

bool ResampleInPlaceWith(const PixelSurface& surface, const SourceMapping& mapping,
                         CpuFeatures /*features*/) {
  switch (ClassifySurface(surface)) {
    case SurfaceShape::kEmpty:
      return true;
    case SurfaceShape::kRejected:
      return false;
    case SurfaceShape::kDrawable:
      break;
  }
  size_t width = size_t(surface.width);
  size_t bytes = width * size_t(surface.height) * sizeof(Pixel);
  Pixel* snapshot = static_cast<Pixel*>(std::malloc(bytes));
  if (snapshot == nullptr) return false;
  std::memcpy(snapshot, surface.pixels, bytes);

  ResampleFrame frame = MakeFrame(surface, snapshot);
  Pixel* row = surface.pixels;
  for (int32_t y = 0; y < surface.height; ++y, row += width) {
    SampleRow_Scalar(frame, mapping, y, row);
  }
  std::free(snapshot);
  return true;
}

}  // namespace quenlor
