#include "oracle/scene_blocks.h"

#include <cstddef>

#include "scene/format/scene_number.h"

namespace tavelorn {

namespace {

bool opens_block(std::span<const Token> tokens, std::size_t i, std::string_view keyword) {
    return tokens[i] == keyword && (tokens[i + 1] == ":" || tokens[i + 1] == "=") &&
           tokens[i + 2] == "{";
}

}  // namespace

std::vector<BlockBody> collect_blocks(std::span<const Token> tokens, std::string_view keyword) {
    std::vector<BlockBody> bodies;
    const std::size_t n = tokens.size();
    std::size_t i = 0;
    while (i + 2 < n) {
        if (!opens_block(tokens, i, keyword)) {
            ++i;
            continue;
        }
        const std::size_t body_start = i + 3;
        std::size_t depth = 1;
        std::size_t k = body_start;
        for (; k < n; ++k) {
            if (tokens[k] == "{") {
                ++depth;
            } else if (tokens[k] == "}") {
                --depth;
                if (depth == 0) break;
            }
        }
        // No matching "}": this block and every later one of the keyword are lost.
        if (depth != 0) break;
        bodies.push_back(tokens.subspan(body_start, k - body_start));
        i = k + 1;
    }
    return bodies;
}

std::optional<double> lookup_number(BlockBody body, std::string_view key) {
    for (std::size_t j = 0; j + 2 < body.size(); ++j) {
        // Only the first "<key> =" counts, even when its value is not a number.
        if (body[j] == key && body[j + 1] == "=") return parse_number(body[j + 2]);
    }
    return std::nullopt;
}

}  // namespace tavelorn
