/*
 * Joins a plan's rendered tiles into whole pictures, one for a single scene or one per frame of a
 * sequence. stitch_and_report reads and judges the plan, refuses while a wanted tile is pending,
 * then stitches each target and records it. Below it, stitch_tiles_except splits the image into
 * row segments, and a TileStitcher copies the tiles batch by batch, top to bottom, through a sink
 * into a pending file that is committed last. Tiles are known by index throughout, so manifest
 * tiles, recorded hashes and missing flags must share one order.
 */
#include "tiles/commands/stitch.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "base/replace_file.h"
#include "tiles/plan/frame_pattern.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/tile_layout.h"
#include "tiles/state/plan_judgement.h"
#include "tiles/state/stitch_record.h"
#include "tiles/state/tile_file.h"
#include "tiles/state/tile_state.h"
#include "tiles/system/image_sink.h"
#include "tiles/system/sha256.h"
#include "tiles/system/signal_cleanup.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// Rows are copied in batches of about this many bytes: large enough that system calls
// cost little next to the copying, small enough to stay a few rows of a wide image.
constexpr std::uint64_t kBatchBytes = 1 << 20;
// One scattered read per tile and batch fills one piece per row; the system caps pieces.
constexpr std::uint64_t kMaxBatchRows = 1024;
// Three channels of one byte each, in the tile files as in the batch, so pixels are copied without
// conversion.
constexpr std::uint64_t kBytesPerPixel = 3;

// Each tile file is read strictly forward, from an offset kept between batches, so the segments
// given to write_image must run from the top of the image to the bottom.
class TileStitcher {
  public:
    // The tiles marked missing are drawn with the missing-tile mark instead of read; a
    // tile with a recorded hash is hashed as it is read.
    TileStitcher(const Manifest& manifest, const std::string& manifest_path,
                 std::span<const std::optional<std::string>> recorded_hashes,
                 std::vector<bool> missing)
        : manifest_(manifest),
          recorded_hashes_(recorded_hashes),
          missing_(std::move(missing)),
          open_(manifest.tiles.size()) {
        // Callers may pass fewer flags than tiles, or none as stitch_tiles does; the tiles beyond
        // them count as present.
        missing_.resize(manifest.tiles.size(), false);
        paths_.reserve(manifest.tiles.size());
        for (const ManifestTile& tile : manifest.tiles) {
            paths_.push_back(resolve_manifest_path(manifest_path, tile.output));
        }
    }

    // Every tile, empty ones included, so that all bad tiles are named at once.
    std::expected<void, std::string> check_all_tiles() const {
        // Collects one line per bad tile instead of stopping at the first. The tiles opened here
        // are not kept: write_image opens them again when it reaches them.
        std::string problems;
        for (std::size_t i = 0; i < manifest_.tiles.size(); ++i) {
            if (missing_[i]) continue;
            const auto tile = open_tile(paths_[i], manifest_.tiles[i].window);
            if (tile) continue;
            if (!problems.empty()) problems += '\n';
            problems += tile_label(manifest_.tiles[i]) + ": " + tile.error();
        }
        if (!problems.empty()) return std::unexpected(std::move(problems));
        return {};
    }

    // Within a segment the same tiles cross every row. The batch is reused without being cleared,
    // so those tiles must cover the full image width between them, or pixels of earlier rows would
    // show through.
    std::expected<void, std::string> write_image(const std::vector<RowSegment>& segments,
                                                 ImageSink& output) {
        if (auto begun = output.begin(manifest_.width, manifest_.height); !begun) return begun;
        // Without this test the product below could wrap, and the batch would be too small for the
        // offsets computed from the tiles' windows.
        if (manifest_.width > std::numeric_limits<std::size_t>::max() / kBytesPerPixel) {
            return std::unexpected(std::string("out of memory"));
        }
        row_bytes_ = manifest_.width * kBytesPerPixel;
        // An image of zero width has no bytes to copy, and the next line would divide by zero; the
        // sink still gets its begin and finish.
        if (row_bytes_ == 0) return output.finish();
        // A 1000-pixel row takes 3000 bytes, which gives 349 rows a batch. A 100-pixel row would
        // give 3495 and is capped at 1024; a row longer than kBatchBytes gives 0 and is raised to
        // 1.
        batch_rows_ = std::clamp<std::uint64_t>(kBatchBytes / row_bytes_, 1, kMaxBatchRows);
        batch_.resize(batch_rows_ * row_bytes_);

        for (const RowSegment& segment : segments) {
            for (const std::size_t tile : segment.tiles) {
                if (missing_[tile]) continue;
                if (auto opened = open_segment_tile(tile); !opened) return opened;
            }
            for (std::uint64_t y = segment.y_begin; y < segment.y_end; y += batch_rows_) {
                // Batches never cross a segment's end, because the set of tiles may change there.
                // With 349 rows a batch, a segment of 500 rows is written as 349 and then 151.
                const std::uint64_t rows = std::min(batch_rows_, segment.y_end - y);
                for (const std::size_t tile : segment.tiles) {
                    if (missing_[tile]) {
                        draw_missing_tile_rows(tile, y, rows);
                        continue;
                    }
                    if (auto copied = read_tile_rows(tile, rows); !copied) return copied;
                }
                // Only the rows filled this time are handed on; after a short batch the rest of
                // the buffer still holds old rows.
                const std::span<const std::uint8_t> batch(batch_.data(), rows * row_bytes_);
                if (auto written = output.write_rows(batch); !written) return written;
            }
            // A tile that ends with this segment is finished; the others continue below.
            for (const std::size_t tile : segment.tiles) {
                if (missing_[tile] || manifest_.tiles[tile].window.y_end != segment.y_end) {
                    continue;
                }
                // The hash is complete only once the tile's last row is read, when its rows have
                // already gone to the sink. The error returned here keeps the caller from
                // committing the file.
                if (auto same = check_recorded_hash(tile); !same) return same;
                // Letting go of finished tiles limits the open files to those that cross the
                // current segment, however many tiles the plan has.
                open_[tile].reset();
            }
        }
        return output.finish();
    }

  private:
    void draw_missing_tile_rows(std::size_t tile, std::uint64_t y_first, std::uint64_t rows) {
        const TileWindow& window = manifest_.tiles[tile].window;
        for (std::uint64_t row = 0; row < rows; ++row) {
            // Start of this tile's part of the row: whole image rows first, then the columns to
            // the left of the tile.
            std::uint8_t* pixel =
                batch_.data() + row * row_bytes_ + window.x_start * kBytesPerPixel;
            for (std::uint64_t x = window.x_start; x < window.x_end; ++x) {
                // Takes image coordinates, not ones within the tile, so the pattern runs on
                // unbroken across batches and neighbouring missing tiles.
                const std::uint8_t level = missing_tile_mark(x, y_first + row);
                for (std::uint64_t channel = 0; channel < kBytesPerPixel; ++channel) {
                    *pixel++ = level;
                }
            }
        }
    }

    std::expected<void, std::string> open_segment_tile(std::size_t tile) {
        // A tile that continues from the segment above keeps its offset and its running hash;
        // opening it again would start over at its first row.
        if (open_[tile]) return {};
        // Opened against its window once more, since the file may have changed after
        // check_all_tiles looked at it.
        auto file = open_tile(paths_[tile], manifest_.tiles[tile].window);
        if (!file) {
            return std::unexpected(tile_label(manifest_.tiles[tile]) + ": " + file.error());
        }
        // Taken before the move on the next line, which leaves *file unfit to be read.
        const std::uint64_t first_pixel = file->pixel_offset;
        open_[tile] = OpenTile{std::move(*file), first_pixel, std::nullopt};
        // The list of hashes may be shorter than the tiles, or empty; a tile without an entry is
        // copied without being hashed.
        if (tile < recorded_hashes_.size() && recorded_hashes_[tile]) {
            // The header counts too: the hash is of the whole file.
            OpenTile& open = *open_[tile];
            std::vector<std::uint8_t> header(first_pixel);
            const std::span<std::uint8_t> pieces[] = {header};
            const auto got = read_at(open.file.file.fd(), 0, pieces);
            // A short read is an error too: a hash over a partly filled header could not match.
            if (!got || *got != first_pixel) {
                return std::unexpected(tile_label(manifest_.tiles[tile]) + ": cannot read " +
                                       paths_[tile]);
            }
            open.hash.emplace();
            // The header has to be hashed before any pixels, as the digest depends on the order of
            // the bytes.
            open.hash->update(header);
        }
        return {};
    }

    // To be called once the tile's last row has been read and before its entry in open_ is reset,
    // since it uses that entry unchecked.
    std::expected<void, std::string> check_recorded_hash(std::size_t tile) {
        OpenTile& open = *open_[tile];
        if (!open.hash) return {};
        // open.hash is set only for a tile with a recorded hash, so the entry exists here. The two
        // are compared as hex text, so they must be written alike.
        if (open.hash->hex_digest() != *recorded_hashes_[tile]) {
            return std::unexpected(tile_label(manifest_.tiles[tile]) + ": " + paths_[tile] +
                                   " is not the image its run recorded");
        }
        return {};
    }

    // The tile's next rows, read straight into their places in the batch's image rows.
    std::expected<void, std::string> read_tile_rows(std::size_t tile, std::uint64_t rows) {
        const TileWindow& window = manifest_.tiles[tile].window;
        const std::uint64_t column_offset = window.x_start * kBytesPerPixel;
        const std::uint64_t piece_bytes = window.width() * kBytesPerPixel;
        pieces_.clear();
        for (std::uint64_t row = 0; row < rows; ++row) {
            // One piece per row, a full image row apart. In an image 100 pixels wide, a tile over
            // columns 40 to 60 has pieces of 60 bytes at offset 120 of each 300-byte row, so its
            // third row starts at byte 720.
            pieces_.emplace_back(batch_.data() + row * row_bytes_ + column_offset, piece_bytes);
        }
        OpenTile& open = *open_[tile];
        const auto got = read_at(open.file.file.fd(), open.next_offset, pieces_);
        const auto label = [&] { return tile_label(manifest_.tiles[tile]) + ": "; };
        if (!got) {
            return std::unexpected(label() + "cannot read " + paths_[tile] + ": " +
                                   got.error());
        }
        // The file had its full size when it was opened, so fewer bytes mean that it was cut
        // since. Going on would leave old pixels in the batch.
        if (*got != rows * piece_bytes) {
            return std::unexpected(label() + paths_[tile] + " became shorter while stitching");
        }
        // Moves on by exactly the rows just read, so the next batch, or the next segment this tile
        // crosses, continues where this one stopped.
        open.next_offset += *got;
        if (open.hash) {
            // The pieces are in file order, and hashing them one by one leaves out the
            // neighbouring tiles' pixels that lie between them in the batch.
            for (const auto piece : pieces_) open.hash->update(piece);
        }
        return {};
    }

    // The reading state of one tile from the first segment that needs it to its last row.
    // next_offset is a position in the file and starts behind the header.
    struct OpenTile {
        TileFile file;
        std::uint64_t next_offset = 0;
        std::optional<Sha256> hash;  // of what was read so far, when one was recorded
    };

    // The manifest and the recorded hashes are only referred to, so both must outlive the
    // stitcher.
    const Manifest& manifest_;
    std::span<const std::optional<std::string>> recorded_hashes_;
    std::vector<bool> missing_;
    std::vector<std::string> paths_;
    // One slot per tile, empty before its first segment and again after its last.
    std::vector<std::optional<OpenTile>> open_;
    // This and the batch size are 0 until write_image sets them; the functions that fill rows
    // depend on both.
    std::uint64_t row_bytes_ = 0;
    std::uint64_t batch_rows_ = 0;
    std::vector<std::uint8_t> batch_;
    // Kept as a member so that its memory is reused from batch to batch.
    std::vector<std::span<std::uint8_t>> pieces_;
};

}  // namespace

// A checkerboard of two greys in squares of 8 pixels: (0,0) gives 32, (8,0) gives 80, and (8,8)
// gives 32 again.
std::uint8_t missing_tile_mark(std::uint64_t x, std::uint64_t y) {
    constexpr std::uint64_t kSquare = 8;
    return (x / kSquare + y / kSquare) % 2 == 0 ? 32 : 80;
}

// A judgement without a run or an image still gets an entry, an empty one, so that positions match
// the tile indices.
std::vector<std::optional<std::string>> recorded_image_hashes(
    const std::vector<TileJudgement>& judgements) {
    std::vector<std::optional<std::string>> hashes;
    hashes.reserve(judgements.size());
    for (const TileJudgement& judgement : judgements) {
        hashes.push_back(judgement.run && judgement.run->image
                             ? std::optional(judgement.run->image->sha256)
                             : std::nullopt);
    }
    return hashes;
}

std::expected<void, std::string> stitch_tiles(
    const Manifest& manifest, const std::string& manifest_path, const std::string& output_path,
    std::span<const std::optional<std::string>> recorded_hashes) {
    return stitch_tiles_except(manifest, manifest_path, output_path, recorded_hashes, {});
}

// The layout and the tiles are checked before the pending file is created, so a bad tile is
// reported without anything being written.
std::expected<void, std::string> stitch_tiles_except(
    const Manifest& manifest, const std::string& manifest_path, const std::string& output_path,
    std::span<const std::optional<std::string>> recorded_hashes, std::vector<bool> missing) {
    const std::vector<TileWindow> windows = tile_windows(manifest);
    const auto segments = plan_row_segments(manifest.width, manifest.height, windows);
    if (!segments) return std::unexpected(manifest_path + ": " + segments.error());

    TileStitcher stitcher(manifest, manifest_path, recorded_hashes, std::move(missing));
    if (auto checked = stitcher.check_all_tiles(); !checked) return checked;
    // Signals wait from before the temporary file exists until it is renamed or removed.
    SignalCleanup cleanup;
    // Declared after cleanup and therefore destroyed before it, so on an early return the pending
    // file is dealt with while signals are still held back.
    auto output = PendingFile::create(output_path);
    if (!output) return std::unexpected(std::move(output.error()));
    cleanup.remove_on_signal(output->temporary_path());
    // The name given for the output decides the format, not the temporary file's name.
    const auto sink = wants_png(output_path) ? make_png_sink(*output) : make_ppm_sink(*output);
    if (auto written = stitcher.write_image(*segments, *sink); !written) return written;
    // Flushed before the record that names it as the plan's result is written.
    auto committed = output->commit(Durability::kSynced);
    // Done whether or not the commit succeeded, before its result is handed back.
    cleanup.forget();
    return committed;
}

// Compares the output with each input in two ways. Equal absolute paths catch an input that does
// not exist yet, and the same file on disk catches one reached under another name, such as a link.
std::expected<void, std::string> check_output_is_not_an_input(const PlanOnDisk& plan,
                                                              const std::string& output_path,
                                                              std::string_view what) {
    struct Input {
        std::string path;
        std::string role;
    };
    std::vector<Input> inputs = {{plan.manifest_path, "the plan's manifest"},
                                 {plan.manifest.scene, "the plan's scene"}};
    for (const ManifestTile& tile : plan.manifest.tiles) {
        inputs.push_back({resolve_manifest_path(plan.manifest_path, tile.output),
                          tile_label(tile) + "'s image"});
        // Progress files count as inputs as well: writing the picture over one would destroy what
        // the plan's state is judged by.
        inputs.push_back({resolve_manifest_path(plan.manifest_path, tile.progress),
                          tile_label(tile) + "'s progress file"});
    }
    const auto output_absolute = absolute_path(output_path);
    const auto output_status = file_status(output_path);
    for (const Input& input : inputs) {
        const auto input_absolute = absolute_path(input.path);
        bool same = output_absolute && input_absolute && *output_absolute == *input_absolute;
        // An output that does not exist yet has no status, so the path comparison alone decides.
        if (!same && output_status) {
            const auto input_status = file_status(input.path);
            same = input_status && input_status->same_file(*output_status);
        }
        if (same) {
            return std::unexpected("refusing to write " + std::string(what) + " to " +
                                   output_path + ": it is " + input.role);
        }
    }
    return {};
}

std::expected<std::vector<StitchTarget>, std::string> stitch_targets(
    const PlanOnDisk& plan, const std::string& output_path, std::string_view what,
    const std::optional<FrameRange>& only) {
    // Gives one target for a single scene, else one for each frame wanted, each with a plan of its
    // own and the position of its first tile in the whole plan.
    std::vector<StitchTarget> targets;
    if (only && plan.manifest.frames.empty()) {
        return std::unexpected("--frames picks frames of a sequence, and " +
                               plan.manifest_path + " plans one scene");
    }
    if (plan.manifest.frames.empty()) {
        targets.push_back(StitchTarget{plan, output_path, 0});
    } else {
        const auto pattern = parse_frame_pattern(output_path);
        if (!pattern) {
            return std::unexpected(plan.manifest_path +
                                   " is a frame sequence, which makes one picture per frame: "
                                   "-o needs the frame number as %0Nd, such as out.%04d.png");
        }
        std::size_t first = 0;
        // Goes through all the frames, skipped ones included, so that first stays right: with 4
        // tiles a frame, the third frame starts at tile 8 even if it is the only one asked for.
        for (Manifest& frame : frame_plans(plan.manifest)) {
            const std::string output = frame_file_name(*pattern, *frame.frame);
            // The count, like the file name above, is taken before frame is moved into its target,
            // as first needs it afterwards.
            const std::size_t tiles = frame.tiles.size();
            // Both ends of the range are included.
            if (!only || (*frame.frame >= only->first && *frame.frame <= only->last)) {
                targets.push_back(StitchTarget{
                    PlanOnDisk{plan.manifest_path, std::move(frame), plan.manifest_status},
                    output, first});
            }
            first += tiles;
        }
        // Without a range each frame yields a target, so an empty list means that a range was
        // given and only can be read for the message.
        if (targets.empty()) {
            const auto& frames = plan.manifest.frames;
            return std::unexpected(plan.manifest_path + " has no frame numbered " +
                                   std::to_string(only->first) + " to " +
                                   std::to_string(only->last) + ": its frames are " +
                                   std::to_string(frames.front().number) + " to " +
                                   std::to_string(frames.back().number));
        }
    }
    // All targets are checked before the caller writes its first picture, so a clash in a late
    // frame does not surface after earlier ones were written.
    for (const StitchTarget& target : targets) {
        if (auto apart = check_output_is_not_an_input(target.plan, target.output, what);
            !apart) {
            return std::unexpected(apart.error());
        }
    }
    return targets;
}

std::expected<std::string, std::string> stitch_and_report(const StitchOptions& options) {
    auto plan = read_plan(options.manifest_path);
    if (!plan) return std::unexpected(plan.error());
    // Has to come before judge_plan, which takes the plan over by move.
    const auto targets =
        stitch_targets(*plan, options.output_path, "the stitched image", options.frames);
    if (!targets) return std::unexpected(targets.error());
    const auto judged = judge_plan(std::move(*plan), kDefaultStallAfter, SceneCheck::kAlways);
    if (!judged) return std::unexpected(judged.error());
    const auto recorded_hashes = recorded_image_hashes(judged->judgements);
    const auto stitched = [&](std::size_t tile) {
        return std::ranges::any_of(*targets, [&](const StitchTarget& target) {
            // Tests the lower bound first so that the unsigned subtraction cannot wrap. A target
            // with 4 tiles from tile 8 on holds tiles 8 to 11.
            return tile >= target.first_tile &&
                   tile - target.first_tile < target.plan.manifest.tiles.size();
        });
    };
    std::string problems;
    for (const std::size_t i : judged->pending) {
        if (!stitched(i)) continue;  // a frame not asked for
        const TileJudgement& judgement = judged->judgements[i];
        if (!problems.empty()) problems += '\n';
        problems += tile_label(judged->plan.manifest.tiles[i]) + ": ";
        // A specific problem says more than the general state, which is used only when there is
        // none.
        problems += judgement.problem.empty() ? describe_state(judgement) : judgement.problem;
    }
    // One pending tile in any wanted frame stops the whole call, before a single picture is
    // written.
    if (!problems.empty()) return std::unexpected(std::move(problems));
    std::string report;
    for (const StitchTarget& target : *targets) {
        const Manifest& manifest = target.plan.manifest;
        // Left by an earlier stitch killed while it wrote.
        remove_stray_temporary_files(target.output);
        // A target numbers its tiles from 0, while the hashes are numbered over the whole plan;
        // this cuts out the part that belongs to the target.
        const auto hashes =
            std::span(recorded_hashes).subspan(target.first_tile, manifest.tiles.size());
        if (auto stitched =
                stitch_tiles(manifest, options.manifest_path, target.output, hashes);
            !stitched) {
            // The report goes in front of the error because earlier frames are already written and
            // recorded, and the caller should learn of them.
            return std::unexpected(report + stitched.error());
        }
        // Only now is the image this plan's result; status and watch --stitched go by this.
        if (auto recorded = record_stitch(target.plan, target.output); !recorded) {
            return std::unexpected(report + recorded.error());
        }
        const std::size_t tiles = manifest.tiles.size();
        report += "wrote " + target.output + ": " + std::to_string(manifest.width) + "x" +
                  std::to_string(manifest.height) +
                  (wants_png(target.output) ? " PNG" : " PPM") + " image from " +
                  std::to_string(tiles) + (tiles == 1 ? " tile" : " tiles") + "\n";
    }
    return report;
}

// Drops the report on success; on failure the lines for pictures already written still arrive
// within the error text.
std::expected<void, std::string> stitch_manifest(const StitchOptions& options) {
    const auto written = stitch_and_report(options);
    if (!written) return std::unexpected(written.error());
    return {};
}

}  // namespace tavelorn
