// Stitching a 16384 x 16384 image from 8 x 8 tiles, against copying the same bytes once.
// Peak memory is reported as the counter peak_rss_MiB (the process's maximum resident
// set so far); the goal is well under 64 MiB whatever the image size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/files.h"
#include "tiles/commands/stitch.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/scene_fingerprint.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {
namespace {

constexpr std::uint64_t kSide = 16384;
constexpr TileGrid kGrid{8, 8};
// 16384 * 16384 * 3 is 805,306,368 bytes, or 768 MiB; split evenly, the 8 x 8 grid gives tiles of
// 2048 x 2048 pixels and 12 MiB each.
constexpr std::uint64_t kPixelBytes = kSide * kSide * 3;
constexpr std::size_t kCopyChunk = 1 << 20;

// This figure never falls during a process, so a benchmark that runs later reports at least the
// peak of those before it. To judge one benchmark, run it alone; writing the tiles still counts
// then.
double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // reported in KiB
}

// Turns a failed step into an exception. Nothing here catches it, so a failed setup or copy ends
// the run instead of giving a figure for incomplete files.
void check(const std::expected<void, std::string>& outcome) {
    if (!outcome) throw std::runtime_error(outcome.error());
}

// The tiles on disk, written a row at a time so that setting up costs no memory either.
class TileSet {
  public:
    TileSet() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavelorn-stitch-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable string, and only
        // afterwards does pattern hold the real directory name.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        // stitch checks the scene and every tile's report as well as its image.
        const std::string scene = file("scene.cfg");
        write_text(scene, "camera = { width = 16384 height = 16384 }\n");
        // The scene must be on disk by now: its size and hash are taken from the file itself and
        // go into the manifest.
        const auto fingerprint = fingerprint_file(scene);
        if (!fingerprint) throw std::runtime_error(fingerprint.error());
        Manifest manifest;
        manifest.version = "bench";
        manifest.plan_id = "0000000000000000";
        manifest.scene = scene;
        manifest.scene_size = fingerprint->size;
        manifest.scene_sha256 = fingerprint->sha256;
        manifest.renderer = "tavelorn-raytracer";
        manifest.width = kSide;
        manifest.height = kSide;
        const auto windows = plan_tile_windows(kSide, kSide, kGrid);
        for (std::uint64_t i = 0; i < windows.size(); ++i) {
            manifest.tiles.push_back({i, windows[i], "tile-" + std::to_string(i) + ".ppm",
                                      "tile-" + std::to_string(i) + ".progress.json"});
        }
        write_text(manifest_path(), format_manifest(manifest));
        for (const ManifestTile& tile : manifest.tiles) {
            write_tile(directory_ / tile.output, tile.window);
            write_text((directory_ / tile.progress).string(), finished_report(tile.window));
        }
    }

    ~TileSet() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    std::string manifest() const { return manifest_path(); }
    std::string file(const char* name) const { return (directory_ / name).string(); }

  private:
    std::string manifest_path() const { return (directory_ / "manifest.json").string(); }

    static void write_text(const std::string& path, const std::string& text) {
        auto file = open_for_writing(path);
        if (!file) throw std::runtime_error(file.error());
        check(write_all(file->fd(), text));
    }

    // Completed and total counts are equal, as for a tile that is done. Units are rows, so a 2048
    // x 2048 tile gives 2048 units and 4,194,304 pixels.
    static std::string finished_report(const TileWindow& window) {
        const std::string rows = std::to_string(window.height());
        const std::string pixels = std::to_string(window.width() * window.height());
        return "{\"schema\":\"tavelorn.task-progress.v1\",\"completed_units\":" + rows +
               ",\"total_units\":" + rows + ",\"pixels_completed\":" + pixels +
               ",\"pixels_total\":" + pixels + ",\"throughput_units_per_second\":0}";
    }

    static void write_tile(const std::filesystem::path& path, const TileWindow& window) {
        auto file = open_for_writing(path.string());
        if (!file) throw std::runtime_error(file.error());
        check(write_all(file->fd(), "P6\n" + std::to_string(window.width()) + " " +
                                        std::to_string(window.height()) + "\n255\n"));
        std::vector<std::uint8_t> row(window.width() * 3);
        for (std::uint64_t y = window.y_start; y < window.y_end; ++y) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                // The value wraps modulo 256, so y = 300 and i = 10 give 54. y counts rows of the
                // whole image, while i restarts at each tile's left edge. The pattern is regular,
                // so the PNG figures hold for such data and not for rendered pictures in general.
                row[i] = static_cast<std::uint8_t>(y + i);
            }
            check(write_all(file->fd(), row));
        }
    }

    std::filesystem::path directory_;
};

// The first benchmark to run pays for writing the tiles, before its timed loop; later ones reuse
// them, and the directory is deleted at normal process exit. Outputs go there too, which is how
// BM_CopyOnce can find an image left by BM_StitchTiles.
const TileSet& tile_set() {
    static const TileSet tiles;
    return tiles;
}

void BM_StitchTiles(benchmark::State& state) {
    const TileSet& tiles = tile_set();
    for (auto _ : state) {
        // Replacing an earlier image would add the cost of freeing its blocks.
        state.PauseTiming();
        std::filesystem::remove(tiles.file("full.ppm"));
        state.ResumeTiming();
        const auto stitched = stitch_manifest({tiles.manifest(), tiles.file("full.ppm")});
        if (!stitched) state.SkipWithError(stitched.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixelBytes));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
// Wall time is used because waiting for the disk does not show in CPU time.
BENCHMARK(BM_StitchTiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same image compressed to PNG as the rows arrive; memory must stay as small.
void BM_StitchTilesPng(benchmark::State& state) {
    const TileSet& tiles = tile_set();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(tiles.file("full.png"));
        state.ResumeTiming();
        const auto stitched = stitch_manifest({tiles.manifest(), tiles.file("full.png")});
        if (!stitched) state.SkipWithError(stitched.error().c_str());
    }
    // Counts the raw pixel bytes, not the size of the PNG, so the rate compares with the
    // uncompressed benchmarks.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixelBytes));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_StitchTilesPng)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor: the same number of bytes read from one file and written to another once.
void BM_CopyOnce(benchmark::State& state) {
    const TileSet& tiles = tile_set();
    const std::string source = tiles.file("full.ppm");
    // BM_StitchTiles leaves its last image behind; when a filter skips it, the source is made
    // here, outside the timed loop, and that stitch then counts in the peak memory.
    if (!std::filesystem::exists(source)) check(stitch_manifest({tiles.manifest(), source}));
    std::vector<std::uint8_t> chunk(kCopyChunk);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(tiles.file("copy.ppm"));
        state.ResumeTiming();
        auto in = open_for_reading(source);
        auto out = open_for_writing(tiles.file("copy.ppm"));
        if (!in || !out) {
            state.SkipWithError("cannot open the copy files");
            break;
        }
        std::uint64_t offset = 0;
        for (;;) {
            const std::span<std::uint8_t> pieces[] = {chunk};
            const auto got = read_at(in->fd(), offset, pieces);
            if (!got || *got == 0) break;
            // A read may fill only part of the chunk, as the last one usually does; the rest can
            // still hold bytes from an earlier read and must not be written.
            check(write_all(out->fd(), std::span(chunk.data(), *got)));
            offset += *got;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPixelBytes));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CopyOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tavelorn
