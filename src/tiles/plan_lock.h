#pragma once

#include <expected>
#include <string>

#include "base/files.h"

namespace tavelorn {

// The lock of a plan directory (flock on the directory itself). plan holds it
// exclusively from claiming the directory until its manifest is installed; a task holds
// it shared while it checks that the directory is still its plan's and puts its results
// there, so a re-plan can never come between that check and those writes.

// Released when the object goes away (closing the file releases the lock).
class PlanLock {
  public:
    explicit PlanLock(FileHandle file) : file_(std::move(file)) {}

  private:
    FileHandle file_;
};

// Takes the directory's lock for a plan without waiting: fails when another plan of the
// same directory is being made right now.
std::expected<PlanLock, std::string> lock_directory_for_plan(const std::string& directory);

// Waits for the directory's shared lock, then holds it only while the manifest at
// manifest_path still has plan_id; fails, naming both plans, when it has another or none.
std::expected<PlanLock, std::string> lock_current_plan(const std::string& manifest_path,
                                                       const std::string& plan_id);

}  // namespace tavelorn
