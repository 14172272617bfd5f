#include "tiles/manifest.h"

#include <filesystem>

#include "tiles/json_text.h"
#include "tiles/json_value.h"

namespace tavelorn {

namespace {

using Kind = JsonValue::Kind;

constexpr std::string_view kTopMembers[] = {"schema", "scene", "width", "height", "tiles"};
constexpr std::string_view kTileMembers[] = {"index", "x_start", "x_end",   "y_start",
                                             "y_end", "output",  "progress"};

std::unexpected<std::string> failure(std::string_view where, std::string what) {
    if (where.empty()) return std::unexpected(std::move(what));
    return std::unexpected(std::string(where) + ": " + what);
}

template <std::size_t N>
std::expected<void, std::string> check_members(const JsonValue& object,
                                               const std::string_view (&allowed)[N],
                                               std::string_view where) {
    for (const std::string_view name : allowed) {
        if (object.find(name) == nullptr) {
            return failure(where, "missing member \"" + std::string(name) + "\"");
        }
    }
    for (const JsonMember& member : object.members) {
        bool known = false;
        for (const std::string_view name : allowed) known = known || member.key == name;
        if (!known) return failure(where, "unknown member " + json_string(member.key));
    }
    return {};
}

std::expected<std::uint64_t, std::string> count_member(const JsonValue& object,
                                                       std::string_view name,
                                                       std::string_view where) {
    const auto count = object.find(name)->as_count();
    if (!count) {
        std::string what = "\"";
        what += name;
        what += "\" must be an integer from 0 to 18446744073709551615";
        return failure(where, std::move(what));
    }
    return *count;
}

std::expected<std::string, std::string> path_member(const JsonValue& object,
                                                    std::string_view name,
                                                    std::string_view where) {
    const JsonValue& value = *object.find(name);
    if (value.kind != Kind::kString || value.text.empty() ||
        value.text.find('\0') != std::string::npos) {
        std::string what = "\"";
        what += name;
        what += "\" must be a non-empty path";
        return failure(where, std::move(what));
    }
    return value.text;
}

std::expected<ManifestTile, std::string> read_tile(const JsonValue& value, std::size_t position,
                                                   std::uint64_t width, std::uint64_t height) {
    const std::string where = "tiles[" + std::to_string(position) + "]";
    if (value.kind != Kind::kObject) return failure(where, "must be an object");
    if (auto members = check_members(value, kTileMembers, where); !members) {
        return std::unexpected(std::move(members.error()));
    }
    ManifestTile tile;
    std::uint64_t* const counts[] = {&tile.index, &tile.window.x_start, &tile.window.x_end,
                                     &tile.window.y_start, &tile.window.y_end};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        auto count = count_member(value, kTileMembers[i], where);
        if (!count) return std::unexpected(std::move(count.error()));
        *counts[i] = *count;
    }
    if (tile.index != position) {
        return failure(where, "\"index\" is " + std::to_string(tile.index) + ", expected " +
                                  std::to_string(position));
    }
    const TileWindow& w = tile.window;
    if (w.x_start > w.x_end || w.x_end > width || w.y_start > w.y_end || w.y_end > height) {
        return failure(where, "window " + describe_window(w) + " is not inside the " +
                                  std::to_string(width) + "x" + std::to_string(height) +
                                  " image");
    }
    auto output = path_member(value, "output", where);
    if (!output) return std::unexpected(std::move(output.error()));
    auto progress = path_member(value, "progress", where);
    if (!progress) return std::unexpected(std::move(progress.error()));
    tile.output = std::move(*output);
    tile.progress = std::move(*progress);
    return tile;
}

}  // namespace

std::string format_manifest(const Manifest& manifest) {
    std::string text = "{\n";
    text += "  \"schema\": " + json_string(kManifestSchema) + ",\n";
    text += "  \"scene\": " + json_string(manifest.scene) + ",\n";
    text += "  \"width\": " + std::to_string(manifest.width) + ",\n";
    text += "  \"height\": " + std::to_string(manifest.height) + ",\n";
    text += "  \"tiles\": [";
    for (std::size_t i = 0; i < manifest.tiles.size(); ++i) {
        const ManifestTile& tile = manifest.tiles[i];
        text += i == 0 ? "\n" : ",\n";
        text += "    {\"index\": " + std::to_string(tile.index) +
                ", \"x_start\": " + std::to_string(tile.window.x_start) +
                ", \"x_end\": " + std::to_string(tile.window.x_end) +
                ", \"y_start\": " + std::to_string(tile.window.y_start) +
                ", \"y_end\": " + std::to_string(tile.window.y_end) +
                ", \"output\": " + json_string(tile.output) +
                ", \"progress\": " + json_string(tile.progress) + "}";
    }
    text += manifest.tiles.empty() ? "]\n" : "\n  ]\n";
    text += "}\n";
    return text;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    auto document = parse_json(text);
    if (!document) return failure("", "not valid JSON: " + document.error());
    const JsonValue& root = *document;
    if (root.kind != Kind::kObject) return failure("", "not a JSON object");
    const JsonValue* schema = root.find("schema");
    if (schema == nullptr || schema->kind != Kind::kString || schema->text != kManifestSchema) {
        return failure("", "\"schema\" must be " + json_string(kManifestSchema));
    }
    if (auto members = check_members(root, kTopMembers, ""); !members) {
        return std::unexpected(std::move(members.error()));
    }
    Manifest manifest;
    const JsonValue& scene = *root.find("scene");
    if (scene.kind != Kind::kString) return failure("", "\"scene\" must be a string");
    manifest.scene = scene.text;
    auto width = count_member(root, "width", "");
    if (!width) return std::unexpected(std::move(width.error()));
    auto height = count_member(root, "height", "");
    if (!height) return std::unexpected(std::move(height.error()));
    manifest.width = *width;
    manifest.height = *height;

    const JsonValue& tiles = *root.find("tiles");
    if (tiles.kind != Kind::kArray || tiles.items.empty()) {
        return failure("", "\"tiles\" must be a non-empty array");
    }
    manifest.tiles.reserve(tiles.items.size());
    for (std::size_t i = 0; i < tiles.items.size(); ++i) {
        auto tile = read_tile(tiles.items[i], i, manifest.width, manifest.height);
        if (!tile) return std::unexpected(std::move(tile.error()));
        manifest.tiles.push_back(std::move(*tile));
    }
    return manifest;
}

bool claims_to_be_manifest(std::string_view text) {
    const auto document = parse_json(text);
    if (!document || document->kind != Kind::kObject) {
        // A manifest broken beyond parsing still names its schema near the top.
        return text.find(json_string(kManifestSchema)) != std::string_view::npos;
    }
    const JsonValue* schema = document->find("schema");
    return schema != nullptr && schema->kind == Kind::kString &&
           schema->text == kManifestSchema;
}

std::string resolve_manifest_path(const std::string& manifest_path, const std::string& path) {
    const std::filesystem::path tile_path(path);
    if (tile_path.is_absolute()) return path;
    return (std::filesystem::path(manifest_path).parent_path() / tile_path).string();
}

}  // namespace tavelorn
