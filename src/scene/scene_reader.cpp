#include "scene/scene_reader.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "base/files.h"
#include "base/piece_reader.h"
#include "base/utf8.h"
#include "scene/scene_blocks.h"
#include "scene/scene_builders.h"
#include "scene/scene_parser.h"
#include "scene/scene_tokenizer.h"
#include "scene/utf8_message.h"

namespace tavelorn {

namespace {

inline constexpr std::string_view kCameraKeyword = "camera";
inline constexpr std::string_view kSphereKeyword = "sphere";
inline constexpr std::string_view kPlaneKeyword = "plane";
inline constexpr std::string_view kPointLightKeyword = "point";

Material build_material(BlockBody body, double default_reflectivity) {
    return make_material(lookup_number(body, "r"), lookup_number(body, "g"),
                         lookup_number(body, "b"), lookup_number(body, "reflection"),
                         lookup_number(body, "reflectivity"), lookup_number(body, "specular"),
                         lookup_number(body, "shininess"), default_reflectivity);
}

Camera build_camera(const std::vector<Token>& tokens) {
    const std::vector<BlockBody> blocks = collect_blocks(tokens, kCameraKeyword);
    if (blocks.empty()) {
        return make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt);
    }
    // Only the first camera block counts, even when it is empty.
    const BlockBody body = blocks.front();
    return make_camera(lookup_number(body, "width"), lookup_number(body, "height"),
                       lookup_number(body, "fieldOfView"), lookup_number(body, "x"),
                       lookup_number(body, "y"), lookup_number(body, "z"));
}

std::vector<SceneObject> build_spheres(const std::vector<Token>& tokens) {
    std::vector<SceneObject> spheres;
    const std::vector<BlockBody> blocks = collect_blocks(tokens, kSphereKeyword);
    spheres.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        spheres.push_back(make_sphere(lookup_number(body, "x"), lookup_number(body, "y"),
                                      lookup_number(body, "z"), lookup_number(body, "radius"),
                                      build_material(body, kSphereReflectivity)));
    }
    return spheres;
}

std::vector<SceneObject> build_planes(const std::vector<Token>& tokens) {
    std::vector<SceneObject> planes;
    const std::vector<BlockBody> blocks = collect_blocks(tokens, kPlaneKeyword);
    planes.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        planes.push_back(make_plane(
            lookup_number(body, "x"), lookup_number(body, "y"), lookup_number(body, "z"),
            lookup_number(body, "normal_x"), lookup_number(body, "normal_y"),
            lookup_number(body, "normal_z"), build_material(body, kPlaneReflectivity)));
    }
    return planes;
}

std::vector<PointLight> build_lights(const std::vector<Token>& tokens) {
    std::vector<PointLight> lights;
    const std::vector<BlockBody> blocks = collect_blocks(tokens, kPointLightKeyword);
    lights.reserve(blocks.size());
    for (const BlockBody body : blocks) {
        lights.push_back(make_point_light(
            lookup_number(body, "x"), lookup_number(body, "y"), lookup_number(body, "z"),
            lookup_number(body, "intensity"), lookup_number(body, "r"),
            lookup_number(body, "g"), lookup_number(body, "b")));
    }
    return lights;
}

}  // namespace

std::expected<std::string, std::string> read_scene_text(const std::string& path) {
    std::expected<std::string, std::string> content = read_whole_file(path);
    if (!content) return content;
    if (!is_valid_utf8(*content)) {
        return std::unexpected(std::string(kInvalidUtf8Message));
    }
    return content;
}

Scene scene_from_text(std::string_view text) {
    const std::vector<Token> tokens = tokenize_scene(text);
    // Each keyword is searched over the whole token list on its own, camera first.
    Camera camera = build_camera(tokens);
    std::vector<SceneObject> spheres = build_spheres(tokens);
    std::vector<SceneObject> planes = build_planes(tokens);
    std::vector<PointLight> lights = build_lights(tokens);
    return assemble_scene(camera, std::move(spheres), std::move(planes), std::move(lights));
}

std::expected<Scene, std::string> load_scene(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    // The file streams through one small buffer that stays in cache, checked and parsed
    // piece by piece; it is never held whole. The text counts as read only once the last
    // piece has been checked: a read error wins over invalid UTF-8, which wins over a lack
    // of memory, as if the whole file had been read first.
    const std::size_t size = file_size_hint(file->fd());
    auto buffer = PieceBuffer::allocate(piece_buffer_size(size));
    if (!buffer) return std::unexpected(buffer.error());
    Utf8Validator validator;
    std::optional<SceneParser> parser;
    try {
        parser.emplace(size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemoryMessage));
    }
    bool out_of_memory = false;
    const auto read = buffer->read_all(file->fd(), [&](std::string_view piece) {
        validator.feed(piece);
        // After the first invalid byte or failed allocation only the reading goes on.
        if (!parser || !validator.valid_so_far()) return true;
        try {
            parser->feed(piece);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
            parser.reset();
        } catch (const std::length_error&) {
            out_of_memory = true;
            parser.reset();
        }
        return true;
    });
    if (!read) return std::unexpected(read.error());
    if (!validator.valid_at_end()) return std::unexpected(std::string(kInvalidUtf8Message));
    if (out_of_memory) return std::unexpected(std::string(kOutOfMemoryMessage));
    try {
        return parser->finish();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemoryMessage));
    }
}

}  // namespace tavelorn
