#pragma once

#include <expected>
#include <string>

namespace tavelorn {

// A plan owns its directory. Fails, naming the directory and what it holds, when the
// directory already holds a manifest or tile files; with overwrite, removes the files of
// the plan whose manifest is there (manifest, tile images, progress files, run records,
// the stitch records and their temporaries) and the tile files of any other plan id, the
// stitch record first and the manifest last, so that a removal killed half way is
// finished by the next; fails without removing anything when other tile files are there.
// A directory that does not exist yet is fine. The caller holds the directory's plan lock
// (plan_lock.h) and completes the claim by installing the new manifest only where none is
// (plan_tiles.h).
std::expected<void, std::string> claim_plan_directory(const std::string& directory,
                                                      bool overwrite);

}  // namespace tavelorn
