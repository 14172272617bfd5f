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

// Hands the binary node array back to the system while the collapse reads it: the
// collapse reads every node exactly once, so a page goes back once every node that
// overlaps it has been read, and the array shrinks about as fast as the wide one grows.
// The array lies on huge pages, and a huge page given back in part is split first, which
// costs more than the collapse's reading: a huge page goes back whole once it is read
// through. Only one left read in part for a while goes back page by page. Those lie where
// one subtree's run of nodes meets the next: the collapse opens the larger child first,
// so it may finish the runs on either side long apart, and waiting for them held back
// about 10 MiB at the end of the collapse of ten million spheres, the peak of the run.
// Advice only: should the system decline, the pages stay until the array is freed.
class NodeRelease {
  public:
    explicit NodeRelease(std::span<const BvhNode> nodes) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        if (nodes.empty() || page == 0 || (page & (page - 1)) != 0) return;
        // Below a huge page of nodes the bookkeeping costs more than it gives back.
        if (nodes.size_bytes() < kPagesPerChunk * page) return;
        page_ = page;
        base_ = reinterpret_cast<std::uintptr_t>(nodes.data());
        // Only pages wholly inside the array.
        first_page_ = (base_ + page_ - 1) / page_;
        const std::uintptr_t end = (base_ + nodes.size_bytes()) / page_;
        if (first_page_ >= end) return;
        page_unread_.assign(end - first_page_, 0);
        page_released_.assign(page_unread_.size(), 0);
        chunks_.resize(chunk_of(page_unread_.size() - 1) + 1);
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            for_each_page(i, [&](std::size_t p) {
                ++page_unread_[p];
                ++chunks_[chunk_of(p)].unread;
            });
        }
    }

    void read(std::uint32_t index) {
        ++reads_;
        for_each_page(index, [&](std::size_t p) {
            --page_unread_[p];
            const std::size_t c = chunk_of(p);
            Chunk& chunk = chunks_[c];
            if (chunk.last_read == 0) partial_.push_back(c);
            chunk.last_read = reads_;
            if (--chunk.unread == 0) release(chunk_begin(c), chunk_end(c));
        });
        if (reads_ % kSweepReads == 0) release_stale_pages();
    }

  private:
    // A chunk is a huge page (of 4 KiB pages), or the part of one inside the array.
    static constexpr std::size_t kPagesPerChunk = 512;
    // A chunk read in part and not read for this many nodes (a ninth of a chunk's) has
    // its pages read through handed back; the chunk being read through is never split.
    static constexpr std::uint64_t kStaleReads = 2'048;
    static constexpr std::uint64_t kSweepReads = 1'024;

    struct Chunk {
        std::uint32_t unread = 0;      // the nodes' reads still to come, page by page
        std::uint64_t last_read = 0;   // reads_ at its last read, 0 before the first
        std::uint64_t last_swept = 0;  // reads_ when its pages were last handed back
    };

    // Pages count from the first one wholly inside the array, chunks from the one that
    // holds it.
    std::size_t chunk_of(std::size_t page) const {
        return (first_page_ + page) / kPagesPerChunk - first_page_ / kPagesPerChunk;
    }
    std::size_t chunk_begin(std::size_t c) const {
        const std::size_t start = (first_page_ / kPagesPerChunk + c) * kPagesPerChunk;
        return start > first_page_ ? start - first_page_ : 0;
    }
    std::size_t chunk_end(std::size_t c) const {
        return std::min(chunk_begin(c + 1), page_unread_.size());
    }

    // Pages [begin, end), every one read through.
    void release(std::size_t begin, std::size_t end) {
        ::madvise(reinterpret_cast<void*>((first_page_ + begin) * page_), (end - begin) * page_,
                  MADV_DONTNEED);
        std::fill(page_released_.begin() + static_cast<std::ptrdiff_t>(begin),
                  page_released_.begin() + static_cast<std::ptrdiff_t>(end), 1);
    }

    // The pages read through in the chunks left read in part, run by run.
    void release_stale_pages() {
        std::size_t kept = 0;
        for (const std::size_t c : partial_) {
            Chunk& chunk = chunks_[c];
            if (chunk.unread == 0) continue;
            partial_[kept++] = c;
            if (reads_ - chunk.last_read < kStaleReads || chunk.last_swept > chunk.last_read)
                continue;
            chunk.last_swept = reads_;
            const std::size_t end = chunk_end(c);
            for (std::size_t p = chunk_begin(c); p < end;) {
                if (page_unread_[p] != 0 || page_released_[p] != 0) {
                    ++p;
                    continue;
                }
                std::size_t q = p + 1;
                while (q < end && page_unread_[q] == 0 && page_released_[q] == 0) ++q;
                release(p, q);
                p = q;
            }
        }
        partial_.resize(kept);
    }

    // Calls f with the index of every page wholly inside the array that node index
    // overlaps.
    template <class F>
    void for_each_page(std::size_t index, F&& f) const {
        if (page_unread_.empty()) return;
        const std::uintptr_t lo = (base_ + index * sizeof(BvhNode)) / page_;
        const std::uintptr_t hi = (base_ + (index + 1) * sizeof(BvhNode) - 1) / page_;
        for (std::uintptr_t p = lo; p <= hi; ++p) {
            if (p >= first_page_ && p - first_page_ < page_unread_.size()) f(p - first_page_);
        }
    }

    std::uintptr_t page_ = 0;
    std::uintptr_t base_ = 0;
    std::uintptr_t first_page_ = 0;
    std::vector<std::uint16_t> page_unread_;  // per page, the overlapping nodes not yet read
    std::vector<std::uint8_t> page_released_;
    std::vector<Chunk> chunks_;
    std::vector<std::size_t> partial_;  // chunks read in part, and some read through since
    std::uint64_t reads_ = 0;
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
    release_room_past_end(wide.nodes_);
    return wide;
}

}  // namespace tavelorn
