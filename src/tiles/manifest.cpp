/*
 * Writes a tile plan as JSON and reads it back by two routes. parse_manifest loads the whole
 * document and checks schema, member names, top values and then each tile; parse_head streams only
 * the members before "tiles" through HeadReader and hands them to the same check_members and
 * read_top. Names are checked before values because the value readers use at(), which throws on a
 * missing member. With a grid, planned_tile defines every tile: the full read compares the list
 * with it, and so the head read can do without the list. That route depends on format_manifest
 * writing "tiles" last.
 */
#include "tiles/manifest.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "tiles/tile_io.h"

namespace tavelorn {

namespace {

using Json = nlohmann::ordered_json;

// These are the names format_manifest writes. A member added there must be added here too, or the
// readers reject it as unknown.
constexpr std::string_view kTopMembers[] = {"schema",     "version",      "plan_id",  "scene",
                                            "scene_size", "scene_sha256", "renderer", "threads",
                                            "width",      "height",       "grid",
                                            "tiles"};
// Members a reader accepts missing: "grid" came after the first plans.
constexpr std::string_view kOptionalTopMembers[] = {"grid"};
constexpr std::string_view kGridMembers[] = {"columns", "rows"};
// The first five names are in the order of the counts array in read_tile, which pairs them by
// position.
constexpr std::string_view kTileMembers[] = {"index", "x_start", "x_end",   "y_start",
                                             "y_end", "output",  "progress"};

// An empty where stands for the top level and drops the prefix; for a tile the message reads like
// "tiles[3]: missing member ...".
std::unexpected<std::string> failure(std::string_view where, std::string what) {
    if (where.empty()) return std::unexpected(std::move(what));
    return std::unexpected(std::string(where) + ": " + what);
}

// Member names can come from a broken file: bytes that are not UTF-8 become U+FFFD.
std::string json_quoted(std::string_view name) {
    return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <std::size_t N>
std::expected<void, std::string> check_members(
    const Json& object, const std::string_view (&allowed)[N], std::string_view where,
    std::span<const std::string_view> optional = {}) {
    // Two passes: the first finds allowed names that are absent, the second finds present names
    // that are not allowed. The optional list only forgives absence, so its names must be in the
    // allowed list as well.
    for (const std::string_view name : allowed) {
        if (!object.contains(name) && std::ranges::find(optional, name) == optional.end())
            return failure(where, "missing member " + json_quoted(name));
    }
    for (const auto& member : object.items()) {
        bool known = false;
        for (const std::string_view name : allowed) known = known || member.key() == name;
        if (!known) return failure(where, "unknown member " + json_quoted(member.key()));
    }
    return {};
}

std::expected<std::uint64_t, std::string> count_member(const Json& object,
                                                       std::string_view name,
                                                       std::string_view where) {
    const Json& value = object.at(name);
    // The library keeps an integer as unsigned only if it has no minus sign and fits 64 bits. So
    // -1, 2.0 and 18446744073709551616 are all refused here rather than converted.
    if (!value.is_number_unsigned()) {
        return failure(
            where, json_quoted(name) + " must be an integer from 0 to 18446744073709551615");
    }
    return value.get<std::uint64_t>();
}

std::expected<std::string, std::string> text_member(const Json& object, std::string_view name,
                                                    std::string_view where) {
    const Json& value = object.at(name);
    if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
        value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return failure(where, json_quoted(name) + " must be a non-empty string");
    }
    return value.get<std::string>();
}

std::expected<ManifestTile, std::string> read_tile(const Json& value, std::size_t position,
                                                   std::uint64_t width, std::uint64_t height) {
    const std::string where = "tiles[" + std::to_string(position) + "]";
    if (!value.is_object()) return failure(where, "must be an object");
    if (auto members = check_members(value, kTileMembers, where); !members) {
        return std::unexpected(std::move(members.error()));
    }
    ManifestTile tile;
    // Pointers in the order of the first five kTileMembers. The loop runs over this array's size,
    // so it stops before "output" and "progress", which are texts.
    std::uint64_t* const counts[] = {&tile.index, &tile.window.x_start, &tile.window.x_end,
                                     &tile.window.y_start, &tile.window.y_end};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        auto count = count_member(value, kTileMembers[i], where);
        if (!count) return std::unexpected(std::move(count.error()));
        *counts[i] = *count;
    }
    // Since index and position must agree, gaps, repeats and reordering all fail: with indices 0,
    // 2 the second tile reports "index" is 2, expected 1.
    if (tile.index != position) {
        return failure(where, "\"index\" is " + std::to_string(tile.index) + ", expected " +
                                  std::to_string(position));
    }
    const TileWindow& w = tile.window;
    // An end may equal the image size, and start may equal end. In an image 100 wide, x from 40 to
    // 100 passes and 40 to 101 fails. Start <= end <= size bounds the start as well, and the
    // values are unsigned, so no lower check is needed.
    if (w.x_start > w.x_end || w.x_end > width || w.y_start > w.y_end || w.y_end > height) {
        return failure(where, "window " + describe_window(w) + " is not inside the " +
                                  std::to_string(width) + "x" + std::to_string(height) +
                                  " image");
    }
    auto output = text_member(value, "output", where);
    if (!output) return std::unexpected(std::move(output.error()));
    auto progress = text_member(value, "progress", where);
    if (!progress) return std::unexpected(std::move(progress.error()));
    tile.output = std::move(*output);
    tile.progress = std::move(*progress);
    return tile;
}

// Fills every field except the tiles, and reads neither "schema" nor "tiles", so parse_head can
// pass a root without a list. The caller must have run check_members first, since all names but
// "grid" are fetched as if present.
std::expected<void, std::string> read_top(const Json& root, Manifest& manifest) {
    std::string* const texts[] = {&manifest.version, &manifest.plan_id, &manifest.scene,
                                  &manifest.scene_sha256, &manifest.renderer};
    // Paired with texts by position, so both arrays must change together; the same goes for
    // kCountNames and counts below.
    constexpr std::string_view kTextNames[] = {"version", "plan_id", "scene", "scene_sha256",
                                               "renderer"};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto text = text_member(root, kTextNames[i], "");
        if (!text) return std::unexpected(std::move(text.error()));
        *texts[i] = std::move(*text);
    }
    std::uint64_t* const counts[] = {&manifest.scene_size, &manifest.width, &manifest.height};
    constexpr std::string_view kCountNames[] = {"scene_size", "width", "height"};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        auto count = count_member(root, kCountNames[i], "");
        if (!count) return std::unexpected(std::move(count.error()));
        *counts[i] = *count;
    }
    // The member is required, but null means no thread count was given, and manifest.threads then
    // stays empty.
    if (!root.at("threads").is_null()) {
        auto threads = count_member(root, "threads", "");
        // Replaces the message of count_member, which does not mention that null is allowed too.
        if (!threads) return failure("", "\"threads\" must be null or a count");
        manifest.threads = *threads;
    }
    if (const auto grid = root.find("grid"); grid != root.end()) {
        const auto bad_grid = [] {
            return failure("", "\"grid\" must be an object of two positive counts, "
                               "\"columns\" and \"rows\", of at most " +
                                   std::to_string(kMaxTiles) + " tiles in all");
        };
        if (!grid->is_object() || !check_members(*grid, kGridMembers, "")) return bad_grid();
        const auto columns = count_member(*grid, "columns", "");
        const auto rows = count_member(*grid, "rows", "");
        // Dividing bounds the product without computing it, so huge counts can't overflow. With a
        // limit of 1000 and 300 columns, 1000 / 300 is 3: 3 rows pass, 4 fail. The order of the
        // tests matters, as a failed count must not be dereferenced and zero columns must not
        // reach the division.
        if (!columns || !rows || *columns == 0 || *rows == 0 || *columns > kMaxTiles ||
            *rows > kMaxTiles / *columns) {
            return bad_grid();
        }
        manifest.grid = TileGrid{*columns, *rows};
    }
    return {};
}

// Collects the top members that come before "tiles" and stops at that key. Nested values
// other than the grid's counts are kept as an empty array, which no member accepts.
class HeadReader : public nlohmann::json_sax<Json> {
  public:
    Json head = Json::object();
    // Tells the deliberate stop at the list from a syntax error or a text that ends early, since
    // the parser returns false for all of them.
    bool reached_tiles = false;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    bool binary(binary_t&) override { return value(Json::array()); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // depth_ counts the open containers: 1 is among the root's members, 2 is directly inside
        // one of them. A "tiles" key nested deeper therefore doesn't stop the parse.
        if (depth_ == 1) {
            key_ = name;
            if (name == "tiles") {
                reached_tiles = true;
                return false;  // the list is the part left unread
            }
        } else if (depth_ == 2 && in_grid_) {
            grid_key_ = name;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception&) override {
        // Returning false ends the parse without an exception. Text cut off in the middle of a
        // member ends up here, with reached_tiles still false.
        return false;
    }

  private:
    template <typename T>
    bool value(T&& v) {
        if (depth_ == 0) return false;  // not an object
        // The two depths exclude each other, so v is moved from at most once. A "grid" that is a
        // plain value is stored as it is, for read_top to refuse. Values nested elsewhere are
        // dropped.
        if (depth_ == 1) head[key_] = std::forward<T>(v);
        if (depth_ == 2 && in_grid_) head["grid"][grid_key_] = std::forward<T>(v);
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0 && !object) return false;
        if (depth_ == 1) {
            // Set afresh for each container directly under the root, so only an object named
            // "grid" has its members collected.
            in_grid_ = object && key_ == "grid";
            head[key_] = in_grid_ ? Json::object() : Json::array();
        } else if (depth_ == 2 && in_grid_) {
            // An array or object in place of a grid count leaves an empty array, which
            // count_member refuses.
            head["grid"][grid_key_] = Json::array();
        }
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        // Back among the root's members, the grid is over. Closing a container inside the grid
        // returns to depth 2 and leaves the flag set.
        if (depth_ == 1) in_grid_ = false;
        return true;
    }

    std::size_t depth_ = 0;
    bool in_grid_ = false;
    std::string key_;
    std::string grid_key_;
};

// The members before "tiles" when they hold a grid, checked as parse_manifest checks them;
// nullopt sends the caller to the whole file.
std::optional<std::expected<Manifest, std::string>> parse_head(std::string_view text) {
    HeadReader reader;
    // The result is ignored because it is false even on the intended stop; reached_tiles says what
    // happened.
    Json::sax_parse(text, &reader);
    // Covers a plan without a grid, broken JSON, and a text that ends before "tiles". In each case
    // the caller reads the whole file, which yields the result or the exact error.
    if (!reader.reached_tiles || !reader.head.contains("grid")) return std::nullopt;
    const Json& head = reader.head;
    const auto schema = head.find("schema");
    if (schema == head.end() || *schema != kManifestSchema) {
        return failure("", "\"schema\" must be " + json_quoted(kManifestSchema));
    }
    // Only "tiles" may be missing, as the reader stopped at it. The other members have to stand
    // before it in the file; one placed after it counts as missing here.
    constexpr std::string_view kUnread[] = {"tiles"};
    if (auto members = check_members(head, kTopMembers, "", kUnread); !members) {
        return std::unexpected(std::move(members.error()));
    }
    Manifest manifest;
    if (auto top = read_top(head, manifest); !top) return std::unexpected(top.error());
    return manifest;
}

// Paths are compared as text, so "./tile-0.ab12.ppm" is not the same as "tile-0.ab12.ppm".
bool same_tile(const ManifestTile& a, const ManifestTile& b) {
    return a.index == b.index && a.window == b.window && a.output == b.output &&
           a.progress == b.progress;
}

}  // namespace

// For plan "ab12", index 3 gives "tile-3.ab12.ppm" and "tile-3.ab12.progress.json", relative names
// that resolve to the manifest's directory. parse_manifest compares listed tiles with this result,
// so a change to the names makes it reject grid plans already written.
ManifestTile planned_tile(const std::string& plan_id, std::uint64_t width,
                          std::uint64_t height, TileGrid grid, std::uint64_t index) {
    const std::string stem = "tile-" + std::to_string(index) + "." + plan_id;
    return ManifestTile{index, grid_tile_window(width, height, grid, index), stem + ".ppm",
                        stem + ".progress.json"};
}

std::string tile_run_record_name(const ManifestTile& tile) {
    constexpr std::string_view kImageSuffix = ".ppm";
    std::string_view stem = tile.output;
    // Only a trailing ".ppm" is cut: "out/a.ppm" gives "out/a.run.json", while "a.png" gives
    // "a.png.run.json". The directory part stays, so the record lies beside the image.
    if (stem.ends_with(kImageSuffix)) stem.remove_suffix(kImageSuffix.size());
    return std::string(stem) + ".run.json";
}

std::string format_manifest(const Manifest& manifest) {
    Json tiles = Json::array();
    for (const ManifestTile& tile : manifest.tiles) {
        tiles.push_back(Json{{"index", tile.index},
                             {"x_start", tile.window.x_start},
                             {"x_end", tile.window.x_end},
                             {"y_start", tile.window.y_start},
                             {"y_end", tile.window.y_end},
                             {"output", tile.output},
                             {"progress", tile.progress}});
    }
    // The ordered JSON type writes members in the order they are inserted, so the order here is
    // the order in the file.
    Json document = {
        {"schema", kManifestSchema},
        {"version", manifest.version},
        {"plan_id", manifest.plan_id},
        {"scene", manifest.scene},
        {"scene_size", manifest.scene_size},
        {"scene_sha256", manifest.scene_sha256},
        {"renderer", manifest.renderer},
        {"threads", manifest.threads ? Json(*manifest.threads) : Json(nullptr)},
        {"width", manifest.width},
        {"height", manifest.height},
    };
    // Before the tiles, which a reader of the head never reaches.
    if (manifest.grid) {
        document["grid"] = Json{{"columns", manifest.grid->columns}, {"rows", manifest.grid->rows}};
    }
    // Inserted last, so that every other member is in front of the list, where HeadReader can
    // collect it.
    document["tiles"] = std::move(tiles);
    // The replace handler turns bytes that are not UTF-8, which a scene path may contain, into
    // U+FFFD; the default handler would throw.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, tested on the
    // next line.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) return failure("", "not valid JSON");
    if (!root.is_object()) return failure("", "not a JSON object");
    const auto schema = root.find("schema");
    // Tested before the member names, so a plan of another schema version is reported as such and
    // not as having unknown or missing members.
    if (schema == root.end() || *schema != kManifestSchema) {
        return failure("", "\"schema\" must be " + json_quoted(kManifestSchema));
    }
    if (auto members = check_members(root, kTopMembers, "", kOptionalTopMembers); !members) {
        return std::unexpected(std::move(members.error()));
    }
    Manifest manifest;
    if (auto top = read_top(root, manifest); !top) return std::unexpected(top.error());

    const Json& tiles = root.at("tiles");
    if (!tiles.is_array() || tiles.empty()) {
        return failure("", "\"tiles\" must be a non-empty array");
    }
    const std::optional<TileGrid>& grid = manifest.grid;
    // read_top has bounded the product by kMaxTiles, so it can't overflow. Equal counts also mean
    // that each i below is an index within the grid.
    if (grid && grid->columns * grid->rows != tiles.size()) {
        return failure("", "the " + std::to_string(grid->columns) + "x" +
                               std::to_string(grid->rows) + " \"grid\" does not have the " +
                               std::to_string(tiles.size()) + " tiles listed");
    }
    manifest.tiles.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto tile = read_tile(tiles[i], i, manifest.width, manifest.height);
        if (!tile) return std::unexpected(std::move(tile.error()));
        // The task wrapper makes a tile from the grid without reading the list.
        if (grid && !same_tile(*tile, planned_tile(manifest.plan_id, manifest.width,
                                                   manifest.height, *grid, i))) {
            return failure("tiles[" + std::to_string(i) + "]",
                           "differs from the tile the \"grid\" gives");
        }
        manifest.tiles.push_back(std::move(*tile));
    }
    return manifest;
}

bool claims_to_be_manifest(std::string_view text) {
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        // A manifest broken beyond parsing still names its schema near the top.
        return text.find("\"tavelorn.tiles-manifest.") != std::string_view::npos;
    }
    const auto schema = root.find("schema");
    // Matches the prefix without the version, so a plan of a different schema version still counts
    // as a manifest.
    return schema != root.end() && schema->is_string() &&
           schema->get_ref<const std::string&>().starts_with("tavelorn.tiles-manifest.");
}

// "/plans/a/manifest.json" and "tile-0.ppm" give "/plans/a/tile-0.ppm". A manifest path without a
// directory leaves a relative tile path as it is.
std::string resolve_manifest_path(const std::string& manifest_path, const std::string& path) {
    const std::filesystem::path tile_path(path);
    if (tile_path.is_absolute()) return path;
    return (std::filesystem::path(manifest_path).parent_path() / tile_path).string();
}

std::expected<Manifest, std::string> read_manifest_head(const std::string& manifest_path) {
    // The members before the tiles are a few paths and numbers.
    constexpr std::uint64_t kHeadBytes = 64 * 1024;
    const auto text = read_regular_file_start(manifest_path, kHeadBytes);
    if (!text) return std::unexpected("cannot read " + manifest_path + ": " + text.error());
    auto head = parse_head(*text);
    // The outer optional says whether the head was enough, the inner expected whether it was
    // valid. read_manifest puts the path in front of its own errors, so its result is passed on
    // unchanged.
    if (!head) return read_manifest(manifest_path);
    if (!*head) return std::unexpected(manifest_path + ": " + head->error());
    return std::move(**head);
}

std::expected<Manifest, std::string> read_manifest(const std::string& manifest_path) {
    const auto text = read_regular_file(manifest_path, kMaxManifestBytes);
    if (!text) return std::unexpected("cannot read " + manifest_path + ": " + text.error());
    auto manifest = parse_manifest(*text);
    if (!manifest) return std::unexpected(manifest_path + ": " + manifest.error());
    return manifest;
}

}  // namespace tavelorn
