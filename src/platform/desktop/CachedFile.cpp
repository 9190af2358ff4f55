#include "platform/desktop/CachedFile.h"

#include "platform/CachedBodies.h"
#include "platform/PathMapper.h"
#include "platform/ProfileBoundary.h"
#include "platform/desktop/GioHeaders.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <magic.h>

#include <memory>
#include <mutex>

namespace desktop {
namespace {

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// The types of the MIME database whose opening runs code; their subclasses count too (a shell
// script is an executable, Python and Perl scripts are executables, a .jar is a Java archive).
constexpr const char* kRunnableTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-ms-ne-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-bat",
    "application/x-msdos-program",
    "application/x-mswinurl",
    "application/java-archive",
    "application/x-java-jnlp-file",
    "application/x-java",
    "application/x-python-bytecode",
    "application/ecmascript",
    "application/x-php",
    "text/x-python",
    "text/vbscript",
    "text/tcl",
    "text/x-ms-regedit",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.snap",
    "application/x-xpinstall",
};

// Wine registers one type per Windows extension it opens with "wine start".
constexpr std::string_view kWineExtensionTypes = "application/x-wine-extension-";

// Programs that run what they are given.
constexpr std::string_view kRunners[] = {
    "sh",       "bash",        "dash",   "zsh",         "ksh",         "csh",        "tcsh",
    "fish",     "wine",        "wine64", "java",        "javaws",      "mono",       "perl",
    "ruby",     "python",      "node",   "nodejs",      "php",         "lua",        "tclsh",
    "wish",     "pwsh",        "gjs",    "exo-open",    "dex",         "gtk-launch", "flatpak",
    "xdg-open", "run-mailcap", "see",    "winebrowser", "wineconsole", "msiexec",
};

bool IsVersionSuffix(std::string_view rest) {
    // python3, python3.11, wine-stable, wine64-development
    if (rest.empty())
        return true;
    if (rest.front() == '-')
        return rest == "-stable" || rest == "-development" || rest == "-staging";
    for (char c : rest) {
        if ((c < '0' || c > '9') && c != '.')
            return false;
    }
    return true;
}

bool IsRunnerName(std::string_view program) {
    const auto slash = program.rfind('/');
    if (slash != std::string_view::npos)
        program.remove_prefix(slash + 1);
    for (std::string_view runner : kRunners) {
        if (program.substr(0, runner.size()) == runner &&
            IsVersionSuffix(program.substr(runner.size())))
            return true;
    }
    return false;
}

bool DefaultHandlerRuns(const char* contentType) {
    GAppInfo* handler = g_app_info_get_default_for_type(contentType, FALSE);
    if (!handler)
        return false;
    const char* commandLine = g_app_info_get_commandline(handler);
    const bool runs = commandLine && IsRunnerCommand(commandLine);
    g_object_unref(handler);
    return runs;
}

// Whether the path reads back as the same bytes once it has been made text.
bool IsNameAsText(const std::filesystem::path& path) {
    return QFile::encodeName(HostPathText(path)).toStdString() == path.native();
}

// GIO types a file by at most this much of its start, as it does when it opens one.
constexpr qsizetype kGioSniffSize = 4096;

// The libmagic handle, loaded once; libmagic handles are not safe to share between threads
// unguarded, so every use holds the lock.
struct MagicTyper {
    std::mutex lock;
    magic_t cookie = nullptr;
    std::size_t bytesMax = 1 << 20;

    MagicTyper() {
        cookie = magic_open(MAGIC_MIME_TYPE);
        if (cookie && magic_load(cookie, nullptr) != 0) {
            magic_close(cookie);
            cookie = nullptr;
        }
        if (cookie)
            magic_getparam(cookie, MAGIC_PARAM_BYTES_MAX, &bytesMax);
    }
    ~MagicTyper() {
        if (cookie)
            magic_close(cookie);
    }
};

MagicTyper& Magic() {
    static MagicTyper typer;
    return typer;
}

} // namespace

std::size_t MagicSniffSize() {
    return Magic().bytesMax;
}

TFileType MagicFileType(const QByteArray& head) {
    MagicTyper& typer = Magic();
    TFileType guessed;
    {
        const std::lock_guard guard(typer.lock);
        const char* mime = typer.cookie ? magic_buffer(typer.cookie, head.constData(),
                                                       static_cast<std::size_t>(head.size()))
                                        : nullptr;
        if (!mime) {
            // Without libmagic's answer the type an opener in its generic mode would see is
            // unknown, and it may be one that runs.
            guessed.mime = "application/octet-stream";
            guessed.runnable = true;
            return guessed;
        }
        guessed.mime = QByteArray(mime);
    }
    guessed.description =
        QMimeDatabase().mimeTypeForName(QString::fromLatin1(guessed.mime)).comment();
    GText type(g_content_type_from_mime_type(guessed.mime.constData()));
    guessed.runnable = type && IsRunnableType(type.get());
    return guessed;
}

bool IsRunnerCommand(std::string_view commandLine) {
    gint count = 0;
    gchar** words = nullptr;
    const std::string text(commandLine);
    if (!g_shell_parse_argv(text.c_str(), &count, &words, nullptr))
        return false;
    bool runner = false;
    for (gint i = 0; i < count; ++i) {
        const std::string_view word(words[i]);
        const bool assignment = word.find('=') != std::string_view::npos && word.front() != '/';
        if (word == "env" || word.ends_with("/env") || assignment)
            continue;
        runner = IsRunnerName(word);
        break;
    }
    g_strfreev(words);
    return runner;
}

bool IsRunnableType(const char* contentType) {
    if (!contentType)
        return false;
    if (std::string_view(contentType).starts_with(kWineExtensionTypes))
        return true;
    for (const char* runnable : kRunnableTypes) {
        if (g_content_type_is_a(contentType, runnable))
            return true;
    }
    return DefaultHandlerRuns(contentType);
}

TFileType GuessFileType(const char* name, const QByteArray* head) {
    GText type(g_content_type_guess(
        name, head ? reinterpret_cast<const guchar*>(head->constData()) : nullptr,
        head ? static_cast<gsize>(head->size()) : 0, nullptr));
    TFileType guessed;
    GText mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    guessed.mime = mime ? QByteArray(mime.get()) : QByteArray("application/octet-stream");
    // Qt reads the same MIME database; GIO's own description lookup keeps memory it never frees.
    guessed.description =
        QMimeDatabase().mimeTypeForName(QString::fromLatin1(guessed.mime)).comment();
    guessed.runnable = type && IsRunnableType(type.get());
    return guessed;
}

TFileType FileTypeOf(const QString& name, const QByteArray& head) {
    const QByteArray fileName = QFile::encodeName(QFileInfo(name).fileName());
    const QByteArray gioHead = head.left(kGioSniffSize);
    const TFileType both = GuessFileType(fileName.constData(), &gioHead);
    if (both.runnable)
        return both;
    for (const TFileType& alone :
         {GuessFileType(fileName.constData(), nullptr), GuessFileType(nullptr, &gioHead)}) {
        if (alone.runnable)
            return alone;
    }
    // xdg-open with no desktop it knows types a file with libmagic, which tells a Java archive
    // from a plain zip where GIO goes by the name.
    const TFileType magic = MagicFileType(head);
    if (magic.runnable)
        return magic;
    return both;
}

QString MappedPathText(std::string_view windowsPath) {
    const auto hostPath = platform::HostPathFromWindows(windowsPath);
    return hostPath ? HostPathText(*hostPath) : QString();
}

QString HostPathText(const std::filesystem::path& hostPath) {
    return QFile::decodeName(QByteArray::fromStdString(hostPath.native()));
}

std::optional<TCachedFile> InspectCachedFile(std::string_view windowsPath) {
    const std::size_t sniffSize = MagicSniffSize();
    platform::ProfileRoot profile = platform::CurrentProfile();
    std::optional<std::filesystem::path> hostPath;
    if (platform::FindCachedBody(windowsPath)) {
        // A body inside a browser's cache files: the file acted on is its private decoded copy,
        // checked as any cached file is, with the copies' folder as its boundary.
        hostPath = platform::DecodedCopyOf(windowsPath);
        profile = platform::ProfileRootOf(platform::PrivateCopiesFolder());
    } else {
        hostPath = platform::HostPathFromWindows(profile, windowsPath);
    }
    if (!hostPath)
        return std::nullopt;
    const auto head = platform::ReadHeadInsideProfile(profile, *hostPath, sniffSize);
    const auto realPath = head ? platform::RealPathInsideProfile(profile, *hostPath) : std::nullopt;
    // The paths travel on as text: a name that is no text in the file-name encoding would name
    // another file once it is turned back into bytes, one that was never checked.
    if (!realPath || !IsNameAsText(*hostPath) || !IsNameAsText(*realPath))
        return std::nullopt;
    TCachedFile file;
    file.mappedPath = HostPathText(*hostPath);
    file.realPath = HostPathText(*realPath);
    file.folder = HostPathText(realPath->parent_path());
    file.type = FileTypeOf(file.realPath, QByteArray::fromStdString(head->bytes));
    return file;
}

} // namespace desktop
