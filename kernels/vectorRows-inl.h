// Vector building blocks shared by the SIMD kernels, compiled once per Highway target: include it
// after hwy/foreach_target.h. Every helper works on exact integers; the sums it forms may be split
// and ordered in any way.
#if defined(NRVQA_KERNELS_VECTOR_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NRVQA_KERNELS_VECTOR_ROWS_INL_H_
#undef NRVQA_KERNELS_VECTOR_ROWS_INL_H_
#else
#define NRVQA_KERNELS_VECTOR_ROWS_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace nrvqa {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

inline uint32_t absDiff(uint8_t a, uint8_t b) { return a > b ? a - b : b - a; }

#if HWY_TARGET != HWY_SCALAR

using D8 = hn::ScalableTag<uint8_t>;
using D8Half = hn::Half<D8>;
using D16 = hn::Rebind<int16_t, D8Half>;  // one lane per byte of a half vector
using D32 = hn::Repartition<int32_t, D16>;
using D64 = hn::Repartition<uint64_t, D8>;

template <class V>
HWY_INLINE V absDiffVector(V a, V b) {
    return hn::Or(hn::SaturatedSub(a, b), hn::SaturatedSub(b, a));
}

// The bytes at p (half a vector of them), widened.
HWY_INLINE hn::Vec<D16> widened(const uint8_t* p) { return hn::PromoteTo(D16(), hn::LoadU(D8Half(), p)); }

// Pairs of 32-bit lanes (non-negative) added into 64-bit lanes: lane j = lanes 2j and 2j + 1.
HWY_INLINE hn::Vec<D64> pairsToWide(hn::Vec<D32> v) {
    const D64 d64;
    const auto wide = hn::BitCast(d64, v);
    return hn::Add(hn::And(wide, hn::Set(d64, 0xFFFFFFFFull)), hn::ShiftRight<32>(wide));
}

// The lanes of a vector of 32-bit lanes (non-negative), added without overflow.
HWY_INLINE uint64_t sumOfLanes(hn::Vec<D32> v) { return hn::GetLane(hn::SumOfLanes(D64(), pairsToWide(v))); }

// Adds the squares of a vector of bytes into the 32-bit accumulator (even, odd), whose lanes
// RearrangeToOddPlusEven joins (in no particular order); each call adds at most 4 * 65025 to a
// lane.
HWY_INLINE void addSquares(hn::Vec<D8> v, hn::Vec<D32>& even, hn::Vec<D32>& odd) {
    const D16 d16;
    const D32 d32;
    const hn::Repartition<uint16_t, D8> du16;
    const auto zero = hn::Zero(D8());
    const auto low = hn::BitCast(d16, hn::ZipLower(du16, v, zero));
    const auto high = hn::BitCast(d16, hn::ZipUpper(du16, v, zero));
    even = hn::ReorderWidenMulAccumulate(d32, low, low, even, odd);
    even = hn::ReorderWidenMulAccumulate(d32, high, high, even, odd);
}

// Calls of addSquares an accumulator takes before it is emptied.
inline constexpr size_t squareRounds = 4096;

#endif

// For x = first, first + lanes, ... while x + lanes <= end: step(x), in groups of at most
// `rounds` steps, each group followed by flush(). Returns the first x left to a scalar tail.
template <class Step, class Flush>
HWY_INLINE size_t inRounds(size_t x, size_t end, size_t lanes, size_t rounds, Step step, Flush flush) {
    while (x + lanes <= end) {
        for (size_t r = 0; r < rounds && x + lanes <= end; ++r, x += lanes) {
            step(x);
        }
        flush();
    }
    return x;
}

#if HWY_TARGET != HWY_SCALAR

// Accumulators of overRow: add(a, b) takes a vector of each row, flush() follows every `rounds`
// of them, total() gives the sum.

// The sum of bytes(a, b), byte values that `rounds` vectors of may be added without wrapping.
template <size_t kRounds, class Bytes>
struct ByteSum {
    static constexpr size_t rounds = kRounds;
    Bytes bytes;
    hn::Vec<D8> counts = hn::Zero(D8());
    hn::Vec<D64> sums = hn::Zero(D64());
    HWY_INLINE void add(hn::Vec<D8> a, hn::Vec<D8> b) {
        // A byte mask (0xFF for 1) is taken away: one step fewer than adding 1s.
        counts = Bytes::mask ? hn::Sub(counts, bytes(a, b)) : hn::Add(counts, bytes(a, b));
    }
    HWY_INLINE void flush() {
        sums = hn::Add(sums, hn::SumsOf8(counts));
        counts = hn::Zero(D8());
    }
    HWY_INLINE uint64_t total() const { return hn::GetLane(hn::SumOfLanes(D64(), sums)); }
};

// The sum of the squares of the bytes bytes(a, b).
template <class Bytes>
struct SquareSum {
    static constexpr size_t rounds = squareRounds;
    Bytes bytes;
    hn::Vec<D32> even = hn::Zero(D32());
    hn::Vec<D32> odd = hn::Zero(D32());
    uint64_t sum = 0;
    HWY_INLINE void add(hn::Vec<D8> a, hn::Vec<D8> b) { addSquares(bytes(a, b), even, odd); }
    HWY_INLINE void flush() {
        sum += sumOfLanes(hn::RearrangeToOddPlusEven(even, odd));
        even = hn::Zero(D32());
        odd = hn::Zero(D32());
    }
    HWY_INLINE uint64_t total() const { return sum; }
};

#else

// The scalar target walks every pixel one by one: no vector accumulators.
template <size_t, class>
struct ByteSum {};
template <class>
struct SquareSum {};

#endif

// The sum over x < n of term(p[x], q[x]): whole vectors through the accumulator, the rest one by
// one.
template <class Accumulator, class Term>
HWY_INLINE uint64_t overRow(const uint8_t* p, const uint8_t* q, size_t n, Accumulator accumulator, Term term) {
    uint64_t total = 0;
    size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    const D8 d8;
    x = inRounds(
        0, n, hn::Lanes(d8), Accumulator::rounds,
        [&](size_t at) HWY_ATTR { accumulator.add(hn::LoadU(d8, p + at), hn::LoadU(d8, q + at)); },
        [&]() HWY_ATTR { accumulator.flush(); });
    total = accumulator.total();
#else
    (void)accumulator;
#endif
    for (; x < n; ++x) {
        total += term(p[x], q[x]);
    }
    return total;
}

// ---- Row operations ----------------------------------------------------------------------------

// What the vector accumulators of the row operations add up: byte values, or byte masks that
// count 1 where set.
struct AbsDiffBytes {
    static constexpr bool mask = false;
#if HWY_TARGET != HWY_SCALAR
    hn::Vec<D8> operator()(hn::Vec<D8> a, hn::Vec<D8> b) const { return absDiffVector(a, b); }
#endif
};
struct EqualBytes {
    static constexpr bool mask = true;
#if HWY_TARGET != HWY_SCALAR
    hn::Vec<D8> operator()(hn::Vec<D8> a, hn::Vec<D8> b) const { return hn::VecFromMask(D8(), hn::Eq(a, b)); }
#endif
};
struct FirstBytes {
    static constexpr bool mask = false;
#if HWY_TARGET != HWY_SCALAR
    hn::Vec<D8> operator()(hn::Vec<D8> a, hn::Vec<D8>) const { return a; }
#endif
};

// Sum of |p[x] - q[x]| over x < n.
inline uint64_t sumOfAbsDiff(const uint8_t* p, const uint8_t* q, size_t n) {
    return overRow(p, q, n, ByteSum<1, AbsDiffBytes>{}, absDiff);
}

// Sum of (p[x] - q[x])^2 over x < n.
inline uint64_t sumOfSquaredDiff(const uint8_t* p, const uint8_t* q, size_t n) {
    return overRow(p, q, n, SquareSum<AbsDiffBytes>{}, [](uint8_t a, uint8_t b) {
        const uint64_t d = absDiff(a, b);
        return d * d;
    });
}

// How many x < n have p[x] == q[x].
inline uint64_t countEqual(const uint8_t* p, const uint8_t* q, size_t n) {
    return overRow(p, q, n, ByteSum<255, EqualBytes>{},
                   [](uint8_t a, uint8_t b) { return a == b ? 1u : 0u; });
}

// Sum of p[x], and of p[x]^2, over x < n.
inline uint64_t sumOfPixels(const uint8_t* p, size_t n) {
    return overRow(p, p, n, ByteSum<1, FirstBytes>{}, [](uint8_t a, uint8_t) { return a; });
}
inline uint64_t sumOfSquares(const uint8_t* p, size_t n) {
    return overRow(p, p, n, SquareSum<FirstBytes>{},
                   [](uint8_t a, uint8_t) { return static_cast<uint64_t>(a) * a; });
}

}  // namespace HWY_NAMESPACE
}  // namespace nrvqa
HWY_AFTER_NAMESPACE();

#endif  // NRVQA_KERNELS_VECTOR_ROWS_INL_H_
