#pragma once

#include <expected>
#include <string>

namespace tavelorn {

// A plan owns its directory. Fails, naming the directory and what it holds, when the
// directory already holds a manifest or tile files; with overwrite, first removes exactly
// the files of the plan whose manifest is there (manifest, tile images, progress files
// and their temporaries) and fails only if other tile files remain. A directory that does
// not exist yet is fine.
std::expected<void, std::string> claim_plan_directory(const std::string& directory,
                                                      bool overwrite);

}  // namespace tavelorn
