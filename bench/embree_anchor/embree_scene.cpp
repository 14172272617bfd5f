#include "embree_scene.h"

#include <cmath>
#include <utility>
#include <variant>

namespace anchor {

namespace {

FloatMaterial to_float(const tavelorn::Material& m) {
    return {{static_cast<float>(m.color.x), static_cast<float>(m.color.y),
             static_cast<float>(m.color.z)},
            static_cast<float>(m.reflectivity),
            static_cast<float>(m.specular),
            static_cast<float>(m.shininess)};
}

FloatCamera to_float(const tavelorn::Camera& camera) {
    // The two per-run values as our renderer forms them, then rounded to float.
    const double aspect =
        static_cast<double>(camera.width) / static_cast<double>(camera.height);
    // Degrees to radians, then the tangent of half the angle: a 60 degree field gives tan(30
    // degrees), about 0.577.
    const double fov_scale = std::tan(camera.field_of_view * 0.017453292519943295 * 0.5);
    return {{static_cast<float>(camera.position.x), static_cast<float>(camera.position.y),
             static_cast<float>(camera.position.z)},
            static_cast<float>(aspect),
            static_cast<float>(fov_scale),
            camera.width,
            camera.height};
}

std::string device_error(RTCDevice device, const char* what) {
    return std::string(what) + " failed (Embree error " +
           std::to_string(static_cast<int>(rtcGetDeviceError(device))) + ")";
}

}  // namespace

std::expected<EmbreeScene, std::string> EmbreeScene::build(const tavelorn::Scene& scene) {
    EmbreeScene result;
    for (const tavelorn::Sphere& sphere : scene.spheres) {
        result.spheres_.insert(
            result.spheres_.end(),
            {static_cast<float>(sphere.center.x), static_cast<float>(sphere.center.y),
             static_cast<float>(sphere.center.z), static_cast<float>(sphere.radius)});
        result.materials_.push_back(to_float(sphere.material));
    }
    for (const tavelorn::Plane& plane : scene.planes) {
        result.planes_.push_back(
            {{static_cast<float>(plane.point.x), static_cast<float>(plane.point.y),
              static_cast<float>(plane.point.z)},
             {static_cast<float>(plane.normal.x), static_cast<float>(plane.normal.y),
              static_cast<float>(plane.normal.z)},
             static_cast<std::uint32_t>(result.materials_.size())});
        result.materials_.push_back(to_float(plane.material));
    }
    for (const tavelorn::PointLight& light : scene.lights) {
        result.lights_.push_back(
            {{static_cast<float>(light.position.x), static_cast<float>(light.position.y),
              static_cast<float>(light.position.z)},
             static_cast<float>(light.intensity),
             {static_cast<float>(light.color.x), static_cast<float>(light.color.y),
              static_cast<float>(light.color.z)}});
    }
    result.camera_ = to_float(scene.camera);

    // One build thread: the render loop is what is timed, and a build thread pool left
    // spinning would steal CPU from it.
    result.device_ = rtcNewDevice("threads=1");
    if (result.device_ == nullptr) return std::unexpected("rtcNewDevice failed");
    result.scene_ = rtcNewScene(result.device_);
    rtcSetSceneBuildQuality(result.scene_, RTC_BUILD_QUALITY_HIGH);
    const std::size_t sphere_count = result.spheres_.size() / 4;
    if (sphere_count > 0) {
        RTCGeometry geometry = rtcNewGeometry(result.device_, RTC_GEOMETRY_TYPE_SPHERE_POINT);
        // Embree may read 16 bytes past the last vertex; a spare zero record keeps that
        // inside the buffer without making it a sphere.
        result.spheres_.insert(result.spheres_.end(), {0.0f, 0.0f, 0.0f, 0.0f});
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT4,
                                   result.spheres_.data(), 0, 4 * sizeof(float), sphere_count);
        rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_HIGH);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(result.scene_, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(result.scene_);
    if (rtcGetDeviceError(result.device_) != RTC_ERROR_NONE) {
        return std::unexpected(device_error(result.device_, "building the scene"));
    }
    return result;
}

// Moving a vector hands over its heap buffer, so the address given to Embree stays valid. The
// source's handles become null, which keeps its destructor from releasing them a second time.
EmbreeScene::EmbreeScene(EmbreeScene&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)),
      scene_(std::exchange(other.scene_, nullptr)),
      spheres_(std::move(other.spheres_)),
      planes_(std::move(other.planes_)),
      lights_(std::move(other.lights_)),
      materials_(std::move(other.materials_)),
      camera_(other.camera_) {}

// Runs before the members are destroyed, so the shared sphere buffer outlives the scene that reads
// it. Null handles occur after a move or an early failure in build.
EmbreeScene::~EmbreeScene() {
    if (scene_ != nullptr) rtcReleaseScene(scene_);
    if (device_ != nullptr) rtcReleaseDevice(device_);
}

}  // namespace anchor
