/*
 * A reading thread puts read(i) results in order into a ring of slots while take() removes them
 * from the front, both under one mutex; readCount_ minus taken_ is the number of files waiting.
 * Each side sleeps only when it cannot go on, and is woken once the other has freed room or filled
 * half the ring.
 */
#include "formats/ReadAhead.h"

#include "platform/SeparateProcessors.h"

#include <system_error>
#include <utility>

namespace formats {

ReadAhead::ReadAhead(std::size_t count, std::size_t depth,
                     std::function<SharedContents(std::size_t)> read)
    : count_(count), read_(std::move(read)) {
    // With nothing to read or no depth, no thread starts and take() reads each file itself.
    if (count_ == 0 || depth == 0)
        return;
    ring_.resize(depth < count_ ? depth : count_);
    try {
        thread_ = std::thread([this, taker = platform::ProcessorsOfThisThread()] {
            // Beside the taker, not taking turns with it on its processors.
            platform::EnterProcessorsApartFrom(taker);
            run();
        });
    } catch (const std::system_error&) {
        // No thread to be had: take() reads each file when it is asked for.
    }
}

ReadAhead::~ReadAhead() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    tookOrStopping_.notify_one();
    thread_.join();
}

void ReadAhead::run() {
    const std::size_t size = ring_.size();
    for (std::size_t i = 0; i < count_; ++i) {
        {
            std::unique_lock guard(lock_);
            // i - taken_ is the number of files read ahead; with a ring of 3, reading file 3 waits
            // until file 0 is taken, since it would overwrite slot 0.
            while (!stopping_ && i - taken_ == size) {
                readerWaits_ = true;
                tookOrStopping_.wait(guard);
                readerWaits_ = false;
            }
            if (stopping_)
                return;
        }
        Read one;
        try {
            one.contents = read_(i);
        } catch (...) {
            one.error = std::current_exception();
        }
        bool wake = false;
        {
            std::lock_guard guard(lock_);
            ring_[i % size] = std::move(one);
            readCount_ = i + 1;
            // A waiting taker goes on once half the ring is filled, not after every file read.
            wake = takerWaits_ && (readCount_ - taken_ > size / 2 || readCount_ == count_);
        }
        // The readCount_ == count_ test above wakes a waiting taker for the last files even when
        // less than half the ring is filled, which would otherwise never be reached.
        if (wake)
            readOne_.notify_one();
    }
}

SharedContents ReadAhead::take() {
    if (!thread_.joinable())
        return taken_ < count_ ? read_(taken_++) : nullptr;
    if (taken_ == count_)
        return nullptr;
    Read one;
    bool wake = false;
    {
        std::unique_lock guard(lock_);
        while (readCount_ == taken_) {
            takerWaits_ = true;
            readOne_.wait(guard);
            takerWaits_ = false;
        }
        one = std::move(ring_[taken_ % ring_.size()]);
        ++taken_;
        // The reader waits only with a full ring; with 4 slots it is woken once two are free again
        // (ahead 2 <= 4/2), with one slot at once.
        wake = readerWaits_ && readCount_ - taken_ <= ring_.size() / 2;
    }
    if (wake)
        tookOrStopping_.notify_one();
    // Thrown after the lock is released and after taken_ has counted this file, so the next take()
    // goes on with the file after it.
    if (one.error)
        std::rethrow_exception(one.error);
    return std::move(one.contents);
}

} // namespace formats
