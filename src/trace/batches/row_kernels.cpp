#include "trace/batches/row_kernels.h"

#include "trace/lanes/four_lanes.h"
#include "trace/lanes/lane_support.h"
#include "trace/picture/reference_trace.h"
#include "trace/picture/shading.h"

namespace tavelorn {
namespace {

// Below this column the column index, its neighbours and their centres (x + 0.5) are all
// exact doubles, as the four-lane form assumes.
constexpr std::uint64_t kExactColumns = std::uint64_t{1} << 52;

#if TAVELORN_FOUR_LANES

// Four columns at a time; see primary_ray_in_row for the formulas and their order.
TAVELORN_AVX2 void primary_directions_four_lane(const Camera& camera,
                                                const CameraValues& values, std::uint64_t x,
                                                std::size_t count, double row_y,
                                                Vec3* directions) {
    const __m256d width = _mm256_set1_pd(static_cast<double>(camera.width));
    const __m256d aspect = _mm256_set1_pd(values.aspect_ratio);
    const __m256d fov_scale = _mm256_set1_pd(values.fov_scale);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d sign = _mm256_set1_pd(-0.0);
    // The direction's z and its square are the same across the row.
    const double dz = row_y * values.fov_scale;
    const __m256d dz_lanes = _mm256_set1_pd(dz);
    const __m256d dz_squared = _mm256_set1_pd(dz * dz);
    __m256d column = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x)),
                                   _mm256_set_pd(3.0, 2.0, 1.0, 0.0));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d column_centre = _mm256_add_pd(column, half);
        const __m256d doubled = _mm256_mul_pd(two, column_centre);
        const __m256d across = _mm256_div_pd(doubled, width);
        const __m256d px = _mm256_mul_pd(_mm256_sub_pd(across, one), aspect);
        const __m256d dy = _mm256_xor_pd(_mm256_mul_pd(px, fov_scale), sign);
        // normalize: len = sqrt((1 * 1 + dy * dy) + dz * dz), never below 1.
        const __m256d len = _mm256_sqrt_pd(
            _mm256_add_pd(_mm256_add_pd(one, _mm256_mul_pd(dy, dy)), dz_squared));
        const __m256d r = _mm256_div_pd(one, len);
        alignas(32) double rx[4];
        alignas(32) double ry[4];
        alignas(32) double rz[4];
        _mm256_store_pd(rx, r);  // 1 * r is r
        _mm256_store_pd(ry, _mm256_mul_pd(dy, r));
        _mm256_store_pd(rz, _mm256_mul_pd(dz_lanes, r));
        for (int lane = 0; lane < 4; ++lane)
            directions[i + lane] = {rx[lane], ry[lane], rz[lane]};
        column = _mm256_add_pd(column, _mm256_set1_pd(4.0));
    }
    for (; i < count; ++i) {
        directions[i] = primary_ray_in_row(camera, values, x + i, row_y).direction;
    }
}

// Four directions at a time; see shading::sky_colour for the formulas and their order.
TAVELORN_AVX2 void sky_channels_four_lane(const Vec3* directions, std::size_t count,
                                          double* channels) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const double up[3] = {shading::kSkyUp.x, shading::kSkyUp.y, shading::kSkyUp.z};
    const double down[3] = {shading::kSkyDown.x, shading::kSkyDown.y, shading::kSkyDown.z};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d z = _mm256_set_pd(directions[i + 3].z, directions[i + 2].z,
                                        directions[i + 1].z, directions[i].z);
        const __m256d t = _mm256_mul_pd(_mm256_add_pd(z, one), half);
        const __m256d u = _mm256_sub_pd(one, t);
        alignas(32) double channel[3][4];
        for (int c = 0; c < 3; ++c) {
            const __m256d top = _mm256_mul_pd(t, _mm256_set1_pd(up[c]));
            const __m256d bottom = _mm256_mul_pd(u, _mm256_set1_pd(down[c]));
            _mm256_store_pd(channel[c], _mm256_add_pd(top, bottom));
        }
        for (int lane = 0; lane < 4; ++lane) {
            for (int c = 0; c < 3; ++c) channels[3 * (i + lane) + c] = channel[c][lane];
        }
    }
    for (; i < count; ++i) {
        const Vec3 colour = shading::sky_colour(directions[i]);
        channels[3 * i] = colour.x;
        channels[3 * i + 1] = colour.y;
        channels[3 * i + 2] = colour.z;
    }
}

// Four channels at a time; see channel_to_byte. After the clamp v lies in [0, 1] or is
// NaN, so sqrt(v) * 255 lies in [0, 255]: rounding half away from zero is the truncation
// plus one when the (exact) fraction is at least one half, and no further clamp can apply.
TAVELORN_AVX2 inline __m128i channel_words(const double* channels) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d v = _mm256_loadu_pd(channels);
    // clamp01: below 0 becomes 0, above 1 becomes 1, NaN passes.
    v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    v = _mm256_blendv_pd(v, one, _mm256_cmp_pd(v, one, _CMP_GT_OQ));
    const __m256d encoded = _mm256_mul_pd(_mm256_sqrt_pd(v), _mm256_set1_pd(255.0));
    const __m256d whole = _mm256_round_pd(encoded, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d up = _mm256_and_pd(
        _mm256_cmp_pd(_mm256_sub_pd(encoded, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ), one);
    // A NaN lane becomes 0: the ordered comparison is false for it.
    const __m256d rounded =
        _mm256_and_pd(_mm256_add_pd(whole, up), _mm256_cmp_pd(encoded, encoded, _CMP_ORD_Q));
    return _mm256_cvttpd_epi32(rounded);
}

// Four channels per lane group, sixteen per store; see channel_to_byte. After the clamp v
// lies in [0, 1] or is NaN, so sqrt(v) * 255 lies in [0, 255]: rounding half away from
// zero is the truncation plus one when the (exact) fraction is at least one half, and no
// further clamp can apply.
TAVELORN_AVX2 void channels_to_bytes_four_lane(const double* channels, std::size_t count,
                                               std::uint8_t* bytes) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Words 0..255 pack to bytes without saturating.
        const __m128i low =
            _mm_packs_epi32(channel_words(channels + i), channel_words(channels + i + 4));
        const __m128i high =
            _mm_packs_epi32(channel_words(channels + i + 8), channel_words(channels + i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
    }
    for (; i + 4 <= count; i += 4) {
        alignas(16) std::int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), channel_words(channels + i));
        for (int lane = 0; lane < 4; ++lane) {
            bytes[i + lane] = static_cast<std::uint8_t>(lanes[lane]);
        }
    }
    for (; i < count; ++i) bytes[i] = channel_to_byte(channels[i]);
}

#endif

}  // namespace

void primary_directions_in_row(const Camera& camera, const CameraValues& values,
                               std::uint64_t x, std::size_t count, double row_y,
                               Vec3* directions) {
#if TAVELORN_FOUR_LANES
    if (four_lane_supported() && x + count < kExactColumns) {
        primary_directions_four_lane(camera, values, x, count, row_y, directions);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        directions[i] = primary_ray_in_row(camera, values, x + i, row_y).direction;
    }
}

void sky_channels(const Vec3* directions, std::size_t count, double* channels) {
#if TAVELORN_FOUR_LANES
    if (four_lane_supported()) {
        sky_channels_four_lane(directions, count, channels);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3 colour = shading::sky_colour(directions[i]);
        channels[3 * i] = colour.x;
        channels[3 * i + 1] = colour.y;
        channels[3 * i + 2] = colour.z;
    }
}

void channels_to_bytes(const double* channels, std::size_t count, std::uint8_t* bytes) {
#if TAVELORN_FOUR_LANES
    if (four_lane_supported()) {
        channels_to_bytes_four_lane(channels, count, bytes);
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i) bytes[i] = channel_to_byte(channels[i]);
}

}  // namespace tavelorn
