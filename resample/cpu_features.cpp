#include "resample/cpu_features.h"

namespace quenlor {

CpuFeatures DetectCpuFeatures() { return kCpuScalar; }

}  // namespace quenlor
