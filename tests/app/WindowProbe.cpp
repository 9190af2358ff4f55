// The window on the profile ZEZUVUR_PROFILE names, shown until its cache is read and then
// closed: run as a child process, it lets a test measure what the window alone takes. Prints the
// number of sites listed.

#include "app/ZezuvurMain.h"
#include "ui/CachedSitesFrame.h"
#include "ui/ListBox.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    auto window = std::make_unique<TfrmZezuvurMain>();
    window->show();
    QApplication::processEvents();
    std::printf("%zu sites\n", window->frameSites->lbxSites->Items().size());
    window->close();
    window.reset();
    return 0;
}
