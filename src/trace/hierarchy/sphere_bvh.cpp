#include "trace/hierarchy/sphere_bvh.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "trace/hierarchy/page_allocator.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelorn {
namespace {

constexpr int kBinCount = 16;
// Cost of visiting a node relative to testing one sphere.
constexpr double kTraversalCost = 1.0;
// Beyond this depth ranges are halved by count, which bounds the depth for any input.
constexpr int kMedianSplitDepth = 24;
// From this many spheres on, ranges of at most 1/kSubtreesPerTree of them become subtrees
// of their own, built in parallel. Below it one thread builds everything.
constexpr std::size_t kMinParallelSpheres = 50'000;
constexpr std::size_t kSubtreesPerTree = 32;
// Ranges this large are binned by two threads, one half each.
constexpr std::size_t kMinParallelBinning = 1 << 17;
// The halves of a range this large are split further on threads of their own; below it a
// thread costs more to start than it saves.
constexpr std::size_t kMinForkedSplit = 1 << 14;

Bounds3 sphere_box(const BvhSphere& s) {
    // A negative radius gives the same squared radius, so the same sphere.
    const double r = std::abs(s.radius);
    Bounds3 box;
    box.lo = {s.center.x - r, s.center.y - r, s.center.z - r};
    box.hi = {s.center.x + r, s.center.y + r, s.center.z + r};
    return box;
}

// A range of spheres with the box around them and the box around their centres.
struct Extent {
    Bounds3 box;
    Bounds3 centroids;

    void grow(const BvhSphere& s) {
        box.grow(sphere_box(s));
        centroids.grow(s.center);
    }
};

Extent extent_of(std::span<const BvhSphere> spheres) {
    Extent e;
    for (const BvhSphere& s : spheres) e.grow(s);
    return e;
}

// A child as its parent stores it. A subtree that is still to be built has ref 0 and
// names its place in the subtree list.
struct ChildLink {
    Bounds3 box;
    ChildRef ref = 0;
    std::uint32_t subtree = kNoObject;
};

struct Split {
    int axis = -1;
    int bin = 0;  // spheres in bins [0, bin] go left
    double cost = std::numeric_limits<double>::infinity();
    Extent left;
    Extent right;
};

// A range left for a subtree of its own, and where its root goes.
struct SubtreeJob {
    std::size_t begin = 0;
    std::size_t end = 0;
    Extent extent;
    int depth = 0;
};

// The arrays one builder fills; a subtree's indices count from 0 until it is placed.
struct TreeArrays {
    PageVector<BvhNode> nodes;
    PageVector<SphereQuad> quads;
    PageVector<std::uint32_t> quad_objects;
};

// Where an upper node's child waits for a subtree's root.
struct SubtreeSlot {
    std::uint32_t node = 0;
    int lane = 0;
    std::uint32_t subtree = 0;
};

void set_child(BvhNode& n, int lane, const Bounds3& box, ChildRef ref) {
    n.bounds[bounds_index(0, 0, lane)] = box.lo.x;
    n.bounds[bounds_index(0, 1, lane)] = box.hi.x;
    n.bounds[bounds_index(1, 0, lane)] = box.lo.y;
    n.bounds[bounds_index(1, 1, lane)] = box.hi.y;
    n.bounds[bounds_index(2, 0, lane)] = box.lo.z;
    n.bounds[bounds_index(2, 1, lane)] = box.hi.z;
    n.child[lane] = ref;
}

// Builds the hierarchy of one range of spheres into its own arrays, depth first with the
// left child first. With a subtree limit, ranges of more than four and at most that many
// spheres are not built but listed as jobs.
class RangeBuilder {
  public:
    RangeBuilder(std::span<BvhSphere> spheres, TreeArrays& out, std::size_t subtree_limit = 0,
                 std::size_t threads = 1)
        : spheres_(spheres), out_(out), subtree_limit_(subtree_limit), threads_(threads) {}

    static constexpr std::uint32_t kNewNode = 0xffff'ffff;

    // Builds [begin, end). An inner node goes to slot when that names one (node 0 for a
    // root), else to a new node.
    ChildLink build(std::size_t begin, std::size_t end, const Extent& extent, int depth,
                    std::uint32_t slot) {
        const std::size_t count = end - begin;
        if (count <= SphereBvh::kMaxLeafSpheres) return make_leaf(begin, end, extent.box);
        if (count <= subtree_limit_ && slot == kNewNode) {
            jobs_.push_back(SubtreeJob{begin, end, extent, depth});
            return ChildLink{extent.box, 0, static_cast<std::uint32_t>(jobs_.size() - 1)};
        }

        const auto [mid, left, right] = split(begin, end, extent, depth, threads_);

        const std::uint32_t node =
            slot == kNewNode ? static_cast<std::uint32_t>(out_.nodes.size()) : slot;
        if (slot == kNewNode) out_.nodes.emplace_back();
        const ChildLink left_link = build(begin, mid, left, depth + 1, kNewNode);
        const ChildLink right_link = build(mid, end, right, depth + 1, kNewNode);
        link(node, 0, left_link);
        link(node, 1, right_link);
        return ChildLink{extent.box, node};
    }

    // The top of a large tree, built in two passes so that its splits can run on several
    // threads: plan splits every range down to leaves and subtree jobs, the two halves
    // of a range on threads of their own while threads remain; emit then makes the
    // nodes, leaves and jobs in the very order build makes them. A split only moves
    // spheres within its own range, so splits of disjoint ranges may run in any order.
    struct Plan {
        std::size_t begin = 0;
        std::size_t end = 0;
        Extent extent;
        int depth = 0;
        std::unique_ptr<Plan> left;  // both set for an inner node
        std::unique_ptr<Plan> right;
    };

    // Splits p's range and those below it, down to leaves and jobs; p may be a job unless
    // it is the root.
    void plan(Plan& p, bool root, std::size_t threads) {
        const std::size_t count = p.end - p.begin;
        if (count <= SphereBvh::kMaxLeafSpheres) return;
        if (count <= subtree_limit_ && !root) return;
        const auto [mid, left, right] = split(p.begin, p.end, p.extent, p.depth, threads);
        p.left = std::make_unique<Plan>(Plan{p.begin, mid, left, p.depth + 1, {}, {}});
        p.right = std::make_unique<Plan>(Plan{mid, p.end, right, p.depth + 1, {}, {}});
        if (threads > 1 && count >= kMinForkedSplit) {
            const std::size_t left_threads = threads / 2;
            std::optional<std::thread> helper;
            try {
                helper.emplace([&] { plan(*p.right, false, threads - left_threads); });
            } catch (const std::system_error&) {
                plan(*p.right, false, threads - left_threads);
            }
            plan(*p.left, false, left_threads);
            if (helper) helper->join();
            return;
        }
        plan(*p.left, false, 1);
        plan(*p.right, false, 1);
    }

    // What build(p.begin, p.end, p.extent, p.depth, slot) makes, from a plan.
    ChildLink emit(const Plan& p, std::uint32_t slot) {
        const std::size_t count = p.end - p.begin;
        if (count <= SphereBvh::kMaxLeafSpheres) return make_leaf(p.begin, p.end, p.extent.box);
        if (count <= subtree_limit_ && slot == kNewNode) {
            jobs_.push_back(SubtreeJob{p.begin, p.end, p.extent, p.depth});
            return ChildLink{p.extent.box, 0, static_cast<std::uint32_t>(jobs_.size() - 1)};
        }
        const std::uint32_t node =
            slot == kNewNode ? static_cast<std::uint32_t>(out_.nodes.size()) : slot;
        if (slot == kNewNode) out_.nodes.emplace_back();
        const ChildLink left_link = emit(*p.left, kNewNode);
        const ChildLink right_link = emit(*p.right, kNewNode);
        link(node, 0, left_link);
        link(node, 1, right_link);
        return ChildLink{p.extent.box, node};
    }

    void link(std::uint32_t node, int lane, const ChildLink& child) {
        set_child(out_.nodes[node], lane, child.box, child.ref);
        if (child.subtree != kNoObject)
            slots_.push_back(SubtreeSlot{node, lane, child.subtree});
    }

    const std::vector<SubtreeJob>& jobs() const { return jobs_; }
    const std::vector<SubtreeSlot>& slots() const { return slots_; }

    // Tells done(end) now and then, about once a huge page of spheres, that the spheres
    // before end of the range being built are never read again: they lie in leaves, which
    // are made in order from the left.
    void report_leaves(std::function<void(std::size_t)> done) {
        leaves_done_ = std::move(done);
    }

  private:
    struct Halves {
        std::size_t mid;
        Extent left;
        Extent right;
    };

    // Splits [begin, end) in two, moving the spheres of the first half before the others.
    Halves split(std::size_t begin, std::size_t end, const Extent& extent, int depth,
                 std::size_t threads) {
        Split best;
        if (depth < kMedianSplitDepth) best = best_split(begin, end, extent, threads);
        if (best.axis >= 0) {
            return {partition(begin, end, extent.centroids, best), best.left, best.right};
        }
        const std::size_t mid = median_split(begin, end, extent.centroids);
        return {mid, extent_of(spheres_.subspan(begin, mid - begin)),
                extent_of(spheres_.subspan(mid, end - mid))};
    }

    // Binned surface area heuristic along the axis the centroids spread widest on: a
    // third of the work of trying all three, for trees about as good. No split comes back
    // when the centroids coincide, or when a flat parent has no area to weigh (every cost
    // is then NaN). The bins also give both children's boxes, exactly: a box is the union
    // of its spheres' boxes, whatever the order.
    Split best_split(std::size_t begin, std::size_t end, const Extent& parent,
                     std::size_t threads) const {
        Split best;
        const double parent_area = parent.box.half_area();
        const Vec3 spread = parent.centroids.extent();
        const int axis = (spread.x >= spread.y && spread.x >= spread.z) ? 0
                         : (spread.y >= spread.z)                       ? 1
                                                                        : 2;
        const double lo = axis_value(parent.centroids.lo, axis);
        const double extent = axis_value(parent.centroids.hi, axis) - lo;
        const double scale = kBinCount / extent;
        // A denormal extent overflows the scale: too narrow to bin, like no extent at all.
        if (!(extent > 0.0) || !std::isfinite(scale)) return best;
        std::array<Bin, kBinCount> bins;
        std::array<std::size_t, kBinCount> counts{};
        if (threads > 1 && end - begin >= kMinParallelBinning) {
            fill_bins_in_halves(begin, end, axis, lo, scale, bins, counts);
        } else {
            fill_bins(begin, end, axis, lo, scale, bins, counts);
        }
        // Only bins with spheres take part: growing a box by an empty bin (lo +infinity,
        // hi -infinity) leaves every bound as it was, bit for bit, and a plane behind an
        // empty bin costs exactly what the plane before it does, which the strict
        // comparison below never prefers. So skipping them changes no bound and no choice.
        std::array<int, kBinCount> used;
        int used_count = 0;
        for (int b = 0; b < kBinCount; ++b) {
            if (counts[b] != 0) used[used_count++] = b;
        }
        // Areas and counts of the bins after each used bin, the candidate planes.
        std::array<double, kBinCount> right_area{};
        std::array<std::size_t, kBinCount> right_count{};
        Bounds3 acc;
        std::size_t n = 0;
        for (int i = used_count - 1; i > 0; --i) {
            acc.grow(bins[used[i]].box());
            n += counts[used[i]];
            right_area[i] = acc.half_area();
            right_count[i] = n;
        }
        acc = Bounds3{};
        n = 0;
        for (int i = 0; i + 1 < used_count; ++i) {
            const int b = used[i];
            acc.grow(bins[b].box());
            n += counts[b];
            const std::size_t rn = right_count[i + 1];
            const double cost = kTraversalCost + (acc.half_area() * static_cast<double>(n) +
                                                  right_area[i + 1] * static_cast<double>(rn)) /
                                                     parent_area;
            if (cost < best.cost) {
                best.axis = axis;
                best.bin = b;
                best.cost = cost;
            }
        }
        if (best.axis < 0) return best;
        for (int i = 0; i < used_count; ++i) {
            const int b = used[i];
            Extent& side = b <= best.bin ? best.left : best.right;
            side.box.grow(bins[b].box());
            side.centroids.grow(bins[b].centroids());
        }
        return best;
    }

    // The extent of the spheres in one bin, as plain bounds the binning loop keeps close:
    // the low corner of the box, then of the centroids, and the high corners alike, so that
    // a sphere updates a bin with three two-lane minima and three maxima.
    struct alignas(16) Bin {
        double lo[6];  // box lo x y z, centroid lo x y z
        double hi[6];  // box hi x y z, centroid hi x y z
        Bounds3 box() const { return {{lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]}}; }
        Bounds3 centroids() const { return {{lo[3], lo[4], lo[5]}, {hi[3], hi[4], hi[5]}}; }
    };

    // The extent and count of the spheres in each bin, every bound the same min or max of
    // the same values as Extent::grow takes, in the same order.
    void fill_bins(std::size_t begin, std::size_t end, int axis, double lo, double scale,
                   std::array<Bin, kBinCount>& bins,
                   std::array<std::size_t, kBinCount>& counts) const {
        constexpr double kInf = std::numeric_limits<double>::infinity();
        for (Bin& b : bins) {
            for (int k = 0; k < 6; ++k) {
                b.lo[k] = kInf;
                b.hi[k] = -kInf;
            }
        }
        for (std::size_t i = begin; i < end; ++i) {
            const BvhSphere& s = spheres_[i];
            const int index = bin_of(s.center, axis, lo, scale);
            ++counts[index];
            grow_bin(bins[index], s);
        }
    }

#if defined(__SSE2__)
    // _mm_min_pd(a, b) is a < b ? a : b, so with the new value first it is
    // std::min(old, new), which keeps the old value on a tie; _mm_max_pd likewise. The
    // sums are the ones sphere_box forms, lane by lane.
    static void grow_bin(Bin& b, const BvhSphere& s) {
        const __m128d r = _mm_set1_pd(std::abs(s.radius));
        const __m128d cxy = _mm_loadu_pd(&s.center.x);
        const __m128d cyz = _mm_loadu_pd(&s.center.y);
        const __m128d lo_xy = _mm_sub_pd(cxy, r);
        const __m128d lo_yz = _mm_sub_pd(cyz, r);
        const __m128d hi_xy = _mm_add_pd(cxy, r);
        const __m128d hi_yz = _mm_add_pd(cyz, r);
        // (box z, centroid x)
        const __m128d lo_zx = _mm_shuffle_pd(lo_yz, cxy, 1);
        const __m128d hi_zx = _mm_shuffle_pd(hi_yz, cxy, 1);
        _mm_store_pd(b.lo + 0, _mm_min_pd(lo_xy, _mm_load_pd(b.lo + 0)));
        _mm_store_pd(b.lo + 2, _mm_min_pd(lo_zx, _mm_load_pd(b.lo + 2)));
        _mm_store_pd(b.lo + 4, _mm_min_pd(cyz, _mm_load_pd(b.lo + 4)));
        _mm_store_pd(b.hi + 0, _mm_max_pd(hi_xy, _mm_load_pd(b.hi + 0)));
        _mm_store_pd(b.hi + 2, _mm_max_pd(hi_zx, _mm_load_pd(b.hi + 2)));
        _mm_store_pd(b.hi + 4, _mm_max_pd(cyz, _mm_load_pd(b.hi + 4)));
    }
#else
    static void grow_bin(Bin& b, const BvhSphere& s) {
        const double c[3] = {s.center.x, s.center.y, s.center.z};
        const double r = std::abs(s.radius);
        for (int k = 0; k < 3; ++k) {
            b.lo[k] = std::min(b.lo[k], c[k] - r);
            b.hi[k] = std::max(b.hi[k], c[k] + r);
            b.lo[k + 3] = std::min(b.lo[k + 3], c[k]);
            b.hi[k + 3] = std::max(b.hi[k + 3], c[k]);
        }
    }
#endif

    // fill_bins with the second half of the range on a thread of its own. The halves merge
    // first half first, and std::min and std::max keep the earlier of two equal values, so
    // every bound is the one a single pass finds, down to the sign of a zero.
    void fill_bins_in_halves(std::size_t begin, std::size_t end, int axis, double lo,
                             double scale, std::array<Bin, kBinCount>& bins,
                             std::array<std::size_t, kBinCount>& counts) const {
        const std::size_t mid = begin + (end - begin) / 2;
        std::array<Bin, kBinCount> later;
        std::array<std::size_t, kBinCount> later_counts{};
        std::optional<std::thread> helper;
        try {
            helper.emplace([&] { fill_bins(mid, end, axis, lo, scale, later, later_counts); });
        } catch (const std::system_error&) {
            fill_bins(mid, end, axis, lo, scale, later, later_counts);
        }
        fill_bins(begin, mid, axis, lo, scale, bins, counts);
        if (helper) helper->join();
        for (int b = 0; b < kBinCount; ++b) {
            counts[b] += later_counts[b];
            for (int k = 0; k < 6; ++k) {
                bins[b].lo[k] = std::min(bins[b].lo[k], later[b].lo[k]);
                bins[b].hi[k] = std::max(bins[b].hi[k], later[b].hi[k]);
            }
        }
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
        const auto first = spheres_.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = spheres_.begin() + static_cast<std::ptrdiff_t>(end);
        const auto mid = std::partition(first, last, [&](const BvhSphere& s) {
            return bin_of(s.center, split.axis, lo, scale) <= split.bin;
        });
        return static_cast<std::size_t>(mid - spheres_.begin());
    }

    // Halves the range by count along the widest centroid axis; coincident centroids are
    // split as they stand.
    std::size_t median_split(std::size_t begin, std::size_t end, const Bounds3& centroids) {
        const Vec3 e = centroids.extent();
        const int axis = (e.x >= e.y && e.x >= e.z) ? 0 : (e.y >= e.z ? 1 : 2);
        const std::size_t mid = begin + (end - begin) / 2;
        const auto first = spheres_.begin() + static_cast<std::ptrdiff_t>(begin);
        std::nth_element(first, spheres_.begin() + static_cast<std::ptrdiff_t>(mid),
                         spheres_.begin() + static_cast<std::ptrdiff_t>(end),
                         [axis](const BvhSphere& a, const BvhSphere& b) {
                             return axis_value(a.center, axis) < axis_value(b.center, axis);
                         });
        return mid;
    }

    ChildLink make_leaf(std::size_t begin, std::size_t end, const Bounds3& box) {
        const auto quad = static_cast<std::uint32_t>(out_.quads.size());
        SphereQuad q{};
        for (std::size_t lane = 0; lane < 4; ++lane) {
            if (begin + lane < end) {
                const BvhSphere& s = spheres_[begin + lane];
                q.cx[lane] = s.center.x;
                q.cy[lane] = s.center.y;
                q.cz[lane] = s.center.z;
                // The very product the sphere test forms.
                q.radius_sq[lane] = s.radius * s.radius;
                out_.quad_objects.push_back(s.object);
            } else {
                q.radius_sq[lane] = -std::numeric_limits<double>::infinity();
                out_.quad_objects.push_back(kNoObject);
            }
        }
        out_.quads.push_back(q);
        if (leaves_done_ && end >= next_report_) {
            leaves_done_(end);
            next_report_ = end + kReportStep;
        }
        return ChildLink{box, make_leaf_ref(quad, static_cast<std::uint32_t>(end - begin))};
    }

    static constexpr std::size_t kReportStep =
        PageAllocator<char>::kHugePage / sizeof(BvhSphere);

    std::function<void(std::size_t)> leaves_done_;
    std::size_t next_report_ = 0;
    std::span<BvhSphere> spheres_;
    TreeArrays& out_;
    std::size_t subtree_limit_;
    std::size_t threads_;
    std::vector<SubtreeJob> jobs_;
    std::vector<SubtreeSlot> slots_;
};

// Runs every job, on up to threads threads including the calling one, each job claimed
// by exactly one; job(j, worker) learns which of the workers (0 to threads - 1) runs it.
// Worker 0, the calling thread, claims jobs in rising order from the first, the others in
// falling order from the last, until they meet: worker 0's jobs are always the first ones,
// one after another. Threads the system refuses leave their share to the others.
template <typename Job>
void run_jobs(std::size_t job_count, std::size_t threads, const Job& job) {
    std::mutex claims;
    std::size_t front = 0;
    std::size_t back = job_count;
    const auto claim = [&](std::size_t worker) -> std::optional<std::size_t> {
        const std::lock_guard lock(claims);
        if (front == back) return std::nullopt;
        return worker == 0 ? front++ : --back;
    };
    const auto work = [&](std::size_t worker) {
        for (std::optional<std::size_t> j = claim(worker); j; j = claim(worker))
            job(*j, worker);
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(work, t);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& helper : helpers) helper.join();
}

// Where a subtree's arrays lie in the arrays of the worker that built it.
struct SubtreePlace {
    std::size_t worker = 0;
    std::uint32_t node_begin = 0;
    std::uint32_t node_end = 0;
    std::uint32_t quad_begin = 0;
    std::uint32_t quad_end = 0;
};

// Hands an array's memory back to the system from the front as it is finished with, in
// whole huge pages: a huge page given back in part is split first, and each call stops
// the other threads to drop their cached translations, which together cost more than the
// copying itself when done a subtree at a time. Advice only.
class FrontRelease {
  public:
    explicit FrontRelease(const void* begin) : done_(round_up(address(begin))) {}

    // Everything before end is finished with.
    void up_to(const void* end) {
        const std::uintptr_t last = address(end) & ~(kHugePage - 1);
        if (last < done_ + kHugePage) return;
        ::madvise(reinterpret_cast<void*>(done_), last - done_, MADV_DONTNEED);
        done_ = last;
    }

  private:
    static constexpr std::uintptr_t kHugePage = PageAllocator<char>::kHugePage;
    static std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
    static std::uintptr_t round_up(std::uintptr_t a) {
        return (a + kHugePage - 1) & ~(kHugePage - 1);
    }
    std::uintptr_t done_;
};

// The same from the back: everything from a point to the end is finished with.
class BackRelease {
  public:
    explicit BackRelease(const void* end) : done_(address(end) & ~(kHugePage - 1)) {}

    void down_to(const void* begin) {
        const std::uintptr_t first = round_up(address(begin));
        if (first + kHugePage > done_) return;
        ::madvise(reinterpret_cast<void*>(first), done_ - first, MADV_DONTNEED);
        done_ = first;
    }

  private:
    static constexpr std::uintptr_t kHugePage = PageAllocator<char>::kHugePage;
    static std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
    static std::uintptr_t round_up(std::uintptr_t a) {
        return (a + kHugePage - 1) & ~(kHugePage - 1);
    }
    std::uintptr_t done_;
};

}  // namespace

// Builds the upper part of the tree, then the subtrees, into the finished arrays: the
// calling thread's subtrees, the first ones, follow the upper part where they are built;
// the other threads' subtrees are built into arrays of their own and copied behind them,
// handing back the copied memory as it goes so that those arrays are never held twice
// over. Every page of the finished arrays is written once.
class SphereBvhAssembler {
  public:
    static void build(SphereBvh::SphereList& list, std::size_t threads, SphereBvh& bvh) {
        const std::span<BvhSphere> spheres(list);
        const Extent all = extent_of(spheres);
        bvh.bounds_ = all.box;
        const std::size_t limit =
            spheres.size() >= kMinParallelSpheres ? spheres.size() / kSubtreesPerTree : 0;
        TreeArrays finished;
        reserve(finished, spheres.size());
        RangeBuilder builder(spheres, finished, limit, threads);
        finished.nodes.emplace_back();
        RangeBuilder::Plan top{0, spheres.size(), all, 1, {}, {}};
        builder.plan(top, true, threads);
        const ChildLink root = builder.emit(top, 0);
        if (is_leaf(root.ref)) {
            // A single leaf: the root's second child is an empty box, which no ray enters
            // (and which names the same leaf, should one ever do so).
            set_child(finished.nodes[0], 0, root.box, root.ref);
            set_child(finished.nodes[0], 1, Bounds3{}, root.ref);
        }

        // Worker 0 builds its subtrees, the first ones in order, straight behind the upper
        // part; each other worker builds its own, from the last one down, one after another
        // into arrays of its own, which start on huge pages: far fewer page faults than an
        // array per subtree.
        const std::vector<SubtreeJob>& jobs = builder.jobs();
        const std::size_t workers = std::min(threads, jobs.size());
        std::vector<TreeArrays> built(std::max<std::size_t>(workers, 1));
        std::vector<SubtreePlace> places(jobs.size());
        // The spheres of built subtrees are never read again (their leaves hold copies):
        // they go back to the system as the finished ranges at either end reach further,
        // so the tree's arrays grow into the room they leave instead of on top of it.
        std::mutex finished_mutex;
        std::vector<char> done(jobs.size(), 0);
        std::size_t done_front = 0;
        std::size_t done_back = jobs.size();
        FrontRelease sphere_front_release(spheres.data());
        BackRelease sphere_back_release(spheres.data() + spheres.size());
        run_jobs(jobs.size(), workers, [&](std::size_t j, std::size_t worker) {
            const SubtreeJob& job = jobs[j];
            TreeArrays& out = worker == 0 ? finished : built[worker];
            // A back worker may go on down to the first subtree: room for all of them.
            if (out.nodes.capacity() == 0) reserve(out, job.end);
            SubtreePlace& place = places[j];
            place.worker = worker;
            place.node_begin = static_cast<std::uint32_t>(out.nodes.size());
            place.quad_begin = static_cast<std::uint32_t>(out.quads.size());
            RangeBuilder sub(spheres, out);
            // Leaves are made from the left, so the spheres before the last one are
            // finished with: they go back as the subtree is built, not all at its end (up
            // to 12 MiB at ten million spheres, for each worker).
            FrontRelease job_release(spheres.data() + job.begin);
            sub.report_leaves(
                [&](std::size_t end) { job_release.up_to(spheres.data() + end); });
            out.nodes.emplace_back();
            sub.build(job.begin, job.end, job.extent, job.depth, place.node_begin);
            place.node_end = static_cast<std::uint32_t>(out.nodes.size());
            place.quad_end = static_cast<std::uint32_t>(out.quads.size());
            const std::lock_guard lock(finished_mutex);
            done[j] = 1;
            while (done_front < done_back && done[done_front] != 0) ++done_front;
            while (done_back > done_front && done[done_back - 1] != 0) --done_back;
            // Jobs lie in the list in their order; spheres between them went to leaves of
            // the upper part.
            const std::size_t first_needed =
                done_front < jobs.size() ? jobs[done_front].begin : spheres.size();
            const std::size_t last_needed = done_back > 0 ? jobs[done_back - 1].end : 0;
            sphere_front_release.up_to(spheres.data() + first_needed);
            sphere_back_release.down_to(spheres.data() + std::max(first_needed, last_needed));
        });

        // Every sphere now sits in a leaf.
        SphereBvh::SphereList().swap(list);

        // Worker 0's subtrees, the first ones, are in place; the others' places follow
        // theirs, in order.
        std::size_t first_copied = 0;
        while (first_copied < jobs.size() && places[first_copied].worker == 0) ++first_copied;
        std::vector<SubtreePlace> targets(jobs.size());
        auto node_total = static_cast<std::uint32_t>(finished.nodes.size());
        auto quad_total = static_cast<std::uint32_t>(finished.quads.size());
        for (std::size_t j = first_copied; j < jobs.size(); ++j) {
            const SubtreePlace& from = places[j];
            targets[j] =
                SubtreePlace{0, node_total, node_total + from.node_end - from.node_begin,
                             quad_total, quad_total + from.quad_end - from.quad_begin};
            node_total = targets[j].node_end;
            quad_total = targets[j].quad_end;
        }
        for (std::size_t j = 0; j < first_copied; ++j) targets[j] = places[j];
        // Sized without being written: each page is first touched by the copy that fills it.
        finished.nodes.resize(node_total);
        finished.quads.resize(quad_total);
        finished.quad_objects.resize(std::size_t{quad_total} * 4);
        for (const SubtreeSlot& slot : builder.slots()) {
            finished.nodes[slot.node].child[slot.lane] = targets[slot.subtree].node_begin;
        }
        // The other workers' subtrees are copied out last first, the order each worker built
        // them in, so that its arrays are handed back front to back behind the copy; one kind
        // of array at a time. The finished arrays are then filled at one place only,
        // downwards: with copies at several places, a huge page there is taken whole at its
        // first write while the data that will fill the rest of it is still held where it
        // was built.
        for (const Part part : {Part::kNodes, Part::kQuads, Part::kQuadObjects}) {
            std::vector<FrontRelease> releases;
            for (const TreeArrays& arrays : built)
                releases.emplace_back(part_begin(arrays, part));
            for (std::size_t j = jobs.size(); j-- > first_copied;) {
                const SubtreePlace& from = places[j];
                copy_out(finished, built[from.worker], from, targets[j], part,
                         releases[from.worker]);
            }
            // The rest, down to the last page, goes at once.
            for (TreeArrays& arrays : built) free_part(arrays, part);
        }
        release_room_past_end(finished.nodes);
        release_room_past_end(finished.quads);
        release_room_past_end(finished.quad_objects);
        bvh.nodes_ = std::move(finished.nodes);
        bvh.quads_ = std::move(finished.quads);
        bvh.quad_objects_ = std::move(finished.quad_objects);
    }

  private:
    // Room for the arrays of any tree over count spheres, so that they never grow: a leaf
    // holds a sphere at least and an inner node two children. Room never written costs
    // address space only.
    static void reserve(TreeArrays& t, std::size_t count) {
        t.nodes.reserve(count + 1);
        t.quads.reserve(count + 1);
        t.quad_objects.reserve(4 * count + 4);
    }

    // The three arrays of a tree, copied one after another.
    enum class Part { kNodes, kQuads, kQuadObjects };

    static const void* part_begin(const TreeArrays& t, Part part) {
        switch (part) {
            case Part::kNodes:
                return t.nodes.data();
            case Part::kQuads:
                return t.quads.data();
            case Part::kQuadObjects:
                break;
        }
        return t.quad_objects.data();
    }

    static void free_part(TreeArrays& t, Part part) {
        switch (part) {
            case Part::kNodes:
                PageVector<BvhNode>().swap(t.nodes);
                return;
            case Part::kQuads:
                PageVector<SphereQuad>().swap(t.quads);
                return;
            case Part::kQuadObjects:
                PageVector<std::uint32_t>().swap(t.quad_objects);
                return;
        }
    }

    // Copies one subtree's share of one of the arrays from the arrays it was built in (its
    // place there: from) to its place in out (to), where the nodes' references to one
    // another move with them, handing back the copied memory behind it as it goes: a
    // subtree holds up to 14 MiB of nodes at ten million spheres, which would otherwise
    // stand twice over until its copy ends.
    static void copy_out(TreeArrays& out, const TreeArrays& t, const SubtreePlace& from,
                         const SubtreePlace& to, Part part, FrontRelease& release) {
        switch (part) {
            case Part::kNodes: {
                const std::uint32_t node_shift = to.node_begin - from.node_begin;
                const std::uint32_t quad_shift = to.quad_begin - from.quad_begin;
                copy_releasing(
                    t.nodes.data() + from.node_begin, out.nodes.data() + to.node_begin,
                    from.node_end - from.node_begin, release, [&](BvhNode& node) {
                        for (ChildRef& ref : node.child) {
                            ref = is_leaf(ref) ? make_leaf_ref(leaf_quad(ref) + quad_shift,
                                                               leaf_sphere_count(ref))
                                               : ref + node_shift;
                        }
                    });
                return;
            }
            case Part::kQuads:
                copy_releasing(t.quads.data() + from.quad_begin,
                               out.quads.data() + to.quad_begin,
                               from.quad_end - from.quad_begin, release, [](SphereQuad&) {});
                return;
            case Part::kQuadObjects:
                copy_releasing(t.quad_objects.data() + 4 * std::size_t{from.quad_begin},
                               out.quad_objects.data() + 4 * std::size_t{to.quad_begin},
                               4 * std::size_t{from.quad_end - from.quad_begin}, release,
                               [](std::uint32_t&) {});
                return;
        }
    }

    // Copies count elements from source to target a huge page at a time, each passed to
    // fix once copied, and hands back the source behind each step.
    template <typename T, typename Fix>
    static void copy_releasing(const T* source, T* target, std::size_t count,
                               FrontRelease& release, Fix&& fix) {
        constexpr std::size_t kStep = PageAllocator<T>::kHugePage / sizeof(T);
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min(kStep, count - done);
            for (std::size_t i = 0; i < n; ++i) {
                target[done + i] = source[done + i];
                fix(target[done + i]);
            }
            done += n;
            release.up_to(source + done);
        }
    }
};

SphereBvh SphereBvh::build(SphereList spheres, std::size_t threads) {
    SphereBvh bvh;
    if (spheres.empty() || spheres.size() > kMaxSpheres) return bvh;
    SphereBvhAssembler::build(spheres, std::max<std::size_t>(threads, 1), bvh);
    return bvh;
}

SphereBvh SphereBvh::build(std::span<const BvhSphere> spheres, std::size_t threads) {
    return build(SphereList(spheres.begin(), spheres.end()), threads);
}

}  // namespace tavelorn
