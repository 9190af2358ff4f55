// The window's launch as a user meets it: the program's own start (settings, the toolkit, the
// main window with its splash and the load of the profile in ZEZUVUR_PROFILE), until the shown
// window first waits for input, then its close. The settings are read from and written to
// XDG_CONFIG_HOME, which bench/run points at a folder of its own. Prints key=value pairs:
//   idle_ns: the wall clock (CLOCK_REALTIME, ns) when the window was first idle, for bench/run
//            to set against the moment it started the process;
//   peak_kb: peak resident memory at that moment.
// The run ends as the program does; bench/run takes the process's end as the close's end.

#include "app/StartProfile.h"
#include "app/ZezuvurMain.h"
#include "settings/OptionsUnit.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/resource.h>

namespace {

long long WallClockNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

long PeakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    const char* profile = std::getenv("ZEZUVUR_PROFILE");
    if (profile == nullptr || *profile == '\0') {
        std::fprintf(stderr, "launch_bench: set ZEZUVUR_PROFILE to a profile folder\n");
        return 2;
    }
    InitOptionsUnit();
    {
        int toolkitArgc = 1;
        QApplication application(toolkitArgc, argv);
        (void)argc;
        UseStartProfile(StartChoice{false, std::filesystem::path(profile)});
        auto window = std::make_unique<TfrmZezuvurMain>();
        window->show();
        // A zero timer fires once the events that showing and painting the window posted are
        // handled: the first moment the window waits for the user.
        QTimer::singleShot(0, &application, [] {
            std::printf("idle_ns=%lld peak_kb=%ld\n", WallClockNanoseconds(),
                        PeakResidentKilobytes());
            std::fflush(stdout);
            QCoreApplication::quit();
        });
        QApplication::exec();
        window.reset();
    }
    DoneOptionsUnit();
    return 0;
}
