#pragma once
// Finding a short text in a long one: a per-site query looks for the site's name in every
// address of the snapshot, tens of megabytes at a million entries.

#include <cstddef>
#include <string_view>

namespace platform {

// What a search cost beyond looking at each byte once, for the tests of its bound.
struct FindBytesWork {
    std::size_t failedBytes = 0; // bytes compared at places where the needle did not start
    bool handedOver = false;     // the library's search took the rest
};

// Where `needle` first starts in `haystack`, or npos; 0 for an empty needle. Takes time in
// proportion to the haystack's length whatever the bytes: a hostile profile's addresses cannot
// make it slower than a few passes over them.
std::size_t FindBytes(std::string_view haystack, std::string_view needle,
                      FindBytesWork* work = nullptr);

} // namespace platform
