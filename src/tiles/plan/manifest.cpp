/*
 * Turns a tile plan into JSON and back, and derives each tile's window and file names from the
 * plan's grid. A full read checks the member names, fills the top fields, then reads the tile list
 * and compares it with what the grid gives. A head read runs the same first two steps on a partial
 * document built by a SAX parser, and falls back to the full read when that part does not settle
 * the matter. Member names must be checked before values are read, because the value readers look
 * members up with at(), which throws on a missing one. Failures travel as strings in
 * std::expected, gaining the place in the document and then the file path on the way out.
 */
#include "tiles/plan/manifest.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>

#include "base/files.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTopMembers[] = {
    "schema",  "version", "plan_id", "scene", "scene_size", "scene_sha256", "renderer",
    "threads", "width",   "height",  "grid",  "frames",     "tiles"};
// Members a reader accepts missing: "grid" came after the first plans, and "frames" is
// only in a frame sequence, which has no fingerprint of its own.
constexpr std::string_view kOptionalTopMembers[] = {"grid", "frames"};
// Optional here amounts to absent: check_top_members refuses these two names in a sequence before
// it adds this list, which then only stops them being reported as missing.
constexpr std::string_view kSequenceOptionalTopMembers[] = {"frames", "scene_size",
                                                            "scene_sha256"};
constexpr std::string_view kFrameMembers[] = {"frame", "scene", "scene_size", "scene_sha256"};
constexpr std::string_view kGridMembers[] = {"columns", "rows"};
// read_tile reads the first five names by position into its own array of fields, so the two orders
// must change together.
constexpr std::string_view kTileMembers[] = {"index", "x_start", "x_end",   "y_start",
                                             "y_end", "output",  "progress"};

// An empty where gives the message alone; otherwise "tiles[3]" and "must be an object" give
// "tiles[3]: must be an object". The result converts to any std::expected whose error is a string.
std::unexpected<std::string> failure(std::string_view where, std::string what) {
    if (where.empty()) return std::unexpected(std::move(what));
    return std::unexpected(std::string(where) + ": " + what);
}

// Member names can come from a broken file: bytes that are not UTF-8 become U+FFFD.
std::string json_quoted(std::string_view name) {
    // The library's default error handler throws on such bytes, which would turn a message about a
    // bad file into an exception.
    return Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Two passes: the first finds allowed names that are absent, the second finds names that are not
// allowed. A name in optional is only excused from the first pass, so it must also be in allowed
// to be accepted when present.
template <std::size_t N>
std::expected<void, std::string> check_members(
    const Json& object, const std::string_view (&allowed)[N], std::string_view where,
    std::span<const std::string_view> optional = {}) {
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

// The member must exist. The parser stores -1 as signed, and 1.0 or a number past 64 bits as
// floating point, so the one type test refuses all of them and get cannot wrap or round.
std::expected<std::uint64_t, std::string> count_member(const Json& object,
                                                       std::string_view name,
                                                       std::string_view where) {
    const Json& value = object.at(name);
    if (!value.is_number_unsigned()) {
        return failure(
            where, json_quoted(name) + " must be an integer from 0 to 18446744073709551615");
    }
    return value.get<std::uint64_t>();
}

std::expected<std::string, std::string> text_member(const Json& object, std::string_view name,
                                                    std::string_view where) {
    const Json& value = object.at(name);
    // The type test comes first because get_ref throws on a value that is not a string. A JSON
    // string may hold an escaped NUL, which would cut the name short wherever it is used as a C
    // string.
    if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
        value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        return failure(where, json_quoted(name) + " must be a non-empty string");
    }
    return value.get<std::string>();
}

// Reads one list entry in steps that depend on each other: member names, then counts, then the
// position and window checks, then the file names. The frame stays unset here; parse_manifest
// fills it in from the grid.
std::expected<ManifestTile, std::string> read_tile(const Json& value, std::size_t position,
                                                   std::uint64_t width, std::uint64_t height) {
    const std::string where = "tiles[" + std::to_string(position) + "]";
    if (!value.is_object()) return failure(where, "must be an object");
    if (auto members = check_members(value, kTileMembers, where); !members) {
        return std::unexpected(std::move(members.error()));
    }
    ManifestTile tile;
    // Parallel to the first five names of kTileMembers.
    std::uint64_t* const counts[] = {&tile.index, &tile.window.x_start, &tile.window.x_end,
                                     &tile.window.y_start, &tile.window.y_end};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
        auto count = count_member(value, kTileMembers[i], where);
        if (!count) return std::unexpected(std::move(count.error()));
        *counts[i] = *count;
    }
    // Position and index must agree, so gaps, duplicates and reordered tiles are all refused here
    // and later code can use the index as a list position.
    if (tile.index != position) {
        return failure(where, "\"index\" is " + std::to_string(tile.index) + ", expected " +
                                  std::to_string(position));
    }
    const TileWindow& w = tile.window;
    // With start <= end and end <= size, the start is bounded too, and no subtraction is needed
    // that could wrap. An end equal to the image size is allowed, and so is an empty window.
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

// Appends to manifest.frames, which must be empty on entry because the order check compares with
// its last element.
std::expected<void, std::string> read_frames(const Json& frames, Manifest& manifest) {
    const auto bad = [] {
        return failure("", "\"frames\" must be a non-empty array of at most " +
                               std::to_string(kMaxFrames) + " frames");
    };
    if (!frames.is_array() || frames.empty() || frames.size() > kMaxFrames) return bad();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string where = "frames[" + std::to_string(i) + "]";
        const Json& value = frames[i];
        if (!value.is_object()) return failure(where, "must be an object");
        if (auto members = check_members(value, kFrameMembers, where); !members) {
            return std::unexpected(std::move(members.error()));
        }
        ManifestFrame frame;
        auto number = count_member(value, "frame", where);
        auto size = count_member(value, "scene_size", where);
        auto scene = text_member(value, "scene", where);
        auto sha256 = text_member(value, "scene_sha256", where);
        // All four members are read before any is used, and the first failure in this order is
        // returned. Past this loop every one of them holds a value.
        for (const auto* error :
             {number ? nullptr : &number.error(), size ? nullptr : &size.error(),
              scene ? nullptr : &scene.error(), sha256 ? nullptr : &sha256.error()}) {
            if (error != nullptr) return std::unexpected(*error);
        }
        // Strictly rising numbers rule out duplicates and make the last frame's number the
        // largest, which planned_tile and frame_plan rely on for the padding width.
        if (!manifest.frames.empty() && *number <= manifest.frames.back().number) {
            return failure(where, "\"frame\" must be above the frame before it");
        }
        manifest.frames.push_back(
            ManifestFrame{*number, std::move(*scene), *size, std::move(*sha256)});
    }
    return {};
}

// Needs a root that check_top_members accepted: the at() calls here and in the member readers
// throw on an absent name. On failure the manifest is left partly filled, and the callers drop it.
std::expected<void, std::string> read_top(const Json& root, Manifest& manifest) {
    manifest.padded_names = root.at("schema") == kManifestSchema;
    const bool sequence = root.contains("frames");
    std::vector<std::pair<std::string_view, std::string*>> texts = {
        {"version", &manifest.version},
        {"plan_id", &manifest.plan_id},
        {"scene", &manifest.scene},
        {"renderer", &manifest.renderer}};
    std::vector<std::pair<std::string_view, std::uint64_t*>> counts = {
        {"width", &manifest.width}, {"height", &manifest.height}};
    // In a sequence these two are absent from the root, so the fields keep their defaults and each
    // frame carries its own.
    if (!sequence) {
        texts.emplace_back("scene_sha256", &manifest.scene_sha256);
        counts.emplace_back("scene_size", &manifest.scene_size);
    }
    for (const auto& [name, into] : texts) {
        auto text = text_member(root, name, "");
        if (!text) return std::unexpected(std::move(text.error()));
        *into = std::move(*text);
    }
    for (const auto& [name, into] : counts) {
        auto count = count_member(root, name, "");
        if (!count) return std::unexpected(std::move(count.error()));
        *into = *count;
    }
    // Null leaves threads unset, which format_manifest writes back as null. The member itself is
    // required.
    if (!root.at("threads").is_null()) {
        auto threads = count_member(root, "threads", "");
        if (!threads) return failure("", "\"threads\" must be null or a count");
        manifest.threads = *threads;
    }
    if (const auto grid = root.find("grid"); grid != root.end()) {
        const auto bad_grid = [] {
            return failure("",
                           "\"grid\" must be an object of two positive counts, "
                           "\"columns\" and \"rows\", of at most " +
                               std::to_string(kMaxTiles) + " tiles in all");
        };
        if (!grid->is_object() || !check_members(*grid, kGridMembers, "")) return bad_grid();
        const auto columns = count_member(*grid, "columns", "");
        const auto rows = count_member(*grid, "rows", "");
        // Dividing avoids an overflowing product, and the zero test before it keeps the division
        // valid. If kMaxTiles were 100, 30 columns would allow 100 / 30 = 3 rows: 3 give 90 tiles,
        // and 4 are refused.
        if (!columns || !rows || *columns == 0 || *rows == 0 || *columns > kMaxTiles ||
            *rows > kMaxTiles / *columns) {
            return bad_grid();
        }
        manifest.grid = TileGrid{*columns, *rows};
    }
    if (sequence) {
        // Frame and tile positions are both worked out from the grid, so a sequence cannot do
        // without it.
        if (!manifest.grid) return failure("", "a frame sequence needs its \"grid\"");
        if (auto frames = read_frames(root.at("frames"), manifest); !frames) return frames;
        // The grid check above has bounded columns * rows and ruled out zero, so neither the
        // product nor the division can go wrong. This keeps the total over all frames within
        // kMaxTiles as well.
        if (manifest.frames.size() >
            kMaxTiles / (manifest.grid->columns * manifest.grid->rows)) {
            return failure("",
                           "more than " + std::to_string(kMaxTiles) + " tiles in all frames");
        }
    }
    return {};
}

// The members a manifest of this schema must have and may have.
std::expected<void, std::string> check_top_members(const Json& root,
                                                   std::span<const std::string_view> unread) {
    // Uses find, so a missing schema becomes a message rather than an exception. A schema that is
    // not a string compares unequal to both names and gets the same message.
    const auto schema = root.find("schema");
    const bool padded = schema != root.end() && *schema == kManifestSchema;
    if (schema == root.end() || (!padded && *schema != kUnpaddedManifestSchema)) {
        return failure("", "\"schema\" must be " + json_quoted(kManifestSchema) +
                               " or the older " + json_quoted(kUnpaddedManifestSchema));
    }
    if (!padded && root.contains("frames")) {
        return failure("", "unknown member \"frames\"");  // sequences came with padding
    }
    // The names in unread may be missing because the caller stopped before them: parse_head passes
    // "tiles", parse_manifest passes nothing.
    std::vector<std::string_view> optional(unread.begin(), unread.end());
    if (root.contains("frames")) {
        // Both names are in kTopMembers, so without this test check_members would accept them in a
        // sequence and read_top would silently ignore their values.
        for (const std::string_view name : {"scene_size", "scene_sha256"}) {
            if (root.contains(name)) {
                return failure(
                    "", json_quoted(name) + " belongs to each frame of a sequence, not to it");
            }
        }
        optional.insert(optional.end(), std::begin(kSequenceOptionalTopMembers),
                        std::end(kSequenceOptionalTopMembers));
    }
    optional.insert(optional.end(), std::begin(kOptionalTopMembers),
                    std::end(kOptionalTopMembers));
    return check_members(root, kTopMembers, "", optional);
}

// Builds the top members that come before "tiles" and stops at that key, so that the
// tile list is never read.
class HeadReader : public nlohmann::json_sax<Json> {
  public:
    Json head;
    // Tells the intended stop from every other end of the parse, such as a syntax error or text
    // cut short, since all of them make sax_parse return false.
    bool reached_tiles = false;

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(v); }
    // The interface requires this callback, but JSON text has no binary values.
    bool binary(binary_t&) override { return value(Json::array()); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override {
        // Nothing is open yet, so the array would be the root. start_object needs no such test,
        // because an object is the root wanted.
        if (open_.empty()) return false;  // not an object
        return open(Json::array());
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // A depth of one means a member of the root; a "tiles" key deeper down is treated like any
        // other name.
        if (open_.size() == 1 && name == "tiles") {
            reached_tiles = true;
            return false;  // the list is the part left unread
        }
        // One name is enough at any depth: the value that follows is placed, or opened, before the
        // next key arrives.
        key_ = name;
        return true;
    }
    // Text cut at the read limit ends here. The partial head is then not used, because
    // reached_tiles is still false.
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // Where a new value goes: the member just named, or the end of the open array. Only
    // the innermost open value grows, so the pointers to those around it stay valid.
    Json* place(Json v) {
        // A repeated key overwrites the earlier value, so the last one counts.
        Json& parent = *open_.back();
        if (parent.is_object()) return &(parent[key_] = std::move(v));
        parent.push_back(std::move(v));
        return &parent.back();
    }
    template <typename T>
    bool value(T&& v) {
        // A bare scalar as the whole document has no container to go into, so the parse stops.
        if (open_.empty()) return false;  // not an object
        place(Json(std::forward<T>(v)));
        return true;
    }
    bool open(Json v) {
        // The first container becomes head itself. For later ones, place runs before push_back and
        // so still sees the enclosing container as the last open one.
        open_.push_back(open_.empty() ? &(head = std::move(v)) : place(std::move(v)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Json*> open_;
    std::string key_;
};

// The members before "tiles" when they hold a grid, checked as parse_manifest checks them;
// nullopt sends the caller to the whole file.
std::optional<std::expected<Manifest, std::string>> parse_head(std::string_view text) {
    // There are three outcomes: nullopt when the head does not decide, an error when the head is
    // complete but wrong, and otherwise a manifest whose tile list is empty.
    HeadReader reader;
    // The return value is of no use, being false for the wanted stop as well as for an error.
    Json::sax_parse(text, &reader);
    // Without a grid the tiles cannot be worked out, so their list has to be read.
    if (!reader.reached_tiles || !reader.head.contains("grid")) return std::nullopt;
    const Json& head = reader.head;
    constexpr std::string_view kUnread[] = {"tiles"};
    if (auto members = check_top_members(head, kUnread); !members) {
        return std::unexpected(std::move(members.error()));
    }
    Manifest manifest;
    if (auto top = read_top(head, manifest); !top) return std::unexpected(top.error());
    return manifest;
}

// Leaves out frame, which the file does not hold: read_tile leaves it unset while planned_tile
// sets it, so comparing it would refuse every tile of a sequence.
bool same_tile(const ManifestTile& a, const ManifestTile& b) {
    return a.index == b.index && a.window == b.window && a.output == b.output &&
           a.progress == b.progress;
}

}  // namespace

// The index must be below plan_tile_count, since the frame lookup is unchecked. Take a 4x3 grid
// and frames 1 to 10: index 17 is frame position 17 / 12 = 1, which is frame 2, and tile 17 % 12 =
// 5. The largest values, 10 and 11, have two digits, so the stem is "frame-02.tile-05." and the
// plan id.
ManifestTile planned_tile(const Manifest& plan, std::uint64_t index) {
    const TileGrid grid = plan.grid.value_or(TileGrid{});
    const std::uint64_t per_frame = grid.columns * grid.rows;
    const auto number = [&](std::uint64_t n, std::uint64_t largest) {
        return plan.padded_names ? zero_padded(n, decimal_digits(largest)) : std::to_string(n);
    };
    std::string stem;
    std::uint64_t in_frame = index;
    std::optional<std::uint64_t> frame;
    if (!plan.frames.empty()) {
        in_frame = index % per_frame;
        frame = plan.frames[index / per_frame].number;
        stem = "frame-" + number(*frame, plan.frames.back().number) + ".";
    }
    stem += "tile-" + number(in_frame, per_frame - 1) + "." + plan.plan_id;
    // The index stays the one in the whole plan, while the window and the name use the position
    // within the frame.
    return ManifestTile{index, grid_tile_window(plan.width, plan.height, grid, in_frame),
                        stem + ".ppm", stem + ".progress.json", frame};
}

std::uint64_t plan_tile_count(const Manifest& manifest) {
    // A list that has been read decides the count. After a head read, or in parse_manifest before
    // the list is filled, the grid does: 4x3 over 5 frames gives 60, and one scene counts as one
    // frame.
    if (!manifest.tiles.empty() || !manifest.grid) return manifest.tiles.size();
    return manifest.grid->columns * manifest.grid->rows *
           std::max<std::uint64_t>(1, manifest.frames.size());
}

// The position must be below the number of frames. The result's own frames list stays empty, so
// other code takes it for a single scene; planned_tile on it would therefore give names without
// the frame prefix, and the tiles are copied from the sequence instead.
Manifest frame_plan(const Manifest& sequence, std::size_t position) {
    const ManifestFrame& frame = sequence.frames[position];
    // Field by field: the sequence's frames and tiles are not copied whole for each frame.
    Manifest plan;
    plan.version = sequence.version;
    plan.plan_id = sequence.plan_id;
    plan.renderer = sequence.renderer;
    plan.threads = sequence.threads;
    plan.width = sequence.width;
    plan.height = sequence.height;
    plan.grid = sequence.grid;
    plan.padded_names = sequence.padded_names;
    plan.scene = frame.scene;
    plan.scene_size = frame.scene_size;
    plan.scene_sha256 = frame.scene_sha256;
    plan.frame = frame.number;
    // Pads to the last frame's number, as planned_tile does: frame 2 of a sequence ending at 10
    // gives "frame-02.stitched.json".
    plan.frame_stitch_record =
        "frame-" + zero_padded(frame.number, decimal_digits(sequence.frames.back().number)) +
        ".stitched.json";
    // The list holds equal runs, one for each frame: 60 tiles over 5 frames make 12 each, so
    // position 2 takes tiles 24 to 35. After a head read there is no list, and the view has none
    // either.
    if (!sequence.tiles.empty()) {
        const std::size_t per_frame = sequence.tiles.size() / sequence.frames.size();
        const auto first =
            sequence.tiles.begin() + static_cast<std::ptrdiff_t>(position * per_frame);
        plan.tiles.assign(first, first + static_cast<std::ptrdiff_t>(per_frame));
    }
    return plan;
}

std::vector<Manifest> frame_plans(const Manifest& manifest) {
    // A single scene comes back as a list of one copy, so callers can loop in either case.
    if (manifest.frames.empty()) return {manifest};
    std::vector<Manifest> plans;
    plans.reserve(manifest.frames.size());
    for (std::size_t i = 0; i < manifest.frames.size(); ++i)
        plans.push_back(frame_plan(manifest, i));
    return plans;
}

std::vector<TileWindow> tile_windows(const Manifest& manifest) {
    std::vector<TileWindow> windows;
    windows.reserve(manifest.tiles.size());
    for (const ManifestTile& tile : manifest.tiles) windows.push_back(tile.window);
    return windows;
}

std::string tile_label(const ManifestTile& tile) {
    // The index is counted over the whole sequence, not within the frame named beside it.
    const std::string frame = tile.frame ? " of frame " + std::to_string(*tile.frame) : "";
    return "tile " + std::to_string(tile.index) + frame + " (" + describe_window(tile.window) +
           ")";
}

std::string tile_run_record_name(const ManifestTile& tile) {
    constexpr std::string_view kImageSuffix = ".ppm";
    std::string_view stem = tile.output;
    // A plan without a grid may name its images freely. A name that does not end in ".ppm" is kept
    // whole, so "a.png" gives "a.png.run.json".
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
    const bool sequence = !manifest.frames.empty();
    // The ordered JSON type writes members in the order they are added here, which the head reader
    // depends on. A sequence gets the newer schema in any case, because the older one is refused
    // with "frames".
    Json document = {
        {"schema",
         manifest.padded_names || sequence ? kManifestSchema : kUnpaddedManifestSchema},
        {"version", manifest.version},
        {"plan_id", manifest.plan_id},
        {"scene", manifest.scene},
    };
    // check_top_members refuses these two beside "frames", so a sequence must be written without
    // them.
    if (!sequence) {
        document["scene_size"] = manifest.scene_size;
        document["scene_sha256"] = manifest.scene_sha256;
    }
    document["renderer"] = manifest.renderer;
    // Written as null rather than left out, since a reader requires the member.
    document["threads"] = manifest.threads ? Json(*manifest.threads) : Json(nullptr);
    document["width"] = manifest.width;
    document["height"] = manifest.height;
    // Before the tiles, which a reader of the head never reaches.
    if (manifest.grid) {
        document["grid"] =
            Json{{"columns", manifest.grid->columns}, {"rows", manifest.grid->rows}};
    }
    if (sequence) {
        Json frames = Json::array();
        for (const ManifestFrame& frame : manifest.frames) {
            frames.push_back(Json{{"frame", frame.number},
                                  {"scene", frame.scene},
                                  {"scene_size", frame.scene_size},
                                  {"scene_sha256", frame.scene_sha256}});
        }
        document["frames"] = std::move(frames);
    }
    // Must stay last: parse_head stops at this key, and a required member written after it would
    // be reported as missing.
    document["tiles"] = std::move(tiles);
    // A path may hold bytes that are not UTF-8; they are replaced, where the default handler would
    // throw.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text) {
    // With exceptions turned off, a syntax error gives a discarded value, which is tested next.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded()) return failure("", "not valid JSON");
    if (!root.is_object()) return failure("", "not a JSON object");
    if (auto members = check_top_members(root, {}); !members) {
        return std::unexpected(std::move(members.error()));
    }
    Manifest manifest;
    if (auto top = read_top(root, manifest); !top) return std::unexpected(top.error());

    const Json& tiles = root.at("tiles");
    if (!tiles.is_array() || tiles.empty()) {
        return failure("", "\"tiles\" must be a non-empty array");
    }
    const std::optional<TileGrid>& grid = manifest.grid;
    // manifest.tiles is still empty, so the count comes from the grid and frames. Equal counts
    // also keep the frame lookup in planned_tile within range for every index in the loop below.
    if (grid && plan_tile_count(manifest) != tiles.size()) {
        return failure(
            "", "the " + std::to_string(grid->columns) + "x" + std::to_string(grid->rows) +
                    " \"grid\"" +
                    (manifest.frames.empty()
                         ? std::string()
                         : " of " + std::to_string(manifest.frames.size()) + " frames") +
                    " does not have the " + std::to_string(tiles.size()) + " tiles listed");
    }
    manifest.tiles.reserve(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto tile = read_tile(tiles[i], i, manifest.width, manifest.height);
        if (!tile) return std::unexpected(std::move(tile.error()));
        // The task wrapper makes a tile from the grid without reading the list.
        if (grid) {
            const ManifestTile planned = planned_tile(manifest, i);
            if (!same_tile(*tile, planned)) {
                return failure("tiles[" + std::to_string(i) + "]",
                               "differs from the tile the \"grid\" gives");
            }
            // A sequence always has a grid by now, so each of its tiles gets a frame number; for a
            // single scene this stays unset.
            tile->frame = planned.frame;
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
    // The prefix stops before the version number, so a schema version that parse_manifest refuses
    // still counts as a manifest.
    return schema != root.end() && schema->is_string() &&
           schema->get_ref<const std::string&>().starts_with("tavelorn.tiles-manifest.");
}

std::string resolve_manifest_path(const std::string& manifest_path, const std::string& path) {
    const std::filesystem::path tile_path(path);
    if (tile_path.is_absolute()) return path;
    // "/a/b/manifest.json" and "t.ppm" give "/a/b/t.ppm". A bare "manifest.json" has an empty
    // parent, which leaves the relative path as it was.
    return (std::filesystem::path(manifest_path).parent_path() / tile_path).string();
}

std::expected<Manifest, std::string> read_manifest_head(const std::string& manifest_path) {
    // The members before the tiles are a few paths and numbers, and a frame sequence's
    // list of frames: a head cut short by a long one is read again, further.
    constexpr std::uint64_t kHeadBytes = 64 * 1024;
    constexpr std::uint64_t kMaxHeadBytes = 64 * 1024 * 1024;
    // The limits run 64 KiB, 512 KiB, 4 MiB, 32 MiB and 256 MiB. The last is the first to reach
    // kMaxHeadBytes, and if it is still too short the whole file is read.
    for (std::uint64_t limit = kHeadBytes;; limit *= 8) {
        const auto text = read_regular_file_start(manifest_path, limit);
        if (!text) return std::unexpected("cannot read " + manifest_path + ": " + text.error());
        auto head = parse_head(*text);
        // A head that was reached but is wrong is final; there is no second try with the whole
        // file.
        if (head && !*head) return std::unexpected(manifest_path + ": " + head->error());
        if (head) return std::move(**head);
        // Reading further helps only if the text filled the limit and the "tiles" key has not
        // appeared. A key split by the limit is not found, so it too leads to a longer read. In
        // other cases the full read decides, with its own error messages.
        const bool cut_short =
            text->size() == limit && text->find("\"tiles\"") == std::string::npos;
        if (!cut_short || limit >= kMaxHeadBytes) return read_manifest(manifest_path);
    }
}

std::expected<Manifest, std::string> read_manifest(const std::string& manifest_path) {
    const auto text = read_regular_file(manifest_path, kMaxManifestBytes);
    if (!text) return std::unexpected("cannot read " + manifest_path + ": " + text.error());
    auto manifest = parse_manifest(*text);
    // parse_manifest knows only the text, so the path is added here.
    if (!manifest) return std::unexpected(manifest_path + ": " + manifest.error());
    return manifest;
}

}  // namespace tavelorn
