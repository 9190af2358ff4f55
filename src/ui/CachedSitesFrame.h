#pragma once
// The sites frame: the sites found in the URL cache on the left, six tabs with the selected
// site's traces on the right, the totals and the selected site's counts underneath. It owns the
// cache analyzer and the full paths behind the items of the five file tabs.

#include "analysis/CacheAnalyzer.h"
#include "analysis/EntryDetails.h"
#include "platform/FileSystem.h"

#include <QPoint>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QFrame;
class QLabel;
class QSplitter;
class QString;
class QTabWidget;
class TListBox;

namespace widgets {
class TImagePreview;
}

// The part of a path after its last "\" or ":", the whole path when it has neither.
std::string FileNamePart(std::string_view path);

class TframeCachedSites : public QWidget {
    Q_OBJECT

    // Per category (see analysis/Categories.h): its tab, its box, and the full paths behind the
    // box's items (every category whose lines are files).
    TPerCategory<QWidget*> Tabs;
    TPerCategory<TListBox*> Boxes;
    TPerCategory<std::vector<std::string>> Paths;
    // Per category: the index in the analyzer's list of the entry behind each item of its box.
    TPerCategory<std::vector<std::size_t>> Entries;
    std::string FShownSite; // the site whose traces the boxes show

public:
    explicit TframeCachedSites(QWidget* parent = nullptr);
    ~TframeCachedSites() override;

    void InitFrame();
    void LoadSites();
    void DoneFrame();

    // Asked on the frame's thread now and then while a worker of LoadSites reads the cache,
    // with the entries read so far; returning false stops the reading, and the frame shows what
    // was read. A reading that does not stop within 100 ms is left behind: the frame then shows
    // the site list if it was complete, and no entries.
    void SetLoadProgress(TCacheAnalyzer::TProgress Progress) {
        FLoadProgress = std::move(Progress);
    }
    // Whether the last LoadSites was stopped that way.
    bool LoadCancelled() const { return FLoadCancelled; }
    // Whether it stopped because memory ran out (LoadCancelled() is true too).
    bool LoadOutOfMemory() const { return FLoadOutOfMemory; }

    // Published components.
    QLabel* lblTotal;
    QLabel* lblCurrent;
    QFrame* pnl1;
    QLabel* Label4;
    TListBox* lbxSites;
    QFrame* pnl2;
    QTabWidget* pgcSiteInfo;
    QWidget*& tabImages = Tabs[TCategory::Images];
    TListBox*& lbxImages = Boxes[TCategory::Images];
    QWidget*& TabSheet4 = Tabs[TCategory::Pages];
    TListBox*& lbxPages = Boxes[TCategory::Pages];
    QWidget*& tbcMedia = Tabs[TCategory::Media];
    QWidget*& TabSheet1 = Tabs[TCategory::Other];
    TListBox*& lbxOther = Boxes[TCategory::Other];
    QWidget*& TabSheet2 = Tabs[TCategory::Cookies];
    TListBox*& lbxCookies = Boxes[TCategory::Cookies];
    QWidget*& TabSheet3 = Tabs[TCategory::History];
    TListBox*& lbxHistory = Boxes[TCategory::History];
    QLabel* Label1;
    QSplitter* Splitter1;
    TListBox*& lbxMedia = Boxes[TCategory::Media];
    QSplitter* Splitter2;
    widgets::TImagePreview* imgPreview;

    // Event handlers.
    void lbxSitesClick(QObject* Sender);
    void OpenSelFile(QObject* Sender);
    void lbxImagesContextPopup(QObject* Sender, QPoint MousePos, bool& Handled);
    void lbxImagesClick(QObject* Sender);

    // Whether the per-site queries answer from the site entries (made after each LoadSites on a
    // thread of their own) rather than by scanning the snapshot.
    bool SiteEntriesReady() const { return Analyzer && Analyzer->HasSiteEntries(); }

    // The analyzer behind the display, for tests that change a count under the frame.
    TCacheAnalyzer* CacheAnalyzer() const { return Analyzer.get(); }

    // What the last LoadSites could not read of the cache (one sentence each); empty
    // when everything was read.
    const std::vector<std::string>& ReadingFaults() const { return FReadingFaults; }

    // Whether the files of the shown site are still being looked at: the media tab lists a file
    // only once its size is known, and an item's details call a file missing until then.
    bool CheckingFiles() const { return !FSizesChecking.empty() || ListedFilesLeft(); }

    // The details of item `Index` of the box of `Category`; nullopt when there is none.
    std::optional<TEntryDetails> ItemDetails(TCategory Category, int Index) const;
    // Writes the csv export of the selected site to `Destination`; false with `Error` set when
    // it cannot.
    bool ExportSelectedSite(const QString& Destination, QString* Error) const;
    void lbxSitesContextPopup(QPoint MousePos, bool& Handled);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildComponents();
    // Makes the site entries of the listed sites away from this thread; the analyzer takes them
    // when they are done, if it still holds the same snapshot.
    void StartSiteEntries(std::vector<std::string> Sites);
    void StopSiteEntries();
    void BindEvents();
    void ShowSelectedSite();
    // Runs the file queries of `Site` (only those that need file sizes when `SizedOnly`) with
    // the sizes known so far, and fills their boxes.
    void FillFileTabs(const std::string& Site, bool SizedOnly);
    // Looks on a worker at the files the queries asked about and the boxes list whose sizes are
    // not known yet; the tabs that need sizes are filled again as answers come.
    // Queues the files the queries asked sizes of and, for a new selection, every file listed.
    void CheckFileSizes(bool NewSelection);
    void StartSizeLook();
    // Queues up to `Count` more of the shown site's listed files whose size is not known.
    void QueueListedFiles(std::size_t Count);
    bool ListedFilesLeft() const;
    void FileSizesAnswered(const std::vector<std::string>& Files,
                           const std::vector<std::optional<std::uint64_t>>* Sizes,
                           std::uint64_t Epoch);
    void ForgetFileSizes();
    static void FillFileNames(const std::vector<std::string>& List, TListBox* Box);
    void EmptyCategoryBoxes();
    void BuildCategoryTabs();
    // The full path of the item selected on tab `PageIndex`; empty when the tab lists no files,
    // nothing is selected or its index is not below the selected site's count for that tab.
    std::string SelectedFile(int PageIndex) const;
    std::shared_ptr<TCacheAnalyzer> Analyzer; // shared with the worker that reads the cache
    TCacheAnalyzer::TProgress FLoadProgress;
    bool FLoadCancelled = false;
    bool FLoadOutOfMemory = false;
    std::vector<std::string> FReadingFaults;
    std::shared_ptr<std::atomic<bool>> FSiteEntriesStop;
    // Reads the snapshot and nothing else: joined (after a stop) before the snapshot changes.
    std::thread FSiteEntriesBuilder;
    // What the window's thread knows of the profile's files: it never looks at them itself.
    mutable platform::TKnownFileSizes FKnownSizes;
    std::set<std::string, std::less<>> FSizesChecking; // queued or on a worker now
    std::deque<std::string> FSizesQueued;              // not yet handed to a worker
    bool FSizesLooking = false;                        // a worker has some
    // Files the shown site's sized tabs wait for, and when those tabs were last filled again.
    std::set<std::string, std::less<>> FMediaPending;
    // The next of the shown site's listed files to look at: by tab in fill order, then by item.
    struct TListCursor {
        std::size_t Category = 0;
        std::size_t Index = 0;
    } FListedToCheck;
    std::chrono::steady_clock::time_point FLastSizedFill;
    std::uint64_t FSizesEpoch = 0; // a new cache read forgets what earlier workers answer
};
