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

class ResponseHead {
public:
    int status = 0; // 0: no status line that could be read

    // The header lines in stored order, names as stored, values trimmed.
    std::size_t headerCount() const { return spans_.size(); }
    std::string_view headerName(std::size_t i) const;
    std::string_view headerValue(std::size_t i) const;
    // Those lines as "Name: value\r\n" each, end to end.
    const std::string& headerLines() const { return lines_; }

    // No status and no headers; the room taken stays for the next head parsed into it.
    void clear();
    void addHeader(std::string_view name, std::string_view value);

    // The value of the first header of that name (ASCII case ignored), trimmed.
    std::optional<std::string_view> header(std::string_view name) const;
    // "image/png" of "Image/PNG; charset=x": lower-cased, without parameters; empty when none.
    std::string contentType() const;
    // "gzip", "br", ...: lower-cased, the last coding applied; empty when none or "identity".
    std::string contentEncoding() const;
    std::optional<std::uint64_t> contentLength() const;

private:
    // Where a header's name and value lie in lines_. A head is parsed once per cached response
    // at start-up, so its lines share one block rather than taking two strings each.
    struct Span {
        std::uint32_t nameAt = 0;
        std::uint32_t nameSize = 0;
        std::uint32_t valueAt = 0;
        std::uint32_t valueSize = 0;
    };
    std::string lines_;
    std::vector<Span> spans_;
    // The first Content-Type header, noted as it is added: every cached response is named by
    // its type at start-up.
    std::size_t contentTypeAt_ = kNone;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};

// A head holds at most this many lines and bytes; the rest of a longer one is not read.
constexpr std::size_t kMaxHeadLines = 256;
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Lines separated by CRLF, LF or NUL; the first is the status line ("HTTP/1.1 200 OK"), the others
// "Name: value". Lines that are neither are passed over.
ResponseHead ParseResponseHead(std::string_view raw);
// The same, into `head`, reusing its room.
void ParseResponseHead(std::string_view raw, ResponseHead& head);

} // namespace formats::http
