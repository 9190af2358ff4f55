#pragma once
// A profile in words, for the terminal and the chooser.

#include "profiles/Profile.h"

#include <string>

namespace profiles {

// "Wine prefix", "Windows volume", "folder".
const char* KindName(ProfileKind kind);
// "3 index.dat containers (1.2 MiB), WebCache database (24.0 MiB)" or "no cache".
std::string DescribeContents(const CacheSummary& cache);
// The newest cache file's time, local, as "2024-05-01 12:00"; empty when there is none.
std::string DescribeNewestChange(const CacheSummary& cache);
// Both: "3 index.dat containers (1.2 MiB), newest 2024-05-01 12:00", or "no cache".
std::string DescribeCache(const CacheSummary& cache);

// The stores it holds, for a column of their own: "index.dat, WebCache, Edge (2 profiles),
// Firefox", or "nothing".
std::string DescribeStores(const CacheSummary& cache);

} // namespace profiles
