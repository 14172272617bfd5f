#pragma once

#include <bit>

namespace tavelorn {

// The children that mask names (bit i: child i is entered) in ascending order of key, a
// tie in child order, into order; returns how many. The nearest-first walks take order[0]
// next and push the rest, the farthest first, so that they come off nearest first.
inline int children_by_key(int mask, const double key[4], int order[4]) {
    int count = 0;
    for (int bits = mask; bits != 0; bits &= bits - 1) {
        const int k = std::countr_zero(static_cast<unsigned>(bits));
        int i = count++;
        for (; i > 0 && key[k] < key[order[i - 1]]; --i) order[i] = order[i - 1];
        order[i] = k;
    }
    return count;
}

}  // namespace tavelorn
