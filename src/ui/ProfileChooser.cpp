/*
 * Shows a modal dialog that lists candidate user profiles holding a web cache, one row per folder,
 * and reports the folder of the current row when OK is pressed. Each row keeps its folder's raw
 * bytes under kFolderRole on its location column; these bytes both tell duplicates apart and give
 * the returned path, while the shown texts are escaped copies. Browse lets the user pick a folder
 * and looks in it off the window's thread for at most FLookLimit. Whatever it finds is added at
 * the top. OK is enabled only while a row is current.
 */
#include "ui/ProfileChooser.h"

#include "platform/TextEscape.h"
#include "ui/OffThread.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

enum Column { KindColumn, UserColumn, LocationColumn, HoldsColumn, NewestColumn };
// The raw folder bytes are kept under this role, so the returned path never passes through the
// escaped display text.
constexpr int kFolderRole = Qt::UserRole;
const QString kQuestion =
    QStringLiteral("Several Windows user profiles on this computer hold a web cache.\n"
                   "Which one do you want to look at?");

// Names from the disk, their control characters escaped: a line break in a folder's name would
// show one profile as two rows.
QString FromLocal(const std::string& text) {
    const std::string shown = platform::EscapeControlCharacters(text);
    return QString::fromLocal8Bit(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString DefaultBrowser(QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent,
                                             QStringLiteral("Choose a Windows profile folder"));
}

} // namespace

TdlgChooseProfile::TdlgChooseProfile(std::vector<profiles::Profile> candidates, QWidget* parent)
    : QDialog(parent), FBrowser(&DefaultBrowser), FLook(&profiles::ProfilesInFolder),
      FLookLimit(profiles::DiscoveryRoots().timeLimit) {
    setObjectName(QStringLiteral("dlgChooseProfile"));
    setWindowTitle(QStringLiteral("Zezuvur - choose a profile"));

    lblQuestion = new QLabel(kQuestion, this);
    lblQuestion->setObjectName(QStringLiteral("lblQuestion"));
    // Plain text, so a folder name appended to the question later is never read as markup.
    lblQuestion->setTextFormat(Qt::PlainText);

    lvwProfiles = new QTreeWidget(this);
    lvwProfiles->setObjectName(QStringLiteral("lvwProfiles"));
    lvwProfiles->setRootIsDecorated(false);
    lvwProfiles->setAllColumnsShowFocus(true);
    lvwProfiles->setHeaderLabels({QStringLiteral("Kind"), QStringLiteral("User"),
                                  QStringLiteral("Location"), QStringLiteral("Holds"),
                                  QStringLiteral("Newest")});
    // Long locations give way first, shortened in the middle where the names differ least.
    lvwProfiles->setTextElideMode(Qt::ElideMiddle);
    // The last column keeps its content width; FitToContents makes the location column stretch
    // instead.
    lvwProfiles->header()->setStretchLastSection(false);

    btnBrowse = new QPushButton(QStringLiteral("&Browse..."), this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    btnOK = buttons->button(QDialogButtonBox::Ok);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));

    auto* row = new QHBoxLayout;
    row->addWidget(btnBrowse);
    row->addStretch(1);
    row->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblQuestion);
    layout->addWidget(lvwProfiles, 1);
    layout->addLayout(row);

    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(lvwProfiles, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(lvwProfiles, &QTreeWidget::currentItemChanged, this, [this] { UpdateButtons(); });

    // Rows come first, so the width is measured from them and the first row is current before OK
    // is enabled or disabled.
    AddRows(candidates, 0);
    FitToContents();
    UpdateButtons();
}

// Compares raw folder bytes row by row; nullptr when the folder is not listed.
QTreeWidgetItem* TdlgChooseProfile::RowOf(const QByteArray& folder) const {
    for (int row = 0; row < lvwProfiles->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = lvwProfiles->topLevelItem(row);
        if (item->data(LocationColumn, kFolderRole).toByteArray() == folder)
            return item;
    }
    return nullptr;
}

// Inserts new candidates from row `at` in their order and skips any whose folder is already
// listed. The first candidate, new or already listed, becomes current. Example: with A and B
// listed and candidates B then C, C goes in at row 0 and B becomes current.
void TdlgChooseProfile::AddRows(const std::vector<profiles::Profile>& candidates, int at) {
    QTreeWidgetItem* first = nullptr;
    for (const profiles::Profile& candidate : candidates) {
        const QByteArray folder = QByteArray::fromStdString(candidate.folder.string());
        if (QTreeWidgetItem* listed = RowOf(folder)) { // picked again: selected, not repeated
            if (!first)
                first = listed;
            continue;
        }
        auto* item = new QTreeWidgetItem;
        item->setText(KindColumn, QStringLiteral("%1 (%2)").arg(
                                      QString::fromLatin1(profiles::KindName(candidate.kind)),
                                      FromLocal(candidate.origin)));
        item->setText(UserColumn, FromLocal(candidate.user));
        const QString location = FromLocal(candidate.folder.string());
        item->setText(LocationColumn, location);
        item->setToolTip(LocationColumn, location);
        item->setText(HoldsColumn, FromLocal(profiles::DescribeContents(candidate.cache)));
        item->setText(NewestColumn, FromLocal(profiles::DescribeNewestChange(candidate.cache)));
        item->setData(LocationColumn, kFolderRole, folder);
        lvwProfiles->insertTopLevelItem(at++, item);
        if (!first)
            first = item;
    }
    if (first)
        lvwProfiles->setCurrentItem(first);
}

// Wide enough for every column where the screen allows; else the location column gives way.
void TdlgChooseProfile::FitToContents() {
    QHeaderView* header = lvwProfiles->header();
    int wanted = 0;
    // Each column needs the widest of its header hint and its texts plus 16 pixels. The location
    // column is counted too, but it is left to stretch.
    for (int column = KindColumn; column <= NewestColumn; ++column) {
        if (column != LocationColumn)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        int widest = header->sectionSizeHint(column);
        for (int row = 0; row < lvwProfiles->topLevelItemCount(); ++row) {
            const QString text = lvwProfiles->topLevelItem(row)->text(column);
            widest = std::max(widest, lvwProfiles->fontMetrics().horizontalAdvance(text) + 16);
        }
        wanted += widest;
    }
    header->setSectionResizeMode(LocationColumn, QHeaderView::Stretch);
    const QScreen* screen = this->screen();
    // The dialog may take nine tenths of the screen's width, or 1000 pixels when there is no
    // screen.
    const int available = screen ? screen->availableGeometry().width() * 9 / 10 : 1000;
    // Example: on a 1920-wide screen (1728 available), a need of 900 gives 980 and a need of 400
    // gives the floor of 560. A larger need is capped at 1728, and the location column gives way.
    resize(std::clamp(wanted + 80, 560, std::max(560, available)), 320);
}

void TdlgChooseProfile::btnBrowseClick() {
    const QString folder = FBrowser(this);
    if (folder.isEmpty())
        return;
    const std::filesystem::path picked(folder.toLocal8Bit().toStdString());
    // Shared with the worker, which a folder that never answers leaves behind.
    struct TLook {
        std::mutex Lock;
        std::vector<profiles::Profile> Found;
    };
    auto look = std::make_shared<TLook>();
    QElapsedTimer waited;
    waited.start();
    // The dialog stays painted; clicks wait until the look is over.
    const auto end = ui::RunOffThread(
        [look, lookAt = FLook, picked](const std::atomic<bool>&) {
            std::vector<profiles::Profile> found = lookAt(picked);
            std::lock_guard guard(look->Lock);
            look->Found = std::move(found);
        },
        [&] {
            // User input is excluded while waiting, so the dialog repaints while clicks and keys
            // wait.
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            // Once FLookLimit has passed, this returns false and the stop flag is set. This work
            // ignores the flag, so the grace of 0 gives Abandoned at once unless the look has
            // already ended.
            return waited.elapsed() < FLookLimit.count();
        },
        {std::chrono::milliseconds(20), std::chrono::milliseconds(0)});
    // When abandoned, nothing is added and the question names the folder that did not answer. The
    // next look that finishes restores the plain question.
    if (end == ui::TOffThreadEnd::Abandoned) {
        lblQuestion->setText(kQuestion + QStringLiteral("\n") + FromLocal(picked.string()) +
                             QStringLiteral(" did not answer in time and was left out."));
        return;
    }
    lblQuestion->setText(kQuestion);
    std::lock_guard guard(look->Lock);
    // Found profiles go to the top, and one already listed is only made current.
    AddRows(look->Found, 0);
    FitToContents();
}

void TdlgChooseProfile::UpdateButtons() {
    btnOK->setEnabled(lvwProfiles->currentItem() != nullptr);
}

std::optional<std::filesystem::path> TdlgChooseProfile::ChosenFolder() const {
    const QTreeWidgetItem* item = lvwProfiles->currentItem();
    // Nothing is chosen unless the dialog was accepted with a current row.
    if (result() != QDialog::Accepted || item == nullptr)
        return std::nullopt;
    return std::filesystem::path(
        item->data(LocationColumn, kFolderRole).toByteArray().toStdString());
}

std::optional<std::filesystem::path> ChooseProfile(std::vector<profiles::Profile> candidates) {
    TdlgChooseProfile dialog(std::move(candidates));
    // exec blocks until OK, Cancel or a double-click ends the dialog, so ChosenFolder sees its
    // final result.
    dialog.exec();
    return dialog.ChosenFolder();
}
