#pragma once
// Cached files that no folder holds as they are: the bodies a browser keeps inside its own cache
// files (a block file, an entry file), often still compressed as they came over the wire. A
// browser's cache container names each such body with a Windows-form path of its own below the
// cache folder, `<cache folder>\~<token>\<name>`, and registers the folder with a resolver that
// turns the token back into the body. Everything that acts on a cached file by its path (its
// size, the preview, the opener, the file menu) asks here first.
//
// Acting on a body means a private copy of it, decoded: made on demand in a folder only this
// user can read (under $XDG_RUNTIME_DIR, else the user's cache folder), named as a browser would
// save it, and removed when the program ends. The cache itself is never written.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct CachedBody {
    std::string name;             // the file name a browser would save it under
    std::uint64_t storedSize = 0; // as the cache entry records it
    bool missing = false;         // its data is absent or damaged: nothing can act on it
    // The body decoded, at most maxBytes of it; nullopt with `error` set when it cannot be read,
    // decoded, or is larger.
    std::function<std::optional<std::string>(std::uint64_t maxBytes, std::string* error)> decoded;
};

// Turns the token of a path below a registered folder into its body; nullopt for a token it did
// not make.
using CachedBodyResolver = std::function<std::optional<CachedBody>(std::string_view token)>;

// The path a container gives the body of `token`, named `name`, below `windowsFolder`.
std::string CachedBodyPath(std::string_view windowsFolder, std::string_view token,
                           std::string_view name);

// Makes the bodies below `windowsFolder` (no trailing '\') resolvable; a later registration of
// the same folder replaces the earlier one. Thread-safe.
void RegisterCachedBodies(const std::string& windowsFolder, CachedBodyResolver resolver);

// The body a path names; nullopt for any path not below a registered folder in the form above.
std::optional<CachedBody> FindCachedBody(std::string_view windowsPath);

// The largest body decoded for a copy or a preview.
constexpr std::uint64_t kMaxDecodedBody = std::uint64_t{256} << 20;

// The private decoded copy of the body a path names, made once per path and process; nullopt
// with `error` set when the path names no body, its data is missing, or it cannot be decoded.
std::optional<std::filesystem::path> DecodedCopyOf(std::string_view windowsPath,
                                                   std::string* error = nullptr);

// The folder the copies go to, made on first use (empty when none could be made).
std::filesystem::path PrivateCopiesFolder();

// Forgets every registration and removes the copies made so far (tests; the end of the program).
void ForgetCachedBodies();

} // namespace platform
