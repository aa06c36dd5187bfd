// Range-minimum preprocessing: block minima, sparse table over blocks and the
// in-block bitmasks (see RangeMinimum.h).
#include "core/RangeMinimum.h"

namespace {

// floor(log2 nb), counted as the number of halvings of nb down to 1.
uint32_t sparseLevels(uint32_t nb) {
    uint32_t levels = 0;
    while (nb > 1) {
        nb >>= 1;
        ++levels;
    }
    return levels;
}

// The right position wins only with a strictly smaller value, which keeps the
// leftmost minimum.
inline uint32_t better(const uint32_t* values, uint32_t left, uint32_t right) {
    return values[right] < values[left] ? right : left;
}

}  // namespace

std::unique_ptr<rmqinfo> rm_query_preprocess(const uint32_t* values, uint32_t n) {
    const uint32_t nb = ((n - 1) >> 5) + 1;
    auto info = std::make_unique<rmqinfo>();
    info->n = n;
    info->values = values;

    std::vector<uint32_t>& blockMin = info->blockMin;
    blockMin.resize(nb);
    for (uint32_t j = 0; j < n; ++j) {
        uint32_t& entry = blockMin[j >> 5];
        if ((j & 31u) == 0 || values[j] < values[entry]) entry = j;
    }

    const uint32_t levels = sparseLevels(nb);
    info->sparse.resize(levels);
    for (uint32_t s = 0; s < levels; ++s) {
        const uint32_t size = nb - (2u << s) + 1;
        std::vector<uint32_t>& level = info->sparse[s];
        level.resize(size);
        if (s == 0) {
            for (uint32_t k = 0; k < size; ++k) level[k] = better(values, blockMin[k], blockMin[k + 1]);
        } else {
            const std::vector<uint32_t>& prev = info->sparse[s - 1];
            const uint32_t half = 1u << s;
            for (uint32_t k = 0; k < size; ++k) level[k] = better(values, prev[k], prev[k + half]);
        }
    }

    // Stack of the block positions that are minima of the range from them to
    // the current position; its masks nest, so each mask extends the one of
    // the position below it.
    std::vector<uint32_t>& inBlock = info->inBlock;
    inBlock.resize(n);
    uint32_t stack[32];
    uint32_t top = 0;  // number of entries on the stack
    for (uint32_t j = 0; j < n; ++j) {
        if ((j & 31u) == 0) top = 0;
        while (top > 0 && values[stack[top - 1]] > values[j]) --top;
        if (top == 0) {
            inBlock[j] = 0;
        } else {
            const uint32_t p = stack[top - 1];
            inBlock[j] = inBlock[p] | (1u << (p & 31u));
        }
        stack[top++] = j;
    }

    return info;
}

uint32_t rm_query_naive(const uint32_t* values, uint32_t i, uint32_t j) {
    if (i == j) return i;
    if (i > j) {
        uint32_t t = i;
        i = j;
        j = t;
    }
    uint32_t best = i;
    for (uint32_t k = i + 1; k <= j; ++k)
        if (values[k] < values[best]) best = k;
    return best;
}
