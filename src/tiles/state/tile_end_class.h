#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavelorn {

// How one run of a tile ended, as far as a farm's retry policy cares: whether running
// the same tile again, perhaps on another host, can end better.
enum class TileEndClass {
    kDone,
    kFailedTransient,  // the machine's state: a signal, memory, space, I/O, no renderer
    kFailedPermanent,  // the plan's inputs: the scene, an output path, the arguments
};

// The task wrapper's exit status per class (the worst of its tiles): 0, 75 (EX_TEMPFAIL,
// "try again later", as Slurm, Kubernetes and GNU parallel can be told to retry) and 2.
inline constexpr int kDoneStatus = 0;
inline constexpr int kTransientFailureStatus = 75;
inline constexpr int kPermanentFailureStatus = 2;

int exit_status_of(TileEndClass end_class);

// "done", "failed_transient", "failed_permanent": the run record's and status --json's
// spelling.
std::string_view end_class_name(TileEndClass end_class);
std::optional<TileEndClass> parse_end_class(std::string_view name);

// How the renderer ended: a signal is transient (the kernel's OOM killer, a node shut
// down); an exit with an error line is sorted by the operating-system error it names
// (classify_failure_text); exit 0 is done. A program that could not be started at all
// is the wrapper's to sort (the renderer missing on this host is transient).
TileEndClass classify_renderer_end(std::optional<int> exit_status, std::optional<int> signal,
                                   std::string_view last_line);

// A failure told as text ending in "(os error N)" is transient when N is a shortage or a
// fault of the machine (no space or quota, no memory, an I/O error, too many files, a
// stale network handle, a timeout, "try again") and permanent otherwise (no such file,
// permission denied, read-only, not a directory...). A write that moved nothing is a
// full device that does not say so. Any other text is permanent: what the renderer
// refuses without an OS error is its arguments or its input.
TileEndClass classify_failure_text(std::string_view text);

// The worse of two: permanent over transient over done.
TileEndClass worse_end(TileEndClass a, TileEndClass b);

}  // namespace tavelorn
