#include "platform/FindBytes.h"

#include <cstring>
#include <string.h> // memmem

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

std::size_t LibraryFind(std::string_view haystack, std::size_t from, std::string_view needle) {
    const void* hit =
        ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return hit == nullptr
               ? std::string_view::npos
               : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

} // namespace

std::size_t FindBytes(std::string_view haystack, std::string_view needle, FindBytesWork* work) {
    const std::size_t k = needle.size();
    if (k == 0)
        return 0;
    if (k > haystack.size())
        return std::string_view::npos;
    if (k == 1) {
        const void* hit = std::memchr(haystack.data(), needle[0], haystack.size());
        return hit == nullptr
                   ? std::string_view::npos
                   : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
    }
#if defined(__SSE2__)
    // Sixteen starts at a time are tested on the needle's first and last bytes, and only those
    // that match both are compared in full: several times faster than the library's search on
    // addresses. Bytes that make many such starts fail (a crafted text) would make this quadratic;
    // past a budget in proportion to the bytes passed, the library's search, linear in the worst
    // case, takes the rest.
    const char* const text = haystack.data();
    const std::size_t starts = haystack.size() - k + 1;
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[k - 1]);
    std::size_t at = 0;
    std::size_t compared = 0; // bytes compared at starts that failed
    while (starts - at >= 16) {
        // [at, at + 16) and [at + k - 1, at + k + 15) lie inside: at + 15 < starts.
        const __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        const __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + k - 1));
        auto candidates = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
        while (candidates != 0) {
            const std::size_t start = at + static_cast<std::size_t>(__builtin_ctz(candidates));
            if (std::memcmp(text + start + 1, needle.data() + 1, k - 2) == 0) {
                if (work != nullptr)
                    work->failedBytes += compared;
                return start;
            }
            compared += k;
            candidates &= candidates - 1;
        }
        at += 16;
        if (compared > 4 * at + 65536) {
            if (work != nullptr) {
                work->failedBytes += compared;
                work->handedOver = true;
            }
            return LibraryFind(haystack, at, needle);
        }
    }
    if (work != nullptr)
        work->failedBytes += compared;
    for (; at < starts; ++at) {
        if (text[at] == needle[0] && std::memcmp(text + at, needle.data(), k) == 0)
            return at;
    }
    return std::string_view::npos;
#else
    if (work != nullptr)
        work->handedOver = true;
    return LibraryFind(haystack, 0, needle);
#endif
}

} // namespace platform
