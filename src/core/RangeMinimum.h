// Range-minimum queries over an array of unsigned 32-bit values.
//
// Used for LCA queries: the species tree is written out in in-order with the
// depth of each node, and the LCA of two nodes is the shallowest node between
// their positions.  Preprocessing is linear; a query is answered in constant
// time from three candidates:
//  - the part of the left block from i to its end and the part of the right
//    block from its start to j, both through per-position bitmasks (bit t of
//    inBlock[j] marks block position t as a minimum of the range t..j);
//  - the whole blocks in between, through a sparse table over block minima
//    (two overlapping power-of-two windows).
//
// A minimum is always the smallest value, and among equal values the leftmost
// position.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Preprocessed range-minimum structure, made by rm_query_preprocess.
// `values` belongs to the caller and must stay alive and unchanged while the
// record is used.
struct rmqinfo {
    uint32_t n = 0;                    // number of positions
    const uint32_t* values = nullptr;  // the caller's n values (not copied)
    // L = floor(log2 nb) levels, nb = number of blocks of 32 positions (none
    // when L = 0).  Level s has nb - 2^(s+1) + 1 entries; entry k is the
    // position of the minimum over blocks k .. k + 2^(s+1) - 1.
    std::vector<std::vector<uint32_t>> sparse;
    std::vector<uint32_t> blockMin;  // nb entries: position of the minimum of each block
    std::vector<uint32_t> inBlock;   // n masks, see above
};

// Builds the structure over values[0..n-1]; n must be at least 1.
std::unique_ptr<rmqinfo> rm_query_preprocess(const uint32_t* values, uint32_t n);

// Position of the minimum by a linear scan over the closed range between i
// and j (in either order); needs no preprocessing.
uint32_t rm_query_naive(const uint32_t* values, uint32_t i, uint32_t j);

// Position of the minimum over the closed range between i and j (in either
// order), in constant time.
inline uint32_t rm_query(const rmqinfo* info, uint32_t i, uint32_t j) {
    if (i == j) return i;
    if (i > j) {
        uint32_t t = i;
        i = j;
        j = t;
    }
    const uint32_t* values = info->values;
    const uint32_t* inBlock = info->inBlock.data();
    const uint32_t bi = i >> 5;
    const uint32_t bj = j >> 5;
    // Keeps the bits of positions at or after i within its block.
    const uint32_t keepFrom = ~0u << (i & 31u);

    if (bi == bj) {
        const uint32_t m = inBlock[j] & keepFrom;
        return m == 0 ? j : (bi << 5) + static_cast<uint32_t>(__builtin_ctz(m));
    }

    const uint32_t leftEnd = (bi << 5) + 31u;
    const uint32_t ml = inBlock[leftEnd] & keepFrom;
    const uint32_t left = ml == 0 ? leftEnd : (bi << 5) + static_cast<uint32_t>(__builtin_ctz(ml));
    const uint32_t mr = inBlock[j];
    const uint32_t right = mr == 0 ? j : (bj << 5) + static_cast<uint32_t>(__builtin_ctz(mr));

    if (bj == bi + 1) return values[right] < values[left] ? right : left;

    uint32_t middle;
    if (bj == bi + 2) {
        middle = info->blockMin[bi + 1];
    } else {
        const uint32_t k = bj - bi - 1;  // number of whole blocks in between, >= 2
        const uint32_t s = 30u - static_cast<uint32_t>(__builtin_clz(k));  // floor(log2 k) - 1
        const uint32_t* level = info->sparse[s].data();
        const uint32_t a = level[bi + 1];
        const uint32_t b = level[bj - (2u << s)];
        middle = values[b] < values[a] ? b : a;
    }
    const uint32_t best = values[middle] < values[left] ? middle : left;
    return values[right] < values[best] ? right : best;
}
