#pragma once
// Entries fetched on one thread and printed on another. Fetching (the cache calls) and printing
// take about as long as each other; with the printing on a second thread, a listing of a large
// cache takes about half as long on a machine with two cores.
//
// The cache calls write each entry straight into a batch; a full batch goes to the printer, and
// comes back to be filled again once it is printed. Entries keep the order they were fetched in.

#include "EntryLine.h"
#include "platform/SeparateProcessors.h"
#include "platform/WinTypes.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace urlcachedump {

// Entries, each in a block of its own as the cache calls filled it.
class EntryBatch {
public:
    explicit EntryBatch(std::size_t bytes);

    // Where the next entry goes, and how many bytes are free there.
    win::INTERNET_CACHE_ENTRY_INFOA* next();
    win::DWORD room() const;
    // Keeps the entry just filled at next(), which took `bytes`.
    void keep(win::DWORD bytes);
    // Makes room for an entry of `bytes` in a batch that holds none yet.
    void growTo(win::DWORD bytes);
    bool empty() const { return starts_.empty(); }
    void clear();

    template <typename Visit> void forEach(Visit visit) const {
        for (const std::size_t start : starts_)
            visit(*reinterpret_cast<const win::INTERNET_CACHE_ENTRY_INFOA*>(&storage_[start]));
    }

private:
    using Slot = std::max_align_t; // keeps each structure's pointers aligned
    std::vector<Slot> storage_;
    std::size_t used_ = 0; // in slots
    std::vector<std::size_t> starts_;
};

class BatchPrinter {
public:
    explicit BatchPrinter(Output& out);
    ~BatchPrinter(); // prints what was handed over, then stops the thread

    // An empty batch to fill: one printed already, or a new one.
    std::unique_ptr<EntryBatch> emptyBatch();
    void print(std::unique_ptr<EntryBatch> batch);
    // Waits until every batch handed over is printed.
    void finish();

private:
    void run();

    static constexpr std::size_t kBatchBytes = 256 << 10;
    static constexpr std::size_t kBatchesInFlight = 3;

    Output& out_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<EntryBatch>> toPrint_;
    std::vector<std::unique_ptr<EntryBatch>> printed_;
    std::size_t batches_ = 0;
    bool finishing_ = false;
    // Made before the thread, which moves onto the processor it reserves.
    platform::SeparateProcessors processors_;
    std::thread thread_;
};

} // namespace urlcachedump
