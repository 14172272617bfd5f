#include "oracle/scene_from_text.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/utf8.h"
#include "oracle/scene_blocks.h"
#include "oracle/scene_tokenizer.h"
#include "scene/format/scene_format.h"
#include "scene/reader/scene_builders.h"
#include "scene/reader/utf8_message.h"

namespace tavelorn {

namespace {

using scene_format::Key;
using scene_format::Keyword;
using enum scene_format::Key;

// Scans the body from its start on every call, so the order of fields in a block does not matter
// and the first of repeated keys wins. Nested blocks are scanned too: in "camera = { sphere = { x
// = 2 } x = 1 }" the camera's x is 2.
FileValue number(BlockBody body, Key key) {
    return lookup_number(body, scene_format::kKeyNames[key]);
}

// The returned bodies point into the token list, so never pass a temporary here.
std::vector<BlockBody> blocks_of(const std::vector<Token>& tokens, Keyword keyword) {
    return collect_blocks(tokens, scene_format::kKeywordNames[keyword]);
}

// Reads the colour and surface fields from the same body as the object's position. The fallback
// reflectivity is a parameter because spheres and planes use different ones.
Material build_material(BlockBody body, double default_reflectivity) {
    return make_material(number(body, kRed), number(body, kGreen), number(body, kBlue),
                         number(body, kReflection), number(body, kReflectivity),
                         number(body, kSpecular), number(body, kShininess),
                         default_reflectivity);
}

Camera build_camera(const std::vector<Token>& tokens) {
    const std::vector<BlockBody> blocks = blocks_of(tokens, scene_format::kCamera);
    // A scene without a camera block is valid: six empty values make the builder fall back on its
    // defaults, just as an empty block would.
    if (blocks.empty()) {
        return make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt);
    }
    // Only the first camera block counts, even when it is empty.
    const BlockBody body = blocks.front();
    return make_camera(number(body, kWidth), number(body, kHeight), number(body, kFieldOfView),
                       number(body, kX), number(body, kY), number(body, kZ));
}

std::vector<Sphere> build_spheres(const std::vector<Token>& tokens) {
    std::vector<Sphere> spheres;
    const std::vector<BlockBody> blocks = blocks_of(tokens, scene_format::kSphere);
    spheres.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        spheres.push_back(make_sphere(number(body, kX), number(body, kY), number(body, kZ),
                                      number(body, kRadius),
                                      build_material(body, kSphereReflectivity)));
    }
    return spheres;
}

std::vector<Plane> build_planes(const std::vector<Token>& tokens) {
    std::vector<Plane> planes;
    const std::vector<BlockBody> blocks = blocks_of(tokens, scene_format::kPlane);
    planes.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        planes.push_back(make_plane(number(body, kX), number(body, kY), number(body, kZ),
                                    number(body, kNormalX), number(body, kNormalY),
                                    number(body, kNormalZ),
                                    build_material(body, kPlaneReflectivity)));
    }
    return planes;
}

// Lights share the colour keys with materials, but they take them straight from the body and build
// no material.
std::vector<PointLight> build_lights(const std::vector<Token>& tokens) {
    std::vector<PointLight> lights;
    const std::vector<BlockBody> blocks = blocks_of(tokens, scene_format::kPoint);
    lights.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        lights.push_back(make_point_light(number(body, kX), number(body, kY), number(body, kZ),
                                          number(body, kIntensity), number(body, kRed),
                                          number(body, kGreen), number(body, kBlue)));
    }
    return lights;
}

}  // namespace

std::expected<std::string, std::string> read_scene_text(const std::string& path) {
    std::expected<std::string, std::string> content = read_whole_file(path);
    if (!content) return content;
    // Checked only after the whole file is read, so a read failure is reported ahead of bad
    // encoding.
    if (!is_valid_utf8(*content)) {
        return std::unexpected(std::string(kInvalidUtf8Message));
    }
    return content;
}

Scene scene_from_text(std::string_view text) {
    const std::vector<Token> tokens = tokenize_scene(text);
    // Each keyword is searched over the whole token list on its own, camera first.
    Camera camera = build_camera(tokens);
    std::vector<Sphere> spheres = build_spheres(tokens);
    std::vector<Plane> planes = build_planes(tokens);
    std::vector<PointLight> lights = build_lights(tokens);
    return assemble_scene(camera, std::move(spheres), std::move(planes), std::move(lights));
}

}  // namespace tavelorn
