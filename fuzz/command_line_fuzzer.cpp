// Bytes -> argument list -> RunOptions or a failure message, checked against a small model
// of the grammar written another way: the last occurrence of a name wins, so the model
// walks the pairs backwards and keeps the first value it sees for each field.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/parse_count.h"
#include "fuzz_check.h"

namespace {

using tavelorn::RunOptions;
using tavelorn::fuzz::check;

// Arguments are separated by NUL bytes, as in an argv block; an empty input is no argument.
std::vector<std::string> split_arguments(std::string_view bytes) {
    std::vector<std::string> arguments;
    if (bytes.empty()) return arguments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\0', start);
        arguments.emplace_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return arguments;
}

// An optional "+", then digits only, whose value fits in 64 bits.
std::optional<std::uint64_t> model_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    unsigned __int128 value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > UINT64_MAX) return std::nullopt;
    }
    return static_cast<std::uint64_t>(value);
}

struct ModelOutcome {
    std::optional<RunOptions> options;
    std::string error;
};

ModelOutcome model_parse(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {std::nullopt, std::string(tavelorn::kUsageMessage)};
    const std::size_t n = arguments.size();
    // Names stand at odd indices and values at even ones: an even count leaves the last
    // argument in name position without a value, whatever came before it.
    if (n % 2 == 0) return {std::nullopt, "missing value for " + arguments.back()};
    RunOptions options;
    options.scene_path = arguments[0];
    std::set<std::string> seen;
    for (std::size_t end = n; end >= 3; end -= 2) {
        const std::string& name = arguments[end - 2];
        const std::string& value = arguments[end - 1];
        const std::string field = name == "-o" ? "--output" : name;
        if (!seen.insert(field).second) continue;
        if (field == "--output") options.output_path = value;
        if (field == "--progress-file") options.progress_path = value;
        if (field == "--x-start") options.x_start = model_count(value);
        if (field == "--x-end") options.x_end = model_count(value);
        if (field == "--y-start") options.y_start = model_count(value);
        if (field == "--y-end") options.y_end = model_count(value);
        if (field == "--threads") options.threads = model_count(value);
    }
    if (options.output_path.empty()) return {std::nullopt, "--output is required"};
    return {options, ""};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> arguments =
        split_arguments(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& argument : arguments) {
        check(tavelorn::parse_count(argument) == model_count(argument),
              "parse_count agrees with the model");
    }

    const auto parsed = tavelorn::parse_arguments(arguments);
    const ModelOutcome expected = model_parse(arguments);
    if (parsed) {
        check(!parsed->output_path.empty(), "success implies an output path");
        check(expected.options.has_value(), "the model also succeeds");
        check(*parsed == *expected.options, "the same options as the model");
        return 0;
    }
    const std::string& message = parsed.error();
    constexpr std::string_view kMissingValue = "missing value for ";
    if (message.starts_with(kMissingValue)) {
        const std::size_t last = arguments.size() - 1;
        check(arguments.size() >= 2 && last % 2 == 1,
              "missing value only at an odd last index");
        check(message.substr(kMissingValue.size()) == arguments[last],
              "missing value names the last argument");
    }
    check(!expected.options.has_value(), "the model also fails");
    check(message == expected.error, "the same message as the model");
    return 0;
}
