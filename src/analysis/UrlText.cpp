#include "analysis/UrlText.h"

#include "platform/AsciiCase.h"
#include "platform/FaultInAhead.h"
#include "platform/FindBytes.h"

#include <algorithm>
#include <cstring>

void TUrlText::StartBlock(std::size_t atLeast) {
    TBlock block;
    block.Capacity = std::max(kBlockBytes, atLeast);
    block.Bytes = std::make_unique_for_overwrite<char[]>(block.Capacity);
    block.FirstEntry = FCount;
    // A list that has filled a block will fill more: this one's pages are faulted in ahead of
    // the texts. The first block of each list is left alone, so that a small snapshot's blocks
    // take no memory they would never use, and so is one made for a single long text, which
    // that text fills at once.
    block.FaultedAhead = !FBlocks.empty() && atLeast <= kBlockBytes;
    FBlocks.push_back(std::move(block));
    AnnounceAhead(FBlocks.back());
}

void TUrlText::AnnounceAhead(TBlock& block) {
    // An eighth at a time, and one or two ahead of the writing: the last block of a list is
    // seldom filled, and pages faulted in for nothing would only add to the peak.
    const std::size_t step = std::max<std::size_t>(block.Capacity / 8, 1);
    while (block.FaultedAhead && block.AnnouncedTo < block.Capacity &&
           block.Used + step >= block.AnnouncedTo) {
        const std::size_t to = std::min(block.Capacity, block.AnnouncedTo + step);
        platform::FaultInAhead(block.Bytes.get() + block.AnnouncedTo, to - block.AnnouncedTo);
        block.AnnouncedTo = to;
    }
}

void TUrlText::Add(std::string_view text) {
    const std::size_t needed = text.size() + 1;
    // A block is never larger than one entry's text or kBlockBytes, so 32-bit offsets will do.
    if (FBlocks.empty() || FBlocks.back().Capacity - FBlocks.back().Used < needed)
        StartBlock(needed);
    TBlock& block = FBlocks.back();
    block.Starts.push_back(static_cast<std::uint32_t>(block.Used));
    char* const start = block.Bytes.get() + block.Used;
    if (!text.empty()) // an empty view may have no data at all
        std::memcpy(start, text.data(), text.size());
    start[text.size()] = '\0';
    block.Used += needed;
    AnnounceAhead(block);
    block.HoldsUpperCase = block.HoldsUpperCase || platform::HoldsAsciiUpperCase(text);
    ++FCount;
}

void TUrlText::PopBack() {
    if (FCount == 0)
        return;
    TBlock& block = FBlocks.back();
    block.Used = block.Starts.back();
    block.Starts.pop_back();
    --FCount;
    if (block.Starts.empty()) {
        platform::WithdrawFaultInAhead(block.Bytes.get(), block.Capacity);
        FBlocks.pop_back();
    }
}

void TUrlText::Clear() {
    for (const TBlock& block : FBlocks)
        platform::WithdrawFaultInAhead(block.Bytes.get(), block.Capacity);
    FBlocks.clear();
    FCount = 0;
}

std::string_view TUrlText::At(std::size_t index) const {
    const auto after = std::upper_bound(
        FBlocks.begin(), FBlocks.end(), index,
        [](std::size_t wanted, const TBlock& block) { return wanted < block.FirstEntry; });
    const TBlock& block = *(after - 1);
    return TextOf(block.Bytes.get(), block, index - block.FirstEntry);
}

std::size_t TUrlText::BytesUsed() const {
    std::size_t bytes = 0;
    for (const TBlock& block : FBlocks)
        bytes += block.Capacity + block.Starts.capacity() * sizeof(std::uint32_t);
    return bytes;
}

const char* TUrlText::FoldBlock(const TBlock& block, std::vector<char>& folded) {
    if (!block.HoldsUpperCase)
        return block.Bytes.get();
    if (folded.size() < block.Used)
        folded.resize(block.Used);
    platform::CopyFoldingAsciiCase({block.Bytes.get(), block.Used}, folded.data());
    return folded.data();
}

const char* TUrlText::Search(const char* from, const char* end, std::string_view site) {
    if (from >= end)
        return nullptr;
    const std::size_t hit = platform::FindBytes({from, static_cast<std::size_t>(end - from)}, site);
    return hit == std::string_view::npos ? nullptr : from + hit;
}

std::size_t TUrlText::EntryAt(const TBlock& block, std::size_t from, std::size_t offset) {
    const auto first = block.Starts.begin() + static_cast<std::ptrdiff_t>(from);
    const auto after = std::upper_bound(first, block.Starts.end(), offset);
    return static_cast<std::size_t>(after - block.Starts.begin()) - 1;
}
