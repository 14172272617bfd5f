#pragma once

#include <expected>
#include <string>

namespace tavelorn {

// A plan owns its directory. Fails, naming the directory and what it holds, when the
// directory already holds a manifest or tile files; with overwrite, removes exactly the
// files of the plan whose manifest is there (manifest, tile images, progress files, run
// records, the stitch record and their temporaries), and fails without removing anything
// when other tile files are there too. A directory that does not exist yet is fine. The
// claim is completed by installing the new manifest only where none is (plan_tiles.h), so
// that of two plans racing for one directory only one succeeds.
std::expected<void, std::string> claim_plan_directory(const std::string& directory,
                                                      bool overwrite);

}  // namespace tavelorn
