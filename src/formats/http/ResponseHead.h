#pragma once
// The stored head of an HTTP response: a status line and header lines, as browsers keep it beside
// a cached body. Chromium separates the lines with NUL bytes, Firefox with CRLF; both are read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace formats::http {

struct ResponseHead {
    int status = 0; // 0: no status line that could be read
    std::vector<std::pair<std::string, std::string>> headers; // in stored order, names as stored

    // The value of the first header of that name (ASCII case ignored), trimmed.
    std::optional<std::string_view> header(std::string_view name) const;
    // "image/png" of "Image/PNG; charset=x": lower-cased, without parameters; empty when none.
    std::string contentType() const;
    // "gzip", "br", ...: lower-cased, the last coding applied; empty when none or "identity".
    std::string contentEncoding() const;
    std::optional<std::uint64_t> contentLength() const;
};

// A head holds at most this many lines and bytes; the rest of a longer one is not read.
constexpr std::size_t kMaxHeadLines = 256;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Lines separated by CRLF, LF or NUL; the first is the status line ("HTTP/1.1 200 OK"), the others
// "Name: value". Lines that are neither are passed over.
ResponseHead ParseResponseHead(std::string_view raw);

} // namespace formats::http
