#pragma once
// Texts of one category list, as the cache gave them, laid end to end in large blocks, each
// followed by a NUL: the snapshot keeps a million addresses and file names without a million
// small strings spread over the heap (nor as many to free), and a per-site query searches one long
// text per block at the speed of a memory scan.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TUrlText {
public:
    // Large enough that a block holds thousands of texts, small enough that a few of them are no
    // burden for a small cache.
    static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

    TUrlText() = default;
    TUrlText(TUrlText&&) noexcept = default;
    TUrlText& operator=(TUrlText&&) noexcept = default;

    // Appends the text as the next entry. A failure leaves the list as it was.
    void Add(std::string_view text);
    // Drops the last entry.
    void PopBack();
    void Clear();
    std::size_t Count() const { return FCount; }

    // The text of entry `index` (below Count()).
    std::string_view At(std::size_t index) const;

    // Calls visit(index, text) for every entry, in order.
    template <typename Visit> void ForEach(Visit&& visit) const {
        for (const TBlock& block : FBlocks)
            for (std::size_t entry = 0; entry < block.Starts.size(); ++entry)
                visit(block.FirstEntry + entry, TextOf(block.Bytes.get(), block, entry));
    }

    // The same with each text lower-cased A to Z (the views last until the next call of visit).
    template <typename Visit> void ForEachLowerCased(Visit&& visit) const {
        std::vector<char> folded;
        for (const TBlock& block : FBlocks) {
            const char* text = FoldBlock(block, folded);
            for (std::size_t entry = 0; entry < block.Starts.size(); ++entry)
                visit(block.FirstEntry + entry, TextOf(text, block, entry));
        }
    }

    // Calls found(index) once for every entry, in order, whose text, lower-cased A to Z, holds
    // `site` (every entry for an empty site). `site` is expected in lower case.
    template <typename Found> void ForEachHolding(std::string_view site, Found&& found) const {
        if (site.empty()) {
            for (std::size_t i = 0; i < FCount; ++i)
                found(i);
            return;
        }
        std::vector<char> folded;
        for (const TBlock& block : FBlocks)
            ForEachInBlock(block, FoldBlock(block, folded), site, found);
    }

    // Bytes held, for the curious.
    std::size_t BytesUsed() const;

private:
    struct TBlock {
        std::unique_ptr<char[]> Bytes;
        std::size_t Capacity = 0;
        std::size_t Used = 0;
        std::size_t FirstEntry = 0;
        std::vector<std::uint32_t> Starts; // of each entry's text in Bytes
        // Whether any text added holds A to Z: a block without needs no lower-casing to search.
        bool HoldsUpperCase = false;
        // Whether its pages are faulted in ahead of the texts, and how far they are asked for.
        bool FaultedAhead = false;
        std::size_t AnnouncedTo = 0;
    };

    // Bounded by where the next text starts, not by a NUL: a text may hold one.
    static std::string_view TextOf(const char* bytes, const TBlock& block, std::size_t entry) {
        const std::size_t start = block.Starts[entry];
        const std::size_t after =
            entry + 1 < block.Starts.size() ? block.Starts[entry + 1] : block.Used;
        return {bytes + start, after - 1 - start};
    }
    // The block's bytes lower-cased A to Z (into `folded` where that changes any); gives their
    // start.
    static const char* FoldBlock(const TBlock& block, std::vector<char>& folded);
    static const char* Search(const char* from, const char* end, std::string_view site);
    // Which entry of the block holds the byte at `offset`: the last one starting at or before it.
    static std::size_t EntryAt(const TBlock& block, std::size_t from, std::size_t offset);

    template <typename Found>
    static void ForEachInBlock(const TBlock& block, const char* text, std::string_view site,
                               Found& found) {
        const char* const end = text + block.Used;
        const bool mayCrossEntries = site.find('\0') != std::string_view::npos;
        std::size_t entry = 0;
        const char* from = text;
        while (entry < block.Starts.size()) {
            if (mayCrossEntries) {
                // A NUL in the site could match across the separators: test each text alone.
                if (TextOf(text, block, entry).find(site) != std::string_view::npos)
                    found(block.FirstEntry + entry);
                ++entry;
                continue;
            }
            const char* hit = Search(from, end, site);
            if (hit == nullptr)
                return;
            entry = EntryAt(block, entry, static_cast<std::size_t>(hit - text));
            found(block.FirstEntry + entry);
            ++entry;
            if (entry < block.Starts.size())
                from = text + block.Starts[entry];
        }
    }

    void StartBlock(std::size_t atLeast);
    void AnnounceAhead(TBlock& block);

    std::vector<TBlock> FBlocks;
    std::size_t FCount = 0;
};
