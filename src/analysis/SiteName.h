#pragma once
// The rule that names a site: which part of an address the site list and the per-site queries
// go by.

#include <string>
#include <string_view>

// The site name of a URL: the host part after "://" (or from the start), up to the first "/",
// lower-cased with the code page, with everything up to and including its first "www." dropped.
// Never throws; a failure gives an empty name.
std::string ExtractSiteName(std::string_view URL);
