#pragma once

// The scene as the kernel library sees it: spheres in its BVH (built-in sphere primitive),
// planes, lights and materials as float records beside it. Everything is single
// precision: this is the float anchor our double-precision renderer is measured against.

#include <embree3/rtcore.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace anchor {

struct FloatMaterial {
    float color[3];
    float reflectivity;
    float specular;
    float shininess;
};

struct FloatPlane {
    float point[3];
    float normal[3];
    std::uint32_t object;  // index into the materials (after every sphere)
};

struct FloatLight {
    float position[3];
    float intensity;
    float color[3];
};

// The float camera: one origin, the two per-run values, the image size.
struct FloatCamera {
    float origin[3];
    float aspect_ratio;
    float fov_scale;
    std::uint64_t width;
    std::uint64_t height;
};

// Owns the device and the committed scene; read-only (and so shared by every render
// thread) once made.
class EmbreeScene {
  public:
    static std::expected<EmbreeScene, std::string> build(const tavelorn::Scene& scene);
    EmbreeScene(EmbreeScene&& other) noexcept;
    EmbreeScene& operator=(EmbreeScene&&) = delete;
    EmbreeScene(const EmbreeScene&) = delete;
    EmbreeScene& operator=(const EmbreeScene&) = delete;
    ~EmbreeScene();

    RTCScene handle() const { return scene_; }
    // Sphere i is object i: its centre and radius as x, y, z, r.
    const std::vector<float>& spheres() const { return spheres_; }
    const std::vector<FloatPlane>& planes() const { return planes_; }
    const std::vector<FloatLight>& lights() const { return lights_; }
    const std::vector<FloatMaterial>& materials() const { return materials_; }
    const FloatCamera& camera() const { return camera_; }

  private:
    EmbreeScene() = default;

    RTCDevice device_ = nullptr;
    RTCScene scene_ = nullptr;
    std::vector<float> spheres_;
    std::vector<FloatPlane> planes_;
    std::vector<FloatLight> lights_;
    std::vector<FloatMaterial> materials_;
    FloatCamera camera_{};
};

}  // namespace anchor
