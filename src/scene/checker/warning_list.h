#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "scene/checker/scene_check.h"

namespace tavelorn {

// Warnings gathered as a scene is checked, one per kind of mistake: the same mistake again
// only counts and adds its line, so a mistake repeated in a million blocks costs one entry.
class WarningList {
  public:
    // Lines listed for a repeated mistake; the count tells the rest.
    static constexpr std::size_t kListedLines = 10;

    // group names the kind of mistake; warnings of one group are told once.
    void add(std::size_t line, std::size_t column, std::string message, std::string group,
             std::optional<double> used = std::nullopt);
    void add(std::size_t line, std::size_t column, const std::string& message) {
        add(line, column, message, message);
    }
    // Takes over every warning of other, which is left empty.
    void merge(WarningList& other);
    void clear();
    bool empty() const { return items_.empty(); }

    // Repeats told in their message; ordered by line, then column.
    std::vector<SceneWarning> release();

  private:
    void add_entry(SceneWarning warning, const std::string& group);

    std::vector<SceneWarning> items_;
    std::vector<std::string> groups_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tavelorn
