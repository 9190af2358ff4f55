// A profile whose cached files lie behind a mount that never answers, or link out to one: the
// window keeps answering through a selection, a preview, an open and the file menu, the program
// ends when the window closes, and nothing outside the profile is looked at on the way.
//
// Some cases run in a process of their own (this binary again, one test picked by name and role):
// to see that a process with a stuck look ends, and to trace its file calls with strace.

#include "ui/CachedSitesFrame.h"

#include "platform/OpenBeneath.h"
#include "platform/PathMapper.h"
#include "platform/desktop/Detached.h"
#include "support/HungMount.h"
#include "ui/FrameTestSupport.h"
#include "ui/ListBox.h"
#include "ui/widgets/ImagePreview.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using urlcache_writer::ContainerKind;
using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "ZZ_DEAD_MOUNT_ROLE";
constexpr const char* kOutsideVariable = "ZZ_DEAD_MOUNT_OUTSIDE";

std::string PngBytes() {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// One site, dead.example: a picture and a song that are really there, and a picture and a song
// whose files are links out of the profile, to a FIFO and into a folder that stands for a mount
// that never answers.
class DeadMountProfile : public zz_test::TempProfile {
public:
    DeadMountProfile() : writer_(folder(), urlcache_writer::Layout::Vista) {
        Add("http://dead.example/ok.png", "ok[1].png", PngBytes());
        Add("http://dead.example/tune.mp3", "tune[1].mp3", std::string(4096, 't'));
        Add("http://dead.example/x.png", "x[1].png", PngBytes());
        Add("http://dead.example/song.mp3", "song[1].mp3", std::string(4096, 's'));
        writer_.write();
        fs::create_directories(outside.path() / "mount");
        fifo = outside.path() / "fifo.png";
        ::mkfifo(fifo.c_str(), 0600);
        std::ofstream(outside.path() / "mount" / "song.mp3") << std::string(4096, 'm');
        Relink(HostFile("x[1].png"), fifo);
        Relink(HostFile("song[1].mp3"), outside.path() / "mount" / "song.mp3");
    }

    fs::path HostFile(const std::string& name) const {
        urlcache_writer::Entry entry;
        entry.url = "x";
        entry.fileName = name;
        return platform::HostPathFromWindows(writer_.windowsFilePath(ContainerKind::Content, entry))
            .value_or(fs::path());
    }

    zz_test::TempFolder outside{"zz-dead-mount"};
    fs::path fifo;

private:
    void Add(std::string url, std::string file, std::string content) {
        urlcache_writer::Entry entry;
        entry.url = std::move(url);
        entry.fileName = std::move(file);
        entry.fileContent = std::move(content);
        writer_.add(ContainerKind::Content, entry);
    }
    static void Relink(const fs::path& link, const fs::path& target) {
        fs::remove(link);
        fs::create_symlink(target, link);
    }

    urlcache_writer::ProfileWriter writer_;
};

// In the tests' own process a hung look is let go after a while all the same, so that a window
// that does wait on it fails the test instead of holding it for good.
using zz_test::HungMount;

// Whether `hostPath` is one of the cached files below `folder` (the cache's own index is not).
bool IsCachedFile(const fs::path& folder, const fs::path& hostPath) {
    const std::string below = folder.string() + "/";
    return hostPath.string().compare(0, below.size(), below) == 0 &&
           hostPath.filename().string().find("[1].") != std::string::npos;
}

// Every look at a cached file below `folder` hangs from now until the object goes (or for good,
// when `forGood`); the looks that hung are then let go, and their threads waited for.
class HangingProfile {
public:
    HangingProfile(const fs::path& folder, bool forGood)
        : mount_(std::make_shared<HungMount>()), forGood_(forGood) {
        previous_ = platform::SetProfileLookHookForTesting(
            [mount = mount_, folder, forGood](const fs::path& hostPath) {
                if (IsCachedFile(folder, hostPath))
                    mount->Hang(forGood ? std::chrono::seconds(24 * 3600) : 10s);
            });
    }
    ~HangingProfile() {
        platform::SetProfileLookHookForTesting(previous_);
        if (forGood_)
            return;
        mount_->Release();
        EXPECT_TRUE(QTest::qWaitFor([] { return desktop::RunningDetachedThreads() == 0; }, 5000));
    }

private:
    std::shared_ptr<HungMount> mount_;
    bool forGood_;
    platform::ProfileLookHook previous_;
};

// The longest time the event loop went without running a timer due every 5 ms.
class GapMeter {
public:
    GapMeter() {
        clock_.start();
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, clock_.restart()); });
        timer_.start();
    }
    std::chrono::milliseconds Longest() {
        QTest::qWait(20); // the gap up to now counts too
        return std::chrono::milliseconds(longest_);
    }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 longest_ = 0;
};

int IndexOf(const TListBox* box, const std::string& item) {
    for (int i = 0; i < box->Count(); ++i)
        if (box->Item(i) == item)
            return i;
    return -1;
}

// The frame with dead.example loaded and shown, as the program starts.
struct LoadedFrame {
    LoadedFrame() {
        frame.show();
        frame.InitFrame();
        frame.LoadSites();
    }
    ~LoadedFrame() { frame.DoneFrame(); }

    void SelectSite() {
        frame.lbxSites->SetItemIndex(IndexOf(frame.lbxSites, "dead.example"));
        frame.lbxSitesClick(frame.lbxSites);
    }
    void SelectImage(const std::string& name) {
        frame.pgcSiteInfo->setCurrentIndex(0);
        frame.lbxImages->SetItemIndex(IndexOf(frame.lbxImages, name));
    }
    bool Menu() {
        bool handled = false;
        frame.lbxImagesContextPopup(frame.lbxImages, QPoint(5, 5), handled);
        return handled;
    }

    TframeCachedSites frame;
};

// Selection, preview, open and menu on a profile whose every file hangs.
void UseTheWindowOnAHungProfile(LoadedFrame& window, LaunchRecorder& launches,
                                MenuRecorder& menus) {
    TframeCachedSites& frame = window.frame;
    window.SelectSite();
    EXPECT_TRUE(frame.CheckingFiles());
    EXPECT_THAT(frame.lbxImages->Items(), testing::Contains("ok[1].png"));
    EXPECT_EQ(frame.lbxMedia->Count(), 0) << "no size known yet";
    window.SelectImage("ok[1].png");
    frame.lbxImagesClick(frame.lbxImages);
    EXPECT_TRUE(frame.imgPreview->IsDecoding());
    frame.OpenSelFile(frame.lbxImages);
    EXPECT_TRUE(window.Menu());
    ASSERT_EQ(menus.menus.size(), 1u);
    EXPECT_EQ(menus.menus.back(), QStringList{QStringLiteral("Copy &Address")})
        << "a file that does not answer offers no file actions";
    EXPECT_TRUE(launches.requests.empty());
}

TEST(DeadMount, TheWindowKeepsAnsweringAndTheFilesAreMissingAtTheLimit) {
    DeadMountProfile profile;
    LaunchRecorder launches;
    MenuRecorder menus;
    ErrorBoxRecorder errors;
    auto hung = std::make_unique<HangingProfile>(profile.folder(), false);
    GapMeter gaps;
    LoadedFrame window;
    TframeCachedSites& frame = window.frame;
    {
        UseTheWindowOnAHungProfile(window, launches, menus);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.CheckingFiles(); }, 6000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }, 8000));
        EXPECT_LT(gaps.Longest(), 200ms);
        EXPECT_FALSE(frame.imgPreview->HasPicture());
        EXPECT_EQ(frame.lbxMedia->Count(), 0) << "missing once the looks did not answer";
        EXPECT_TRUE(launches.requests.empty()) << "an open that answers late is not carried out";
        const auto details = frame.ItemDetails(TCategory::Images, frame.lbxImages->ItemIndex());
        ASSERT_TRUE(details);
        EXPECT_FALSE(details->FilePresent);
    }
    hung.reset();
    EXPECT_TRUE(errors.boxes.empty());
    // The control case: the same window on the same files once they answer.
    frame.InitFrame();
    frame.LoadSites();
    window.SelectSite();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.CheckingFiles(); }));
    EXPECT_EQ(frame.lbxMedia->Items(), std::vector<std::string>{"tune[1].mp3"})
        << "the song linked out of the profile has no size";
    window.SelectImage("ok[1].png");
    frame.lbxImagesClick(frame.lbxImages);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame.imgPreview->IsDecoding(); }));
    EXPECT_TRUE(frame.imgPreview->HasPicture());
    frame.OpenSelFile(frame.lbxImages);
    EXPECT_TRUE(QTest::qWaitFor([&] { return launches.requests.size() == 1; }));
}

// A slow disk, not a dead one: the looks answer after a while, and the media tab fills then.
TEST(DeadMount, AnswersThatComeLateFillTheMediaTab) {
    DeadMountProfile profile;
    const platform::ProfileLookHook previous = platform::SetProfileLookHookForTesting(
        [folder = profile.folder()](const fs::path& hostPath) {
            if (IsCachedFile(folder, hostPath))
                std::this_thread::sleep_for(100ms);
        });
    GapMeter gaps;
    LoadedFrame window;
    window.SelectSite();
    EXPECT_EQ(window.frame.lbxMedia->Count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frame.CheckingFiles(); }, 6000));
    platform::SetProfileLookHookForTesting(previous);
    EXPECT_EQ(window.frame.lbxMedia->Items(), std::vector<std::string>{"tune[1].mp3"});
    EXPECT_LT(gaps.Longest(), 200ms);
}

// This binary again, running only `test` in the role `role`, under `wrapper` when given; its
// exit status, or -1 when it did not end within `limit` (it is killed then).
int RunThisBinary(const std::string& test, const std::string& role,
                  const std::vector<std::string>& wrapper, std::chrono::seconds limit) {
    std::vector<std::string> words = wrapper;
    words.push_back(fs::read_symlink("/proc/self/exe").string());
    words.push_back("--gtest_filter=" + test);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Made before the fork: the child of a process with threads only execs.
    std::string roleSetting = std::string(kRoleVariable) + "=" + role;
    // The leak check of a sanitized build cannot run under a tracer; the first setting wins.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string leakSetting = "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                              (sanitizer && *sanitizer ? ":" : "") + "detect_leaks=0";
    std::vector<char*> environment;
    if (!wrapper.empty())
        environment.push_back(leakSetting.data());
    for (char** setting = environ; *setting; ++setting)
        environment.push_back(*setting);
    environment.push_back(roleSetting.data());
    environment.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvpe(argv[0], argv.data(), environment.data());
        ::_exit(127);
    }
    if (child < 0)
        return -2;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - start < limit)
        std::this_thread::sleep_for(20ms);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

std::string Role() {
    const char* role = std::getenv(kRoleVariable);
    return role ? role : "";
}

// The child of the next test: it uses the window on a profile whose looks hang for good, closes
// it and returns, and the process must end.
TEST(DeadMountChild, UsesTheWindowThenClosesIt) {
    if (Role() != "hang")
        GTEST_SKIP() << "run by DeadMount.TheProgramEndsWhenTheWindowClosesOverAStuckLook";
    DeadMountProfile profile;
    LaunchRecorder launches;
    MenuRecorder menus;
    const HangingProfile hung(profile.folder(), true);
    GapMeter gaps;
    auto window = std::make_unique<LoadedFrame>();
    UseTheWindowOnAHungProfile(*window, launches, menus);
    QTest::qWait(300);
    EXPECT_LT(gaps.Longest(), 200ms);
    window.reset();
}

TEST(DeadMount, TheProgramEndsWhenTheWindowClosesOverAStuckLook) {
    if (!Role().empty())
        GTEST_SKIP();
    EXPECT_EQ(RunThisBinary("DeadMountChild.UsesTheWindowThenClosesIt", "hang", {}, 30s), 0);
}

// The child of the next test: one selection and one preview, between two marks the trace shows.
TEST(DeadMountChild, SelectsAndPreviewsBetweenMarks) {
    if (Role() != "trace" && Role() != "trace-by-name")
        GTEST_SKIP() << "run by DeadMount.ASelectionAndAPreviewLookAtNothingOutside";
    const bool previous = platform::SetKernelBoundaryCheckForTesting(Role() == "trace");
    LoadedFrame window;
    ::access("/zz-dead-mount-trace-start", F_OK);
    window.SelectSite();
    for (const char* name : {"ok[1].png", "x[1].png"}) {
        window.SelectImage(name);
        window.frame.lbxImagesClick(window.frame.lbxImages);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frame.imgPreview->IsDecoding(); }));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.frame.CheckingFiles(); }));
    ::access("/zz-dead-mount-trace-end", F_OK);
    EXPECT_EQ(window.frame.lbxMedia->Items(), std::vector<std::string>{"tune[1].mp3"});
    platform::SetKernelBoundaryCheckForTesting(previous);
}

// What the trace found wrong between the marks: a call naming anything outside the profile, a
// call naming a path below the profile (those are reached only from an open profile folder), a
// call by the window's thread on the profile at all, and an openat2 that may leave its folder.
std::vector<std::string> TraceFaults(const std::string& log, const fs::path& profile,
                                     const fs::path& outside) {
    std::vector<std::string> faults;
    std::istringstream lines(log);
    std::string line;
    std::string mainThread;
    bool between = false;
    while (std::getline(lines, line)) {
        // Each line starts with the number of the thread that made the call.
        const std::size_t digits = line.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos || line[digits] != ' ')
            continue;
        const std::string thread = line.substr(0, digits);
        if (mainThread.empty())
            mainThread = thread;
        if (line.find("zz-dead-mount-trace-start") != std::string::npos)
            between = true;
        if (line.find("zz-dead-mount-trace-end") != std::string::npos)
            between = false;
        if (!between)
            continue;
        // What readlinkat gives back is the link's text: reading it looks at nothing out there.
        // (When threads interleave, the text comes on a line of its own, "<... readlinkat
        // resumed>", after the call's first part.)
        if (line.find("readlinkat(") != std::string::npos)
            line = line.substr(0, line.find("\", \""));
        if (line.find("<... readlinkat resumed>") != std::string::npos)
            continue;
        const bool namesProfile = line.find('"' + profile.string()) != std::string::npos;
        if (line.find(outside.string()) != std::string::npos)
            faults.push_back("outside: " + line);
        if (line.find('"' + profile.string() + '/') != std::string::npos)
            faults.push_back("below the profile by name: " + line);
        if (namesProfile && thread == mainThread)
            faults.push_back("on the window's thread: " + line);
        if (line.find("openat2(") != std::string::npos &&
            line.find("RESOLVE_BENEATH") == std::string::npos)
            faults.push_back("openat2 not beneath: " + line);
    }
    if (mainThread.empty())
        faults.push_back("nothing traced");
    return faults;
}

TEST(DeadMount, ASelectionAndAPreviewLookAtNothingOutside) {
    if (!Role().empty())
        GTEST_SKIP();
    if (::access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    DeadMountProfile profile;
    for (const std::string role : {"trace", "trace-by-name"}) {
        SCOPED_TRACE(role);
        const fs::path log = profile.outside.path().parent_path() /
                             (profile.outside.path().filename().string() + "-" + role + ".log");
        const int status =
            RunThisBinary("DeadMountChild.SelectsAndPreviewsBetweenMarks", role,
                          {"strace", "-f", "-qq", "-e", "trace=%file", "-o", log.string()}, 60s);
        ASSERT_EQ(status, 0);
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        fs::remove(log);
        EXPECT_NE(text.find("zz-dead-mount-trace-end"), std::string::npos);
        EXPECT_THAT(TraceFaults(text, profile.folder(), profile.outside.path()),
                    testing::IsEmpty());
    }
    struct stat fifo {};
    ASSERT_EQ(::stat(profile.fifo.c_str(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
}

} // namespace
