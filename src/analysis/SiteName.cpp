#include "analysis/SiteName.h"

#include "platform/CodePage.h"

namespace {

// The first occurrence of `needle` in `text` that starts on a character boundary: a match that
// begins on the trail byte of a double-byte character is no match.
std::size_t FindOnCharBoundary(std::string_view text, std::string_view needle) {
    std::size_t boundary = 0; // every position walked to from 0 is a character start
    std::size_t from = 0;
    for (;;) {
        const std::size_t candidate = text.find(needle, from);
        if (candidate == std::string_view::npos)
            return candidate;
        while (boundary < candidate)
            boundary += win::IsDBCSLeadByte(static_cast<win::BYTE>(text[boundary])) ? 2 : 1;
        if (boundary == candidate)
            return candidate;
        from = candidate + 1;
    }
}

// The part of a URL that names its site, "www." not yet dropped: after the first "://" (or from
// the start), up to the first "/".
std::string_view HostPart(std::string_view url) {
    constexpr std::string_view schemeEnd = "://";
    const std::size_t scheme = FindOnCharBoundary(url, schemeEnd);
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + schemeEnd.size();
    const std::string_view name = url.substr(std::min(start, url.size()));
    // "/" is never the trail byte of a double-byte character, so a plain search is safe here.
    return name.substr(0, name.find('/'));
}

} // namespace

std::string ExtractSiteName(std::string_view URL) {
    try {
        // Lowering keeps every byte in its place, a double-byte character whole, and changes
        // no ":" or "/": cutting the name out first and lowering only its bytes gives what
        // lowering the whole URL and then cutting would, without copying the rest of the URL.
        std::string name(HostPart(URL));
        if (!name.empty())
            win::CharLowerBuffA(name.data(), static_cast<win::DWORD>(name.size()));
        constexpr std::string_view wwwPrefix = "www.";
        const std::size_t www = FindOnCharBoundary(name, wwwPrefix);
        if (www != std::string_view::npos)
            name.erase(0, www + wwwPrefix.size());
        return name;
    } catch (...) {
        return {};
    }
}
