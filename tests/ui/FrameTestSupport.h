/*
 * Provides one QApplication for the test binary, a temporary Vista-layout profile, and recorders
 * that stand in for desktop hooks. Each recorder's constructor installs a lambda through a
 * desktop::Set...Function call and keeps the hook that call returns. Its destructor puts that hook
 * back, so recorders nest and must end in the reverse order of their creation, which block scope
 * gives. The lambdas capture this, so copying is deleted: a copy would leave the hook pointing at
 * the first object. Tests act on the window, then read the vectors a recorder filled.
 */
#pragma once
// What the window tests share: a QApplication for the whole binary, a profile with two sites,
// and recorders in place of the launcher, the file menu and the error box.

#include "platform/desktop/ErrorReport.h"
#include "platform/desktop/FileContextMenu.h"
#include "platform/desktop/ProcessLauncher.h"
#include "support/TempProfile.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

// gtest uses a PrintTo overload for a type when it prints values in failure messages, so failed
// QString comparisons show readable quoted text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& texts, std::ostream* out) {
    *out << '[' << texts.join(QStringLiteral("\", \"")).toStdString() << ']';
}

class QtApplicationEnvironment : public testing::Environment {
public:
    // argc and argv are static because QApplication keeps referring to them for its whole life;
    // locals would be gone once SetUp returns.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "zezuvur-test";
        static char* argv[] = {name, nullptr};
        // A single application serves every test in the binary, and any widget a test builds needs
        // it to exist first.
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    // TearDown runs after every test has finished, so the application outlives all widgets the
    // tests create.
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

// Registration runs during static initialization, before the tests start, so any binary that
// includes this header gets the environment. gtest owns the new object. Being inline, the variable
// has one definition across translation units, so the environment is registered once.
inline testing::Environment* const kQtApplicationEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Two sites: alpha.example has something of every kind, beta.example one image and one visit.
class TwoSiteProfile : public zz_test::TempProfile {
public:
    // The writer is rooted in the temporary folder. The two logo.gif files sit in sub-folders 0
    // and 1, so one name is listed twice. write() runs at the end, so the profile is complete on
    // disk once construction returns.
    TwoSiteProfile() : writer_(folder(), urlcache_writer::Layout::Vista) {
        using urlcache_writer::ContainerKind;
        AddFile("http://www.alpha.example/img/logo.gif", "logo.gif", 0, "GIF89a-one");
        AddFile("http://www.alpha.example/new/logo.gif", "logo.gif", 1, "GIF89a-two");
        AddFile("http://www.alpha.example/index.html", "index[1].htm", 0, "<html></html>");
        AddFile("http://www.alpha.example/song.mp3", "song[1].mp3", 1, "ID3-some-audio");
        AddFile("http://www.alpha.example/data.bin", "data[1].bin", 0, "binary");
        AddFile("http://beta.example/pic.png", "pic[1].png", 0, "PNG-ish");
        writer_.add(ContainerKind::Cookies,
                    Entry("Cookie:alice@alpha.example/", "alice@alpha[1].txt", 0, "c=1"));
        writer_.add(ContainerKind::History,
                    Entry("Visited: alice@http://www.alpha.example/index.html"));
        writer_.add(ContainerKind::History, Entry("Visited: alice@http://beta.example/"));
        writer_.write();
    }

    // Lets a test add entries of its own through the same writer.
    urlcache_writer::ProfileWriter& writer() { return writer_; }

    // Builds an Entry from its parts. A URL alone, as for history visits, leaves fileName and
    // fileContent empty and subFolder 0. It is static so other profiles can use it without a
    // TwoSiteProfile.
    static urlcache_writer::Entry Entry(std::string url, std::optional<std::string> file = {},
                                        std::uint8_t subFolder = 0,
                                        std::optional<std::string> content = {}) {
        urlcache_writer::Entry entry;
        entry.url = std::move(url);
        entry.fileName = std::move(file);
        entry.subFolder = subFolder;
        entry.fileContent = std::move(content);
        return entry;
    }

private:
    // Shorthand for a Content entry that has a cached file.
    void AddFile(std::string url, std::string file, std::uint8_t subFolder, std::string content) {
        writer_.add(urlcache_writer::ContainerKind::Content,
                    Entry(std::move(url), std::move(file), subFolder, std::move(content)));
    }

    urlcache_writer::ProfileWriter writer_;
};

// Records what would be started instead of starting it.
class LaunchRecorder {
public:
    // Returning true reports each request as started without starting anything. The hook returned
    // by SetLaunchFunction is kept for the destructor.
    LaunchRecorder()
        : previous_(desktop::SetLaunchFunction([this](const desktop::LaunchRequest& request) {
              requests.push_back(request);
              return true;
          })) {}
    ~LaunchRecorder() { desktop::SetLaunchFunction(previous_); }
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    // One entry per launch attempt, in call order; tests check its program, arguments and working
    // directory.
    std::vector<desktop::LaunchRequest> requests;

private:
    desktop::LaunchFunction previous_;
};

// Records every menu shown (the texts of its actions, separators left out) and chooses the first
// action whose text starts with `choice`.
class MenuRecorder {
public:
    // choice is captured by value. An empty choice picks nothing, so the hook returns null as if
    // the menu were dismissed.
    explicit MenuRecorder(QString choice = {})
        : previous_(desktop::SetMenuExecFunction([this, choice](QMenu& menu, QPoint at) {
              // The position is recorded even when nothing is chosen, so menus and positions
              // always grow together.
              positions.push_back(at);
              QStringList texts;
              QAction* chosen = nullptr;
              for (QAction* action : menu.actions()) {
                  if (action->isSeparator())
                      continue;
                  texts << action->text();
                  // startsWith compares the text with its ampersand, and !chosen keeps the first
                  // match. Example: choice "&Copy" against "Copy &Address", "&Copy Path" picks
                  // "&Copy Path".
                  if (!chosen && !choice.isEmpty() && action->text().startsWith(choice))
                      chosen = action;
              }
              menus.push_back(texts);
              // The caller gets the chosen action as if the user had clicked it, or null.
              return chosen;
          })) {}
    ~MenuRecorder() { desktop::SetMenuExecFunction(previous_); }
    MenuRecorder(const MenuRecorder&) = delete;
    MenuRecorder& operator=(const MenuRecorder&) = delete;

    std::vector<QStringList> menus;
    std::vector<QPoint> positions; // global, where each menu was to open

private:
    desktop::MenuExecFunction previous_;
};

// Answers the save dialog with `destination` and records the names it suggested.
class SaveDialogRecorder {
public:
    // Every call returns destination whatever was suggested, as if the user had typed it; an empty
    // destination makes every call return an empty string.
    explicit SaveDialogRecorder(QString destination)
        : previous_(desktop::SetSaveFileNameFunction(
              [this, destination](QWidget*, const QString& suggested) {
                  suggestions.push_back(suggested);
                  return destination;
              })) {}
    ~SaveDialogRecorder() { desktop::SetSaveFileNameFunction(previous_); }
    SaveDialogRecorder(const SaveDialogRecorder&) = delete;
    SaveDialogRecorder& operator=(const SaveDialogRecorder&) = delete;

    QStringList suggestions;

private:
    desktop::SaveFileNameFunction previous_;
};

// Records error boxes instead of showing them.
class ErrorBoxRecorder {
public:
    struct Box {
        QString caption;
        QString message;
    };
    // Nothing is shown; a test proves that no error was reported by finding boxes empty.
    ErrorBoxRecorder()
        : previous_(
              desktop::SetErrorBoxFunction([this](const QString& caption, const QString& message) {
                  boxes.push_back({caption, message});
              })) {}
    ~ErrorBoxRecorder() { desktop::SetErrorBoxFunction(previous_); }
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    std::vector<Box> boxes;

private:
    desktop::ErrorBoxFunction previous_;
};

// The six numbers of a count line, in the order it prints them.
inline std::vector<int> CountsOf(const QLabel* label) {
    // Collects every run of digits in the label's text, in order; it does not check the count, so
    // callers assert six themselves. Example: "Images: 3, Pages: 12" gives {3, 12}, and text
    // without digits gives an empty vector.
    std::vector<int> counts;
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression number(QStringLiteral("(\\d+)"));
    auto it = number.globalMatch(label->text());
    while (it.hasNext())
        counts.push_back(it.next().captured(1).toInt());
    return counts;
}
