#include "formats/http/ResponseHead.h"

#include "platform/AsciiCase.h"

#include <charconv>

namespace formats::http {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    return platform::AsciiLowerCase(text);
}

// "HTTP/1.1 200 OK" -> 200; 0 when it is no status line.
int statusOf(std::string_view line) {
    if (!line.starts_with("HTTP/"))
        return 0;
    const auto space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    std::string_view code = line.substr(space + 1);
    code = code.substr(0, code.find(' '));
    if (code.size() != 3)
        return 0;
    int status = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), status);
    if (error != std::errc() || end != code.data() + code.size() || status < 100 || status > 999)
        return 0;
    return status;
}

} // namespace

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (platform::EqualsIgnoringAsciiCase(key, name))
            return trim(value);
    }
    return std::nullopt;
}

std::string ResponseHead::contentType() const {
    auto value = header("Content-Type");
    if (!value)
        return {};
    return lower(trim(value->substr(0, value->find(';'))));
}

std::string ResponseHead::contentEncoding() const {
    auto value = header("Content-Encoding");
    if (!value)
        return {};
    std::string_view last = *value;
    if (auto comma = last.rfind(','); comma != std::string_view::npos)
        last = last.substr(comma + 1);
    std::string coding = lower(trim(last));
    return coding == "identity" ? std::string() : coding;
}

std::optional<std::uint64_t> ResponseHead::contentLength() const {
    auto value = header("Content-Length");
    if (!value || value->empty())
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

ResponseHead ParseResponseHead(std::string_view raw) {
    ResponseHead head;
    if (raw.size() > kMaxHeadBytes)
        raw = raw.substr(0, kMaxHeadBytes);
    bool first = true;
    std::size_t lines = 0;
    while (!raw.empty() && lines < kMaxHeadLines) {
        const auto end = raw.find_first_of(std::string_view("\n\0", 2));
        std::string_view line = raw.substr(0, end);
        raw = end == std::string_view::npos ? std::string_view() : raw.substr(end + 1);
        line = trim(line);
        if (line.empty())
            continue;
        ++lines;
        if (first) {
            first = false;
            head.status = statusOf(line);
            if (head.status != 0)
                continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
    }
    return head;
}

} // namespace formats::http
