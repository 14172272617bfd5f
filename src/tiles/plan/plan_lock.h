#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/files.h"

namespace tavelorn {

// Two locks keep plans and tasks apart. The directory itself (flock): plan holds it
// exclusively, without waiting, from claiming the directory until its manifest is
// installed, so of two plans racing for a directory one fails. The manifest: a task holds
// it shared while it checks that the manifest is still its plan's and writes its record
// there, and a re-plan holds the old one exclusively (waiting for those short holds)
// while it removes the old plan's files, so a re-plan never comes between a task's check
// and its write.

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

// Waits for the manifest's exclusive lock, for a re-plan of its directory; nullopt when
// there is no manifest.
std::expected<std::optional<PlanLock>, std::string> lock_manifest_for_replan(
    const std::string& manifest_path);

// Waits for the manifest's shared lock, then holds it only while the file at
// manifest_path is still that manifest with plan_id; fails, naming both plans, otherwise.
std::expected<PlanLock, std::string> lock_current_plan(const std::string& manifest_path,
                                                       const std::string& plan_id);

}  // namespace tavelorn
