#include "render/progress_reporter.h"

#include <exception>

#include "base/files.h"
#include "base/replace_file.h"
#include "render/progress_snapshot.h"

namespace tavelorn {

ProgressReporter::ProgressReporter(std::optional<std::string> path)
    : ProgressReporter(std::move(path), [] { return Clock::now(); }) {}

ProgressReporter::ProgressReporter(std::optional<std::string> path, NowFunction now)
    : path_(std::move(path)), now_(std::move(now)) {}

void ProgressReporter::start(Clock::time_point render_start, std::uint64_t rows,
                             std::uint64_t columns, std::uint64_t worker_count) {
    render_start_ = render_start;
    rows_ = rows;
    columns_ = columns;
    worker_count_ = worker_count;
    // Left by an earlier render killed while it wrote this file.
    if (path_) remove_stray_temporary_files(*path_);
}

void ProgressReporter::report(std::uint64_t completed) const {
    if (!path_) return;
    try {
        write_snapshot(completed);
    } catch (const std::exception&) {
        // Progress is best effort: a failure here never reaches the run.
    }
}

void ProgressReporter::write_snapshot(std::uint64_t completed) const {
    const double seconds = elapsed_seconds(now_() - render_start_);
    (void)create_parent_directories(*path_);
    // Read after the directories exist, so it may be a little later than `seconds`.
    const unsigned __int128 elapsed_ms = elapsed_milliseconds(now_() - render_start_);
    const ProgressSnapshot snapshot =
        make_progress_snapshot(completed, rows_, columns_, worker_count_, seconds, elapsed_ms);
    // Readers polling the file see either the previous snapshot or the new one, never a
    // truncated or half-written line; a failure is as silent as the rest of progress.
    (void)replace_file(*path_, format_progress_line(snapshot));
}

}  // namespace tavelorn
