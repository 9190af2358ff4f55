#include "formats/webcache/WebCacheContents.h"

#include "platform/FaultInAhead.h"

#include <algorithm>
#include <type_traits>

namespace formats::webcache {

WebCacheEntry& WebCacheEntries::emplace_back() {
    const auto [chunk, offset] = place(size_);
    if (chunk == chunks_.size())
        addChunk();
    // Entering a chunk, the next one is made and announced, so that its pages are there by the
    // time it is filled: a fault in a large page clears all of it at once.
    if (faultInAhead_ && offset == 0 && chunk + 1 >= kGrowingChunks &&
        chunk + 1 == chunks_.size()) {
        addChunk();
        platform::FaultInAhead(chunks_.back().writableData(), chunks_.back().capacity());
    }
    static_assert(std::is_trivially_destructible_v<WebCacheEntry>); // chunks never destroy them
    unsigned char* slot = chunks_[chunk].writableData() + offset * sizeof(WebCacheEntry);
    ++size_;
    return *new (slot) WebCacheEntry();
}

void WebCacheEntries::addChunk() {
    const std::size_t chunk = chunks_.size();
    const std::size_t entries = chunk < kGrowingChunks ? kFirstChunk << chunk : kChunk;
    // A full-sized chunk is given the whole large page, which it may not quite fill.
    chunks_.emplace_back(
        std::max(entries * sizeof(WebCacheEntry), chunk < kGrowingChunks ? 0 : kLargePage));
}

char* WebCacheTexts::room(std::size_t size) {
    if (size > left_) {
        // Blocks grow with what is kept, so that the many small containers of a database stay
        // small; one text larger than a block gets a block of its own.
        const std::size_t block = std::max({size, std::min(kBlock, std::max(kept_, kFirstBlock))});
        if (spare_.capacity() >= block)
            blocks_.push_back(std::move(spare_));
        else
            blocks_.emplace_back(block);
        next_ = reinterpret_cast<char*>(blocks_.back().writableData());
        left_ = blocks_.back().capacity();
        // The next full-sized block is made and announced at once, as for the entries' chunks.
        if (faultInAhead_ && block == kBlock) {
            spare_ = FileBytes(kBlock);
            platform::FaultInAhead(spare_.writableData(), kBlock);
        }
    }
    roomSize_ = size;
    return next_;
}

WebCacheText WebCacheTexts::keep(std::size_t used) {
    static constexpr char kEmpty[] = "";
    used = std::min({used, roomSize_, std::size_t{0xFFFFFFFF}});
    const WebCacheText text{next_ != nullptr ? next_ : kEmpty, static_cast<std::uint32_t>(used)};
    next_ += used;
    left_ -= used;
    kept_ += used;
    roomSize_ = 0;
    return text;
}

WebCacheText WebCacheTexts::add(std::string_view bytes) {
    bytes = bytes.substr(0, std::min<std::size_t>(bytes.size(), 0xFFFFFFFF));
    char* at = room(bytes.size());
    std::copy(bytes.begin(), bytes.end(), at);
    return keep(bytes.size());
}

} // namespace formats::webcache
