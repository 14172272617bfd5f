/*
 * Follows a render by polling files: find_watched_render settles once which progress files to
 * read, then watch_progress loops over reading them, summing them and showing the result.
 * read_totals opens the files anew each round, and the only state carried between rounds is the
 * last logged tuple.
 */
#include "tiles/watch.h"

#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "tiles/manifest.h"
#include "tiles/progress_display.h"
#include "tiles/progress_file.h"
#include "tiles/progress_totals.h"

namespace tavelorn {

namespace {

// Where the progress comes from: the tiles of a manifest, or one render's own file.
struct WatchedRender {
    std::vector<std::string> progress_paths;
    // When present, it runs parallel to progress_paths: entry i of both belongs to the same tile.
    std::optional<std::vector<TileWindow>> windows;  // absent for a single render
};

// An unreadable path is no error here: it is taken as a progress file, like text that does not
// claim to be a manifest.
std::expected<WatchedRender, std::string> find_watched_render(const std::string& path) {
    const auto text = read_whole_file(path);
    if (!text || !claims_to_be_manifest(*text)) return WatchedRender{{path}, std::nullopt};
    const auto manifest = parse_manifest(*text);
    if (!manifest) return std::unexpected(path + ": " + manifest.error());
    WatchedRender render{{}, std::vector<TileWindow>()};
    for (const ManifestTile& tile : manifest->tiles) {
        render.progress_paths.push_back(resolve_manifest_path(path, tile.progress));
        render.windows->push_back(tile.window);
    }
    return render;
}

ProgressTotals read_totals(const WatchedRender& render) {
    std::vector<std::optional<TileProgress>> reports;
    reports.reserve(render.progress_paths.size());
    for (const std::string& path : render.progress_paths) {
        const auto text = read_whole_file(path);
        // A missing or unparsable report keeps its empty slot, so later reports still line up with
        // their windows.
        reports.push_back(text ? parse_progress(*text) : std::nullopt);
    }
    // front() is valid because a single render has exactly one path.
    if (!render.windows) return single_render_progress(reports.front());
    return sum_tile_progress(*render.windows, reports);
}

}  // namespace

std::expected<void, std::string> watch_progress(const WatchOptions& options, WatchOutput output,
                                                const ShowText& show) {
    const auto render = find_watched_render(options.path);
    if (!render) return std::unexpected(render.error());

    std::optional<std::tuple<bool, std::uint64_t, std::uint64_t>> last_logged;
    for (;;) {
        const ProgressTotals totals = read_totals(*render);
        // Decided before showing, so the final state is still printed.
        const bool last = totals.finished() || options.once;
        if (output == WatchOutput::kTerminal) {
            // Carriage return and erase-to-end-of-line redraw the bar in place.
            std::string text = "\r";
            text += progress_bar_text(totals);
            text += "\x1b[K";
            if (last) text += '\n';
            if (auto shown = show(text); !shown) return shown;
        } else {
            const auto state =
                std::make_tuple(totals.sizes_known, totals.rows_done, totals.tiles_done);
            // last_logged starts empty and so differs from any state, which makes the first round
            // print.
            if (last || state != last_logged) {
                if (auto shown = show(progress_log_text(totals) + "\n"); !shown) return shown;
                last_logged = state;
            }
        }
        if (last) return {};
        std::this_thread::sleep_for(options.interval);
    }
}

}  // namespace tavelorn
