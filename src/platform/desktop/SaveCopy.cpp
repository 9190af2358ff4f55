#include "platform/desktop/SaveCopy.h"

#include "platform/CachedBodies.h"
#include "platform/PathMapper.h"
#include "platform/ProfileBoundary.h"

#include <QFile>
#include <QSaveFile>

#include <filesystem>
#include <optional>
#include <string>

namespace desktop {
namespace {

// Cached files are a browser's downloads of single resources; one past this is no cache entry
// anyone saves whole, and reading it into memory would only risk the window.
constexpr std::size_t kMaxCopyBytes = std::size_t{1} << 31;

bool Fail(QString* error, const QString& message) {
    if (error)
        *error = message;
    return false;
}

// Writes whole or not at all: a half-written copy never takes the destination's place.
bool WriteCopy(const std::string& bytes, const QString& destination, QString* error) {
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return Fail(error, out.errorString());
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        out.cancelWriting();
        return Fail(error, out.errorString());
    }
    if (!out.commit())
        return Fail(error, out.errorString());
    return true;
}

} // namespace

bool SaveCachedFileCopy(std::string_view windowsPath, const QString& destination, QString* error) {
    // A body kept inside a browser's cache files: its decoded bytes, as its preview shows them.
    // The cache's own files are never a destination: their names are no one's to pick here.
    if (const auto body = platform::FindCachedBody(windowsPath)) {
        if (body->missing || !body->decoded)
            return Fail(error, QStringLiteral("The cached data is missing."));
        std::string why;
        const auto bytes = body->decoded(platform::kMaxDecodedBody, &why);
        if (!bytes)
            return Fail(error, QStringLiteral("The cached data cannot be read: %1.")
                                   .arg(QString::fromStdString(why)));
        return WriteCopy(*bytes, destination, error);
    }
    const platform::ProfileRoot& profile = platform::CurrentProfile();
    const std::optional<std::filesystem::path> hostPath =
        platform::HostPathFromWindows(windowsPath);
    if (!hostPath)
        return Fail(error, QStringLiteral("The cached file has no place on this computer."));
    const std::optional<std::string> bytes =
        platform::ReadFileInsideProfile(profile, *hostPath, kMaxCopyBytes);
    if (!bytes)
        return Fail(error, QStringLiteral("The cached file cannot be read: it is missing, "
                                          "lies outside the profile or is too large."));
    // Never over the cached file itself: the cache is read-only to this program.
    const std::filesystem::path target(QFile::encodeName(destination).toStdString());
    std::error_code sameError;
    if (const auto cached = platform::RealPathInsideProfile(profile, *hostPath);
        cached && std::filesystem::equivalent(*cached, target, sameError))
        return Fail(error, QStringLiteral("A copy cannot replace the cached file."));
    return WriteCopy(*bytes, destination, error);
}

} // namespace desktop
