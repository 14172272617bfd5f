#include "tiles/commands/plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/replace_file.h"
#include "base/utf8.h"
#include "scene/reader/scene_reader.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/plan_directory.h"
#include "tiles/plan/plan_lock.h"
#include "tiles/plan/scene_fingerprint.h"
#include "tiles/system/shell_quote.h"
#include "tiles/system/tile_io.h"
#include "tiles/version.h"

namespace tavelorn {

namespace {

// 64 random bits: two plans never share tile file names.
std::string new_plan_id() {
    // One call gives 32 bits, so two are joined. The cast to 64 bits must come before the shift,
    // because shifting a 32-bit value by 32 is undefined.
    std::random_device random;
    const std::uint64_t bits = (std::uint64_t{random()} << 32) ^ random();
    // Sixteen hex digits and the terminating zero. The format pads with zeros, so the id has the
    // same length even for small values: 0x1f becomes 000000000000001f.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// A line feed or other control character in a path would split or garble the one line
// per tile that task runners read.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would all pass
        // as smaller than 0x20. Unsigned, 0xc3 is 195 and is accepted.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// The text in what starts the error message, so it must read as the subject of a sentence, such as
// "the scene's path".
std::expected<void, std::string> check_printable(std::string_view what,
                                                 const std::string& text) {
    if (!has_control_character(text)) return {};
    return std::unexpected(std::string(what) +
                           " holds a control character such as a line feed or tab; "
                           "rename it: one command per line cannot hold it");
}

std::expected<std::string, std::string> absolute_utf8_path(std::string_view what,
                                                           const std::string& path) {
    // Checked before resolving, so that the later messages that quote path cannot be split by a
    // line feed in it.
    if (auto printable = check_printable(what, path); !printable) {
        return std::unexpected(printable.error());
    }
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected("cannot resolve " + path + ": " + absolute.error());
    // Checked again because resolving a relative path can bring in directory names the caller
    // never typed, and these end up in the command lines too.
    if (auto printable = check_printable(what, *absolute); !printable) {
        return std::unexpected(printable.error());
    }
    // The manifest is JSON, which holds only UTF-8 text.
    if (!is_valid_utf8(*absolute)) return std::unexpected("path is not UTF-8: " + path);
    return absolute;
}

}  // namespace

std::string format_tile_command(const std::string& renderer, const std::string& scene_path,
                                const TileWindow& window, const std::string& output_path,
                                const std::string& progress_path,
                                std::optional<std::uint64_t> threads) {
    // Builds the line without its line feed; format_tile_commands adds that. The numbers are plain
    // digits and need no quoting.
    std::string command = shell_quote(renderer) + " " + shell_quote(scene_path);
    command += " --x-start " + std::to_string(window.x_start);
    command += " --x-end " + std::to_string(window.x_end);
    command += " --y-start " + std::to_string(window.y_start);
    command += " --y-end " + std::to_string(window.y_end);
    command += " -o " + shell_quote(output_path);
    command += " --progress-file " + shell_quote(progress_path);
    if (threads) command += " --threads " + std::to_string(*threads);
    return command;
}

// Tiles are numbered frame after frame, so dividing by the tiles per frame gives the frame's
// position in the list, not its frame number. With a 4x2 grid, tile 11 is in 11 / 8 = 1, the
// second frame. The result refers into the manifest, which must outlive it.
const std::string& tile_scene(const Manifest& manifest, const ManifestTile& tile) {
    if (manifest.frames.empty() || !manifest.grid) return manifest.scene;
    const std::uint64_t per_frame = manifest.grid->columns * manifest.grid->rows;
    return manifest.frames[tile.index / per_frame].scene;
}

std::string format_tile_commands(const Manifest& manifest, const std::string& manifest_path,
                                 const std::vector<std::size_t>* only) {
    // If the path cannot be resolved, the one given is used, and tile paths then stay relative to
    // wherever it is relative to.
    const auto absolute = absolute_path(manifest_path);
    const std::filesystem::path directory =
        std::filesystem::path(absolute ? *absolute : manifest_path).parent_path();
    // Relative tile files are joined to the manifest's directory: a.ppm beside
    // /work/plan/manifest.json becomes /work/plan/a.ppm. Absolute ones are kept.
    const auto tile_path = [&](const std::string& path) {
        return std::filesystem::path(path).is_absolute() ? path : (directory / path).string();
    };
    std::string commands;
    const auto add = [&](const ManifestTile& tile) {
        commands += format_tile_command(manifest.renderer, tile_scene(manifest, tile),
                                        tile.window, tile_path(tile.output),
                                        tile_path(tile.progress), manifest.threads);
        commands += '\n';
    };
    // A null list means all tiles, while an empty list gives empty text. Listed indices are
    // positions in manifest.tiles, must be in range, and keep the caller's order, repeats
    // included.
    if (only == nullptr) {
        for (const ManifestTile& tile : manifest.tiles) add(tile);
    } else {
        for (const std::size_t index : *only) add(manifest.tiles[index]);
    }
    return commands;
}

namespace {

// A scene of the plan: read for its camera unless the caller has, and fingerprinted.
struct PlannedScene {
    Camera camera;
    SceneFingerprint fingerprint;
};

// A camera from the caller skips only the parsing; the file is still checked and fingerprinted.
std::expected<PlannedScene, std::string> read_planned_scene(const std::string& path,
                                                            const Camera* camera) {
    // A pipe or device would block or never end; refuse it before opening.
    if (auto regular = check_regular_file(path); !regular) {
        return std::unexpected("cannot read the scene " + path + ": " + regular.error());
    }
    // Declared outside the block because camera points into it until the return statement copies
    // the camera out.
    std::optional<Camera> read_camera;
    if (camera == nullptr) {
        const auto scene = load_scene(path);
        if (!scene) {
            return std::unexpected("cannot read the scene " + path + ": " + scene.error());
        }
        read_camera = scene->camera;
        camera = &*read_camera;
    }
    auto fingerprint = fingerprint_file(path);
    if (!fingerprint) {
        return std::unexpected("cannot read the scene " + path + ": " + fingerprint.error());
    }
    return PlannedScene{*camera, std::move(*fingerprint)};
}

// Every frame's scene, which must all have the first one's image size.
std::expected<std::vector<ManifestFrame>, std::string> read_frame_scenes(
    const std::string& pattern_text, FrameRange range, Camera& camera) {
    // The camera parameter is an output: the first frame sets it, and later frames are compared
    // with it.
    const auto pattern = parse_frame_pattern(pattern_text);
    if (!pattern) return std::unexpected(pattern.error());
    std::vector<ManifestFrame> frames;
    // Counts frames from zero and adds the first number, so a range starting at 10 with a count of
    // 3 reads frames 10, 11 and 12.
    for (std::uint64_t i = 0; i < range.count(); ++i) {
        const std::uint64_t number = range.first + i;
        const std::string path = frame_file_name(*pattern, number);
        auto absolute = absolute_utf8_path("the scene's path", path);
        if (!absolute) return std::unexpected(absolute.error());
        auto scene = read_planned_scene(path, nullptr);
        if (!scene) return std::unexpected(scene.error());
        // An empty list marks the first frame. The sizes must agree because the manifest stores a
        // single width and height for the whole sequence: after a 1920x1080 first frame, a
        // 1280x720 one ends the plan with an error.
        if (frames.empty()) {
            camera = scene->camera;
        } else if (scene->camera.width != camera.width ||
                   scene->camera.height != camera.height) {
            return std::unexpected(
                "the scene " + path + " makes a " + std::to_string(scene->camera.width) + "x" +
                std::to_string(scene->camera.height) + " image, the first frame's a " +
                std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                " one; every frame of a sequence needs one image size");
        }
        frames.push_back(ManifestFrame{number, std::move(*absolute), scene->fingerprint.size,
                                       std::move(scene->fingerprint.sha256)});
    }
    return frames;
}

}  // namespace

std::expected<std::string, std::string> plan_tiles(const PlanOptions& options,
                                                   const Camera* camera) {
    const auto scene_path = absolute_utf8_path("the scene's path", options.scene_path);
    if (!scene_path) return std::unexpected(scene_path.error());
    const auto directory =
        absolute_utf8_path("the output directory's path", options.output_dir);
    if (!directory) return std::unexpected(directory.error());
    // The renderer is checked but not made absolute, so a bare program name stays one the shell
    // can look up.
    if (auto printable = check_printable("the renderer's path", options.renderer); !printable) {
        return std::unexpected(printable.error());
    }
    Camera planned_camera;
    SceneFingerprint fingerprint;
    std::vector<ManifestFrame> frames;
    if (options.frames) {
        auto read = read_frame_scenes(options.scene_path, *options.frames, planned_camera);
        if (!read) return std::unexpected(read.error());
        frames = std::move(*read);
        // Dividing the limit avoids a product of frames and tiles that could overflow. If the
        // limit were 1000, a 10x10 grid would allow 10 frames and refuse the 11th. The grid needs
        // at least one column and one row, since their product is the divisor.
        if (frames.size() > kMaxTiles / (options.grid.columns * options.grid.rows)) {
            return std::unexpected("more than " + std::to_string(kMaxTiles) +
                                   " tiles in all frames; render fewer frames per plan");
        }
    } else {
        auto read = read_planned_scene(options.scene_path, camera);
        if (!read) return std::unexpected(read.error());
        planned_camera = read->camera;
        fingerprint = std::move(read->fingerprint);
    }
    // Everything above only reads; the scene's warnings belong here, before anything is
    // written.
    if (auto created = create_directories(*directory); !created) {
        return std::unexpected("cannot create " + *directory + ": " + created.error());
    }
    // Held until the manifest is installed: of two plans racing for the directory, the
    // second fails at once instead of removing the first one's files.
    const auto locked = lock_directory_for_plan(*directory);
    if (!locked) return std::unexpected(locked.error());
    const std::string manifest_path =
        (std::filesystem::path(*directory) / kManifestFileName).string();
    // Waits for tasks of the old plan that are writing their records right now.
    std::optional<PlanLock> old_manifest;
    if (options.overwrite) {
        auto locked_manifest = lock_manifest_for_replan(manifest_path);
        if (!locked_manifest) return std::unexpected(locked_manifest.error());
        // Moved into the outer variable so that the lock outlives this block and still holds while
        // the directory is claimed and the new manifest installed.
        old_manifest = std::move(*locked_manifest);
    }
    if (auto claimed = claim_plan_directory(*directory, options.overwrite); !claimed) {
        return std::unexpected(std::move(claimed.error()));
    }

    Manifest manifest;
    manifest.version = kTilesVersion;
    manifest.plan_id = new_plan_id();
    manifest.scene = *scene_path;
    // For a sequence these two keep their default values; the sizes and hashes are in the frames
    // instead.
    manifest.scene_size = fingerprint.size;
    manifest.scene_sha256 = fingerprint.sha256;
    manifest.padded_names = true;
    manifest.frames = std::move(frames);
    manifest.renderer = options.renderer;
    manifest.threads = options.threads;
    manifest.width = planned_camera.width;
    manifest.height = planned_camera.height;
    manifest.grid = options.grid;
    // This call and planned_tile work from the manifest as filled so far, so the grid, frames and
    // image size must be set before it.
    const std::uint64_t tile_count = plan_tile_count(manifest);
    manifest.tiles.reserve(tile_count);
    for (std::uint64_t i = 0; i < tile_count; ++i) {
        // Appended in index order, because format_tile_commands finds a tile by its position in
        // this list.
        manifest.tiles.push_back(planned_tile(manifest, i));
    }

    const std::string manifest_text = format_manifest(manifest);
    // Installed only if no other plan got there first since the directory was claimed.
    const auto written =
        create_file_if_absent(manifest_path, manifest_text, Durability::kSynced);
    // Two results are told apart: an error means the write failed, and a value of false means a
    // manifest was already there.
    if (!written) return std::unexpected(written.error());
    if (!*written) {
        return std::unexpected(*directory +
                               " was claimed by another plan at the same time; "
                               "this plan wrote nothing");
    }
    // After the manifest, so that a commands file never names tiles of a plan that failed.
    if (options.commands_file) {
        // Always holds commands, whichever format is returned. If writing it fails, the caller
        // gets an error but the manifest stays installed.
        if (auto written = replace_file(*options.commands_file,
                                        format_tile_commands(manifest, manifest_path));
            !written) {
            return std::unexpected(written.error());
        }
    }
    // The same text that was just written to the manifest file.
    if (options.format == PlanFormat::kManifest) return manifest_text;
    if (options.format == PlanFormat::kCount)
        return std::to_string(manifest.tiles.size()) + "\n";
    return format_tile_commands(manifest, manifest_path);
}

}  // namespace tavelorn
