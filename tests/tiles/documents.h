#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The texts tests hold the programs' output against: a file of the source tree, and a
// manual page as the build generated it. Both paths come from the tiles tests' build.
namespace tavelorn::testing {

inline std::string whole_file(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline std::string source_file(const std::string& relative) {
    return whole_file(std::string(TAVELORN_SOURCE_DIR) + "/" + relative);
}

inline std::string man_page(const std::string& name) {
    return whole_file(std::string(TAVELORN_MAN_DIR) + "/" + name);
}

}  // namespace tavelorn::testing
