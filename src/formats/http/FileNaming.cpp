/*
 * Turns a URL and a content type into a file name that any file system here accepts, and maps
 * media types to their usual extensions. The URL's last path segment is cut out and
 * percent-decoded once. Unsafe characters are then replaced, leading and trailing dots and spaces
 * removed, and Windows device names guarded against. The type's first extension is appended where
 * the name's own extension does not agree, and the result is cut to kMaxCachedFileNameBytes with
 * its extension kept. Type lookups go through a map that is built from kTypes on first use.
 */
#include "formats/http/FileNaming.h"

#include "formats/HexDigit.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

namespace formats::http {

namespace {

// Unused slots of extensions stay empty views, which the agreement check in NameForCachedFile has
// to skip.
struct TypeExtensions {
    std::string_view type;
    // The first is the one appended; any of them agrees with the type.
    std::array<std::string_view, 4> extensions;
};

// Type names here are lower case: findType lowers what it looks up, so an entry with an upper-case
// letter could never be found.
constexpr TypeExtensions kTypes[] = {
    {"image/png", {"png", "apng"}},
    {"image/apng", {"apng", "png"}},
    {"image/x-png", {"png"}},
    {"image/jpeg", {"jpg", "jpeg", "jpe", "jfif"}},
    {"image/jpg", {"jpg", "jpeg", "jpe", "jfif"}},
    {"image/pjpeg", {"jpg", "jpeg", "jpe", "jfif"}},
    {"image/gif", {"gif"}},
    {"image/webp", {"webp"}},
    {"image/avif", {"avif"}},
    {"image/heic", {"heic", "heif"}},
    {"image/jxl", {"jxl"}},
    {"image/svg+xml", {"svg", "svgz"}},
    {"image/x-icon", {"ico", "cur"}},
    {"image/vnd.microsoft.icon", {"ico", "cur"}},
    {"image/bmp", {"bmp", "dib"}},
    {"image/x-ms-bmp", {"bmp", "dib"}},
    {"image/tiff", {"tif", "tiff"}},
    {"text/html", {"html", "htm", "shtml", "xhtml"}},
    {"application/xhtml+xml", {"xhtml", "html", "htm"}},
    {"text/css", {"css"}},
    {"application/javascript", {"js", "mjs", "cjs", "jsm"}},
    {"text/javascript", {"js", "mjs", "cjs", "jsm"}},
    {"application/x-javascript", {"js", "mjs", "cjs", "jsm"}},
    {"application/ecmascript", {"js", "mjs", "es"}},
    {"text/ecmascript", {"js", "mjs", "es"}},
    {"application/json", {"json", "map"}},
    {"text/json", {"json", "map"}},
    {"application/manifest+json", {"webmanifest", "json"}},
    {"application/ld+json", {"jsonld", "json"}},
    {"application/xml", {"xml", "xsl", "xsd"}},
    {"text/xml", {"xml", "xsl", "xsd"}},
    {"application/rss+xml", {"rss", "xml"}},
    {"application/atom+xml", {"atom", "xml"}},
    {"text/csv", {"csv"}},
    {"text/vtt", {"vtt"}},
    {"text/calendar", {"ics"}},
    {"text/markdown", {"md", "markdown"}},
    {"video/mp4", {"mp4", "m4v"}},
    {"video/webm", {"webm"}},
    {"video/ogg", {"ogv", "ogg"}},
    {"video/quicktime", {"mov", "qt"}},
    {"video/x-matroska", {"mkv"}},
    {"video/x-msvideo", {"avi"}},
    {"video/mp2t", {"ts", "m2ts"}},
    {"audio/mpeg", {"mp3", "mpga", "mp2"}},
    {"audio/mp3", {"mp3"}},
    {"audio/mp4", {"m4a", "mp4"}},
    {"audio/aac", {"aac"}},
    {"audio/ogg", {"ogg", "oga", "opus"}},
    {"audio/opus", {"opus", "ogg"}},
    {"audio/webm", {"weba", "webm"}},
    {"audio/wav", {"wav"}},
    {"audio/x-wav", {"wav"}},
    {"audio/flac", {"flac"}},
    {"font/woff", {"woff"}},
    {"application/font-woff", {"woff"}},
    {"application/x-font-woff", {"woff"}},
    {"font/woff2", {"woff2"}},
    {"application/font-woff2", {"woff2"}},
    {"font/ttf", {"ttf"}},
    {"application/x-font-ttf", {"ttf"}},
    {"font/otf", {"otf"}},
    {"font/collection", {"ttc"}},
    {"application/vnd.ms-fontobject", {"eot"}},
    {"application/pdf", {"pdf"}},
    {"application/postscript", {"ps", "eps", "ai"}},
    {"application/wasm", {"wasm"}},
    {"application/zip", {"zip"}},
    {"application/gzip", {"gz", "tgz"}},
    {"application/x-gzip", {"gz", "tgz"}},
    {"application/zstd", {"zst"}},
    {"application/x-7z-compressed", {"7z"}},
    {"application/vnd.rar", {"rar"}},
    {"application/x-shockwave-flash", {"swf"}},
    {"application/rtf", {"rtf"}},
    {"application/msword", {"doc"}},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
    {"application/vnd.ms-excel", {"xls"}},
    {"text/plain", {"txt", "text", "log"}},
};

// The table by type, for a lookup per cached response at start-up instead of a pass over it.
// Where a type stood twice, the first is kept, as a pass would find it.
const std::unordered_map<std::string_view, const TypeExtensions*>& typesByName() {
    // A function-local static, so the map is built on the first call only, and that build is
    // thread-safe; emplace leaves an existing key in place, which is how the first entry wins.
    static const auto byName = [] {
        std::unordered_map<std::string_view, const TypeExtensions*> map;
        for (const TypeExtensions& entry : kTypes)
            map.emplace(entry.type, &entry);
        return map;
    }();
    return byName;
}

// Takes the type before any ';', trims spaces and tabs around it, and looks it up: "Image/PNG ;
// charset=x" becomes "Image/PNG", which is lowered to "image/png" and found.
const TypeExtensions* findType(std::string_view contentType) {
    const std::string_view bare = contentType.substr(0, contentType.find(';'));
    std::size_t begin = 0;
    std::size_t end = bare.size();
    while (begin < end && (bare[begin] == ' ' || bare[begin] == '\t'))
        ++begin;
    while (end > begin && (bare[end - 1] == ' ' || bare[end - 1] == '\t'))
        --end;
    const std::string_view type = bare.substr(begin, end - begin);
    const auto& byName = typesByName();
    // The lowered copy is made only when an upper-case letter is present; otherwise the view is
    // looked up as it stands.
    if (!platform::HoldsAsciiUpperCase(type)) {
        const auto found = byName.find(type);
        return found == byName.end() ? nullptr : found->second;
    }
    const std::string lower = platform::AsciiLowerCase(type);
    const auto found = byName.find(lower);
    return found == byName.end() ? nullptr : found->second;
}

bool isAsciiAlphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The last segment of the URL's path, still percent-encoded. A backslash separates as a slash
// does: browsers read it so in http(s) URLs.
std::string_view lastSegment(std::string_view url) {
    // The fragment is cut first, since a '?' inside it is no query: "a.png#x?y" gives "a.png".
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    // By hand: find_first_of and find_last_of look each byte up in the set with a call of its
    // own, and this runs for every cached response at start-up.
    const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        std::size_t path = 0;
        while (path < url.size() && !isSeparator(url[path]))
            ++path;
        url.remove_prefix(path);
    }
    // Scans back to just after the last separator: "/a/b.png" gives "b.png", and "/a/" gives an
    // empty segment.
    std::size_t start = url.size();
    while (start > 0 && !isSeparator(url[start - 1]))
        --start;
    return url.substr(start);
}

// Only '%' followed by two hex digits is decoded, and anything else stays literal; one pass means
// "%2541" becomes "%41", not "A". A decoded '/' or control byte is left for safeName to replace.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The length of the valid UTF-8 character at `i` and its code point; nullopt for an invalid one.
std::optional<std::pair<std::size_t, unsigned>> utf8At(std::string_view text, std::size_t i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80)
        return std::pair<std::size_t, unsigned>{1, byte};
    // The lead byte fixes the length and the smallest code point that length may carry; a stray
    // continuation byte (0x80 to 0xBF) or a byte of 0xF8 and above fits no pattern and is
    // rejected.
    std::size_t length = 0;
    unsigned lowest = 0;
    if ((byte & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
    } else {
        return std::nullopt;
    }
    // A character cut off by the end of the text counts as invalid here.
    if (text.size() - i < length)
        return std::nullopt;
    // 0x7F >> length keeps the lead byte's payload bits: 5 for length 2, 4 for length 3, 3 for
    // length 4. For "é" (C3 A9) this gives 0x03 << 6 | 0x29 = 0xE9.
    unsigned code = byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        code = code << 6 | (next & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and UTF-16
    // surrogates.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return std::pair<std::size_t, unsigned>{length, code};
}

// Characters that may not stand in a name: separators, controls, what Windows forbids, and the
// invisible direction marks that make "gpj.exe" read as "exe.jpg".
bool unsafe(unsigned code) {
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0))
        return true;
    switch (code) {
    case '/':
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
        return true;
    default:
        break;
    }
    // Left-to-right and right-to-left marks, the embeddings and overrides U+202A to U+202E, the
    // isolates U+2066 to U+2069, and the byte order mark.
    return code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

std::string safeName(std::string_view decoded) {
    std::string out;
    out.reserve(decoded.size());
    // Each invalid byte becomes one '_', while a valid unsafe character becomes one '_' whatever
    // its length in bytes.
    for (std::size_t i = 0; i < decoded.size();) {
        const auto character = utf8At(decoded, i);
        if (!character) {
            out.push_back('_');
            ++i;
            continue;
        }
        if (unsafe(character->second))
            out.push_back('_');
        else
            out.append(decoded.substr(i, character->first));
        i += character->first;
    }
    // Leading dots hide a file or climb out of a folder; trailing dots and spaces vanish on
    // Windows.
    const auto first = out.find_first_not_of(". ");
    if (first == std::string::npos)
        return {};
    const auto last = out.find_last_not_of(". ");
    return out.substr(first, last - first + 1);
}

bool isDeviceName(std::string_view name) {
    // "con", "prn", "aux", "nul", "com1" to "lpt9": no other length can be one.
    const std::size_t stemLength = std::min(name.find('.'), name.size());
    if (stemLength != 3 && stemLength != 4)
        return false;
    const std::string stem = platform::AsciiLowerCase(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    std::size_t end = bytes;
    // Backs off while the byte at the cut is a continuation byte, so the cut lands just before a
    // lead byte; text[end] exists because the text is longer than bytes.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string bounded(const std::string& name) {
    if (name.size() <= kMaxCachedFileNameBytes)
        return name;
    // The extension is kept whole and only the stem is cut: a 200-byte "x…x.png" keeps 116 bytes
    // of stem plus ".png", 120 bytes in all.
    const std::string extension = ExtensionOf(name);
    if (extension.empty()) {
        std::string out(utf8Prefix(name, kMaxCachedFileNameBytes));
        // The cut may leave dots or spaces at the end, which Windows would drop, so they are
        // removed again.
        out.erase(out.find_last_not_of(". ") + 1);
        return out;
    }
    const std::string_view stem(name.data(), name.size() - extension.size() - 1);
    std::string out(utf8Prefix(stem, kMaxCachedFileNameBytes - extension.size() - 1));
    out += '.';
    // Taken from the name itself rather than from ExtensionOf, so the extension keeps its case.
    out += name.substr(name.size() - extension.size());
    return out;
}

} // namespace

std::string ExtensionOf(std::string_view name) {
    constexpr std::size_t kMaxExtension = 10;
    // The last dot counts: "archive.tar.gz" gives "gz", while ".bashrc" (dot first) and "a.b-c" (a
    // non-alphanumeric character) give none.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtension)
        return {};
    for (char c : extension) {
        if (!isAsciiAlphanumeric(c))
            return {};
    }
    return platform::AsciiLowerCase(extension);
}

std::string ExtensionForType(std::string_view contentType) {
    const TypeExtensions* entry = findType(contentType);
    return entry ? std::string(entry->extensions[0]) : std::string();
}

std::string NameForCachedFile(std::string_view url, std::string_view contentType) {
    std::string name = safeName(percentDecoded(lastSegment(url)));
    if (name.empty())
        name = "index";
    // Checked before any extension is appended, so "con" served as text/plain becomes "_con.txt".
    if (isDeviceName(name))
        name.insert(0, 1, '_');

    const TypeExtensions* type = findType(contentType);
    const std::string extension = ExtensionOf(name);
    if (type != nullptr) {
        bool agrees = false;
        // Empty slots are skipped: a name without an extension has an empty extension, which would
        // otherwise agree with every type that leaves a slot unused.
        for (std::string_view known : type->extensions)
            agrees = agrees || (!known.empty() && known == extension);
        const bool weak = type->type == "text/plain";
        // "photo.jpeg" served as image/jpeg agrees through the type's second extension and is kept
        // as it is.
        if (!agrees && !(weak && !extension.empty())) {
            name += '.';
            name += type->extensions[0];
        }
    }
    // Bounding comes last, so an appended extension counts toward the 120 bytes.
    return bounded(name);
}

} // namespace formats::http
