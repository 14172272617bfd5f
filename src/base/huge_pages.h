#pragma once

#include <cstddef>

namespace tavelorn {

// Asks the kernel to back the whole small pages of [data, data + size) with huge pages
// where it can, before they are first written: a large array filled front to back then
// takes a few dozen page faults instead of one per 4 KiB. Only advice: where the kernel
// declines, the memory keeps small pages, and the contents never change.
void advise_huge_pages(void* data, std::size_t size);

}  // namespace tavelorn
