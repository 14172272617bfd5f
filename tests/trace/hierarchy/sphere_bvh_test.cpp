#include "trace/hierarchy/sphere_bvh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace/hierarchy/wide_bvh.h"
#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;

// Walks the hierarchy and checks what the traversal relies on: every sphere sits in
// exactly one leaf, each child box holds everything below it, leaves are small and no
// leaf is deeper than the traversal stack allows.
class BvhChecker {
  public:
    BvhChecker(const SphereBvh& bvh, const std::vector<BvhSphere>& spheres)
        : bvh_(bvh), spheres_(spheres), seen_(spheres.size(), 0) {
        for (std::size_t i = 0; i < spheres.size(); ++i) index_of_[spheres[i].object] = i;
    }

    void check() {
        if (spheres_.empty()) {
            EXPECT_TRUE(bvh_.empty());
            return;
        }
        ASSERT_FALSE(bvh_.empty());
        visit_node(0, 1);
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            EXPECT_EQ(seen_[i], 1) << "sphere " << i;
        }
        EXPECT_LE(max_depth_, SphereBvh::kMaxDepth);
    }

  private:
    static bool contains(const Bounds3& outer, const Bounds3& inner) {
        return outer.lo.x <= inner.lo.x && outer.lo.y <= inner.lo.y &&
               outer.lo.z <= inner.lo.z && inner.hi.x <= outer.hi.x &&
               inner.hi.y <= outer.hi.y && inner.hi.z <= outer.hi.z;
    }

    // The box of everything below the node.
    Bounds3 visit_node(std::uint32_t index, int depth) {
        EXPECT_LT(index, bvh_.nodes().size());
        const BvhNode& n = bvh_.nodes()[index];
        Bounds3 all;
        for (int k = 0; k < 2; ++k) {
            const Bounds3 box = child_box(n, k);
            if (box.empty()) {
                // Only the second child of a root that is a single leaf is empty.
                EXPECT_EQ(index, 0u);
                EXPECT_EQ(k, 1);
                continue;
            }
            const Bounds3 inside = is_leaf(n.child[k]) ? visit_leaf(n.child[k], depth)
                                                       : visit_node(n.child[k], depth + 1);
            EXPECT_TRUE(contains(box, inside)) << "node " << index << " child " << k;
            all.grow(box);
        }
        return all;
    }

    Bounds3 visit_leaf(ChildRef leaf, int depth) {
        max_depth_ = std::max(max_depth_, depth);
        const SphereQuad& quad = bvh_.quads()[leaf_quad(leaf)];
        const std::uint32_t count = leaf_sphere_count(leaf);
        Bounds3 box;
        for (std::uint32_t lane = 0; lane < 4; ++lane) {
            const std::uint32_t object = bvh_.quad_objects()[4 * leaf_quad(leaf) + lane];
            if (lane >= count) {
                EXPECT_EQ(object, kNoObject);
                EXPECT_EQ(quad.radius_sq[lane], -std::numeric_limits<double>::infinity());
                continue;
            }
            const auto found = index_of_.find(object);
            EXPECT_NE(found, index_of_.end());
            if (found == index_of_.end()) continue;
            ++seen_[found->second];
            const auto it = spheres_.begin() + static_cast<std::ptrdiff_t>(found->second);
            EXPECT_EQ(quad.cx[lane], it->center.x);
            EXPECT_EQ(quad.cy[lane], it->center.y);
            EXPECT_EQ(quad.cz[lane], it->center.z);
            EXPECT_EQ(quad.radius_sq[lane], it->radius * it->radius);
            const double r = std::abs(it->radius);
            box.grow(sub(it->center, {r, r, r}));
            box.grow(add(it->center, {r, r, r}));
        }
        return box;
    }

    const SphereBvh& bvh_;
    const std::vector<BvhSphere>& spheres_;
    std::vector<int> seen_;
    std::unordered_map<std::uint32_t, std::size_t> index_of_;  // object -> sphere
    int max_depth_ = 0;
};

struct BuildCase {
    std::string name;
    std::vector<BvhSphere> spheres;
};

std::vector<BuildCase> build_cases() {
    Rng rng(42);
    std::vector<BuildCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one", {{{1, 2, 3}, 0.5, 7}}});
    cases.push_back({"two", {{{1, 2, 3}, 0.5, 0}, {{1, 2, 3}, 0.5, 1}}});
    cases.push_back({"five", {}});
    for (std::uint32_t i = 0; i < 5; ++i) {
        cases.back().spheres.push_back({{double(i), 0, 0}, 0.5, i * 2});
    }
    // Coincident spheres cannot be told apart by position: split by count instead.
    cases.push_back({"all_coincident", {}});
    for (std::uint32_t i = 0; i < 5000; ++i) cases.back().spheres.push_back({{1, 1, 1}, 1, i});
    // A long line of spheres tempts the heuristic into a deep, lopsided tree.
    cases.push_back({"geometric_line", {}});
    for (std::uint32_t i = 0; i < 2000; ++i) {
        cases.back().spheres.push_back(
            {{std::ldexp(1.0, static_cast<int>(i % 900)), 0, 0}, 1, i});
    }
    // Centroids a denormal apart: too close together to bin.
    cases.push_back({"denormal_spread", {}});
    for (std::uint32_t i = 0; i < 40; ++i) {
        cases.back().spheres.push_back({{i * 5e-324, 0, 0}, 1, i});
    }
    cases.push_back({"negative_and_zero_radii", {}});
    for (std::uint32_t i = 0; i < 300; ++i) {
        cases.back().spheres.push_back({rng.in_box(10), i % 3 == 0 ? 0.0 : -rng.unit(), i});
    }
    cases.push_back({"random", {}});
    for (std::uint32_t i = 0; i < 3000; ++i) {
        cases.back().spheres.push_back({rng.in_box(100), rng.log_between(0.001, 5), i});
    }
    return cases;
}

TEST(SphereBvh, EverySphereInOneLeafInsideEveryBoxAbove) {
    for (const BuildCase& c : build_cases()) {
        SCOPED_TRACE(c.name);
        const SphereBvh bvh = SphereBvh::build(c.spheres);
        BvhChecker(bvh, c.spheres).check();
    }
}

// Large enough to be cut into subtrees that threads build apart, and the first large
// enough for two threads to bin its top ranges by halves.
std::vector<BuildCase> parallel_cases() {
    Rng rng(7);
    std::vector<BuildCase> cases;
    cases.push_back({"random_with_signed_zeros", {}});
    constexpr std::uint32_t kCount = 140'000;
    for (std::uint32_t i = 0; i < kCount; ++i) {
        // The lowest box bound is a zero: +0 from the first half of the spheres, -0 from
        // the second. One pass meets +0 first and keeps it; halves merged in the wrong
        // order would keep -0.
        if (i % 50 == 0) {
            const double zero = i < kCount / 2 ? 0.0 : -0.0;
            cases.back().spheres.push_back({{zero, zero, zero}, 0.0, i});
            continue;
        }
        const Vec3 centre = add(rng.in_box(500), {501, 501, 501});
        cases.back().spheres.push_back({centre, rng.log_between(0.01, 1), i});
    }
    // Every split by count: the subtrees come from median splits alone.
    cases.push_back({"all_coincident", {}});
    for (std::uint32_t i = 0; i < 60'000; ++i)
        cases.back().spheres.push_back({{4, 4, 4}, 1, i});
    return cases;
}

template <typename T>
bool same_bytes(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Field by field: a node's padding holds no value.
bool same_nodes(std::span<const BvhNode> a, std::span<const BvhNode> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(a[i].bounds, b[i].bounds, sizeof a[i].bounds) != 0) return false;
        if (a[i].child[0] != b[i].child[0] || a[i].child[1] != b[i].child[1]) return false;
    }
    return true;
}

TEST(SphereBvh, SameTreeWhateverTheThreadCount) {
    for (const BuildCase& c : parallel_cases()) {
        SCOPED_TRACE(c.name);
        const SphereBvh one = SphereBvh::build(c.spheres, 1);
        BvhChecker(one, c.spheres).check();
        for (const std::size_t threads : {2, 3, 64}) {
            SCOPED_TRACE(threads);
            const SphereBvh many = SphereBvh::build(c.spheres, threads);
            EXPECT_TRUE(same_nodes(one.nodes(), many.nodes()));
            EXPECT_TRUE(same_bytes(one.quads(), many.quads()));
            EXPECT_TRUE(same_bytes(one.quad_objects(), many.quad_objects()));
        }
    }
}

TEST(SphereBvh, BoundsHoldEverySphere) {
    const std::vector<BvhSphere> spheres = {{{0, 0, 0}, 1, 0}, {{10, -3, 2}, 2, 1}};
    const SphereBvh bvh = SphereBvh::build(spheres);
    EXPECT_EQ(bvh.bounds().lo, (Vec3{-1, -5, -1}));
    EXPECT_EQ(bvh.bounds().hi, (Vec3{12, 1, 4}));
}

// A 64-bit FNV-1a digest of a hierarchy: every binary node's bounds and children, the
// quads, their objects, the bounds, and the four-wide nodes collapsed from it. Padding
// bytes are left out: they hold no value.
class TreeDigest {
  public:
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ bytes[i]) * 0x100'0000'01b3ULL;
    }
    void add(const SphereBvh& bvh) {
        for (const BvhNode& n : bvh.nodes()) {
            add(n.bounds, sizeof n.bounds);
            add(n.child, sizeof n.child);
        }
        add(bvh.quads().data(), bvh.quads().size_bytes());
        add(bvh.quad_objects().data(), bvh.quad_objects().size_bytes());
        add(&bvh.bounds().lo, sizeof(Vec3));
        add(&bvh.bounds().hi, sizeof(Vec3));
    }
    void add(const WideBvh& wide) {
        for (const WideNode& n : wide.nodes()) {
            add(n.bounds, sizeof n.bounds);
            add(n.child, sizeof n.child);
        }
    }
    std::uint64_t value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xcbf2'9ce4'8422'2325ULL;
};

std::uint64_t digest_of(const std::vector<BvhSphere>& spheres, std::size_t threads) {
    TreeDigest digest;
    SphereBvh bvh = SphereBvh::build(spheres, threads);
    const WideBvh wide = WideBvh::collapse(bvh);
    digest.add(bvh);
    digest.add(wide);
    // The releasing collapse must give the same four-wide nodes and keep the leaves.
    const WideBvh released = WideBvh::collapse_releasing(bvh);
    digest.add(released);
    digest.add(bvh);
    return digest.value();
}

std::vector<BvhSphere> random_field(std::uint64_t seed, std::uint32_t count) {
    Rng rng(seed);
    std::vector<BvhSphere> spheres;
    for (std::uint32_t i = 0; i < count; ++i) {
        spheres.push_back({rng.in_box(200), rng.log_between(0.05, 2), i});
    }
    return spheres;
}

// Centres and sphere boxes that touch zero, with either sign or only +0, all through the
// tree: a box bound or centroid bound that is a zero keeps the sign of the first sphere
// that reaches it in the order the spheres are met.
std::vector<BvhSphere> zero_clumps(std::uint32_t count, bool negative_zeros) {
    Rng rng(5);
    std::vector<BvhSphere> spheres;
    const double zeros[2] = {0.0, negative_zeros ? -0.0 : 0.0};
    for (std::uint32_t i = 0; i < count; ++i) {
        Vec3 c = add(rng.in_box(40), {41, 41, 41});
        double r = rng.log_between(0.01, 1);
        switch (i % 7) {
            case 0:
                c.x = zeros[rng.below(2)];
                break;
            case 1:
                c = {zeros[rng.below(2)], zeros[rng.below(2)], zeros[rng.below(2)]};
                break;
            case 2:
                c.y = r;
                break;  // a box bound of exactly +0
            case 3:
                r = zeros[rng.below(2)];
                c.z = zeros[rng.below(2)];
                break;
            default:
                break;
        }
        spheres.push_back({c, r, i});
    }
    return spheres;
}

std::vector<BvhSphere> all_at_one_point(std::uint32_t count) {
    return std::vector<BvhSphere>(count, BvhSphere{{-0.0, 3, 0.0}, 0.5, 0});
}

std::vector<BvhSphere> numbered(std::vector<BvhSphere> spheres) {
    for (std::uint32_t i = 0; i < spheres.size(); ++i) spheres[i].object = i;
    return spheres;
}

// The hierarchy is pinned node for node: the walks' results, so every image, depend on
// it, and a faster build must give the very same nodes, in the same places, on any number
// of threads. The digests were taken from the plain recursive build.
TEST(SphereBvh, SameNodesAsBefore) {
    struct Case {
        const char* name;
        std::vector<BvhSphere> spheres;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"field_3000", random_field(1, 3000), 14701601187914531878ULL},
        // Around the size from which subtrees are built apart.
        {"field_49999", random_field(2, 49'999), 12023315372514494772ULL},
        {"field_50000", random_field(3, 50'000), 13457917844581601140ULL},
        // Large enough for two threads to bin the top ranges by halves.
        {"field_140000", random_field(4, 140'000), 14962267704149485287ULL},
        {"signed_zero_clumps_3000", zero_clumps(3000, true), 6610153745539969191ULL},
        {"signed_zero_clumps_90000", zero_clumps(90'000, true), 15451443162057709310ULL},
        {"positive_zero_clumps_90000", zero_clumps(90'000, false), 13062342696644112638ULL},
        {"all_at_one_point_70000", numbered(all_at_one_point(70'000)), 2428472831389211845ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(digest_of(c.spheres, threads), c.digest);
        }
    }
}

// Subtrees of more than a huge page of spheres hand their spheres back behind their leaves
// while they are built: spheres handed back too soon read as zeros and change the tree.
// The digest was taken from the build before they were handed back so soon.
TEST(SphereBvh, SameNodesWhereSubtreesHandBackTheirSpheres) {
    const std::vector<BvhSphere> spheres = random_field(6, 2'500'000);
    for (const std::size_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(digest_of(spheres, threads), 11053663812295723448ULL);
    }
}

// The build's arrays: blocks of a huge page or more start on a huge page, whatever was
// mapped before them; every size keeps what is written, through growth and moves.
TEST(PageAllocator, HugeBlocksStartOnAHugePageAndKeepTheirContents) {
    constexpr std::size_t kHugePage = PageAllocator<char>::kHugePage;
    struct Case {
        const char* name;
        std::size_t bytes;
        bool huge_aligned;
    };
    const Case cases[] = {
        {"one_page", 4096, false},
        {"just_under_a_huge_page", kHugePage - 8, false},
        {"one_huge_page", kHugePage, true},
        {"huge_and_a_bit", kHugePage + 4096 + 8, true},
        {"several_huge_pages", 5 * kHugePage + 24, true},
    };
    // Something small mapped first, so that the next mapping is unlikely to be aligned.
    PageVector<std::uint64_t> small(3, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t count = c.bytes / sizeof(std::uint64_t);
        PageVector<std::uint64_t> v;
        v.reserve(count);
        for (std::size_t i = 0; i < count; ++i) v.push_back(i * 0x9e37'79b9'7f4a'7c15ULL);
        if (c.huge_aligned) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHugePage, 0u);
        }
        // The loop above wrote up to the block's last byte; growing past it moves the
        // contents to a new block.
        v.push_back(7);
        const PageVector<std::uint64_t> moved = std::move(v);
        bool same = moved.size() == count + 1 && moved.back() == 7;
        for (std::size_t i = 0; i < count; ++i) {
            same = same && moved[i] == i * 0x9e37'79b9'7f4a'7c15ULL;
        }
        EXPECT_TRUE(same);
    }
    EXPECT_EQ(small[2], 1u);
    // A block of nothing is still a block, handed back like any other.
    PageAllocator<std::uint64_t> allocator;
    std::uint64_t* const none = allocator.allocate(0);
    EXPECT_NE(none, nullptr);
    allocator.deallocate(none, 0);
}

}  // namespace
}  // namespace tavelorn
