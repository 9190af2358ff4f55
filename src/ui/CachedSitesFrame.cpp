#include "ui/CachedSitesFrame.h"
#include "platform/AsciiCase.h"

#include "analysis/CountLines.h"
#include "analysis/SiteEntries.h"
#include "platform/CodePage.h"
#include "platform/PathMapper.h"
#include "platform/SeparateProcessors.h"
#include "platform/desktop/CachedFile.h"
#include "platform/desktop/Detached.h"
#include "platform/desktop/DocumentOpener.h"
#include "platform/desktop/ErrorReport.h"
#include "platform/desktop/FileContextMenu.h"
#include "platform/urlcache/UrlCacheApi.h"
#include "platform/urlcache/WebCacheContainers.h"
#include "ui/CategoryWidgets.h"
#include "ui/ListBox.h"
#include "ui/OffThread.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/ImagePreview.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QSaveFile>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace {

constexpr int kDesignWidth = 523;
constexpr int kDesignHeight = 369;
constexpr int kSitePanelWidth = 185;
constexpr int kSplitterThickness = 3;
constexpr int kPreviewDesignHeight = 172;
constexpr int kImagesPage = static_cast<int>(IndexOf(TCategory::Images));

// How long the window lets its events run while it waits for a look at a profile's files, so
// that on a healthy disk a selection, an open or a menu answers as if nothing were in between.
// Past it, the window goes on without the answer.
constexpr std::chrono::milliseconds kQuickAnswer{150};
// A look at some files that has not answered by then never will: they and the files still to be
// looked at are taken as missing. An open that answers later than this is not carried out.
constexpr std::chrono::seconds kFileLookLimit{3};
// Files looked at by one worker: a slow disk that answers them steadily never meets the limit.
constexpr std::size_t kFilesPerLook = 32;
// A selection waits for the files its tabs need up to this many; past it, it fills in later.
constexpr std::size_t kQuickAnswerFiles = 256;
// How often a tab that lists files by their size is filled again while they are looked at.
constexpr std::chrono::milliseconds kSizedFillInterval{250};

QString DisplayText(std::string_view ansiText) {
    return QString::fromStdU16String(platform::AnsiToUtf16(ansiText));
}

// Tabs drawn as flat buttons: the active one pressed in, the others flat until pointed at.
const char* const kFlatTabs = R"(
QTabBar::tab { padding: 2px 7px; margin: 1px; border: 1px solid transparent; }
QTabBar::tab:hover { border-color: palette(mid); }
QTabBar::tab:selected { border-color: palette(dark); background: palette(midlight); }
)";

QVBoxLayout* FillingLayout(QWidget* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

QLabel* FixedLabel(const char* name, const QString& caption, int height, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFixedHeight(height);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

TListBox* NewListBox(const char* name, const char* hint, QWidget* parent) {
    auto* box = new TListBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    if (hint)
        box->setToolTip(QString::fromLatin1(hint));
    return box;
}

QWidget* NewTabSheet(const char* name, const char* caption, QTabWidget* pages) {
    auto* sheet = new QWidget(pages);
    sheet->setObjectName(QString::fromLatin1(name));
    pages->addTab(sheet, QString::fromLatin1(caption));
    return sheet;
}

} // namespace

std::string FileNamePart(std::string_view path) {
    const auto cut = path.find_last_of("\\:");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

TframeCachedSites::TframeCachedSites(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frameCachedSites"));
    BuildComponents();
    BindEvents();
    resize(kDesignWidth, kDesignHeight);
}

TframeCachedSites::~TframeCachedSites() {
    StopSiteEntries();
}

void TframeCachedSites::StartSiteEntries(std::vector<std::string> Sites) {
    StopSiteEntries();
    if (!Analyzer || Sites.empty())
        return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    FSiteEntriesStop = stop;
    std::shared_ptr<TCacheAnalyzer> analyzer = Analyzer;
    QPointer<TframeCachedSites> frame(this);
    try {
        FSiteEntriesBuilder = std::thread([analyzer, sites = std::move(Sites), stop, frame] {
            // Never at the cost of the window's thread, nor of a preview being decoded.
            platform::RunOnlyWhenIdle();
            std::shared_ptr<const TSiteEntries> entries;
            try {
                entries = TSiteEntries::Build(*analyzer, sites, stop.get());
            } catch (const std::bad_alloc&) {
                return; // the queries keep scanning
            }
            if (!entries || *stop)
                return;
            // Delivered on the frame's thread; dropped when the frame is gone by then.
            QMetaObject::invokeMethod(
                frame,
                [frame, analyzer, entries] {
                    if (frame && frame->Analyzer == analyzer)
                        analyzer->SetSiteEntries(entries);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the queries keep scanning.
    }
}

void TframeCachedSites::StopSiteEntries() {
    if (FSiteEntriesStop)
        *FSiteEntriesStop = true;
    if (FSiteEntriesBuilder.joinable())
        FSiteEntriesBuilder.join();
    FSiteEntriesStop.reset();
}

void TframeCachedSites::BuildComponents() {
    auto* frameLayout = FillingLayout(this);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(kSplitterThickness);
    Splitter1->setChildrenCollapsible(false);

    pnl1 = new QFrame(Splitter1);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    pnl1->setFrameShape(QFrame::NoFrame);
    auto* sitesLayout = FillingLayout(pnl1);
    Label4 = FixedLabel("Label4", QStringLiteral("Select site to view traces:"), 16, pnl1);
    Label4->setFont(widgets::DialogFont(10, true));
    lbxSites = NewListBox("lbxSites", "Select site to view traces from it", pnl1);
    sitesLayout->addWidget(Label4);
    sitesLayout->addWidget(lbxSites);

    pnl2 = new QFrame(Splitter1);
    pnl2->setObjectName(QStringLiteral("pnl2"));
    pnl2->setFrameShape(QFrame::NoFrame);
    auto* tracesLayout = FillingLayout(pnl2);
    Label1 = FixedLabel("Label1", QStringLiteral("Traces already on your hard drive:"), 16, pnl2);
    Label1->setFont(widgets::DialogFont(10, true));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pgcSiteInfo = new QTabWidget(pnl2);
    pgcSiteInfo->setObjectName(QStringLiteral("pgcSiteInfo"));
    pgcSiteInfo->setDocumentMode(true);
    pgcSiteInfo->tabBar()->setStyleSheet(QString::fromLatin1(kFlatTabs));
    pgcSiteInfo->tabBar()->setDrawBase(false);
    tracesLayout->addWidget(Label1);
    tracesLayout->addWidget(pgcSiteInfo);

    BuildCategoryTabs();
    pgcSiteInfo->setCurrentWidget(tabImages);

    Splitter1->addWidget(pnl1);
    Splitter1->addWidget(pnl2);
    // No stretch factors: a splitter without them shares a change of size among its panes in
    // proportion to their sizes, so the site list grows with the window as the tabs do.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setSizes({kSitePanelWidth, kDesignWidth - kSitePanelWidth - kSplitterThickness});

    lblTotal = FixedLabel("lblTotal", QString(), 21, this);
    lblTotal->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblCurrent = FixedLabel("lblCurrent", QStringLiteral("Label2"), 17, this);
    lblCurrent->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    frameLayout->addWidget(Splitter1, 1);
    frameLayout->addWidget(lblTotal);
    frameLayout->addWidget(lblCurrent);
}

void TframeCachedSites::BuildCategoryTabs() {
    for (const TCategoryWidgets& category : kCategoryWidgets) {
        QWidget* tab = NewTabSheet(category.TabName, category.TabCaption, pgcSiteInfo);
        Tabs[category.Category] = tab;
        if (category.Category != TCategory::Images) {
            Boxes[category.Category] = NewListBox(category.BoxName, category.BoxHint, tab);
            FillingLayout(tab)->addWidget(Boxes[category.Category]);
            continue;
        }
        // The images share their tab with the preview of the selected one.
        Splitter2 = new QSplitter(Qt::Vertical, tab);
        Splitter2->setObjectName(QStringLiteral("Splitter2"));
        Splitter2->setHandleWidth(kSplitterThickness);
        Splitter2->setChildrenCollapsible(false);
        Boxes[category.Category] = NewListBox(category.BoxName, category.BoxHint, Splitter2);
        imgPreview = new widgets::TImagePreview(Splitter2);
        imgPreview->setObjectName(QStringLiteral("imgPreview"));
        Splitter2->addWidget(Boxes[category.Category]);
        Splitter2->addWidget(imgPreview);
        Splitter2->setStretchFactor(0, 0);
        Splitter2->setStretchFactor(1, 0);
        Splitter2->setSizes({kPreviewDesignHeight, kPreviewDesignHeight});
        FillingLayout(tab)->addWidget(Splitter2);
    }
}

void TframeCachedSites::BindEvents() {
    connect(lbxSites, &TListBox::SelectionChangedByUser, this,
            [this] { desktop::RunReporting([this] { lbxSitesClick(lbxSites); }); });
    connect(lbxImages, &TListBox::SelectionChangedByUser, this,
            [this] { desktop::RunReporting([this] { lbxImagesClick(lbxImages); }); });
    for (const TCategoryInfo& info : kCategories) {
        const TCategory category = info.Category;
        Boxes[category]->SetTooltipFunction([this, category](int row) {
            const std::optional<TEntryDetails> details = ItemDetails(category, row);
            return details ? DisplayText(DetailsTooltip(*details)) : QString();
        });
    }
    lbxSites->installEventFilter(this);
    lbxSites->viewport()->installEventFilter(this);
    for (TListBox* box : Boxes.Values) {
        connect(box, &TListBox::DoubleClicked, this,
                [this, box] { desktop::RunReporting([this, box] { OpenSelFile(box); }); });
        // Mouse requests arrive at the viewport or a scroll bar, keyboard ones at the box itself.
        box->installEventFilter(this);
        box->viewport()->installEventFilter(this);
        box->verticalScrollBar()->installEventFilter(this);
        box->horizontalScrollBar()->installEventFilter(this);
    }
    pgcSiteInfo->installEventFilter(this);
}

bool TframeCachedSites::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ContextMenu)
        return QWidget::eventFilter(watched, event);
    auto* request = static_cast<QContextMenuEvent*>(event);
    QObject* sender = watched;
    auto* scrollBar = qobject_cast<QScrollBar*>(watched);
    TListBox* box = qobject_cast<TListBox*>(watched);
    for (QObject* part = watched->parent(); part && !box; part = part->parent())
        box = qobject_cast<TListBox*>(part);
    if (box)
        sender = box;
    // The menu opens where it was asked for: at the pointer, or from the keyboard at the
    // selected item (of the active tab's box when the tab strip asked). Positions are the
    // frame's own.
    QPoint mousePos = mapFromGlobal(request->globalPos());
    if (request->reason() == QContextMenuEvent::Keyboard) {
        TListBox* shown = box;
        if (!shown) {
            const int page = pgcSiteInfo->currentIndex();
            if (page >= 0 && page < static_cast<int>(kCategoryCount))
                shown = Boxes[kCategories[static_cast<std::size_t>(page)].Category];
        }
        if (shown) {
            const QRect item = shown->visualRect(shown->currentIndex());
            const QPoint at = item.isValid() ? item.center() : QPoint(0, 0);
            mousePos = mapFromGlobal(shown->viewport()->mapToGlobal(at));
        }
    }
    bool handled = false;
    if (box == lbxSites)
        desktop::RunReporting([&] { lbxSitesContextPopup(mousePos, handled); });
    else
        desktop::RunReporting([&] { lbxImagesContextPopup(sender, mousePos, handled); });
    // A scroll bar has a menu of its own, shown when no file's menu was; the other controls
    // have none, and the request must not reach the tab control again on its way up.
    return handled || !scrollBar;
}

void TframeCachedSites::EmptyCategoryBoxes() {
    for (TListBox* box : Boxes.Values)
        box->Clear();
    for (std::vector<std::size_t>& entries : Entries.Values)
        entries.clear();
}

void TframeCachedSites::InitFrame() {
    for (std::vector<std::string>& paths : Paths.Values)
        paths.clear();
    EmptyCategoryBoxes();
    lbxSites->Clear();
    ForgetFileSizes();
    Analyzer = std::make_shared<TCacheAnalyzer>();
    const int previewHeight = tabImages->height() / 2;
    const int listHeight =
        std::max(0, Splitter2->height() - Splitter2->handleWidth() - previewHeight);
    Splitter2->setSizes({listHeight, previewHeight});
}

namespace {

// One sentence per WebCache database of the profile that was dirty or could not be read whole.
std::vector<std::string> DatabaseFaults() {
    std::vector<std::string> faults;
    const platform::ProfileRoot profile = platform::CurrentProfile();
    for (const auto& file : platform::urlcache::FindWebCacheFiles(profile)) {
        // The contents the load has just read: asking again costs a look at the file.
        const auto contents = platform::urlcache::ReadWebCache(profile, file);
        if (!contents)
            continue;
        const std::string name = file.filename().string();
        if (!contents->opened) {
            faults.push_back("The cache database " + name + " could not be read (" +
                             contents->error + ").");
            continue;
        }
        const auto skipped = contents->skippedSoFar();
        if (!contents->dirty && skipped.total() == 0 && contents->containersLeftOut == 0)
            continue;
        std::string sentence = "The cache database " + name;
        if (contents->dirty)
            sentence += " was not shut down cleanly (it is read as it is, its newest changes "
                        "may be missing)";
        if (skipped.total() != 0 || contents->containersLeftOut != 0) {
            sentence += contents->dirty ? " and" : "";
            sentence += " could not be read whole: " + std::to_string(skipped.pages) + " pages, " +
                        std::to_string(skipped.rows) + " rows, " + std::to_string(skipped.values) +
                        " values and " + std::to_string(skipped.catalogEntries) +
                        " catalog entries were unreadable, " + std::to_string(skipped.loops) +
                        " walks were cut short, " + std::to_string(contents->containersLeftOut) +
                        " containers were left out";
        }
        faults.push_back(sentence + ".");
    }
    return faults;
}

} // namespace

void TframeCachedSites::LoadSites() {
    // The reading runs on a worker so that this thread can keep the splash painted and take its
    // Cancel; what the worker needs it shares, since a worker stuck in a read is left behind.
    struct TRead {
        std::shared_ptr<TCacheAnalyzer> Analyzer;
        std::atomic<std::size_t> EntriesRead{0};
        std::mutex Lock;
        std::optional<std::string> Sites; // once the site list is complete
        bool Cancelled = false;
        bool OutOfMemory = false;
        std::vector<std::string> Faults;
    };
    StopSiteEntries(); // it reads the snapshot that is about to change
    ForgetFileSizes();
    auto read = std::make_shared<TRead>();
    read->Analyzer = Analyzer;
    const TCacheAnalyzer::TProgress progress = FLoadProgress;
    const auto end = ui::RunOffThread(
        [read](const std::atomic<bool>& stop) {
            TCacheAnalyzer& analyzer = *read->Analyzer;
            struct TProgressLent {
                TCacheAnalyzer& Borrower;
                ~TProgressLent() { Borrower.SetProgress(nullptr); }
            } lent{analyzer};
            analyzer.SetProgress([&read = *read, &stop](std::size_t entriesRead) {
                read.EntriesRead = entriesRead;
                return !stop;
            });
            // One walk of each container gives both the snapshot and the site list; stopped
            // early, both hold what was read.
            std::string sites = analyzer.AnalyzeWithSiteList();
            const bool cancelled = analyzer.Cancelled();
            const bool outOfMemory = analyzer.RanOutOfMemory();
            {
                std::lock_guard guard(read->Lock);
                read->Sites = std::move(sites);
            }
            // What the databases could not give, said while their contents are still kept.
            std::vector<std::string> faults = analyzer.EarlyEnds();
            for (std::string& fault : DatabaseFaults())
                faults.push_back(std::move(fault));
            // The window reads the cache once: the container bytes kept for another search
            // would only hold memory for the rest of the session.
            platform::ForgetReadContainers();
            std::lock_guard guard(read->Lock);
            read->Cancelled = cancelled;
            read->OutOfMemory = outOfMemory;
            read->Faults = std::move(faults);
        },
        progress ? std::function<bool()>([&] { return progress(read->EntriesRead); })
                 : std::function<bool()>());
    std::optional<std::string> sites;
    {
        std::lock_guard guard(read->Lock);
        sites = read->Sites;
        FLoadCancelled = read->Cancelled;
        FLoadOutOfMemory = read->OutOfMemory;
        FReadingFaults = read->Faults;
    }
    if (end == ui::TOffThreadEnd::Abandoned) {
        // The worker still has the analyzer: the frame shows the site list if it was complete,
        // over an empty snapshot of its own.
        Analyzer = std::make_shared<TCacheAnalyzer>();
        FLoadCancelled = true;
        FLoadOutOfMemory = false;
    }
    lbxSites->Assign(SplitLines(sites.value_or(std::string())));
    if (lbxSites->Count() > 0)
        lbxSites->SetItemIndex(0);
    ShowSelectedSite();
    if (end != ui::TOffThreadEnd::Abandoned)
        StartSiteEntries(lbxSites->Items());
}

void TframeCachedSites::ShowSelectedSite() {
    EmptyCategoryBoxes();
    const int selected = lbxSites->ItemIndex();
    if (selected < 0)
        return;
    const std::string site = platform::AsciiLowerCase(lbxSites->Item(selected));

    FShownSite = site;
    FillFileTabs(site, false);
    {
        const platform::TAnswerSizesFrom known(&FKnownSizes);
        for (TCategory category : kFillOrder)
            if (InfoOf(category).Rule.HistoryLine)
                Boxes[category]->Assign(
                    SplitLines(Analyzer->GetSite(category, site, &Entries[category])));
    }

    lblTotal->setText(DisplayText(FormatTotalLine(*Analyzer)));
    lblCurrent->setText(DisplayText(FormatCurrentLine(*Analyzer)));
    CheckFileSizes(true);
    // A few files are looked at quicker than a repaint: the tabs then come up whole. A site of
    // many files shows what is known now and fills in. (The items' details wait for nobody.)
    if (FMediaPending.size() <= kQuickAnswerFiles)
        desktop::WaitBriefly([this] { return FMediaPending.empty(); }, kQuickAnswer);
}

void TframeCachedSites::FillFileTabs(const std::string& Site, bool SizedOnly) {
    const auto wanted = [SizedOnly](TCategory category) {
        const TLineRule& rule = InfoOf(category).Rule;
        return !rule.HistoryLine && (!SizedOnly || rule.NeedsMediaSize);
    };
    // The item selected in a box filled again stays selected where it is still listed.
    TPerCategory<std::string> selectedPaths;
    for (TCategory category : kFillOrder) {
        const int index = Boxes[category]->ItemIndex();
        if (SizedOnly && wanted(category) && index >= 0 &&
            static_cast<std::size_t>(index) < Paths[category].size())
            selectedPaths[category] = Paths[category][static_cast<std::size_t>(index)];
    }
    // Every file query first, then the boxes: a query that fails part way leaves the boxes as
    // they were emptied.
    {
        const platform::TAnswerSizesFrom known(&FKnownSizes);
        for (TCategory category : kFillOrder)
            if (wanted(category))
                Paths[category] = SplitLines(Analyzer->GetSite(category, Site, &Entries[category]));
    }
    for (TCategory category : kFillOrder) {
        if (!wanted(category))
            continue;
        FillFileNames(Paths[category], Boxes[category]);
        if (selectedPaths[category].empty())
            continue;
        const std::vector<std::string>& paths = Paths[category];
        const auto kept = std::find(paths.begin(), paths.end(), selectedPaths[category]);
        if (kept != paths.end())
            Boxes[category]->SetItemIndex(static_cast<int>(kept - paths.begin()));
    }
}

void TframeCachedSites::ForgetFileSizes() {
    FKnownSizes = {};
    FSizesChecking.clear();
    FSizesQueued.clear();
    FMediaPending.clear();
    FListedToCheck = {};
    FSizesLooking = false;
    ++FSizesEpoch;
}

void TframeCachedSites::CheckFileSizes(bool NewSelection) {
    // What the queries asked about (the files a tab lists only once their size is known) first,
    // then, for a new selection, every file the boxes list: an item's details say whether its
    // file is there. What earlier selections left queued is dropped: the site shown now is the
    // one looked at.
    if (NewSelection) {
        for (const std::string& path : FSizesQueued)
            FSizesChecking.erase(path);
        FSizesQueued.clear();
        FMediaPending.clear();
    }
    std::vector<std::string> sized;
    for (const std::string& path : FKnownSizes.Unknown) {
        if (path.empty() || FKnownSizes.Sizes.count(path) != 0)
            continue;
        FMediaPending.insert(path);
        if (FSizesChecking.insert(path).second)
            sized.push_back(path);
    }
    FKnownSizes.Unknown.clear();
    FSizesQueued.insert(FSizesQueued.begin(), sized.begin(), sized.end());
    if (NewSelection)
        FListedToCheck = {};
    StartSizeLook();
}

bool TframeCachedSites::ListedFilesLeft() const {
    for (std::size_t i = FListedToCheck.Category; i < kCategoryCount; ++i) {
        const TCategory category = kFillOrder[i];
        const std::size_t from = i == FListedToCheck.Category ? FListedToCheck.Index : 0;
        if (!InfoOf(category).Rule.HistoryLine && from < Paths[category].size())
            return true;
    }
    return false;
}

void TframeCachedSites::QueueListedFiles(std::size_t Count) {
    // The listed files are taken a few at a time as the looks go on, not copied into the queue
    // at once: a site of two hundred thousand files is selected as quickly as a small one.
    while (Count > 0 && FListedToCheck.Category < kCategoryCount) {
        const TCategory category = kFillOrder[FListedToCheck.Category];
        const std::vector<std::string>& paths = Paths[category];
        if (InfoOf(category).Rule.HistoryLine || FListedToCheck.Index >= paths.size()) {
            ++FListedToCheck.Category;
            FListedToCheck.Index = 0;
            continue;
        }
        const std::string& path = paths[FListedToCheck.Index++];
        if (!path.empty() && FKnownSizes.Sizes.count(path) == 0 &&
            FSizesChecking.insert(path).second) {
            FSizesQueued.push_back(path);
            --Count;
        }
    }
}

void TframeCachedSites::StartSizeLook() {
    if (FSizesLooking)
        return;
    if (FSizesQueued.empty())
        QueueListedFiles(kFilesPerLook);
    if (FSizesQueued.empty())
        return;
    const std::size_t count = std::min(kFilesPerLook, FSizesQueued.size());
    std::vector<std::string> files(FSizesQueued.begin(), FSizesQueued.begin() + count);
    FSizesQueued.erase(FSizesQueued.begin(), FSizesQueued.begin() + count);
    FSizesLooking = true;
    const std::uint64_t epoch = FSizesEpoch;
    desktop::RunDetached(
        this, kFileLookLimit,
        [this, files, epoch]() -> std::function<void()> {
            auto sizes = std::make_shared<std::vector<std::optional<std::uint64_t>>>();
            sizes->reserve(files.size());
            for (const std::string& path : files)
                sizes->push_back(platform::FileSizeOfWindowsPath(path));
            // Run on the frame's thread, and only while the frame exists.
            return [this, files, sizes, epoch] { FileSizesAnswered(files, sizes.get(), epoch); };
        },
        [this, files, epoch] { FileSizesAnswered(files, nullptr, epoch); });
}

void TframeCachedSites::FileSizesAnswered(const std::vector<std::string>& Files,
                                          const std::vector<std::optional<std::uint64_t>>* Sizes,
                                          std::uint64_t Epoch) {
    if (Epoch != FSizesEpoch || !Analyzer)
        return; // asked of a cache read before this one
    FSizesLooking = false;
    // No answer in time: the files are missing, as an open that cannot reach them finds them,
    // and so are those still queued, which lie on the same profile that stopped answering.
    for (std::size_t i = 0; i < Files.size(); ++i) {
        FKnownSizes.Sizes[Files[i]] =
            Sizes && i < Sizes->size() ? (*Sizes)[i] : std::optional<std::uint64_t>();
        FSizesChecking.erase(Files[i]);
    }
    if (!Sizes) {
        for (const std::string& path : FSizesQueued) {
            FKnownSizes.Sizes[path] = std::nullopt;
            FSizesChecking.erase(path);
        }
        FSizesQueued.clear();
        FListedToCheck.Category = kCategoryCount; // the rest lie on the same profile
    }
    bool mediaAnswered = !Sizes && !FMediaPending.empty();
    if (!Sizes)
        FMediaPending.clear();
    for (const std::string& file : Files)
        mediaAnswered = FMediaPending.erase(file) != 0 || mediaAnswered;
    if (FShownSite.empty() || lbxSites->ItemIndex() < 0) {
        StartSizeLook();
        return;
    }
    // The tabs that list files by their size are filled again once their files are all known,
    // and meanwhile now and then: a site of many thousand files fills in as they are looked at,
    // without a fill for every few dozen.
    const auto now = std::chrono::steady_clock::now();
    if (mediaAnswered && (FMediaPending.empty() || now - FLastSizedFill >= kSizedFillInterval)) {
        FLastSizedFill = now;
        FillFileTabs(FShownSite, true);
        lblCurrent->setText(DisplayText(FormatCurrentLine(*Analyzer)));
    }
    CheckFileSizes(false);
}

void TframeCachedSites::FillFileNames(const std::vector<std::string>& List, TListBox* Box) {
    std::vector<std::string> names;
    names.reserve(List.size());
    for (const std::string& path : List)
        names.push_back(FileNamePart(path));
    Box->Assign(std::move(names)); // one reset of the box's items
}

void TframeCachedSites::DoneFrame() {
    StopSiteEntries();
    EmptyCategoryBoxes();
    lbxSites->Clear();
    for (std::vector<std::string>& paths : Paths.Values)
        paths = {};
    Analyzer.reset();
}

void TframeCachedSites::lbxSitesClick(QObject*) {
    ShowSelectedSite();
}

std::string TframeCachedSites::SelectedFile(int PageIndex) const {
    if (!Analyzer || PageIndex < 0 || PageIndex >= static_cast<int>(kCategoryCount))
        return {};
    const TCategory category = kCategories[static_cast<std::size_t>(PageIndex)].Category;
    if (InfoOf(category).Rule.HistoryLine)
        return {};
    const std::vector<std::string>& paths = Paths[category];
    const int index = Boxes[category]->ItemIndex();
    // The path list can only be shorter than the bound when a query failed half way; an
    // index past it has no file either.
    if (index < 0 || index >= Analyzer->SiteCount(category) ||
        static_cast<std::size_t>(index) >= paths.size())
        return {};
    return paths[static_cast<std::size_t>(index)];
}

void TframeCachedSites::OpenSelFile(QObject*) {
    const int page = pgcSiteInfo->currentIndex();
    if (page < 0 || page >= static_cast<int>(kCategoryCount))
        return;
    const TCategory category = kCategories[static_cast<std::size_t>(page)].Category;
    if (InfoOf(category).Rule.HistoryLine) {
        // A history line is the visit itself: open its URL.
        const int index = Boxes[category]->ItemIndex();
        if (index < 0)
            return;
        const std::string& text = Boxes[category]->Item(index);
        const auto at = text.find('@');
        desktop::OpenWebAddress(at == std::string::npos ? std::string_view(text)
                                                        : std::string_view(text).substr(at + 1));
        return;
    }
    const std::string path = SelectedFile(page);
    if (path.empty())
        return;
    // The file is looked at and typed on a worker; it opens when that answers, and not at all
    // when it does not answer in time.
    const desktop::TDetachedWork looking = desktop::RunDetached(
        this, kFileLookLimit,
        [path]() -> std::function<void()> {
            const std::optional<desktop::TCachedFile> file = desktop::InspectCachedFile(path);
            if (!file)
                return [] {};
            return
                [file] { desktop::RunReporting([&file] { desktop::OpenInspectedFile(*file); }); };
        },
        {});
    desktop::WaitBriefly([&looking] { return looking.Answered(); }, kQuickAnswer);
}

void TframeCachedSites::lbxImagesContextPopup(QObject*, QPoint MousePos, bool& Handled) {
    const int page = pgcSiteInfo->currentIndex();
    if (page < 0 || page >= static_cast<int>(kCategoryCount))
        return;
    const TCategory category = kCategories[static_cast<std::size_t>(page)].Category;
    const std::optional<TEntryDetails> details =
        ItemDetails(category, Boxes[category]->ItemIndex());
    if (!details)
        return;
    desktop::TItemMenuExtras extras;
    extras.Address = details->Address;
    // The file's own actions need a look at it, made on a worker: a file that does not answer
    // at once gets a menu without them.
    const std::string path = SelectedFile(page);
    auto subject = std::make_shared<desktop::TFileMenuSubject>();
    if (!path.empty()) {
        const desktop::TDetachedWork looking =
            desktop::RunDetached(this, kQuickAnswer,
                                 [path, subject]() -> std::function<void()> {
                                     desktop::TFileMenuSubject found =
                                         desktop::InspectForMenu(path);
                                     return [subject, found] { *subject = found; };
                                 },
                                 {});
        desktop::WaitBriefly([&looking] { return looking.Answered(); }, kQuickAnswer);
    }
    desktop::ShowFileContextMenu(this, path, *subject, MousePos, extras);
    Handled = true;
}

void TframeCachedSites::lbxSitesContextPopup(QPoint MousePos, bool& Handled) {
    const int selected = lbxSites->ItemIndex();
    if (selected < 0 || !Analyzer)
        return;
    desktop::TMenuCommands commands;
    commands.push_back({QStringLiteral("&Export Site..."), [this, selected] {
                            const QString name =
                                DisplayText(lbxSites->Item(selected)) + QStringLiteral(".csv");
                            const QString destination = desktop::AskSaveFileName(this, name);
                            if (destination.isEmpty())
                                return false;
                            QString error;
                            if (!ExportSelectedSite(destination, &error)) {
                                desktop::ShowErrorBox(error);
                                return false;
                            }
                            return true;
                        }});
    desktop::RunMenu(this, MousePos, commands);
    Handled = true;
}

std::optional<TEntryDetails> TframeCachedSites::ItemDetails(TCategory Category, int Index) const {
    const std::vector<std::size_t>& entries = Entries[Category];
    if (!Analyzer || Index < 0 || static_cast<std::size_t>(Index) >= entries.size() ||
        Index >= Boxes[Category]->Count())
        return std::nullopt;
    const TCacheAnalyzer::TEntryList& list = Analyzer->List(Category);
    const std::size_t entry = entries[static_cast<std::size_t>(Index)];
    if (entry >= list.size())
        return std::nullopt;
    const platform::TAnswerSizesFrom known(&FKnownSizes);
    return DetailsOf(*Analyzer, Category, entry, FShownSite);
}

bool TframeCachedSites::ExportSelectedSite(const QString& Destination, QString* Error) const {
    // The rows say whether each file is there: the looks still running are let finish.
    desktop::WaitBriefly([this] { return !CheckingFiles(); }, kFileLookLimit);
    std::string text;
    TDetailsExport exporter(TExportFormat::Csv);
    exporter.Begin(text);
    // The rows of what the tabs list, in the order of the tabs.
    for (const TCategoryInfo& info : kCategories)
        for (int i = 0; i < Boxes[info.Category]->Count(); ++i)
            if (const std::optional<TEntryDetails> details = ItemDetails(info.Category, i))
                exporter.Row(*details, text);
    exporter.End(text);
    QSaveFile out(Destination);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !out.commit()) {
        if (Error)
            *Error = QStringLiteral("The site could not be exported to %1: %2")
                         .arg(Destination, out.errorString());
        return false;
    }
    return true;
}

void TframeCachedSites::lbxImagesClick(QObject*) {
    const std::string path = SelectedFile(kImagesPage);
    if (path.empty())
        return;
    imgPreview->NavigateCachedFile(path);
}
