#include "trace/hierarchy/wide_bvh.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavelorn {
namespace {

// Hands the binary node array back to the system while the collapse reads it, in chunks
// of pages: the collapse reads every node exactly once, a whole subtree's
// contiguous run of nodes before the next, so a chunk goes back once every node that
// overlaps it has been read, and the array shrinks about as fast as the wide one grows.
// Advice only: should the system decline, the pages stay until the array is freed.
class NodeRelease {
  public:
    explicit NodeRelease(std::span<const BvhNode> nodes) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        if (nodes.empty() || page == 0 || (page & (page - 1)) != 0) return;
        chunk_ = page * kPagesPerChunk;
        base_ = reinterpret_cast<std::uintptr_t>(nodes.data());
        // Only chunks wholly inside the array.
        first_ = (base_ + chunk_ - 1) / chunk_;
        const std::uintptr_t end = (base_ + nodes.size_bytes()) / chunk_;
        if (first_ >= end) return;
        unread_.assign(end - first_, 0);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for_each_chunk(i, [&](std::size_t c) { ++unread_[c]; });
        }
    }

    void read(std::uint32_t index) {
        for_each_chunk(index, [&](std::size_t c) {
            if (--unread_[c] == 0) {
                done_.push_back(c);
                if (done_.size() == kChunksPerCall) release_done();
            }
        });
    }

  private:
    // A chunk is a huge page (of 4 KiB pages), which the node array lies on: a huge page
    // given back in part is split first, which costs more than the collapse's reading.
    static constexpr std::uintptr_t kPagesPerChunk = 512;
    // Finished chunks go back one by one: at this size the calls are few, and every chunk
    // held back is memory the wide nodes cannot grow into.
    static constexpr std::size_t kChunksPerCall = 1;

    void release_done() {
        std::sort(done_.begin(), done_.end());
        for (std::size_t i = 0; i < done_.size();) {
            std::size_t j = i + 1;
            while (j < done_.size() && done_[j] == done_[j - 1] + 1) ++j;
            ::madvise(reinterpret_cast<void*>((first_ + done_[i]) * chunk_), (j - i) * chunk_,
                      MADV_DONTNEED);
            i = j;
        }
        done_.clear();
    }

    // Calls f with the index of every chunk node index overlaps.
    template <class F>
    void for_each_chunk(std::size_t index, F&& f) const {
        if (unread_.empty()) return;
        const std::uintptr_t lo = (base_ + index * sizeof(BvhNode)) / chunk_;
        const std::uintptr_t hi = (base_ + (index + 1) * sizeof(BvhNode) - 1) / chunk_;
        for (std::uintptr_t c = lo; c <= hi; ++c) {
            if (c >= first_ && c - first_ < unread_.size()) f(c - first_);
        }
    }

    std::uintptr_t chunk_ = 0;
    std::uintptr_t base_ = 0;
    std::uintptr_t first_ = 0;
    std::vector<std::uint32_t> unread_;  // per chunk, the overlapping nodes not yet read
    std::vector<std::size_t> done_;      // chunks read through, not yet handed back
};

struct Slot {
    Bounds3 box;
    ChildRef ref = 0;
};

}  // namespace

class WideBvhCollapser {
  public:
    WideBvhCollapser(const SphereBvh& bvh, WideBvh& wide, NodeRelease* release = nullptr)
        : bvh_(bvh), wide_(wide), release_(release) {
        wide_.nodes_.reserve(bvh.nodes().size() / 2 + 1);
    }

    // The wide node made from binary node index; returns its index.
    std::uint32_t convert(std::uint32_t index) {
        Slot slots[4];
        int count = 0;
        const BvhNode& n = bvh_.nodes()[index];
        for (int k = 0; k < 2; ++k) slots[count++] = Slot{child_box(n, k), n.child[k]};
        done_with(index);
        while (count < 4) {
            // Open the inner child with the largest area; its two children take its place.
            int widest = -1;
            for (int k = 0; k < count; ++k) {
                if (is_leaf(slots[k].ref) || slots[k].box.empty()) continue;
                if (widest < 0 || slots[k].box.half_area() > slots[widest].box.half_area()) {
                    widest = k;
                }
            }
            if (widest < 0) break;
            const std::uint32_t opened_index = slots[widest].ref;
            const BvhNode& opened = bvh_.nodes()[opened_index];
            slots[widest] = Slot{child_box(opened, 0), opened.child[0]};
            slots[count++] = Slot{child_box(opened, 1), opened.child[1]};
            done_with(opened_index);
        }

        const auto wide_index = static_cast<std::uint32_t>(wide_.nodes_.size());
        wide_.nodes_.emplace_back();
        for (int k = 0; k < 4; ++k) {
            // A missing child: an empty box naming the first quad, should a ray enter it.
            Slot slot = k < count ? slots[k] : Slot{Bounds3{}, make_leaf_ref(0, 1)};
            if (k < count && !is_leaf(slot.ref) && !slot.box.empty())
                slot.ref = convert(slot.ref);
            WideNode& w = wide_.nodes_[wide_index];
            w.bounds[wide_bounds_index(0, 0, k)] = slot.box.lo.x;
            w.bounds[wide_bounds_index(0, 1, k)] = slot.box.hi.x;
            w.bounds[wide_bounds_index(1, 0, k)] = slot.box.lo.y;
            w.bounds[wide_bounds_index(1, 1, k)] = slot.box.hi.y;
            w.bounds[wide_bounds_index(2, 0, k)] = slot.box.lo.z;
            w.bounds[wide_bounds_index(2, 1, k)] = slot.box.hi.z;
            w.child[k] = slot.ref;
        }
        return wide_index;
    }

  private:
    // Binary node index is read for the last time.
    void done_with(std::uint32_t index) {
        if (release_ != nullptr) release_->read(index);
    }

    const SphereBvh& bvh_;
    WideBvh& wide_;
    NodeRelease* release_;
};

WideBvh WideBvh::collapse(const SphereBvh& bvh) {
    WideBvh wide;
    if (bvh.empty()) return wide;
    WideBvhCollapser(bvh, wide).convert(0);
    return wide;
}

WideBvh WideBvh::collapse_releasing(SphereBvh& bvh) {
    WideBvh wide;
    if (bvh.empty()) return wide;
    {
        NodeRelease release(bvh.nodes());
        WideBvhCollapser(bvh, wide, &release).convert(0);
    }
    PageVector<BvhNode>().swap(bvh.nodes_);
    return wide;
}

}  // namespace tavelorn
