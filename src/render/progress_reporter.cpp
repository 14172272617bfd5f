#include "render/progress_reporter.h"

#include <exception>

#include "base/files.h"
#include "render/progress_snapshot.h"

namespace tavelorn {

namespace {

// Readers polling the file see either the previous snapshot or the new one, never a
// truncated or half-written line.
void replace_file(const std::string& path, const std::string& content) {
    auto temporary = create_unique_file_beside(path);
    if (!temporary) return;
    const bool written = write_all(temporary->file.fd(), content).has_value();
    temporary->file.close();
    if (!written || !rename_path(temporary->path, path)) remove_file_quietly(temporary->path);
}

}  // namespace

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
    replace_file(*path_, format_progress_line(snapshot));
}

}  // namespace tavelorn
