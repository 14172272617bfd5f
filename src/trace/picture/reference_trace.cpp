#include "trace/picture/reference_trace.h"

#include <cmath>

#include "trace/picture/list_scan.h"

namespace tavelorn {
namespace {

constexpr double kByteScale = 255.0;
constexpr double kByteMax = 255.0;

}  // namespace

Vec3 trace(const Scene& scene, const Ray& ray, int depth) {
    return trace_with(ListScan{scene}, ray, depth);
}

std::uint8_t channel_to_byte(double channel) {
    // trace has already clamped every colour but the sky's; clamp again regardless.
    const double v = shading::clamp01(channel);
    const double encoded = std::sqrt(v) * kByteScale;
    double rounded = std::round(encoded);  // halves away from zero
    if (rounded < 0.0) rounded = 0.0;
    if (rounded > kByteMax) rounded = kByteMax;
    if (std::isnan(rounded)) return 0;
    return static_cast<std::uint8_t>(rounded);
}

}  // namespace tavelorn
