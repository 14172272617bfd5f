#include "trace/sphere_bvh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tavelorn {
namespace {

constexpr int kBinCount = 16;
// Cost of visiting a node relative to testing one sphere.
constexpr double kTraversalCost = 1.0;
// Beyond this depth ranges are halved by count, which bounds the depth for any input.
constexpr int kMedianSplitDepth = 24;

struct BuildRef {
    Bounds3 box;
    Vec3 centroid;
    std::uint32_t sphere = 0;
};

struct ChildLink {
    Bounds3 box;
    ChildRef ref = 0;
};

Bounds3 sphere_box(const BvhSphere& s) {
    // A negative radius gives the same squared radius, so the same sphere.
    const double r = std::abs(s.radius);
    Bounds3 box;
    box.lo = {s.center.x - r, s.center.y - r, s.center.z - r};
    box.hi = {s.center.x + r, s.center.y + r, s.center.z + r};
    return box;
}

struct Split {
    int axis = -1;
    int bin = 0;  // references in bins [0, bin] go left
    double cost = std::numeric_limits<double>::infinity();
};

}  // namespace

class SphereBvhBuilder {
  public:
    SphereBvhBuilder(std::span<const BvhSphere> spheres, SphereBvh& bvh)
        : spheres_(spheres), bvh_(bvh) {
        refs_.reserve(spheres.size());
        for (std::uint32_t i = 0; i < spheres.size(); ++i) {
            const Bounds3 box = sphere_box(spheres[i]);
            refs_.push_back(BuildRef{box, spheres[i].center, i});
            bvh_.bounds_.grow(box);
        }
        bvh_.nodes_.reserve(spheres.size() / 2 + 1);
        bvh_.quads_.reserve(spheres.size() / 2 + 1);
    }

    void run() {
        if (refs_.empty()) return;
        bvh_.nodes_.emplace_back();
        const ChildLink root = build(0, refs_.size(), 1, 0);
        if (is_leaf(root.ref)) {
            // A single leaf: the root's second child is an empty box, which no ray enters
            // (and which names the same leaf, should one ever do so).
            set_child(0, 0, root);
            set_child(0, 1, ChildLink{Bounds3{}, root.ref});
        }
    }

  private:
    static constexpr std::uint32_t kNewNode = 0xffff'ffff;

    // Builds refs_[begin, end). An inner node goes to slot when that names one (node 0
    // for the root), else to a new node.
    ChildLink build(std::size_t begin, std::size_t end, int depth, std::uint32_t slot) {
        Bounds3 box;
        Bounds3 centroids;
        for (std::size_t i = begin; i < end; ++i) {
            box.grow(refs_[i].box);
            centroids.grow(refs_[i].centroid);
        }
        const std::size_t count = end - begin;
        if (count <= SphereBvh::kMaxLeafSpheres) return make_leaf(begin, end, box);

        std::size_t mid = begin;
        if (depth >= kMedianSplitDepth) {
            mid = median_split(begin, end, centroids);
        } else {
            const Split split = best_split(begin, end, box, centroids);
            mid = split.axis < 0 ? median_split(begin, end, centroids)
                                 : partition(begin, end, centroids, split);
        }

        const std::uint32_t node =
            slot == kNewNode ? static_cast<std::uint32_t>(bvh_.nodes_.size()) : slot;
        if (slot == kNewNode) bvh_.nodes_.emplace_back();
        const ChildLink left = build(begin, mid, depth + 1, kNewNode);
        const ChildLink right = build(mid, end, depth + 1, kNewNode);
        set_child(node, 0, left);
        set_child(node, 1, right);
        return ChildLink{box, node};
    }

    // Binned surface area heuristic along the axis the centroids spread widest on: a
    // third of the work of trying all three, for trees about as good. No split comes back
    // when the centroids coincide, or when a flat parent has no area to weigh (every cost
    // is then NaN).
    Split best_split(std::size_t begin, std::size_t end, const Bounds3& parent,
                     const Bounds3& centroids) const {
        Split best;
        const double parent_area = parent.half_area();
        const Vec3 spread = centroids.extent();
        const int axis = (spread.x >= spread.y && spread.x >= spread.z) ? 0
                         : (spread.y >= spread.z)                       ? 1
                                                                        : 2;
        const double lo = axis_value(centroids.lo, axis);
        const double extent = axis_value(centroids.hi, axis) - lo;
        const double scale = kBinCount / extent;
        // A denormal extent overflows the scale: too narrow to bin, like no extent at all.
        if (!(extent > 0.0) || !std::isfinite(scale)) return best;
        std::array<Bounds3, kBinCount> bins;
        std::array<std::size_t, kBinCount> counts{};
        for (std::size_t i = begin; i < end; ++i) {
            const int b = bin_of(refs_[i].centroid, axis, lo, scale);
            bins[b].grow(refs_[i].box);
            ++counts[b];
        }
        // Areas and counts to the right of each candidate plane.
        std::array<double, kBinCount> right_area{};
        std::array<std::size_t, kBinCount> right_count{};
        Bounds3 acc;
        std::size_t n = 0;
        for (int b = kBinCount - 1; b > 0; --b) {
            acc.grow(bins[b]);
            n += counts[b];
            right_area[b] = acc.half_area();
            right_count[b] = n;
        }
        acc = Bounds3{};
        n = 0;
        for (int b = 0; b < kBinCount - 1; ++b) {
            acc.grow(bins[b]);
            n += counts[b];
            const std::size_t rn = right_count[b + 1];
            if (n == 0 || rn == 0) continue;
            const double cost = kTraversalCost + (acc.half_area() * static_cast<double>(n) +
                                                  right_area[b + 1] * static_cast<double>(rn)) /
                                                     parent_area;
            if (cost < best.cost) best = Split{axis, b, cost};
        }
        return best;
    }

    // Binning and partitioning call this alike, with scale = kBinCount / extent, so they
    // always agree on a sphere's bin.
    static int bin_of(Vec3 centroid, int axis, double lo, double scale) {
        const int b = static_cast<int>((axis_value(centroid, axis) - lo) * scale);
        return std::clamp(b, 0, kBinCount - 1);
    }

    std::size_t partition(std::size_t begin, std::size_t end, const Bounds3& centroids,
                          const Split& split) {
        const double lo = axis_value(centroids.lo, split.axis);
        const double extent = axis_value(centroids.hi, split.axis) - lo;
        const double scale = kBinCount / extent;
        const auto first = refs_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = refs_.begin() + static_cast<std::ptrdiff_t>(end);
        const auto mid = std::partition(first, last, [&](const BuildRef& r) {
            return bin_of(r.centroid, split.axis, lo, scale) <= split.bin;
        });
        return static_cast<std::size_t>(mid - refs_.begin());
    }

    // Halves the range by count along the widest centroid axis; coincident centroids are
    // split as they stand.
    std::size_t median_split(std::size_t begin, std::size_t end, const Bounds3& centroids) {
        const Vec3 e = centroids.extent();
        const int axis = (e.x >= e.y && e.x >= e.z) ? 0 : (e.y >= e.z ? 1 : 2);
        const std::size_t mid = begin + (end - begin) / 2;
        const auto first = refs_.begin() + static_cast<std::ptrdiff_t>(begin);
        std::nth_element(first, refs_.begin() + static_cast<std::ptrdiff_t>(mid),
                         refs_.begin() + static_cast<std::ptrdiff_t>(end),
                         [axis](const BuildRef& a, const BuildRef& b) {
                             return axis_value(a.centroid, axis) < axis_value(b.centroid, axis);
                         });
        return mid;
    }

    ChildLink make_leaf(std::size_t begin, std::size_t end, const Bounds3& box) {
        const auto quad = static_cast<std::uint32_t>(bvh_.quads_.size());
        SphereQuad q{};
        for (std::size_t lane = 0; lane < 4; ++lane) {
            if (begin + lane < end) {
                const BvhSphere& s = spheres_[refs_[begin + lane].sphere];
                q.cx[lane] = s.center.x;
                q.cy[lane] = s.center.y;
                q.cz[lane] = s.center.z;
                // The very product the sphere test forms.
                q.radius_sq[lane] = s.radius * s.radius;
                bvh_.quad_objects_.push_back(s.object);
            } else {
                q.radius_sq[lane] = -std::numeric_limits<double>::infinity();
                bvh_.quad_objects_.push_back(kNoObject);
            }
        }
        bvh_.quads_.push_back(q);
        return ChildLink{box, make_leaf_ref(quad, static_cast<std::uint32_t>(end - begin))};
    }

    void set_child(std::uint32_t node, int lane, const ChildLink& link) {
        BvhNode& n = bvh_.nodes_[node];
        n.bounds[bounds_index(0, 0, lane)] = link.box.lo.x;
        n.bounds[bounds_index(0, 1, lane)] = link.box.hi.x;
        n.bounds[bounds_index(1, 0, lane)] = link.box.lo.y;
        n.bounds[bounds_index(1, 1, lane)] = link.box.hi.y;
        n.bounds[bounds_index(2, 0, lane)] = link.box.lo.z;
        n.bounds[bounds_index(2, 1, lane)] = link.box.hi.z;
        n.child[lane] = link.ref;
    }

    std::span<const BvhSphere> spheres_;
    SphereBvh& bvh_;
    std::vector<BuildRef> refs_;
};

SphereBvh SphereBvh::build(std::span<const BvhSphere> spheres) {
    SphereBvh bvh;
    if (spheres.size() > kMaxSpheres) return bvh;
    SphereBvhBuilder builder(spheres, bvh);
    builder.run();
    return bvh;
}

}  // namespace tavelorn
