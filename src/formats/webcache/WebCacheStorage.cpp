#include "formats/webcache/WebCacheContents.h"

#include <algorithm>
#include <type_traits>

namespace formats::webcache {

WebCacheEntry& WebCacheEntries::emplace_back() {
    const auto [chunk, offset] = place(size_);
    if (chunk == chunks_.size()) {
        const std::size_t entries = chunk < kGrowingChunks ? kFirstChunk << chunk : kChunk;
        // A full-sized chunk is given the whole large page, which it may not quite fill.
        chunks_.emplace_back(
            std::max(entries * sizeof(WebCacheEntry), chunk < kGrowingChunks ? 0 : kLargePage));
    }
    static_assert(std::is_trivially_destructible_v<WebCacheEntry>); // chunks never destroy them
    unsigned char* slot = chunks_[chunk].writableData() + offset * sizeof(WebCacheEntry);
    ++size_;
    return *new (slot) WebCacheEntry();
}

char* WebCacheTexts::room(std::size_t size) {
    if (size > left_) {
        // After clear(), the blocks kept are filled again first.
        while (current_ + 1 < blocks_.size() && size > left_) {
            ++current_;
            next_ = reinterpret_cast<char*>(blocks_[current_].writableData());
            left_ = blocks_[current_].capacity();
        }
    }
    if (size > left_) {
        // Blocks grow with what is kept, so that the many small containers of a database stay
        // small; one text larger than a block gets a block of its own.
        const std::size_t block = std::max({size, std::min(kBlock, std::max(kept_, kFirstBlock))});
        blocks_.emplace_back(block);
        current_ = blocks_.size() - 1;
        next_ = reinterpret_cast<char*>(blocks_.back().writableData());
        left_ = block;
    }
    roomSize_ = size;
    return next_;
}

void WebCacheTexts::clear() {
    current_ = 0;
    next_ = blocks_.empty() ? nullptr : reinterpret_cast<char*>(blocks_.front().writableData());
    left_ = blocks_.empty() ? 0 : blocks_.front().capacity();
    roomSize_ = 0;
    // A new block is then sized by what is kept from here on: texts that were let go of must
    // not make every later block large.
    kept_ = 0;
}

std::size_t WebCacheTexts::roomHeld() const {
    std::size_t held = 0;
    for (const FileBytes& block : blocks_)
        held += block.capacity();
    return held;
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
