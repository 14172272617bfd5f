#include "trace/hierarchy/wide_bvh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;

bool contains(const Bounds3& outer, const Bounds3& inner) {
    return outer.lo.x <= inner.lo.x && outer.lo.y <= inner.lo.y && outer.lo.z <= inner.lo.z &&
           inner.hi.x <= outer.hi.x && inner.hi.y <= outer.hi.y && inner.hi.z <= outer.hi.z;
}

// The leaves below a binary node, each with the box its parent gives it.
void binary_leaves(const SphereBvh& bvh, std::uint32_t index,
                   std::map<ChildRef, Bounds3>& leaves) {
    const BvhNode& n = bvh.nodes()[index];
    for (int k = 0; k < 2; ++k) {
        Bounds3 box;
        // bounds_index takes the axis, then 0 for the low or 1 for the high side, then the child.
        box.lo = {n.bounds[bounds_index(0, 0, k)], n.bounds[bounds_index(1, 0, k)],
                  n.bounds[bounds_index(2, 0, k)]};
        box.hi = {n.bounds[bounds_index(0, 1, k)], n.bounds[bounds_index(1, 1, k)],
                  n.bounds[bounds_index(2, 1, k)]};
        // An unused slot is known by its empty box, so its child reference must not be followed. A
        // root over a single leaf has one such slot.
        if (box.empty()) continue;
        if (is_leaf(n.child[k])) {
            leaves[n.child[k]] = box;
        } else {
            binary_leaves(bvh, n.child[k], leaves);
        }
    }
}

// Checks every wide node below index: each child box holds the binary leaf boxes below
// it, and each leaf is reached once. Returns the box of everything below.
Bounds3 check_wide(const WideBvh& wide, std::uint32_t index,
                   const std::map<ChildRef, Bounds3>& leaves,
                   std::map<ChildRef, int>& reached) {
    const WideNode& n = wide.nodes()[index];
    Bounds3 all;
    for (int k = 0; k < 4; ++k) {
        Bounds3 box;
        box.lo = {n.bounds[wide_bounds_index(0, 0, k)], n.bounds[wide_bounds_index(1, 0, k)],
                  n.bounds[wide_bounds_index(2, 0, k)]};
        box.hi = {n.bounds[wide_bounds_index(0, 1, k)], n.bounds[wide_bounds_index(1, 1, k)],
                  n.bounds[wide_bounds_index(2, 1, k)]};
        if (box.empty()) continue;
        Bounds3 inside;
        if (is_leaf(n.child[k])) {
            ++reached[n.child[k]];
            // A leaf the binary tree does not have is reported, and the walk goes on. The ASSERT
            // macros return without a value, so they cannot be used in a function that returns a
            // box.
            const auto it = leaves.find(n.child[k]);
            EXPECT_NE(it, leaves.end());
            if (it != leaves.end()) inside = it->second;
        } else {
            EXPECT_LT(n.child[k], wide.nodes().size());
            inside = check_wide(wide, n.child[k], leaves, reached);
        }
        EXPECT_TRUE(contains(box, inside)) << "wide node " << index << " child " << k;
        // Grown by the stored box, not by what was found inside it, so each level is measured
        // against the boxes directly below. Containment carries over from level to level, so the
        // top boxes hold every leaf box.
        all.grow(box);
    }
    return all;
}

TEST(WideBvh, ReachesEveryLeafOnceInsideEveryBoxAbove) {
    struct Case {
        std::string name;
        std::vector<BvhSphere> spheres;
    };
    Rng rng(7);
    std::vector<Case> cases{
        {"one", {{{1, 2, 3}, 0.5, 0}}}, {"three", {}}, {"random", {}}, {"coincident", {}}};
    for (std::uint32_t i = 0; i < 3; ++i)
        cases[1].spheres.push_back({{double(i), 0, 0}, 0.4, i});
    for (std::uint32_t i = 0; i < 4000; ++i) {
        cases[2].spheres.push_back({rng.in_box(50), rng.log_between(0.001, 3), i});
    }
    for (std::uint32_t i = 0; i < 300; ++i) cases[3].spheres.push_back({{1, 1, 1}, 1, i});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SphereBvh bvh = SphereBvh::build(c.spheres);
        const WideBvh wide = WideBvh::collapse(bvh);
        ASSERT_FALSE(wide.empty());
        // Collapsing may merge nodes but not add any; a tree of one node stays at one.
        EXPECT_LE(wide.nodes().size(), bvh.nodes().size());
        std::map<ChildRef, Bounds3> leaves;
        binary_leaves(bvh, 0, leaves);
        std::map<ChildRef, int> reached;
        check_wide(wide, 0, leaves, reached);
        // A missed leaf never enters reached, so only the sizes reveal it. As check_wide has
        // already reported keys unknown to leaves, equal sizes then mean that none was missed.
        EXPECT_EQ(reached.size(), leaves.size());
        for (const auto& [leaf, times] : reached) EXPECT_EQ(times, 1) << "leaf " << leaf;
    }
}

TEST(WideBvh, EmptyHierarchyCollapsesToNothing) {
    EXPECT_TRUE(WideBvh::collapse(SphereBvh::build(std::vector<BvhSphere>{})).empty());
    SphereBvh none = SphereBvh::build(std::vector<BvhSphere>{});
    EXPECT_TRUE(WideBvh::collapse_releasing(none).empty());
}

// Field by field: a node's padding holds no value.
bool same_wide_nodes(std::span<const WideNode> a, std::span<const WideNode> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Comparing bytes tells +0 from -0 and takes equal NaN patterns as equal, which == on
        // doubles would not.
        if (std::memcmp(a[i].bounds, b[i].bounds, sizeof a[i].bounds) != 0) return false;
        if (std::memcmp(a[i].child, b[i].child, sizeof a[i].child) != 0) return false;
    }
    return true;
}

// Fits only element types without padding, as whole elements are compared.
template <typename T>
bool same_bytes(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size_bytes()) == 0;
}

// Handing the binary nodes back while collapsing must not touch a node before its last
// read: a page released too early reads back as zeros and changes the wide nodes. The
// large cases span many huge pages, in subtrees built apart.
TEST(WideBvh, CollapseReleasingGivesTheSameNodesAndKeepsTheLeaves) {
    struct Case {
        std::string name;
        std::vector<BvhSphere> spheres;
    };
    Rng rng(11);
    std::vector<Case> cases{{"one", {{{1, 2, 3}, 0.5, 0}}},
                            {"random", {}},
                            {"large", {}},
                            {"coincident", {}},
                            {"many huge pages", {}}};
    for (std::uint32_t i = 0; i < 4000; ++i) {
        cases[1].spheres.push_back({rng.in_box(50), rng.log_between(0.001, 3), i});
    }
    for (std::uint32_t i = 0; i < 120'000; ++i) {
        cases[2].spheres.push_back({rng.in_box(300), rng.log_between(0.01, 2), i});
    }
    for (std::uint32_t i = 0; i < 3000; ++i) cases[3].spheres.push_back({{1, 1, 1}, 1, i});
    // About 20 MiB of binary nodes: pages handed back one by one where a run of nodes
    // ends inside a huge page read in part, and whole huge pages on either side.
    for (std::uint32_t i = 0; i < 600'000; ++i) {
        cases[4].spheres.push_back({rng.in_box(500), rng.log_between(0.01, 2), i});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SphereBvh kept = SphereBvh::build(c.spheres, 2);
        const WideBvh expected = WideBvh::collapse(kept);
        SphereBvh released = SphereBvh::build(c.spheres, 2);
        const WideBvh wide = WideBvh::collapse_releasing(released);
        EXPECT_TRUE(same_wide_nodes(wide.nodes(), expected.nodes()));
        EXPECT_TRUE(released.nodes().empty());
        EXPECT_FALSE(released.empty());
        EXPECT_TRUE(same_bytes(released.quads(), kept.quads()));
        EXPECT_TRUE(same_bytes(released.quad_objects(), kept.quad_objects()));
        EXPECT_EQ(released.bounds().lo, kept.bounds().lo);
        EXPECT_EQ(released.bounds().hi, kept.bounds().hi);
    }
}

}  // namespace
}  // namespace tavelorn
