#include "tiles/plan/plan_directory.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tiles/plan/manifest.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// The manifest, tile files, and the hidden temporaries written beside either.
bool belongs_to_a_plan(std::string_view name) {
    return name == kManifestFileName || name == kStitchRecordFileName ||
           name.starts_with("tile-") || name.starts_with(".tile-") ||
           name.starts_with("frame-") || name.starts_with(".frame-") ||
           name.starts_with(".manifest.json.tmp-") || name.starts_with(".stitched.json.tmp-");
}

std::vector<std::string> plan_files_in(const std::vector<std::string>& entries) {
    std::vector<std::string> held;
    for (const std::string& name : entries) {
        if (belongs_to_a_plan(name)) held.push_back(name);
    }
    std::ranges::sort(held);
    return held;
}

std::string describe_held(const std::vector<std::string>& held) {
    const bool manifest = std::ranges::find(held, kManifestFileName) != held.end();
    const std::size_t others = held.size() - (manifest ? 1 : 0);
    std::string text = manifest ? "a manifest" : "";
    if (others > 0) {
        if (!text.empty()) text += " and ";
        text += std::to_string(others) + (others == 1 ? " tile file" : " tile files");
    }
    return text;
}

bool all_digits(std::string_view text, std::size_t min_size, std::size_t max_size, bool hex) {
    if (text.size() < min_size || text.size() > max_size) return false;
    return std::ranges::all_of(text, [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
    });
}

// "tile-<index>.<plan id>.<ppm|progress.json|run.json>", as plan names every tile file,
// in a frame sequence after "frame-<number>.", and a frame's stitch record
// "frame-<number>.stitched.json": a file of some plan made here, whichever, so a late file
// of an older plan's task goes with the rest.
bool is_planned_tile_file(std::string_view name) {
    constexpr std::string_view kSuffixes[] = {".ppm", ".progress.json", ".run.json"};
    constexpr std::size_t kPlanIdSize = 16;
    // A number and the dot after it, taken off the front of name.
    const auto number = [&name] {
        const auto dot = name.find('.');
        if (dot == std::string_view::npos || !all_digits(name.substr(0, dot), 1, 20, false)) {
            return false;
        }
        name.remove_prefix(dot + 1);
        return true;
    };
    if (name.starts_with("frame-")) {
        name.remove_prefix(6);
        if (!number()) return false;
        if (name == "stitched.json") return true;
    }
    if (!name.starts_with("tile-")) return false;
    name.remove_prefix(5);
    if (!number()) return false;
    if (!all_digits(name.substr(0, std::min(name.size(), kPlanIdSize)), kPlanIdSize,
                    kPlanIdSize, true)) {
        return false;
    }
    name.remove_prefix(kPlanIdSize);
    return std::ranges::find(kSuffixes, name) != std::end(kSuffixes);
}

bool is_stitch_record(std::string_view name) {
    return name == kStitchRecordFileName ||
           (name.starts_with("frame-") && name.ends_with(".stitched.json"));
}

// The file a hidden temporary ".NAME.tmp-..." is written for; the name itself otherwise.
std::string_view written_for(std::string_view name) {
    if (name.starts_with('.') && name.find(".tmp-") != std::string_view::npos) {
        return name.substr(1, name.rfind(".tmp-") - 1);
    }
    return name;
}

// The files of the plans made here and their temporaries, by name within the directory:
// those the manifest lists, and every tile file of any plan id. Without a manifest (a
// re-plan killed after removing it) the tile files are still known by their names.
std::expected<std::vector<std::string>, std::string> previous_plan_files(
    const std::string& directory, const std::vector<std::string>& entries) {
    const std::string manifest_path =
        (std::filesystem::path(directory) / kManifestFileName).string();
    std::vector<std::string> names = {std::string(kManifestFileName),
                                      std::string(kStitchRecordFileName)};
    if (std::ranges::find(entries, kManifestFileName) != entries.end()) {
        const auto manifest = read_manifest(manifest_path);
        if (!manifest) {
            return std::unexpected("cannot tell which files belong to the plan in " +
                                   directory + ", so nothing was removed: " + manifest.error());
        }
        for (std::size_t i = 0; i < manifest->frames.size(); ++i) {
            names.push_back(frame_plan(*manifest, i).frame_stitch_record);
        }
        for (const ManifestTile& tile : manifest->tiles) {
            for (const std::string& path :
                 {tile.output, tile.progress, tile_run_record_name(tile)}) {
                // Only files of this directory; a plan never names others.
                if (std::filesystem::path(path).has_parent_path()) continue;
                names.push_back(path);
            }
        }
    }
    std::ranges::sort(names);
    std::vector<std::string> owned;
    for (const std::string& entry : entries) {
        const std::string_view name = written_for(entry);
        if (std::ranges::binary_search(names, name) || is_planned_tile_file(name)) {
            owned.push_back(entry);
        }
    }
    return owned;
}

// Where a test may kill a re-plan to show that every step can be resumed or undone; see
// docs/tiles.md. Never set outside tests.
void test_kill_point(std::string_view step) {
    const char* wanted = std::getenv("TAVELORN_TILES_TEST_KILL_AFTER");
    if (wanted != nullptr && step == wanted) ::raise(SIGKILL);
}

}  // namespace

std::expected<void, std::string> claim_plan_directory(const std::string& directory,
                                                      bool overwrite) {
    if (!file_status(directory)) return {};
    auto entries = directory_entries(directory);
    if (!entries) return std::unexpected("cannot list " + directory + ": " + entries.error());
    const std::vector<std::string> held = plan_files_in(*entries);
    if (held.empty()) return {};
    if (!overwrite) {
        return std::unexpected(directory + " already holds " + describe_held(held) +
                               " of another plan; plan into a new directory, or add "
                               "--overwrite to remove that plan's files first");
    }
    auto owned = previous_plan_files(directory, *entries);
    if (!owned) return std::unexpected(owned.error());
    // Refuse before removing anything, so that a refused plan leaves the old one whole.
    for (const std::string& name : held) {
        if (std::ranges::find(*owned, name) == owned->end()) {
            return std::unexpected(directory +
                                   " holds tile files that its manifest does not "
                                   "list, such as " +
                                   name + "; remove them first (nothing was removed)");
        }
    }
    // The stitch record first, so the old image is never called a result once files are
    // gone, and the manifest last, so a re-plan killed on the way leaves either a plan
    // whose remaining files it lists or tile files alone, which the next re-plan removes.
    const auto rank = [](std::string_view name) {
        if (is_stitch_record(written_for(name))) return 0;
        if (written_for(name) == kManifestFileName) return name == kManifestFileName ? 3 : 2;
        return 1;
    };
    std::ranges::stable_sort(*owned, {}, rank);
    test_kill_point("claim");
    for (const std::string& name : *owned) {
        const std::string path = (std::filesystem::path(directory) / name).string();
        if (auto removed = remove_file(path); !removed) {
            return std::unexpected("cannot remove " + path + ": " + removed.error());
        }
        test_kill_point(name == kManifestFileName ? "manifest-removed" : "file-removed");
    }
    if (auto synced = sync_directory(directory); !synced) {
        return std::unexpected("cannot write " + directory + ": " + synced.error());
    }
    return {};
}

}  // namespace tavelorn
