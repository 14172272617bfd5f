/*
 * Follows a task through its tiles and writes progress lines to a sink when they are due. For each
 * tile the caller announces the start, calls look while it renders, and reports its end; finish
 * writes a last line. Reports read from the tile's progress file update per-tile pixel counts,
 * state adds these up, and format_progress_line turns the sum into text. An interval of 0 turns
 * off the timed lines but not the one from finish.
 */
#include "tiles/state/task_progress.h"

#include <algorithm>
#include <utility>

#include "tiles/state/progress_file.h"

namespace tavelorn {

namespace {

// A line due is at most this late, whatever the interval between lines.
constexpr std::chrono::milliseconds kLongestLook{1000};

}  // namespace

std::uint64_t progress_permille(const TaskProgressState& state) {
    constexpr std::uint64_t kWhole = 1000;
    // Without any pixels there is nothing to divide by, so the tile counts decide between nothing
    // and the whole.
    if (state.pixels_total == 0) return state.tiles_done == state.tiles_total ? kWhole : 0;
    const auto done = std::min(state.pixels_done, state.pixels_total);
    // Wide enough for any pixel count times a thousand.
    const auto permille = static_cast<std::uint64_t>(static_cast<unsigned __int128>(done) *
                                                     kWhole / state.pixels_total);
    // A tile that reported every row but failed is not done.
    return state.tiles_done < state.tiles_total ? std::min(permille, kWhole - 1) : permille;
}

std::string format_progress_line(const TaskProgressState& state, ProgressLineFormat format) {
    const std::uint64_t permille = progress_permille(state);
    // Integer arithmetic keeps exactly one decimal and rounds down: 457 gives 45.7 and 7 gives
    // 0.7.
    const std::string percent =
        std::to_string(permille / 10) + "." + std::to_string(permille % 10);
    if (format == ProgressLineFormat::kOpenJd) return "openjd_progress: " + percent + "\n";
    std::string line = "progress: " + percent + "% (" + std::to_string(state.tiles_done) +
                       " of " + std::to_string(state.tiles_total) + " tiles done";
    if (state.rendering) {
        line += ", tile " + std::to_string(state.rendering->index) + " at row " +
                std::to_string(state.rendering->rows_done) + " of " +
                std::to_string(state.rendering->rows_total);
    }
    return line + ")\n";
}

// The parameters are moved from, so later initialisers use the members tiles_ and now_, which must
// be declared ahead of those that read them. Starting last_line_ at the present time puts the
// first timed line a full interval after construction.
TaskProgress::TaskProgress(std::vector<TaskTile> tiles, ProgressLineFormat format,
                           std::chrono::milliseconds every, LineSink sink,
                           std::function<Clock::time_point()> now)
    : tiles_(std::move(tiles)),
      pixels_done_(tiles_.size(), 0),
      rendered_(tiles_.size(), false),
      format_(format),
      every_(every),
      sink_(std::move(sink)),
      now_(std::move(now)),
      last_line_(now_()) {}

std::chrono::milliseconds TaskProgress::look_every() const {
    return std::min(every_, kLongestLook);
}

void TaskProgress::tile_starting(std::size_t position) {
    rendering_ = position;
    rows_done_ = 0;
    // Must be called before the renderer starts: the file found now is what read_report takes for
    // a leftover, so a report already written by this run would be ignored until it changes.
    left_over_ = file_status(tiles_[position].progress_path);
}

void TaskProgress::read_report() {
    if (!rendering_) return;
    const TaskTile& tile = tiles_[*rendering_];
    // The renderer replaces its file whole, so a file that is still the one found before
    // the start has not been written by this run. Once it has been replaced, a later file
    // may be given the same number again, and is this run's too.
    const auto status = file_status(tile.progress_path);
    if (!status) return;
    if (left_over_ && status->same_file(*left_over_) &&
        status->modified_ns == left_over_->modified_ns && status->size == left_over_->size) {
        return;
    }
    left_over_.reset();
    const auto text = read_regular_file(tile.progress_path, kMaxProgressFileBytes);
    if (!text) return;
    const auto report = parse_progress(*text);
    if (!report || report->total_rows != tile.height ||
        report->pixels_total != tile.width * tile.height) {
        return;
    }
    // Counts only go up. rows_done_ starts again at 0 with each tile_starting, but pixels_done_
    // does not, so a second attempt at a tile shows its rows from the start while the overall
    // percentage holds until the first attempt's count is passed.
    rows_done_ = std::max(rows_done_, report->completed_rows);
    pixels_done_[*rendering_] = std::max(pixels_done_[*rendering_], report->pixels_completed);
}

void TaskProgress::look() {
    read_report();
    if (every_.count() > 0 && now_() - last_line_ >= every_) write_line();
}

void TaskProgress::tile_ended(std::size_t position, bool rendered) {
    if (rendered) {
        rendered_[position] = true;
        // A rendered tile gets its full size whatever its last report said: 100 by 50 counts 5000
        // pixels even if only 4000 had been seen.
        pixels_done_[position] = tiles_[position].width * tiles_[position].height;
    } else {
        // One last look, so that a failed tile keeps the pixels it reached. It needs rendering_,
        // which is why the reset comes afterwards.
        read_report();
    }
    rendering_.reset();
    if (every_.count() > 0 && now_() - last_line_ >= every_) write_line();
}

void TaskProgress::finish() {
    // Cleared first so that the closing line names no tile as still rendering.
    rendering_.reset();
    write_line();
}

TaskProgressState TaskProgress::state() const {
    TaskProgressState state;
    state.tiles_total = tiles_.size();
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        state.pixels_total += tiles_[i].width * tiles_[i].height;
        state.pixels_done += pixels_done_[i];
        if (rendered_[i]) ++state.tiles_done;
    }
    if (rendering_) {
        state.rendering =
            RenderingTile{tiles_[*rendering_].index, rows_done_, tiles_[*rendering_].height};
    }
    return state;
}

void TaskProgress::write_line() {
    // Set even when there is no sink, so the interval is counted from each line due and not from
    // the first one ever missed.
    last_line_ = now_();
    if (!sink_) return;
    sink_(format_progress_line(state(), format_));
}

}  // namespace tavelorn
