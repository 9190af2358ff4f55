/*
 * Builds and runs the context menu for a cached file. InspectForMenu maps and inspects the path.
 * ShowFileContextMenu then fills a MenuBuilder with open, copy-address, save-copy, show-in-folder
 * and copy-path entries, each a closure paired with its action. MenuBuilder::run shows the menu
 * and returns the chosen closure's result. The menu exec and save dialog are replaceable function
 * statics, as the confirm function is elsewhere. The raw GAppInfo pointers captured by the open
 * entries stay valid because the caller's vector holds their references until the menu has run.
 */
#include "platform/desktop/FileContextMenu.h"

#include "platform/CodePage.h"
#include "platform/desktop/AppLauncher.h"
#include "platform/desktop/CachedFile.h"
#include "platform/desktop/Detached.h"
#include "platform/desktop/ErrorReport.h"
#include "platform/desktop/GioHeaders.h"
#include "platform/desktop/ProcessLauncher.h"
#include "platform/desktop/SaveCopy.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QWidget>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace desktop {
namespace {

// A copy is of one file, read whole: a healthy disk gives it in well under this.
constexpr std::chrono::seconds kSaveCopyLimit{60};
// How long the menu waits for a copy before it returns and leaves it to finish on its own.
constexpr std::chrono::milliseconds kSaveCopyWait{150};

// Returns null when the menu is dismissed, which run() treats as nothing chosen.
QAction* ExecMenu(QMenu& menu, QPoint globalPos) {
    return menu.exec(globalPos);
}

MenuExecFunction& CurrentMenuExec() {
    static MenuExecFunction function = ExecMenu;
    return function;
}

// An empty result means the dialog was cancelled; the Save a Copy command then returns false.
QString SaveFileDialog(QWidget* owner, const QString& suggestedName) {
    return QFileDialog::getSaveFileName(owner, QStringLiteral("Save As"), suggestedName);
}

SaveFileNameFunction& CurrentSaveFileName() {
    static SaveFileNameFunction function = SaveFileDialog;
    return function;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using AppInfoPtr = std::unique_ptr<GAppInfo, GObjectUnref>;

// The default application first, then the others registered for the type.
std::vector<AppInfoPtr> ApplicationsFor(const QByteArray& mimeType) {
    // Each kept app takes its own reference, because g_list_free_full drops the list's references.
    // The default is skipped while walking, so it is not listed twice, and is then put first,
    // whether or not GIO listed it. With no default, GIO's order stands.
    std::vector<AppInfoPtr> applications;
    AppInfoPtr preferred(g_app_info_get_default_for_type(mimeType.constData(), FALSE));
    GList* all = g_app_info_get_all_for_type(mimeType.constData());
    for (GList* item = all; item; item = item->next) {
        auto* app = static_cast<GAppInfo*>(item->data);
        if (!preferred || !g_app_info_equal(app, preferred.get()))
            applications.emplace_back(static_cast<GAppInfo*>(g_object_ref(app)));
    }
    g_list_free_full(all, g_object_unref);
    if (preferred)
        applications.insert(applications.begin(), std::move(preferred));
    return applications;
}

QString NameOf(GAppInfo* app) {
    return QString::fromUtf8(g_app_info_get_display_name(app));
}

class MenuBuilder {
public:
    explicit MenuBuilder(QWidget* owner) : menu_(owner) {}

    // The QAction belongs to menu_, so its pointer is valid for as long as this builder lives.
    void add(const QString& text, std::function<bool()> command) {
        commands_.emplace_back(menu_.addAction(text), std::move(command));
    }
    void addSeparator() { menu_.addSeparator(); }

    // Shows the menu and runs what was chosen.
    bool run(QPoint globalPos) {
        // A null or unmatched action gives false without running anything; otherwise the first
        // matching command's own result is returned.
        QAction* chosen = CurrentMenuExec()(menu_, globalPos);
        for (const auto& [action, command] : commands_) {
            if (action == chosen)
                return command();
        }
        return false;
    }

private:
    QMenu menu_;
    std::vector<std::pair<QAction*, std::function<bool()>>> commands_;
};

void AddOpenActions(MenuBuilder& menu, const TCachedFile& file,
                    std::vector<AppInfoPtr>& applications) {
    // encodeName turns the text back into the file-system bytes. InspectCachedFile accepted these
    // paths only when they survive that round trip unchanged.
    const std::string path = QFile::encodeName(file.realPath).toStdString();
    const std::string folder = QFile::encodeName(file.folder).toStdString();
    // For a runnable type only the default text editor is offered. No open entry is added at all
    // when there is no such editor, it has no command line, or its command is itself a runner,
    // e.g. a text/plain default of "sh -c ...".
    if (file.type.runnable) {
        // Only as text: the editor shows the bytes and runs nothing.
        AppInfoPtr editor(g_app_info_get_default_for_type("text/plain", FALSE));
        const char* commandLine = editor ? g_app_info_get_commandline(editor.get()) : nullptr;
        if (!commandLine || IsRunnerCommand(commandLine))
            return;
        menu.add(
            QStringLiteral("Open as &Text with %1").arg(NameOf(editor.get())),
            [app = editor.get(), path, folder] { return LaunchApplication(app, path, folder); });
        // Moved into the caller's vector so the raw pointer captured above stays referenced while
        // the menu runs.
        applications.push_back(std::move(editor));
        return;
    }
    applications = ApplicationsFor(file.type.mime);
    // With no registered application, xdg-open is the only opener. This closure holds a reference
    // to file, so file must outlive menu.run.
    if (applications.empty()) {
        menu.add(QStringLiteral("&Open"), [&file] {
            return Launch({QStringLiteral("xdg-open"), {file.realPath}, file.folder});
        });
    }
    for (std::size_t i = 0; i < applications.size(); ++i) {
        GAppInfo* app = applications[i].get();
        // Only the first entry gets the O mnemonic; it is the default application when one exists.
        const QString text = i == 0 ? QStringLiteral("&Open with %1").arg(NameOf(app))
                                    : QStringLiteral("Open with %1").arg(NameOf(app));
        menu.add(text, [app, path, folder] { return LaunchApplication(app, path, folder); });
    }
}

void AddCopyPath(MenuBuilder& menu, const QString& path) {
    menu.add(QStringLiteral("&Copy Path"), [path] {
        QApplication::clipboard()->setText(path);
        return true;
    });
}

void AddSaveCopy(MenuBuilder& menu, QWidget* owner, std::string_view windowsPath,
                 const TCachedFile& file) {
    // The path and name are copied into the closure because it runs later, inside menu.run, after
    // this call has returned.
    menu.add(QStringLiteral("&Save a Copy..."), [owner, path = std::string(windowsPath),
                                                 name = QFileInfo(file.mappedPath).fileName()] {
        const QString destination = CurrentSaveFileName()(owner, name);
        if (destination.isEmpty())
            return false;
        // Without an owner, RunDetached has no context to answer on, so the copy runs here and any
        // error shows at once.
        if (!owner) {
            QString error;
            if (!SaveCachedFileCopy(path, destination, &error)) {
                ShowErrorBox(error);
                return false;
            }
            return true;
        }
        // The copy reads the cached file: a file behind a dead mount holds only its worker.
        const TDetachedWork copying = RunDetached(
            owner, kSaveCopyLimit,
            [path, destination]() -> std::function<void()> {
                // Shared so that the answer closure, run later on the owner's thread, reads the
                // message the worker wrote.
                auto error = std::make_shared<QString>();
                if (SaveCachedFileCopy(path, destination, error.get()))
                    return [] {};
                return [error] { ShowErrorBox(*error); };
            },
            [] { ShowErrorBox(QStringLiteral("The cached file did not answer in time.")); });
        // True is returned whether or not the copy has ended. After the 150 ms wait it goes on
        // alone, and its outcome appears through the answer or, past 60 s, the no-answer box.
        WaitBriefly([&copying] { return copying.Answered(); }, kSaveCopyWait);
        return true;
    });
}

void AddCopyAddress(MenuBuilder& menu, const std::string& address) {
    menu.add(QStringLiteral("Copy &Address"), [address] {
        // The address is 8-bit text in the ANSI code page, converted the same way the opener
        // converts its targets.
        QApplication::clipboard()->setText(
            QString::fromStdU16String(platform::AnsiToUtf16(address)));
        return true;
    });
}

} // namespace

SaveFileNameFunction SetSaveFileNameFunction(SaveFileNameFunction function) {
    if (!function)
        function = SaveFileDialog;
    return std::exchange(CurrentSaveFileName(), std::move(function));
}

QString AskSaveFileName(QWidget* owner, const QString& suggestedName) {
    return CurrentSaveFileName()(owner, suggestedName);
}

bool RunMenu(QWidget* owner, QPoint clientPos, const TMenuCommands& commands) {
    MenuBuilder menu(owner);
    for (const TMenuCommand& command : commands)
        menu.add(command.Text, command.Run);
    // clientPos is relative to owner; without an owner it is taken as global already.
    return menu.run(owner ? owner->mapToGlobal(clientPos) : clientPos);
}

MenuExecFunction SetMenuExecFunction(MenuExecFunction function) {
    if (!function)
        function = ExecMenu;
    return std::exchange(CurrentMenuExec(), std::move(function));
}

TFileMenuSubject InspectForMenu(std::string_view windowsPath) {
    TFileMenuSubject subject;
    // An empty path skips the mapping. A path that maps to nothing leaves mappedPath empty, and
    // inspection is skipped, so file stays nullopt.
    subject.mappedPath = windowsPath.empty() ? QString() : MappedPathText(windowsPath);
    if (!subject.mappedPath.isEmpty())
        subject.file = InspectCachedFile(windowsPath);
    return subject;
}

bool ShowFileContextMenu(QWidget* owner, std::string_view windowsPath, QPoint clientPos,
                         const TItemMenuExtras& extras) {
    return ShowFileContextMenu(owner, windowsPath, InspectForMenu(windowsPath), clientPos, extras);
}

bool ShowFileContextMenu(QWidget* owner, std::string_view windowsPath,
                         const TFileMenuSubject& subject, QPoint clientPos,
                         const TItemMenuExtras& extras) {
    const QString& mappedPath = subject.mappedPath;
    // False is returned without showing a menu when there is neither a path nor an address.
    if (mappedPath.isEmpty() && extras.Address.empty())
        return false;
    MenuBuilder menu(owner);
    // Its GAppInfo references keep the open entries' raw pointers valid until menu.run returns.
    std::vector<AppInfoPtr> applications; // alive while the menu runs
    const std::optional<TCachedFile>& file = subject.file;
    if (file) {
        AddOpenActions(menu, *file, applications);
        menu.addSeparator();
    }
    if (!extras.Address.empty())
        AddCopyAddress(menu, extras.Address);
    // Saving and showing the folder need an inspected file, while Copy Path below needs only a
    // mapped path, even one where nothing lies.
    if (file) {
        AddSaveCopy(menu, owner, windowsPath, *file);
        // Opens the folder of the resolved path, which can differ from the folder the mapped path
        // names.
        menu.add(QStringLiteral("Show in &Folder"), [&file] {
            return Launch({QStringLiteral("xdg-open"), {file->folder}, file->folder});
        });
    }
    if (!mappedPath.isEmpty())
        AddCopyPath(menu, mappedPath);
    return menu.run(owner ? owner->mapToGlobal(clientPos) : clientPos);
}

} // namespace desktop
