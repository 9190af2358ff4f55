#include "analysis/SiteUrls.h"

#include <new>
#include <system_error>
#include <utility>

TSiteUrls::TSiteUrls(TReduce Reduce) : FReduce(std::move(Reduce)), FFilling(NewBatch()) {
    try {
        FProcessors.emplace();
        FReducer = std::thread([this] {
            FProcessors->enterReserved();
            ReduceHandedBatches();
        });
    } catch (const std::system_error&) {
        FProcessors.reset(); // no thread to be had: Finish reduces every batch itself
    } catch (const std::bad_alloc&) {
        FProcessors.reset();
    }
}

TSiteUrls::~TSiteUrls() {
    Stop();
}

std::unique_ptr<TSiteUrls::TBatch> TSiteUrls::NewBatch() {
    auto batch = std::make_unique<TBatch>();
    batch->Text.reserve(kBatchBytes);
    batch->Ends.reserve(kBatchUrls);
    return batch;
}

void TSiteUrls::Add(std::string_view Url) {
    // A full batch goes before the URL is added, so that running out of memory for the next
    // batch keeps nothing of this URL. Ends never grows past what was reserved.
    if (FFilling->Ends.size() >= kBatchUrls || FFilling->Text.size() >= kBatchBytes)
        HandOver();
    FFilling->Text.append(Url);
    FFilling->Ends.push_back(FFilling->Text.size());
}

void TSiteUrls::HandOver() {
    auto next = NewBatch();
    {
        const std::lock_guard guard(FLock);
        FBatches.push_back(std::move(FFilling));
    }
    FHanded.notify_one();
    FFilling = std::move(next);
}

void TSiteUrls::Finish() {
    {
        const std::lock_guard guard(FLock);
        if (!FFilling->Ends.empty())
            FBatches.push_back(std::move(FFilling));
        FNoMore = true;
    }
    FHanded.notify_one();
    if (FReducer.joinable()) {
        FReducer.join();
        FProcessors.reset();
    } else {
        ReduceHandedBatches();
    }
    if (FFailure)
        std::rethrow_exception(std::exchange(FFailure, nullptr));
}

void TSiteUrls::Stop() {
    {
        const std::lock_guard guard(FLock);
        FNoMore = true;
        FNextToReduce = FBatches.size(); // nothing more to reduce
    }
    FHanded.notify_one();
    if (FReducer.joinable())
        FReducer.join();
    FProcessors.reset();
}

const TSiteUrls::TBatch* TSiteUrls::NextHandedBatch() {
    std::unique_lock guard(FLock);
    FHanded.wait(guard, [this] { return FNextToReduce < FBatches.size() || FNoMore; });
    if (FFailure || FNextToReduce >= FBatches.size())
        return nullptr;
    // The batch itself never moves while the list of batches grows.
    return FBatches[FNextToReduce++].get();
}

void TSiteUrls::ReduceHandedBatches() {
    while (const TBatch* batch = NextHandedBatch()) {
        try {
            ReduceBatch(*batch);
        } catch (...) {
            const std::lock_guard guard(FLock);
            FFailure = std::current_exception();
        }
        ForgetReduced(batch);
    }
}

void TSiteUrls::ForgetReduced(const TBatch* batch) {
    // A reduced batch is of no more use: a pass over a million URLs holds a batch or two of
    // them at a time, not a second copy of every URL.
    const std::lock_guard guard(FLock);
    for (std::size_t i = FNextToReduce; i-- > 0;) {
        if (FBatches[i].get() == batch) {
            FBatches[i].reset();
            return;
        }
    }
}

void TSiteUrls::ReduceBatch(const TBatch& batch) {
    const std::string_view text = batch.Text;
    std::size_t start = 0;
    for (const std::size_t end : batch.Ends) {
        FReduce(text.substr(start, end - start));
        start = end;
    }
}
