/*
 * Turns targets into xdg-open launches. OpenDocument maps a Windows-form absolute path to its host
 * path, and OpenWebAddress launches only text that IsWebAddress accepts. OpenCachedFile inspects
 * the file first, then OpenInspectedFile asks before handing over a type that runs code, with the
 * file's folder as the working directory. The question is a replaceable function kept in a
 * function-local static, which defaults to a warning box.
 */
#include "platform/desktop/DocumentOpener.h"

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"
#include "platform/PathMapper.h"
#include "platform/desktop/CachedFile.h"
#include "platform/desktop/ErrorReport.h"
#include "platform/desktop/ProcessLauncher.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace desktop {
namespace {

const QString kOpener = QStringLiteral("xdg-open");

// A drive path needs a letter, a colon and either slash, e.g. "C:\x" or "c:/x"; "C:" alone or
// "C:x" is not absolute. A share path is any text that starts with two backslashes.
bool IsWindowsAbsolutePath(std::string_view text) {
    const bool drive = text.size() >= 3 &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    const bool share = text.size() >= 2 && text[0] == '\\' && text[1] == '\\';
    return drive || share;
}

QString AnsiText(std::string_view text) {
    return QString::fromStdU16String(platform::AnsiToUtf16(text));
}

// The "Do Not Open" button is both default and escape button, so Enter, Esc or closing the box all
// give false; only a click on Open gives true.
bool AskBeforeRunning(const QString& fileName, const QString& typeName) {
    QMessageBox box(
        QMessageBox::Warning, QString::fromLatin1(kApplicationTitle),
        QStringLiteral("\u201c%1\u201d is of the type %2.\n\nOpening it may run it as a "
                       "program. Open it anyway?")
            .arg(fileName, typeName),
        QMessageBox::NoButton, QApplication::activeWindow());
    QPushButton* open = box.addButton(QStringLiteral("&Open"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Do &Not Open"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == open;
}

// Swapped by SetConfirmRunFunction; every OpenInspectedFile call asks through whatever it holds at
// that moment.
ConfirmRunFunction& CurrentConfirmRun() {
    static ConfirmRunFunction function = AskBeforeRunning;
    return function;
}

// E.g. "DOS/Windows executable (application/x-ms-dos-executable)", or the bare MIME type when
// there is no description.
QString TypeName(const TFileType& type) {
    const QString mime = QString::fromLatin1(type.mime);
    return type.description.isEmpty() ? mime
                                      : QStringLiteral("%1 (%2)").arg(type.description, mime);
}

} // namespace

void OpenDocument(std::string_view target) {
    QString argument = AnsiText(target);
    // When the mapping fails, the converted text is passed as it stands.
    if (IsWindowsAbsolutePath(target)) {
        if (auto hostPath = platform::HostPathFromWindows(target))
            argument = HostPathText(*hostPath);
    }
    Launch({kOpener, {argument}, {}});
}

bool IsWebAddress(std::string_view text) {
    std::size_t schemeEnd = 0;
    for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
        if (text.size() > scheme.size() &&
            platform::EqualsIgnoringAsciiCase(text.substr(0, scheme.size()), scheme))
            schemeEnd = scheme.size();
    }
    if (schemeEnd == 0)
        return false;
    const char first = text[schemeEnd];
    if (first == '/' || first == '\\' || first == '?' || first == '#')
        return false; // no host
    // Bytes 0x80 and up are allowed, since c is unsigned; a leading space is already excluded
    // because the text must start with a scheme.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    return text.back() != ' ';
}

void OpenWebAddress(std::string_view text) {
    if (IsWebAddress(text))
        Launch({kOpener, {AnsiText(text)}, {}});
}

void OpenCachedFile(std::string_view windowsPath) {
    if (const std::optional<TCachedFile> file = InspectCachedFile(windowsPath))
        OpenInspectedFile(*file);
}

void OpenInspectedFile(const TCachedFile& file) {
    // The question names the file by the entry's own name (mappedPath), but the opener receives
    // the resolved realPath.
    if (file.type.runnable &&
        !CurrentConfirmRun()(QFileInfo(file.mappedPath).fileName(), TypeName(file.type)))
        return;
    Launch({kOpener, {file.realPath}, file.folder});
}

ConfirmRunFunction SetConfirmRunFunction(ConfirmRunFunction function) {
    // Null restores the message box; the previous function is returned so a caller can put it
    // back.
    if (!function)
        function = AskBeforeRunning;
    return std::exchange(CurrentConfirmRun(), std::move(function));
}

} // namespace desktop
