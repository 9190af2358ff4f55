#pragma once
// The name a cached resource gets when it is shown or saved as a file: what a browser would save
// it under. Every byte of a URL may be hostile, so the name is made safe for any file system we
// may write to (Linux and Windows alike) before anything else sees it.

#include <cstddef>
#include <string>
#include <string_view>

namespace formats::http {

// Names are at most this many bytes, the extension kept.
constexpr std::size_t kMaxCachedFileNameBytes = 120;

// The file name for `url` served as `contentType` ("image/png; charset=x" is taken as
// "image/png"). The last path segment, without query and fragment, percent-decoded, with every
// character unsafe in a file name replaced by '_' (path separators, control characters, the
// characters Windows forbids, bidirectional overrides, invalid UTF-8), leading and trailing dots
// and spaces removed, and Windows device names ("con", "nul.txt") prefixed with '_'; "index"
// when nothing is left ("/", "/.."). Then, when the name has no extension or one that
// contradicts the type, the type's own extension is appended ("avatar" served as image/png:
// "avatar.png"; "pixel.php" served as image/gif: "pixel.php.gif"). A type that names no
// extension here (application/octet-stream, an unknown one) keeps the name; text/plain only adds
// "txt" to a name without an extension, since servers send many files as plain text.
std::string NameForCachedFile(std::string_view url, std::string_view contentType);

// The extension of a file name, lower-cased, without the dot: the ASCII letters and digits after
// the last dot, at most 10 of them; empty when there are none or the dot starts the name.
std::string ExtensionOf(std::string_view name);

// The usual extension for a media type ("image/jpeg" -> "jpg"), lower-cased, parameters ignored;
// empty when the type has none here.
std::string ExtensionForType(std::string_view contentType);

} // namespace formats::http
