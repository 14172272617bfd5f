// The anchor: our renderer's per-pixel workload on a float ray tracing kernel library used
// in its best mode (see packet_render.h), to measure our whole run against. Reads the scene
// with our own reader, builds the library's scene (not timed), renders the full frame,
// and prints the render loop's wall and CPU time alone:
//
//   render_ms <wall> cpu_ms <cpu> threads <n>
//
// With --against, it also prints the share of pixels whose three bytes all lie within
// ±2 of that image's (float and double differ, so identity is not expected):
//
//   within_2 <share> pixels <n>
//
//   embree_anchor SCENE -o OUT.ppm [--threads N] [--against OURS.ppm]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/threads.h"
#include "embree_scene.h"
#include "image/ppm_writer.h"
#include "packet_render.h"
#include "scene/reader/scene_reader.h"

namespace {

struct Options {
    std::string scene;
    std::string output;
    std::string against;
    unsigned threads = 0;
};

std::optional<Options> parse_options(int argc, char** argv) {
    if (argc < 2) return std::nullopt;
    Options options;
    options.scene = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "-o") {
            options.output = value;
        } else if (name == "--threads") {
            options.threads = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (name == "--against") {
            options.against = value;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 != 0 || options.output.empty()) return std::nullopt;
    if (options.threads == 0) {
        options.threads = static_cast<unsigned>(tavelorn::available_processor_count());
    }
    return options;
}

// The pixel bytes of a binary PPM as our renderer writes it ("P6\n<w> <h>\n255\n").
std::optional<std::vector<std::uint8_t>> read_ppm_pixels(const std::string& path,
                                                         std::uint64_t width,
                                                         std::uint64_t height) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    std::ostringstream header;
    header << "P6\n" << width << ' ' << height << "\n255\n";
    if (text.compare(0, header.str().size(), header.str()) != 0) return std::nullopt;
    const std::size_t offset = header.str().size();
    if (text.size() != offset + width * height * 3) return std::nullopt;
    return std::vector<std::uint8_t>(text.begin() + static_cast<std::ptrdiff_t>(offset),
                                     text.end());
}

double share_within_two(const std::vector<std::uint8_t>& a,
                        const std::vector<std::uint8_t>& b) {
    std::uint64_t near = 0;
    for (std::size_t i = 0; i + 2 < a.size(); i += 3) {
        bool close = true;
        for (std::size_t c = i; c < i + 3; ++c) {
            close = close && std::abs(static_cast<int>(a[c]) - static_cast<int>(b[c])) <= 2;
        }
        near += close ? 1 : 0;
    }
    return a.empty() ? 1.0 : static_cast<double>(near) / static_cast<double>(a.size() / 3);
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse_options(argc, argv);
    if (!options) {
        std::fputs("usage: embree_anchor SCENE -o OUT.ppm [--threads N] [--against OURS.ppm]\n",
                   stderr);
        return 2;
    }
    const auto scene = tavelorn::load_scene(options->scene);
    if (!scene) {
        std::fprintf(stderr, "%s: %s\n", options->scene.c_str(), scene.error().c_str());
        return 1;
    }
    auto embree = anchor::EmbreeScene::build(*scene);
    if (!embree) {
        std::fprintf(stderr, "%s\n", embree.error().c_str());
        return 1;
    }

    const std::uint64_t width = embree->camera().width;
    const std::uint64_t height = embree->camera().height;
    std::vector<std::uint8_t> frame(width * height * 3);  // zero-filled, so touched

    const auto wall_start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    anchor::render_frame(*embree, options->threads, frame);
    const std::clock_t cpu_end = std::clock();
    const auto wall_end = std::chrono::steady_clock::now();
    std::printf("render_ms %.2f cpu_ms %.2f threads %u\n",
                std::chrono::duration<double, std::milli>(wall_end - wall_start).count(),
                1000.0 * static_cast<double>(cpu_end - cpu_start) / CLOCKS_PER_SEC,
                options->threads);

    const auto written = tavelorn::write_ppm(options->output, frame, width, height);
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", options->output.c_str(), written.error().c_str());
        return 1;
    }
    if (!options->against.empty()) {
        const auto ours = read_ppm_pixels(options->against, width, height);
        if (!ours) {
            std::fprintf(stderr, "%s: not a %llu x %llu PPM\n", options->against.c_str(),
                         static_cast<unsigned long long>(width),
                         static_cast<unsigned long long>(height));
            return 1;
        }
        std::printf("within_2 %.6f pixels %llu\n", share_within_two(frame, *ours),
                    static_cast<unsigned long long>(width * height));
    }
    return 0;
}
