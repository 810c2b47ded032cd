#ifndef ORLIVANE_COLOUR_COLUMNS_H
#define ORLIVANE_COLOUR_COLUMNS_H

// Four colours as the lanes of four vectors, and as four columns of L*, of a* and of b*: the
// rolling sums read colours one way and rows of planes the other. Internal.

#include "row_kernels.h"

namespace orlivane::kernels {

// Four colours' (L*, a*, b*, unused) as four columns of L*, of a* and of b*, and back.
ORLIVANE_INLINE void toColumns(const Lanes c[4], Lanes& L, Lanes& A, Lanes& B) {
    const Lanes lb01 = __builtin_shufflevector(c[0], c[1], 0, 4, 2, 6);
    const Lanes a01 = __builtin_shufflevector(c[0], c[1], 1, 5, 3, 7);
    const Lanes lb23 = __builtin_shufflevector(c[2], c[3], 0, 4, 2, 6);
    const Lanes a23 = __builtin_shufflevector(c[2], c[3], 1, 5, 3, 7);
    L = __builtin_shufflevector(lb01, lb23, 0, 1, 4, 5);
    B = __builtin_shufflevector(lb01, lb23, 2, 3, 6, 7);
    A = __builtin_shufflevector(a01, a23, 0, 1, 4, 5);
}

ORLIVANE_INLINE void toColours(const Lanes& L, const Lanes& A, const Lanes& B, Lanes c[4]) {
    const Lanes zero = {};
    const Lanes la02 = __builtin_shufflevector(L, A, 0, 4, 2, 6);
    const Lanes la13 = __builtin_shufflevector(L, A, 1, 5, 3, 7);
    const Lanes b02 = __builtin_shufflevector(B, zero, 0, 4, 2, 6);
    const Lanes b13 = __builtin_shufflevector(B, zero, 1, 5, 3, 7);
    c[0] = __builtin_shufflevector(la02, b02, 0, 1, 4, 5);
    c[1] = __builtin_shufflevector(la13, b13, 0, 1, 4, 5);
    c[2] = __builtin_shufflevector(la02, b02, 2, 3, 6, 7);
    c[3] = __builtin_shufflevector(la13, b13, 2, 3, 6, 7);
}

}  // namespace orlivane::kernels

#endif
