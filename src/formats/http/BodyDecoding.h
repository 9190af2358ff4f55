#pragma once
// A stored body as it came over the wire (content-encoded), turned back into what the server
// sent, and told apart by its first bytes. Every cache format shares these: Chromium and Firefox
// both keep bodies still encoded, and some caches lose the head that named the encoding.
//
// Decoding streams through a fixed-size buffer: memory is bounded by maxOutput plus the
// decoders' own windows (zlib 32 KiB, brotli at most 16 MiB, zstd limited to an 8 MiB window as
// HTTP allows), and time by the input and output sizes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace formats::http {

// The body `stored` decoded by `contentEncoding`: "", "identity", "gzip", "x-gzip", "deflate"
// (zlib-wrapped or raw), "br", "zstd", or a comma-separated list of them applied in order (they
// are undone last first; ASCII case and spaces ignored). nullopt, with a reason in *error when
// given, for an unknown coding, a damaged or cut-short stream, or output that would pass
// maxOutput (nothing past the bound is kept). Bytes after the end of a complete stream are
// ignored, as browsers do.
std::optional<std::string> DecodeBody(std::string_view stored, std::string_view contentEncoding,
                                      std::size_t maxOutput, std::string* error = nullptr);

// The media type that a body's first bytes show ("image/png", "text/html", "font/woff2", ...),
// lower case; empty when they show none. Text without a telling start (scripts, style sheets,
// JSON) shows none: see LooksLikeText.
std::string SniffType(std::string_view head);

// Whether the first bytes read as text: valid UTF-8 (a cut-off character at the very end is
// allowed) with no control characters but tab, line feed, form feed and carriage return.
bool LooksLikeText(std::string_view head);

// The content coding that a body whose head was lost seems to carry: "gzip" or "zstd" by their
// magic numbers, "deflate" for a zlib header whose trial inflation reads well, "br" when a
// trial brotli decoding of the first bytes succeeds and yields a known signature or text; empty
// for a body that already shows a type or reads as text, and for anything else. The trials look
// at no more than the first 64 KiB and make at most 4 KiB.
std::string DetectEncoding(std::string_view stored);

} // namespace formats::http
