#pragma once

#include <cstddef>

namespace tavelorn {

// Asks the kernel to back the whole small pages of [data, data + size) with huge pages
// where it can, before they are first written: a large array filled front to back then
// takes a few dozen page faults instead of one per 4 KiB. Only advice: where the kernel
// declines, the memory keeps small pages, and the contents never change.
void advise_huge_pages(void* data, std::size_t size);

// `size` (more than 0) zero-filled bytes straight from the system, starting on a huge
// page and advised to use huge pages, so that every part of a large block can: a block
// that starts off the boundary keeps small pages up to it, each a fault of its own, and
// more pages to hand back when it goes. Nothing is touched here, so nothing is faulted
// in. Null when the system has no such block; unmap_pages gives it back.
void* map_zeroed_huge_pages(std::size_t size);
void unmap_pages(void* data, std::size_t size);

}  // namespace tavelorn
