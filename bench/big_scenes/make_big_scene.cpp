// Writes a scene of N random spheres at constant density: the field's volume grows with N,
// so a ray meets about as many spheres whatever the size. Every sphere gives every field,
// about 139 bytes each. The same N and seed always give the same bytes.
//
//   make_big_scene N [SEED] > scene.cfg
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// splitmix64: a repeatable stream of 64-bit values from a seed.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    double between(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int channel() { return static_cast<int>(next() % 256); }

  private:
    std::uint64_t state_;
};

// Spheres per unit of volume: about one sphere per 8 cubic units.
constexpr double kDensity = 0.125;

bool parse_count(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t count = 0;
    std::uint64_t seed = 1;
    if (argc < 2 || argc > 3 || !parse_count(argv[1], count) ||
        (argc == 3 && !parse_count(argv[2], seed))) {
        std::fputs("usage: make_big_scene N [SEED] > scene.cfg\n", stderr);
        return 2;
    }
    // A cube in front of the camera, which looks along +x from one side's length away and
    // sees all of it, with sky around.
    const double side = std::cbrt(static_cast<double>(count) / kDensity);
    Random random(seed);
    std::printf("camera = { width = 640 height = 360 fieldOfView = 60 x = %.4f y = 0 z = 0 }\n",
                -side);
    std::printf("point = { x = -10 y = 20 z = 30 intensity = 2500 r = 255 g = 244 b = 230 }\n");
    std::printf("point = { x = 5 y = -15 z = 10 intensity = 900 r = 200 g = 210 b = 255 }\n");
    for (std::uint64_t i = 0; i < count; ++i) {
        const double x = random.between(3.0, 3.0 + side);
        const double y = random.between(-side / 2, side / 2);
        const double z = random.between(-side / 2, side / 2);
        const double radius = random.between(0.2, 0.6);
        const int r = random.channel();
        const int g = random.channel();
        const int b = random.channel();
        const double reflectivity = random.between(0.0, 0.2);
        std::printf(
            "sphere = { x = %.4f y = %.4f z = %.4f radius = %.4f r = %d g = %d b = %d "
            "reflectivity = %.2f specular = 0.6 shininess = 80 }\n",
            x, y, z, radius, r, g, b, reflectivity);
    }
    std::printf(
        "plane = { z = %.4f normal_z = 1 r = 150 g = 150 b = 140 reflectivity = 0.15 }\n",
        -side / 2 - 1.0);
    return 0;
}
