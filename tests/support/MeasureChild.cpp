// Runs the program named by its arguments, its output discarded, and prints its exit status,
// peak resident memory in KiB and wall-clock seconds. A test process cannot measure a child of its
// own this way: the kernel starts a child's peak at the peak of the process it came from, and a
// test that built its inputs in memory has a large one. This process is small.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    if (child < 0)
        return 1;
    int raw = 0;
    rusage used{};
    while (::wait4(child, &raw, 0, &used) < 0) {
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %ld %f\n", WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, used.ru_maxrss, seconds);
    return 0;
}
