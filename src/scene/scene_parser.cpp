#include "scene/scene_parser.h"

#include "scene/scene_parser_inl.h"
#include "scene/scene_tokens.h"
#include "scene/sphere_room.h"

namespace tavelorn {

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

void SceneParser::plan_sphere_capacity() {
    reserve_promised_spheres(spheres_, bytes_seen_, expected_bytes_);
}

Scene parse_scene(std::string_view text) {
    SceneParser parser(text.size());
    parser.feed(text);
    return parser.finish();
}

}  // namespace tavelorn
