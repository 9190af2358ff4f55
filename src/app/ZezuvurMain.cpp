/*
 * Builds the main window and drives its start and its end. The constructor lays out the link
 * panel, a hidden notice label, the sites frame and the profile line, then reads the cache through
 * FormCreate behind a splash window and restores the splitters from the settings. The destructor
 * saves the splitters before FormDestroy lets the frame go. After the read, the notice label
 * gathers everything that left the lists incomplete, and the profile line names the browsers read.
 * Each handler runs inside desktop::RunReporting.
 */
#include "app/ZezuvurMain.h"

#include "app/AppIcon.h"
#include "app/LaunchUtils.h"
#include "platform/AccessTimes.h"
#include "platform/CodePage.h"
#include "platform/TextEscape.h"
#include "platform/desktop/ErrorReport.h"
#include "platform/urlcache/SkippedContainers.h"
#include "settings/OptionsUnit.h"
#include "ui/CachedSitesFrame.h"
#include "ui/ProfileLine.h"
#include "ui/widgets/Fonts.h"
#include "ui/widgets/LayoutNow.h"
#include "ui/widgets/SplashWindow.h"

#include "Version.h"

#include <algorithm>
#include <set>

#include <QFile>
#include <QMouseEvent>
#include <QSplitter>
#include <QVBoxLayout>

#include <memory>
#include <optional>

const char* const kHomePageAddress = "http://www.divezor.example/";

namespace {

// The designed screen position of the window's top-left corner.
constexpr int kLeft = 234;
constexpr int kTop = 118;
// The client area of the designed 555 x 489 window.
constexpr int kClientWidth = 547;
constexpr int kClientHeight = 459;
// The fixed height of the link panel; the sites frame takes whatever height is left.
constexpr int kPanelHeight = 33;
// Skipped containers named one by one in the notice; more are counted.
constexpr std::size_t kNamedSkips = 5;

// A splitter of two panes at the sizes the settings keep, when they keep any; the splitter
// shares out any difference from its own size in proportion.
void RestorePanes(QSplitter* splitter, const std::optional<TPaneSizes>& sizes) {
    // Stored sizes are applied only when they are plausible and the splitter really has two panes;
    // otherwise the layout keeps its own sizes.
    if (sizes && sizes->Plausible() && splitter->count() == 2)
        splitter->setSizes({sizes->First, sizes->Second});
}

// Returns nothing for a splitter that does not have two panes or whose sizes fail Plausible, so
// the destructor leaves the stored value as it was.
std::optional<TPaneSizes> PanesOf(const QSplitter* splitter) {
    const QList<int> sizes = splitter->sizes();
    if (sizes.size() != 2)
        return std::nullopt;
    const TPaneSizes panes{sizes[0], sizes[1]};
    if (!panes.Plausible())
        return std::nullopt;
    return panes;
}

} // namespace

TLinkPanel::TLinkPanel(QWidget* parent) : QLabel(parent) {}

// Remembers whether a left press began on the panel; only a release that follows such a press can
// count as a click.
void TLinkPanel::mousePressEvent(QMouseEvent* event) {
    FPressed = event->button() == Qt::LeftButton;
    event->accept();
}

void TLinkPanel::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press, a left release and the pointer still inside the panel, so
    // dragging off the panel before releasing cancels it.
    const bool click = FPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    FPressed = false;
    event->accept();
    if (click)
        emit clicked();
}

// The second press of a double-click has already been seen; the release that ends it is no new
// click, so a double-click opens the page once.
void TLinkPanel::mouseDoubleClickEvent(QMouseEvent* event) {
    FPressed = false;
    event->accept();
}

TfrmZezuvurMain::TfrmZezuvurMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("frmZezuvurMain"));
    setWindowTitle(QStringLiteral("Zezuvur %1.%2 FREEWARE")
                       .arg(zezuvur::kVersionMajor)
                       .arg(zezuvur::kVersionMinor));
    setWindowIcon(ApplicationIcon());
    setFont(widgets::DialogFont(8));
    BuildComponents();
    move(kLeft, kTop);
    resize(kClientWidth, kClientHeight);
    widgets::LayOutNow(this);
    desktop::RunReporting([this] { FormCreate(this); });
    // After the frame's own start, which sets the preview's designed height.
    if (Options != nullptr) {
        RestorePanes(frameSites->Splitter1, Options->SitesPanes);
        RestorePanes(frameSites->Splitter2, Options->PreviewPanes);
    }
}

TfrmZezuvurMain::~TfrmZezuvurMain() {
    // A window that had nothing to measure leaves the sizes the settings hold.
    if (Options != nullptr) {
        // The sizes are read before FormDestroy runs DoneFrame, while the splitters still hold
        // what the user left them at.
        if (auto panes = PanesOf(frameSites->Splitter1))
            Options->SitesPanes = panes;
        if (auto panes = PanesOf(frameSites->Splitter2))
            Options->PreviewPanes = panes;
    }
    desktop::RunReporting([this] { FormDestroy(this); });
}

void TfrmZezuvurMain::BuildComponents() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new TLinkPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kPanelHeight);
    Panel1->setText(QStringLiteral("CLICK HERE TO VISIT OUR WEB-SITE : www.divezor.example"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Sunken); // lowered outside, raised inside
    Panel1->setAutoFillBackground(true);
    // The panel takes the palette's base colour as its background and the highlight colour for its
    // caption, so it looks like a link in the current theme.
    QPalette colours = Panel1->palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Base));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::Highlight));
    Panel1->setPalette(colours);
    QFont caption = Panel1->font();
    caption.setBold(true);
    caption.setUnderline(true);
    Panel1->setFont(caption);
    Panel1->setCursor(Qt::PointingHandCursor);
    // The click goes through RunReporting, like the form's other handlers.
    connect(Panel1, &TLinkPanel::clicked, this,
            [this] { desktop::RunReporting([this] { Panel1Click(Panel1); }); });

    lblNotice = new QLabel(this);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    // Plain text, because container names and faults come from disk and must not be read as
    // markup.
    lblNotice->setTextFormat(Qt::PlainText);
    lblNotice->setWordWrap(true);
    lblNotice->setMargin(4);
    lblNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until ShowLoadNotice finds something to say.
    lblNotice->hide();

    frameSites = new TframeCachedSites(this);
    frameSites->setObjectName(QStringLiteral("frameSites"));

    layout->addWidget(Panel1);
    layout->addWidget(lblNotice);
    // Stretch factor 1: only the sites frame grows with the window.
    layout->addWidget(frameSites, 1);
    layout->addWidget(new TProfileLine(this));
    frameSites->setFocus();
}

void TfrmZezuvurMain::FormCreate(QObject*) {
    // The splash lives only inside FormCreate. finish destroys it before bringing the window to
    // the front, on both the normal path and the failing one.
    std::unique_ptr<widgets::TSplashWindow> splash;
    const auto finish = [&] {
        splash.reset();
        ForceForeground(this, true);
    };
    try {
        splash = std::make_unique<widgets::TSplashWindow>(
            ApplicationPixmap(), QStringLiteral("Analyzing your computer, please wait..."));
        frameSites->InitFrame();
        // Empties the notes of any earlier read, so the notice reports only this read's skipped
        // containers.
        platform::urlcache::TakeSkippedContainers(); // notes of an earlier reading
        // The progress callback holds the splash by reference, so it is removed as soon as the
        // read ends, on either path, before the splash is destroyed.
        frameSites->SetLoadProgress(
            [&splash](std::size_t entriesRead) { return splash->ShowProgress(entriesRead); });
        frameSites->LoadSites();
        frameSites->SetLoadProgress(nullptr);
    } catch (...) {
        // On a failure the notice still shows what was learnt, and then the exception is passed
        // on.
        frameSites->SetLoadProgress(nullptr);
        ShowLoadNotice();
        finish();
        throw;
    }
    ShowLoadNotice();
    ShowBrowsersRead();
    finish();
}

void TfrmZezuvurMain::ShowBrowsersRead() {
    const TCacheAnalyzer* analyzer = frameSites->CacheAnalyzer();
    auto* line = findChild<TProfileLine*>();
    if (analyzer == nullptr || line == nullptr)
        return;
    std::vector<std::string> browsers;
    // Each browser and profile pair is listed once, in the order the sources first name it;
    // sources with no browser are skipped.
    for (const TEntrySource& source : analyzer->Sources()) {
        if (source.Browser.empty())
            continue;
        const std::string name = source.Browser + " (" + source.BrowserProfile + ")";
        if (std::find(browsers.begin(), browsers.end(), name) == browsers.end())
            browsers.push_back(name);
    }
    line->SetBrowsers(browsers);
}

void TfrmZezuvurMain::ShowLoadNotice() {
    QStringList lines;
    // When memory ran out, that is reported rather than a cancel, even if both happened.
    if (frameSites->LoadOutOfMemory())
        lines << QStringLiteral("Memory ran out while the cache was read: the lists show only "
                                "what was read before.");
    else if (frameSites->LoadCancelled())
        lines << QStringLiteral("Reading the cache was stopped: the lists show only what was "
                                "read before.");
    // Taking the skipped containers empties that record, so each read's notes appear only once.
    auto skipped = platform::urlcache::TakeSkippedContainers();
    // One container of each reason is named before a second of any: seventy periodic containers
    // over their limit must not hide the one cut short behind them.
    std::set<std::string> reasonsMet;
    // Reasons A, A, B, A, C become A, B, C, A, A: the first container of each reason moves to the
    // front, and the order within both groups is kept.
    std::stable_partition(skipped.begin(), skipped.end(), [&](const auto& container) {
        return reasonsMet.insert(container.reason).second;
    });
    // At most kNamedSkips containers are named. With 8 skipped, 5 lines name a container and one
    // more line counts the other 3.
    for (std::size_t i = 0; i < skipped.size() && i < kNamedSkips; ++i) {
        const std::string name = platform::EscapeControlCharacters(skipped[i].indexFile.string());
        lines << (skipped[i].partlyRead ? QStringLiteral("Read in part: %1: it %2.")
                                        : QStringLiteral("Not read: %1: it %2."))
                     .arg(QFile::decodeName(QByteArray::fromStdString(name)),
                          QString::fromStdString(skipped[i].reason));
    }
    if (skipped.size() > kNamedSkips)
        lines << QStringLiteral("Not read or read in part: %1 more containers.")
                     .arg(skipped.size() - kNamedSkips);
    if (!platform::AccessTimesKept())
        lines << QStringLiteral("Access times of the profile's files could not be kept: they are "
                                "not yours.");
    // A damaged or dirty database must not look like an empty cache.
    for (const std::string& fault : frameSites->ReadingFaults())
        lines << QString::fromStdU16String(
            platform::AnsiToUtf16(platform::EscapeControlCharacters(fault)));
    // An empty list leaves the label empty and hidden.
    lblNotice->setText(lines.join(QLatin1Char('\n')));
    lblNotice->setVisible(!lines.isEmpty());
}

void TfrmZezuvurMain::FormDestroy(QObject*) {
    frameSites->DoneFrame();
}

void TfrmZezuvurMain::Panel1Click(QObject*) {
    ShellOpen(kHomePageAddress);
}
