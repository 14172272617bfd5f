/*
 * Decides whether a new plan may use a directory and, when overwriting, clears the previous plan
 * out of it. Two lists of names drive this: the entries that look like plan files, and the entries
 * that the manifest found there accounts for. Files are removed only when the second list covers
 * the whole first one. Every check runs before the first removal.
 */
#include "tiles/plan_directory.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tiles/manifest.h"
#include "tiles/tile_io.h"

namespace tavelorn {

namespace {

// The manifest, tile files, and the hidden temporaries written beside either.
bool belongs_to_a_plan(std::string_view name) {
    // Goes by the name alone, without asking a manifest, so a file such as "tile-notes.txt" counts
    // as well. That errs towards refusing a directory over planning into it.
    return name == kManifestFileName || name == kStitchRecordFileName ||
           name.starts_with("tile-") || name.starts_with(".tile-") ||
           name.starts_with(".manifest.json.tmp-") || name.starts_with(".stitched.json.tmp-");
}

std::vector<std::string> plan_files_in(const std::vector<std::string>& entries) {
    std::vector<std::string> held;
    for (const std::string& name : entries) {
        if (belongs_to_a_plan(name)) held.push_back(name);
    }
    // Sorted so that messages do not depend on the order in which the directory lists its entries.
    std::ranges::sort(held);
    return held;
}

std::string describe_held(const std::vector<std::string>& held) {
    const bool manifest = std::ranges::find(held, kManifestFileName) != held.end();
    // With a manifest and one tile image the text becomes "a manifest and 1 tile file".
    const std::size_t others = held.size() - (manifest ? 1 : 0);
    std::string text = manifest ? "a manifest" : "";
    if (others > 0) {
        if (!text.empty()) text += " and ";
        text += std::to_string(others) + (others == 1 ? " tile file" : " tile files");
    }
    return text;
}

// The previous plan's own files and their temporaries, by name within the directory.
std::expected<std::vector<std::string>, std::string> previous_plan_files(
    const std::string& directory, const std::vector<std::string>& entries) {
    const std::string manifest_path =
        (std::filesystem::path(directory) / kManifestFileName).string();
    // Only the manifest tells which files are the old plan's. Without a readable one the claim
    // fails, even with overwrite.
    const auto manifest = read_manifest(manifest_path);
    if (!manifest) {
        return std::unexpected("cannot tell which files belong to the plan in " + directory +
                               ", so nothing was removed: " + manifest.error());
    }
    // These two belong to each plan and are not among the tile entries, so they are listed by
    // hand. Names that are not in the directory do no harm, as the result is picked from its
    // entries.
    std::vector<std::string> names = {std::string(kManifestFileName),
                                      std::string(kStitchRecordFileName)};
    for (const ManifestTile& tile : manifest->tiles) {
        for (const std::string& path :
             {tile.output, tile.progress, tile_run_record_name(tile)}) {
            // Only files of this directory; a plan never names others.
            if (std::filesystem::path(path).has_parent_path()) continue;
            names.push_back(path);
        }
    }
    // binary_search below needs the names in order.
    std::ranges::sort(names);
    std::vector<std::string> owned;
    for (const std::string& entry : entries) {
        // A temporary ".NAME.tmp-..." belongs to NAME.
        std::string_view name = entry;
        // ".tile-3.ppm.tmp-x" is looked up as "tile-3.ppm": the leading dot and everything from
        // the last ".tmp-" on are cut off. rfind keeps a ".tmp-" that is part of the owner's own
        // name.
        if (name.starts_with('.') && name.find(".tmp-") != std::string_view::npos) {
            name = name.substr(1, name.rfind(".tmp-") - 1);
        }
        if (std::ranges::binary_search(names, name)) owned.push_back(entry);
    }
    return owned;
}

}  // namespace

// The steps go from cheap to destructive: no directory or no plan files succeeds at once, plan
// files without overwrite fail, and only then is the old manifest read.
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
    // Uses the same listing as held, so both lists describe one moment and the comparison below is
    // consistent.
    const auto owned = previous_plan_files(directory, *entries);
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
    // Goes through owned, not held: a file the manifest names is removed even if its name does not
    // look like a plan file. The first failed removal ends the claim.
    for (const std::string& name : *owned) {
        const std::string path = (std::filesystem::path(directory) / name).string();
        if (auto removed = remove_file(path); !removed) {
            return std::unexpected("cannot remove " + path + ": " + removed.error());
        }
    }
    return {};
}

}  // namespace tavelorn
