#include "scene/checker/warning_list.h"

#include <algorithm>
#include <utility>

namespace tavelorn {

namespace {

// "; the same in 12 places, on lines 3, 5 and 9" or "..., on lines 3, 5, ... and later ones"
std::string repeats_text(const SceneWarning& w) {
    std::string text = "; the same in " + std::to_string(w.count) + " places, on line";
    if (w.lines.size() > 1 || w.more_lines) text += "s";
    text += " ";
    for (std::size_t i = 0; i < w.lines.size(); ++i) {
        if (i > 0) text += i + 1 == w.lines.size() && !w.more_lines ? " and " : ", ";
        text += std::to_string(w.lines[i]);
    }
    if (w.more_lines) text += " and later ones";
    return text;
}

}  // namespace

void WarningList::add(std::size_t line, std::size_t column, std::string message,
                      std::string group, std::optional<double> used) {
    SceneWarning warning{line, column, std::move(message), used, 1, {line}, false};
    add_entry(std::move(warning), group);
}

void WarningList::add_entry(SceneWarning warning, const std::string& group) {
    const auto [at, inserted] = index_.try_emplace(group, items_.size());
    if (inserted) {
        items_.push_back(std::move(warning));
        groups_.push_back(group);
        return;
    }
    SceneWarning& first = items_[at->second];
    // Merged lists may bring an earlier place: the first place in the text leads.
    if (std::pair(warning.line, warning.column) < std::pair(first.line, first.column)) {
        std::swap(first.line, warning.line);
        std::swap(first.column, warning.column);
        std::swap(first.message, warning.message);
        std::swap(first.used_value, warning.used_value);
    }
    first.count += warning.count;
    first.more_lines = first.more_lines || warning.more_lines;
    for (const std::size_t line : warning.lines) {
        if (std::ranges::find(first.lines, line) != first.lines.end()) continue;
        if (first.lines.size() < kListedLines) {
            first.lines.push_back(line);
        } else {
            first.more_lines = true;
        }
    }
    std::ranges::sort(first.lines);
}

void WarningList::merge(WarningList& other) {
    for (std::size_t i = 0; i < other.items_.size(); ++i) {
        add_entry(std::move(other.items_[i]), other.groups_[i]);
    }
    other.clear();
}

void WarningList::clear() {
    if (items_.empty()) return;
    items_.clear();
    groups_.clear();
    index_.clear();
}

std::vector<SceneWarning> WarningList::release() {
    std::vector<SceneWarning> warnings = std::move(items_);
    clear();
    for (SceneWarning& w : warnings) {
        if (w.count == 1) continue;
        w.message += repeats_text(w);
    }
    std::ranges::stable_sort(warnings, [](const SceneWarning& a, const SceneWarning& b) {
        return std::pair(a.line, a.column) < std::pair(b.line, b.column);
    });
    return warnings;
}

}  // namespace tavelorn
