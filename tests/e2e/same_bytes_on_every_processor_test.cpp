// Tiles of one image may be rendered on machines with different processors: the bytes
// must not depend on which libm variant of pow and tan the processor gets, nor on the
// tracer's lane width. Each scene is rendered as this machine renders it, with libm's FMA
// and AVX2 variants switched off, on the narrowest lanes, and on both at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

const std::string kTwoLaneBinary = TAVELORN_TWO_LANE_BINARY;
const std::string kProbeBinary = TAVELORN_LIBM_PROBE_BINARY;
// The spelling this glibc accepts; the older "-AVX2_Usable" names are silently ignored.
// Without FMA and AVX2, pow takes its SSE2 variant and tan its AVX one; without AVX and
// FMA4 as well, both take the SSE2 variant every x86-64 has.
const std::string kNoFmaTunables = "glibc.cpu.hwcaps=-AVX2,-FMA";
const std::string kBaselineTunables = "glibc.cpu.hwcaps=-AVX2,-FMA,-AVX,-FMA4";
// Every child runs under this bound, so a hung render fails the test.
const std::string kTimeout = "120";

ProcessResult run_bounded(const std::string& binary, const std::vector<std::string>& args,
                          const std::optional<std::string>& tunables) {
    RunSettings settings;
    settings.environment["GLIBC_TUNABLES"] = tunables;
    std::vector<std::string> bounded{"--kill-after=5", kTimeout, binary};
    bounded.insert(bounded.end(), args.begin(), args.end());
    return run_binary("/usr/bin/timeout", bounded, settings);
}

struct ProbeReport {
    bool fma = false;
    bool avx2 = false;
    std::string pow;
    std::string tan;
};

std::optional<ProbeReport> probe(const std::optional<std::string>& tunables) {
    const ProcessResult result = run_bounded(kProbeBinary, {}, tunables);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    if (result.exit_status != 0) return std::nullopt;
    std::istringstream words(result.standard_output);
    std::string fma_word, avx2_word, pow_word, tan_word;
    int fma = 0, avx2 = 0;
    ProbeReport report;
    words >> fma_word >> fma >> avx2_word >> avx2 >> pow_word >> report.pow >> tan_word >>
        report.tan;
    EXPECT_TRUE(words && fma_word == "fma" && pow_word == "pow" && tan_word == "tan")
        << result.standard_output;
    report.fma = fma == 1;
    report.avx2 = avx2 == 1;
    return report;
}

// Without this the byte comparisons below would prove nothing about the other variants.
TEST(LibmVariants, TunablesSwitchTheFmaVariantsOff) {
    const std::optional<ProbeReport> normal = probe(std::nullopt);
    const std::optional<ProbeReport> no_fma = probe(kNoFmaTunables);
    const std::optional<ProbeReport> baseline = probe(kBaselineTunables);
    ASSERT_TRUE(normal && no_fma && baseline);
    if (!normal->fma)
        GTEST_SKIP() << "this processor has no FMA: its variants are the baseline";
    EXPECT_NE(normal->pow, no_fma->pow) << "pow variant unchanged at " << normal->pow;
    EXPECT_NE(normal->pow, baseline->pow) << "pow variant unchanged at " << normal->pow;
    EXPECT_NE(normal->tan, no_fma->tan) << "tan variant unchanged at " << normal->tan;
    EXPECT_NE(no_fma->tan, baseline->tan) << "tan variant unchanged at " << no_fma->tan;
}

struct SceneCase {
    const char* name;
    double field_of_view;
    double shininess_step;  // shininess of sphere i is 1.3 + i * step
};

const SceneCase kSceneCases[] = {
    {"narrow", 17.3, 3.7},
    {"usual", 63.9, 11.3},
    {"wide", 131.7, 25.9},
};

// Eighteen spheres (enough for the hierarchy) with highlights of many shininesses, a shiny
// floor and wall, and twenty lights of many colours: most pixels call pow for most lights.
std::string pow_heavy_scene(const SceneCase& c) {
    std::ostringstream text;
    text << "camera = { width = 120 height = 90 fieldOfView = " << c.field_of_view
         << " x = -3 y = 0.4 z = 2.5 }\n";
    for (int i = 0; i < 18; ++i) {
        const double x = 3.0 + (i % 6) * 1.1;
        const double y = -2.5 + (i / 6) * 2.2 + (i % 2) * 0.3;
        text << "sphere = { x = " << x << " y = " << y << " z = " << 0.3 + (i % 3) * 0.35
             << " radius = " << 0.35 + (i % 4) * 0.1 << " r = " << 40 + i * 11
             << " g = " << 230 - i * 9 << " b = " << 90 + (i * 37) % 160
             << " reflectivity = " << (i % 3) * 0.3 << " specular = " << 0.2 + (i % 5) * 0.4
             << " shininess = " << 1.3 + i * c.shininess_step << " }\n";
    }
    text << "plane = { z = 0 normal_z = 1 r = 170 g = 165 b = 150 reflectivity = 0.2"
            " specular = 0.7 shininess = 7.5 }\n";
    text << "plane = { x = 12 normal_x = -1 normal_y = 0.2 r = 90 g = 120 b = 200"
            " reflectivity = 0.5 specular = 1.1 shininess = 33.3 }\n";
    for (int i = 0; i < 20; ++i) {
        text << "point = { x = " << 1.0 + (i % 5) * 2.3 << " y = " << -4.0 + (i % 4) * 2.6
             << " z = " << 1.5 + (i % 3) * 2.1 << " intensity = " << 6.0 + i * 1.7
             << " r = " << 120 + (i * 53) % 136 << " g = " << 120 + (i * 29) % 136
             << " b = " << 120 + (i * 71) % 136 << " }\n";
    }
    return text.str();
}

class SameBytes : public ::testing::TestWithParam<SceneCase> {
  protected:
    std::optional<std::string> render(const std::string& binary, const std::string& scene,
                                      const std::optional<std::string>& tunables) {
        const std::string output = scratch.file("out.ppm");
        std::filesystem::remove(output);
        const ProcessResult result =
            run_bounded(binary, {scene, "-o", output, "--threads", "2"}, tunables);
        EXPECT_EQ(result.exit_status, 0) << binary << ": " << result.standard_error;
        if (result.exit_status != 0 || !scratch.exists("out.ppm")) return std::nullopt;
        return scratch.read("out.ppm");
    }

    ScratchDirectory scratch;
};

TEST_P(SameBytes, WhateverTheLibmVariantAndLaneWidth) {
    const std::string scene = scratch.write("scene.cfg", pow_heavy_scene(GetParam()));
    const std::optional<std::string> normal = render(kBinary, scene, std::nullopt);
    ASSERT_TRUE(normal.has_value());
    struct Variant {
        const char* name;
        const std::string& binary;
        std::optional<std::string> tunables;
    };
    const Variant variants[] = {
        {"libm without FMA and AVX2", kBinary, kNoFmaTunables},
        {"libm's baseline variants", kBinary, kBaselineTunables},
        {"two lanes", kTwoLaneBinary, std::nullopt},
        {"two lanes, libm's baseline variants", kTwoLaneBinary, kBaselineTunables},
    };
    for (const Variant& variant : variants) {
        const std::optional<std::string> image =
            render(variant.binary, scene, variant.tunables);
        ASSERT_TRUE(image.has_value()) << variant.name;
        EXPECT_TRUE(*image == *normal) << variant.name << ": the image differs";
    }
}

INSTANTIATE_TEST_SUITE_P(PowAndTanHeavy, SameBytes, ::testing::ValuesIn(kSceneCases),
                         [](const ::testing::TestParamInfo<SceneCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavelorn::testing
