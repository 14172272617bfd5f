/*
 * Splits a scene's image into tiles, records them in a manifest and returns either that manifest
 * or one render command per tile. The scene is loaded and both paths are resolved before the disk
 * is touched, so an error there leaves no directory behind. The manifest is written before any
 * command is returned, so commands are handed out only for a recorded plan.
 */
#include "tiles/plan_tiles.h"

#include <filesystem>

#include "base/utf8.h"
#include "scene/scene_reader.h"
#include "tiles/atomic_output.h"
#include "tiles/manifest.h"
#include "tiles/shell_quote.h"
#include "tiles/tile_io.h"

namespace tavelorn {

namespace {

// Index 3 with ".ppm" gives "tile-3.ppm". Other code recognises plan files by the "tile-" prefix,
// so the two must change together.
std::string tile_file_name(std::uint64_t index, std::string_view suffix) {
    return "tile-" + std::to_string(index) + std::string(suffix);
}

// The UTF-8 check looks at the resolved path, since resolving a relative one can bring in bytes
// from the working directory.
std::expected<std::string, std::string> absolute_utf8_path(const std::string& path) {
    auto absolute = absolute_path(path);
    if (!absolute) return std::unexpected("cannot resolve " + path + ": " + absolute.error());
    // The manifest is JSON, which holds only UTF-8 text.
    if (!is_valid_utf8(*absolute)) return std::unexpected("path is not UTF-8: " + path);
    return absolute;
}

}  // namespace

std::string format_tile_command(const std::string& renderer, const std::string& scene_path,
                                const TileWindow& window, const std::string& output_path,
                                const std::string& progress_path,
                                std::optional<std::uint64_t> threads) {
    // Paths are quoted so that blanks and shell characters in them stay part of one word; the
    // numbers need no quoting.
    std::string command = shell_quote(renderer) + " " + shell_quote(scene_path);
    command += " --x-start " + std::to_string(window.x_start);
    command += " --x-end " + std::to_string(window.x_end);
    command += " --y-start " + std::to_string(window.y_start);
    command += " --y-end " + std::to_string(window.y_end);
    command += " -o " + shell_quote(output_path);
    command += " --progress-file " + shell_quote(progress_path);
    // Without a thread count the option is left out altogether, which leaves the choice to the
    // renderer.
    if (threads) command += " --threads " + std::to_string(*threads);
    return command;
}

std::expected<std::string, std::string> plan_tiles(const PlanOptions& options) {
    // The whole scene is read although only the camera's size is used below, so a scene that
    // cannot be loaded fails at planning and not in each tile's render.
    const auto scene = load_scene(options.scene_path);
    if (!scene) {
        return std::unexpected("cannot read the scene " + options.scene_path + ": " +
                               scene.error());
    }
    const auto scene_path = absolute_utf8_path(options.scene_path);
    if (!scene_path) return std::unexpected(scene_path.error());
    const auto directory = absolute_utf8_path(options.output_dir);
    if (!directory) return std::unexpected(directory.error());

    Manifest manifest;
    // The scene is stored by absolute path while tile files are stored by bare name: moving the
    // plan directory then breaks neither.
    manifest.scene = *scene_path;
    manifest.width = scene->camera.width;
    manifest.height = scene->camera.height;
    const auto windows = plan_tile_windows(manifest.width, manifest.height, options.grid);
    // A tile's index equals its position in the list, and its file names are built from the same
    // number.
    for (std::uint64_t i = 0; i < windows.size(); ++i) {
        manifest.tiles.push_back(ManifestTile{i, windows[i], tile_file_name(i, ".ppm"),
                                              tile_file_name(i, ".progress.json")});
    }

    const std::filesystem::path directory_path(*directory);
    // The directory has to exist before the manifest can be written into it.
    if (auto created = create_directories(*directory); !created) {
        return std::unexpected("cannot create " + *directory + ": " + created.error());
    }
    const std::string manifest_text = format_manifest(manifest);
    const std::string manifest_path = (directory_path / kManifestFileName).string();
    if (auto written = write_file_atomically(manifest_path, manifest_text); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // Returns the very text that was written, so standard output and the file agree.
    if (options.format == PlanFormat::kManifest) return manifest_text;

    std::string commands;
    for (const ManifestTile& tile : manifest.tiles) {
        // The bare names from the manifest are joined to the absolute directory here, as a command
        // may run from anywhere.
        commands += format_tile_command(
            options.renderer, *scene_path, tile.window, (directory_path / tile.output).string(),
            (directory_path / tile.progress).string(), options.threads);
        commands += '\n';
    }
    return commands;
}

}  // namespace tavelorn
