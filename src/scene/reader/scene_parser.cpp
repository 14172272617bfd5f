#include "scene/reader/scene_parser.h"

#include <optional>
#include <utility>

#include "scene/format/scene_tokens.h"
#include "scene/reader/scene_builders.h"
#include "scene/reader/scene_parser_inl.h"
#include "scene/reader/sphere_room.h"

namespace tavelorn {

namespace {

using Key = SceneParser::Key;
using Keyword = SceneParser::Keyword;
using scene_format::key_bit;

}  // namespace

SceneParser::SceneParser(std::size_t expected_bytes)
    : expected_bytes_(expected_bytes),
      before_last_(scene_tokens::kOtherToken),
      last_(scene_tokens::kOtherToken) {}

void SceneParser::feed(std::string_view piece) {
    NoSceneObserver none;
    feed(piece, none);
}

Scene SceneParser::finish() {
    NoSceneObserver none;
    return finish(none);
}

void SceneParser::close_block(Keyword keyword) {
    open_ &= ~(std::uint32_t{1} << keyword);
    const OpenBlock& block = blocks_[keyword];
    const auto get = [&block](Key key) -> FileValue {
        if (block.numbers & key_bit(key)) return block.values[key];
        return std::nullopt;
    };
    const auto material = [&get](double default_reflectivity) {
        return make_material(get(kRed), get(kGreen), get(kBlue), get(kReflection),
                             get(kReflectivity), get(kSpecular), get(kShininess),
                             default_reflectivity);
    };
    switch (keyword) {
        case kCamera:
            camera_found_ = true;
            camera_ = make_camera(get(kWidth), get(kHeight), get(kFieldOfView), get(kX),
                                  get(kY), get(kZ));
            break;
        case kSphere:
            spheres_.push_back(make_sphere(get(kX), get(kY), get(kZ), get(kRadius),
                                           material(kSphereReflectivity)));
            break;
        case kPlane:
            planes_.push_back(make_plane(get(kX), get(kY), get(kZ), get(kNormalX),
                                         get(kNormalY), get(kNormalZ),
                                         material(kPlaneReflectivity)));
            break;
        case kPoint:
            lights_.push_back(make_point_light(get(kX), get(kY), get(kZ), get(kIntensity),
                                               get(kRed), get(kGreen), get(kBlue)));
            break;
        case kKeywordCount:
            break;
    }
}

void SceneParser::plan_sphere_capacity() {
    reserve_promised_spheres(spheres_, bytes_seen_, expected_bytes_);
}

Scene SceneParser::end_scene() {
    carried_.clear();
    // Blocks still open are unclosed: they and everything after them of their keyword
    // are lost, and everything after them lies inside them.
    open_ = 0;
    if (!camera_found_) {
        camera_ = make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
    }
    return assemble_scene(camera_, std::move(spheres_), std::move(planes_), std::move(lights_));
}

Scene parse_scene(std::string_view text) {
    SceneParser parser(text.size());
    parser.feed(text);
    return parser.finish();
}

}  // namespace tavelorn
