#pragma once
// The desktop's actions for one cached file, offered as a context menu: open it with its default
// application, open it with each other application registered for its type, show it in its
// folder, copy its path. Applications are found and started through GIO with the file as a
// GFile. A file whose type runs code gets only harmless actions: open it as plain text in the
// text editor, show it in its folder, copy its path. A file that is missing, or lies outside the
// profile once links are resolved, only has its path to copy. An item's address can be copied,
// and a cached file that is there can be saved as a copy wherever the user chooses.

#include <QPoint>

#include <QString>

#include "platform/desktop/CachedFile.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace desktop {

// What an item offers beside its file's actions.
struct TItemMenuExtras {
    std::string Address; // "Copy Address" when not empty
};

// Shows the menu for the cached file `windowsPath` at `clientPos` (client coordinates of
// `owner`), runs the chosen action and returns whether one ran. A path that does not map onto
// this host shows only what the extras give, and nothing without them.
bool ShowFileContextMenu(QWidget* owner, std::string_view windowsPath, QPoint clientPos,
                         const TItemMenuExtras& extras = {});

// What the menu of a cached file offers depends on: where the path maps and what lies there.
// Finding it out looks at the profile's files, so a window does it on a worker.
struct TFileMenuSubject {
    QString mappedPath; // empty: the path has no place on this host (or was not looked at)
    std::optional<TCachedFile> file;
};
TFileMenuSubject InspectForMenu(std::string_view windowsPath);

// The menu for a subject found out beforehand; as ShowFileContextMenu otherwise. A save of a
// copy runs on a worker: the menu returns once it has started, or sooner if it ends at once.
bool ShowFileContextMenu(QWidget* owner, std::string_view windowsPath,
                         const TFileMenuSubject& subject, QPoint clientPos,
                         const TItemMenuExtras& extras = {});

// A menu of plain commands, shown as the file menu is (through the same replaceable exec);
// runs the chosen one and returns what it returned.
struct TMenuCommand {
    QString Text;
    std::function<bool()> Run;
};
using TMenuCommands = std::vector<TMenuCommand>;
bool RunMenu(QWidget* owner, QPoint clientPos, const TMenuCommands& commands);

// Asks where to save a copy of a file called `suggestedName`; empty when the user cancels.
// Tests replace it so that no dialog blocks.
using SaveFileNameFunction = std::function<QString(QWidget* owner, const QString& suggestedName)>;
SaveFileNameFunction SetSaveFileNameFunction(SaveFileNameFunction function); // null: a dialog
QString AskSaveFileName(QWidget* owner, const QString& suggestedName);

// Lets the user choose from `menu` at `globalPos`; null when nothing was chosen. Tests replace
// it so that no menu blocks.
using MenuExecFunction = std::function<QAction*(QMenu& menu, QPoint globalPos)>;
MenuExecFunction SetMenuExecFunction(MenuExecFunction function); // null: QMenu::exec

} // namespace desktop
