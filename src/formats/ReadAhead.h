#pragma once
// Files read one after the other, each opened and read on a thread of its own while the caller
// works on the one before: a reader of a folder of many small files spends about half its time
// in the kernel's opening, reading and closing of them, which another core can do meanwhile.
// Handed out in the order asked for, and never more than a few files ahead, so that the memory
// held stays small whatever the number of files.

#include "formats/StoreFiles.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace formats {

class ReadAhead {
public:
    // read(i) is called once for each i below count, in that order, on the reading thread, at
    // most `depth` files ahead of take() (it must be safe to call while the caller works on).
    // Without a thread to be had, take() reads each file itself.
    ReadAhead(std::size_t count, std::size_t depth,
              std::function<SharedContents(std::size_t)> read);
    // Stops the reading thread after the file it reads now and waits for it.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // What read() gave for the next file; what it threw is thrown here. Called at most count
    // times.
    SharedContents take();

private:
    struct Read {
        SharedContents contents;
        std::exception_ptr error;
    };

    void run();

    const std::size_t count_;
    const std::function<SharedContents(std::size_t)> read_;

    std::mutex lock_;
    // Files read and not yet taken, by their number modulo the ring's size.
    std::vector<Read> ring_;
    std::size_t taken_ = 0;
    std::size_t readCount_ = 0;
    bool stopping_ = false;
    // A side is woken only when it waits, so that a file costs no system call beyond those that
    // read it while both keep pace.
    bool takerWaits_ = false;
    bool readerWaits_ = false;
    std::condition_variable readOne_;
    std::condition_variable tookOrStopping_;
    std::thread thread_;
};

} // namespace formats
