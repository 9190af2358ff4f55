#pragma once
// The question asked before the splash when several Windows profiles on this computer hold a
// cache: which one to show. Lists them (kind, user, location, what each holds) in the order
// given, the first selected; "Browse..." adds the profiles of any folder the user picks.

#include "profiles/Discovery.h"

#include <QDialog>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TdlgChooseProfile : public QDialog {
    Q_OBJECT
public:
    // Asks for a folder; an empty text when the user gave none.
    using FolderBrowser = std::function<QString(QWidget* parent)>;

    explicit TdlgChooseProfile(std::vector<profiles::Profile> candidates,
                               QWidget* parent = nullptr);

    // The folder dialog by default; tests give one that answers by itself.
    void SetFolderBrowser(FolderBrowser browser) { FBrowser = std::move(browser); }

    // How a picked folder is looked at (profiles::ProfilesInFolder by default), off the window's
    // thread and for at most `timeLimit`: a folder on a dead mount is left out, and said so.
    using FolderLook = std::function<std::vector<profiles::Profile>(const std::filesystem::path&)>;
    void SetFolderLook(FolderLook look, std::chrono::milliseconds timeLimit) {
        FLook = std::move(look);
        FLookLimit = timeLimit;
    }

    // The selected profile's folder, once the dialog was accepted.
    std::optional<std::filesystem::path> ChosenFolder() const;

    QLabel* lblQuestion;
    QTreeWidget* lvwProfiles;
    QPushButton* btnBrowse;
    QPushButton* btnOK;

    void btnBrowseClick();

private:
    void AddRows(const std::vector<profiles::Profile>& candidates, int at);
    void UpdateButtons();
    void FitToContents();
    QTreeWidgetItem* RowOf(const QByteArray& folder) const;

    FolderBrowser FBrowser;
    FolderLook FLook;
    std::chrono::milliseconds FLookLimit;
};

// Shows the dialog; the chosen folder, or nullopt when the user cancelled.
std::optional<std::filesystem::path> ChooseProfile(std::vector<profiles::Profile> candidates);
