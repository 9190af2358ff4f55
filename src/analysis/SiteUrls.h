#pragma once
// The URLs of a site pass, in the order the pass delivers them, duplicates included, and their
// reduction to site names. The pass only copies URLs here, end to end into batches of one block
// each (a hundred thousand small strings would cost as many allocations and fresh pages); each
// full batch goes to one reducing thread, which works through the batches in order while the
// pass reads on. On a host with a second processor the reduction then costs the pass little.

#include "platform/SeparateProcessors.h"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TSiteUrls {
public:
    // Called once per URL, in order, on the reducing thread (or, where no thread can be had, on
    // the thread that calls Finish).
    using TReduce = std::function<void(std::string_view Url)>;

    explicit TSiteUrls(TReduce Reduce);
    // Stops the reduction after the batch in hand: what is left is not reduced.
    ~TSiteUrls();
    TSiteUrls(const TSiteUrls&) = delete;
    TSiteUrls& operator=(const TSiteUrls&) = delete;

    void Add(std::string_view Url);

    // Returns once every URL added has been reduced; the list takes no more after it. What Reduce
    // threw is thrown here, and the URLs after the one that threw stay unreduced.
    void Finish();

private:
    // The two threads write apart: what one writes for every URL shares no cache line with what
    // the other reads for every URL, or each write would stall the other thread.
    static constexpr std::size_t kCacheLine = 64;

    struct alignas(kCacheLine) TBatch {
        std::string Text;              // the URLs end to end
        std::vector<std::size_t> Ends; // where each URL ends in Text
    };
    // Large enough that handing a batch over is rare, small enough that the last one, reduced
    // after the pass, is quick.
    static constexpr std::size_t kBatchUrls = 2048;
    static constexpr std::size_t kBatchBytes = 256 * 1024;

    static std::unique_ptr<TBatch> NewBatch();
    void HandOver();
    void ReduceHandedBatches();
    // The batch to reduce next, null once there is none and none is to come.
    const TBatch* NextHandedBatch();
    void ReduceBatch(const TBatch& batch);
    void ForgetReduced(const TBatch* batch);
    void Stop();

    alignas(kCacheLine) const TReduce FReduce; // read for every URL by the reducing thread
    // The batch being filled, on cache lines of its own: written for every URL by the pass.
    alignas(kCacheLine) std::unique_ptr<TBatch> FFilling;

    alignas(kCacheLine) std::mutex FLock;
    std::condition_variable FHanded;
    // Everything below is shared with the reducing thread, under FLock.
    std::vector<std::unique_ptr<TBatch>> FBatches;
    std::size_t FNextToReduce = 0;
    bool FNoMore = false;
    std::exception_ptr FFailure;

    // Made before the thread and given up after it ends, on the thread that reads the cache.
    std::optional<platform::SeparateProcessors> FProcessors;
    // Last, so destroyed first: Stop() has joined it by then, while all it uses still exists.
    std::thread FReducer;
};
