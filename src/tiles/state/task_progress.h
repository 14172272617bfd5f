#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/system/tile_io.h"

namespace tavelorn {

// The task wrapper's progress lines on standard output, for the logs that farm managers
// read. Two forms, one line each:
//   plain:  "progress: 37.5% (3 of 8 tiles done, tile 6 at row 120 of 640)"
//           "progress: 100.0% (8 of 8 tiles done)"
//   openjd: "openjd_progress: 37.5"
// The percentage covers all of the task's tiles weighted by their pixels, has one decimal
// and is rounded down, so 100.0 means every tile rendered; it never goes back.
enum class ProgressLineFormat { kPlain, kOpenJd };

// The names of the forms, as --progress-format takes them.
inline constexpr std::string_view kPlainProgressName = "plain";
inline constexpr std::string_view kOpenJdProgressName = "openjd";
inline constexpr double kDefaultProgressEverySeconds = 10.0;

// The tile rendering now, from its renderer's progress file.
struct RenderingTile {
    std::uint64_t index = 0;
    std::uint64_t rows_done = 0;
    std::uint64_t rows_total = 0;
};

// Where a task stands.
struct TaskProgressState {
    std::uint64_t pixels_done = 0;
    std::uint64_t pixels_total = 0;
    std::uint64_t tiles_done = 0;
    std::uint64_t tiles_total = 0;
    std::optional<RenderingTile> rendering;
};

// Tenths of a percent done, rounded down; a task without pixels is done when its tiles are.
std::uint64_t progress_permille(const TaskProgressState& state);

// One line, with its line feed.
std::string format_progress_line(const TaskProgressState& state, ProgressLineFormat format);

// One tile of the task: its place in the plan, its size and where its renderer reports.
struct TaskTile {
    std::uint64_t index = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string progress_path;
};

// Follows a task's tiles in turn and writes a line at most every `every` (never between
// the ends when it is zero) and always once at the end.
class TaskProgress {
  public:
    using Clock = std::chrono::steady_clock;
    using LineSink = std::function<void(std::string_view line)>;

    TaskProgress(std::vector<TaskTile> tiles, ProgressLineFormat format,
                 std::chrono::milliseconds every, LineSink sink,
                 std::function<Clock::time_point()> now = Clock::now);

    // How often the caller should call look while a renderer runs; zero for never.
    std::chrono::milliseconds look_every() const;

    // Before the renderer of the position-th tile starts: a progress file already there
    // is left over from an earlier run, and counts for nothing.
    void tile_starting(std::size_t position);
    // Reads the rendering tile's progress file, and writes a line when one is due.
    void look();
    // A rendered tile counts whole; a failed one keeps the rows it reported.
    void tile_ended(std::size_t position, bool rendered);
    // The last line.
    void finish();

    TaskProgressState state() const;

  private:
    void read_report();
    void write_line();

    std::vector<TaskTile> tiles_;
    std::vector<std::uint64_t> pixels_done_;  // per tile, only ever growing
    std::vector<bool> rendered_;
    ProgressLineFormat format_;
    std::chrono::milliseconds every_;
    LineSink sink_;
    std::function<Clock::time_point()> now_;
    Clock::time_point last_line_;
    std::optional<std::size_t> rendering_;
    std::uint64_t rows_done_ = 0;
    std::optional<FileStatus> left_over_;  // the progress file found before the start
};

}  // namespace tavelorn
