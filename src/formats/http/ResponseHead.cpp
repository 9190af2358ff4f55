/*
 * Parses a stored HTTP response head into a status and a list of headers, and answers lookups on
 * it. Headers are kept end to end in one string as "Name: value\r\n" lines, with a span per header
 * marking where its name and value lie. The index of the first Content-Type header is noted as
 * headers are added. ParseResponseHead clears the head first, caps what it reads by bytes and by
 * lines, and splits the input at LF or NUL.
 */
#include "formats/http/ResponseHead.h"

#include "platform/AsciiCase.h"

#include <charconv>

namespace formats::http {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Only the end loses '\r', which removes the CR of a CRLF line.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    return platform::AsciiLowerCase(text);
}

// Where the line at the start of `text` ends: its LF or NUL, else the end of the text. (A
// find_first_of over two characters looks each byte up in the pair with a call of its own.)
std::size_t lineEnd(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] != '\n' && text[i] != '\0')
        ++i;
    return i;
}

// "HTTP/1.1 200 OK" -> 200; 0 when it is no status line.
int statusOf(std::string_view line) {
    if (!line.starts_with("HTTP/"))
        return 0;
    // Takes the token after the first space and needs exactly three digits: "HTTP/2 204" gives
    // 204, while "HTTP/1.1 20 OK" and "HTTP/1.1 OK" give 0.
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

std::string_view ResponseHead::headerName(std::size_t i) const {
    // at() throws std::out_of_range for an index at or past headerCount().
    const Span& span = spans_.at(i);
    return std::string_view(lines_).substr(span.nameAt, span.nameSize);
}

std::string_view ResponseHead::headerValue(std::size_t i) const {
    const Span& span = spans_.at(i);
    return std::string_view(lines_).substr(span.valueAt, span.valueSize);
}

void ResponseHead::clear() {
    status = 0;
    contentTypeAt_ = kNone;
    lines_.clear();
    spans_.clear();
}

void ResponseHead::addHeader(std::string_view name, std::string_view value) {
    // Parsed heads are bounded far below this; a head built otherwise keeps what fits.
    if (lines_.size() + name.size() + value.size() + 4 > UINT32_MAX)
        return;
    Span span;
    span.nameAt = static_cast<std::uint32_t>(lines_.size());
    span.nameSize = static_cast<std::uint32_t>(name.size());
    lines_ += name;
    lines_ += ": ";
    span.valueAt = static_cast<std::uint32_t>(lines_.size());
    span.valueSize = static_cast<std::uint32_t>(value.size());
    lines_ += value;
    lines_ += "\r\n";
    spans_.push_back(span);
    // Only the first is noted, matching header(), which also answers with the first header of a
    // name.
    if (contentTypeAt_ == kNone && platform::EqualsIgnoringAsciiCase(name, "Content-Type"))
        contentTypeAt_ = spans_.size() - 1;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        if (platform::EqualsIgnoringAsciiCase(headerName(i), name))
            return headerValue(i);
    }
    return std::nullopt;
}

std::string ResponseHead::contentType() const {
    if (contentTypeAt_ == kNone)
        return {};
    const std::string_view value = headerValue(contentTypeAt_);
    return lower(trim(value.substr(0, value.find(';'))));
}

std::string ResponseHead::contentEncoding() const {
    auto value = header("Content-Encoding");
    if (!value)
        return {};
    // The last item of a comma list is the last coding applied: "gzip, br" gives "br".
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
    // from_chars takes digits only, so "+5", "5 bytes" or a value past 2^64-1 give nullopt.
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
    if (error != std::errc() || end != value->data() + value->size())
        return std::nullopt;
    return length;
}

ResponseHead ParseResponseHead(std::string_view raw) {
    ResponseHead head;
    ParseResponseHead(raw, head);
    return head;
}

void ParseResponseHead(std::string_view raw, ResponseHead& head) {
    head.clear();
    // Bytes past kMaxHeadBytes are never read; a line cut there is parsed as it stands.
    if (raw.size() > kMaxHeadBytes)
        raw = raw.substr(0, kMaxHeadBytes);
    bool first = true;
    std::size_t lines = 0;
    // Blank lines are skipped and do not count toward kMaxHeadLines.
    while (!raw.empty() && lines < kMaxHeadLines) {
        const std::size_t end = lineEnd(raw);
        std::string_view line = raw.substr(0, end);
        // At the last line no separator follows, and substr(end + 1) would start past the end and
        // throw.
        raw = end == raw.size() ? std::string_view() : raw.substr(end + 1);
        line = trim(line);
        if (line.empty())
            continue;
        ++lines;
        // Only the first non-blank line is tried as a status line; when it is none, it is read as
        // a header, so a head that lost its status line still keeps its headers.
        if (first) {
            first = false;
            head.status = statusOf(line);
            if (head.status != 0)
                continue;
        }
        const auto colon = line.find(':');
        // A colon at the very start leaves no name, so the line is passed over.
        if (colon == std::string_view::npos || colon == 0)
            continue;
        head.addHeader(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
}

} // namespace formats::http
