// Bytes -> scene, through the file reader and from memory. Findings are crashes,
// sanitizer reports and broken invariants: fields out of their ranges, UTF-8 judged
// differently from an independent decoder (whole or in pieces), or the one-pass reader
// (from the file, from memory, or fed in pieces) disagreeing with the token list.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "oracle/scene_from_text.h"
#include "scene/reader/scene_parser.h"
#include "scene/reader/scene_reader.h"
#include "scene_invariants.h"
#include "utf8_model.h"

namespace {

using tavelorn::fuzz::check;

constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// One scratch file per fuzzing process, so that load_scene reads the input the way a
// run reads a scene file. Memory-backed when the system offers it.
std::string& scratch_path() {
    static std::string path;
    return path;
}

void remove_scratch_file() { tavelorn::remove_file_quietly(scratch_path()); }

void write_scratch_file(std::string_view text) {
    auto file = tavelorn::open_for_writing(scratch_path());
    check(file.has_value(), "the scratch scene file can be created");
    check(tavelorn::write_all(file->fd(), text).has_value(),
          "the scratch scene file is written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::error_code error;
    const std::filesystem::path shm = "/dev/shm";
    const std::filesystem::path directory = std::filesystem::is_directory(shm, error)
                                                ? shm
                                                : std::filesystem::temp_directory_path();
    scratch_path() =
        (directory / ("tavelorn-scene-fuzz-" + std::to_string(::getpid()) + ".cfg")).string();
    std::atexit(remove_scratch_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool valid = tavelorn::fuzz::decodes_as_utf8(text);
    check(tavelorn::is_valid_utf8(text) == valid, "is_valid_utf8 agrees with the decoder");

    // The tokenizer only ever sees valid text in a run, but it must not depend on that.
    const tavelorn::Scene from_memory = tavelorn::scene_from_text(text);
    tavelorn::fuzz::check_scene_invariants(from_memory);
    check(tavelorn::fuzz::same_scene(tavelorn::parse_scene(text), from_memory),
          "the one-pass reader builds the token list's scene");

    // Cut points taken from the input itself, so that mutations move them.
    std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    std::size_t step = size == 0 ? 1 : 1 + data[size - 1] % 7;
    tavelorn::SceneParser parser(size);
    tavelorn::Utf8Validator validator;
    std::size_t from = 0;
    for (; cut < size; cut += step) {
        parser.feed(text.substr(from, cut - from));
        validator.feed(text.substr(from, cut - from));
        from = cut;
    }
    parser.feed(text.substr(from));
    validator.feed(text.substr(from));
    check(validator.valid_at_end() == valid, "UTF-8 judged the same in pieces");
    check(tavelorn::fuzz::same_scene(parser.finish(), from_memory),
          "the one-pass reader fed in pieces builds the token list's scene");

    write_scratch_file(text);
    const auto loaded = tavelorn::load_scene(scratch_path());
    if (!valid) {
        check(!loaded.has_value(), "invalid UTF-8 is always rejected");
        check(loaded.error() == kInvalidUtf8Message, "rejected with the UTF-8 message");
        return 0;
    }
    check(loaded.has_value(), "valid UTF-8 is never rejected");
    check(tavelorn::fuzz::same_scene(*loaded, from_memory),
          "the file reader and the in-memory reader build the same scene");
    return 0;
}
