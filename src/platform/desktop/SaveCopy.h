#pragma once
// "Save a Copy...": a cached file's bytes written to a place the user chose. The cache is only
// read, through the profile boundary, so a link in a hostile profile cannot make the copy
// another file's; the destination is written afresh and is never the cached file itself.

#include <QString>

#include <string_view>

namespace desktop {

// Copies the cached file that the Windows-form path names to `destination` (replacing a file
// there). False with `error` set (when given) when the file is missing, outside the profile,
// larger than can be held, or the destination cannot be written; a half-written destination is
// removed.
bool SaveCachedFileCopy(std::string_view windowsPath, const QString& destination, QString* error);

} // namespace desktop
