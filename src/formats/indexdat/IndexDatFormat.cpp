/*
 * Reads an index.dat cache file: its header with the sub-folder table, its URL records, and the
 * chain of hash tables that leads to them. HashChainWalker follows the chain table by table and
 * slot by slot, yielding a span per URL record; callers call nextUrlRecord until it gives nullopt
 * and read each span with ReadUrlRecord. Two per-block bitsets hold the walker's state. One marks
 * tables entered, so a looping chain ends. The other marks record blocks claimed, so a record
 * reached twice or lying inside another is returned once.
 */
#include "formats/indexdat/IndexDatFormat.h"

#include <algorithm>

namespace formats::indexdat {

namespace {

constexpr std::uint32_t kSignatureField = 28; // the signature with its NUL

std::optional<Signature> signatureOf(ByteReader file) {
    auto field = file.bytes(0, kSignatureField);
    // The field must end in NUL, and the 27 bytes before it must match a known signature exactly.
    if (!field || (*field)[kSignatureField - 1] != '\0')
        return std::nullopt;
    const std::string_view text = field->substr(0, kSignatureField - 1);
    if (text == kWindowsSignature)
        return Signature::Windows52;
    if (text == kWineSignature)
        return Signature::Wine;
    return std::nullopt;
}

std::string subFolderName(std::string_view raw) {
    // Stops at the first NUL; a name that fills the whole field is taken whole.
    const auto nul = raw.find('\0');
    return std::string(raw.substr(0, nul));
}

} // namespace

std::optional<FileHeader> ParseHeader(ByteReader file) {
    auto signature = signatureOf(file);
    auto subFolderCount = file.u32(kHeaderSubFolderCount);
    // Only the signature and the sub-folder count are required; the other fields read as 0 when
    // the file is too short for them.
    if (!signature || !subFolderCount)
        return std::nullopt;
    FileHeader header;
    header.signature = *signature;
    header.recordedFileSize = file.u32(kHeaderFileSize).value_or(0);
    header.firstHashTable = file.u32(kHeaderFirstHashTable).value_or(0);
    header.capacityBlocks = file.u32(kHeaderCapacityBlocks).value_or(0);
    header.blocksInUse = file.u32(kHeaderBlocksInUse).value_or(0);
    header.cacheLimit = file.u64(kHeaderCacheLimit).value_or(0);
    header.cacheUsage = file.u64(kHeaderCacheUsage).value_or(0);
    header.exemptUsage = file.u64(kHeaderExemptUsage).value_or(0);
    // Capped, so a damaged count cannot ask for more than kMaxSubFolders entries.
    const std::uint32_t count = *subFolderCount < kMaxSubFolders ? *subFolderCount : kMaxSubFolders;
    header.subFolders.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = kHeaderSubFolders + std::uint64_t{i} * kSubFolderEntrySize;
        auto files = file.u32(at);
        auto name = file.bytes(at + 4, kSubFolderNameLength);
        if (!files || !name)
            return std::nullopt; // the header is cut inside its own table
        header.subFolders.push_back({subFolderName(*name), *files});
    }
    return header;
}

std::optional<UrlRecord> ParseUrlRecord(ByteReader file, std::uint64_t offset) {
    auto blocks = file.u32(offset + kRecordBlockCount);
    if (!blocks)
        return std::nullopt;
    // A block count of 0 is taken as one block; a limit past the file's end is clipped in
    // ReadUrlRecord.
    const std::uint64_t claimed = std::uint64_t{*blocks == 0 ? 1 : *blocks} * kBlockSize;
    return ParseUrlRecord(file, offset, offset + claimed);
}

std::optional<UrlRecord> ParseUrlRecord(ByteReader file, std::uint64_t offset,
                                        std::uint64_t limit) {
    UrlRecord record;
    if (!ReadUrlRecord(file, offset, limit, record))
        return std::nullopt;
    return record;
}

bool ReadUrlRecord(ByteReader file, std::uint64_t offset, std::uint64_t limit, UrlRecord& record) {
    if (file.u32(offset) != kUrlWord)
        return false;
    limit = std::min<std::uint64_t>(limit, file.size());
    // The record's own bytes, offsets relative to its start: the fixed part, and the strings up
    // to the record's end.
    const std::uint64_t end = std::max<std::uint64_t>(limit, offset + kUrlFixedPart);
    auto fields = file.sub(offset, end - offset);
    if (!fields || !fields->contains(0, kUrlFixedPart))
        return false;
    const ByteReader in = *fields;
    // String offsets are relative to the record's start and bounded by stringsEnd, which is 0 when
    // the limit lies before the record.
    const std::uint64_t stringsEnd = limit > offset ? limit - offset : 0;
    auto u32 = [&in](std::uint32_t at) { return in.u32(at).value_or(0); };
    auto fileTime = [&u32](std::uint32_t at) { return win::FILETIME{u32(at), u32(at + 4)}; };
    auto string = [&](std::uint32_t offsetField) -> std::optional<std::string_view> {
        const std::uint32_t at = u32(offsetField);
        if (at == 0)
            return std::nullopt;
        return in.cString(at, stringsEnd);
    };

    // Every field is assigned on each call, and headerInfo is reset when absent, so a record
    // reused across calls keeps nothing from the last one.
    record.offset = static_cast<std::uint32_t>(offset);
    record.lastModified = fileTime(kUrlLastModified);
    record.lastAccess = fileTime(kUrlLastAccess);
    record.expireDosDateTime = u32(kUrlExpire);
    record.size = in.u64(kUrlSize).value_or(0);
    record.exemptDelta = u32(kUrlExemptDelta);
    record.subFolderIndex = in.u8(kUrlSubFolder).value_or(0);
    record.entryType = u32(kUrlEntryType);
    record.lastSyncDosDateTime = u32(kUrlLastSync);
    record.hitRate = u32(kUrlHitRate);
    record.useCount = u32(kUrlUseCount);
    record.url = string(kUrlUrlOffset);
    record.fileName = string(kUrlFileNameOffset);
    record.extension = string(kUrlExtensionOffset);

    const std::uint32_t headerStart = u32(kUrlHeaderOffset);
    // The head is clipped to the record: with headerStart 0x100, stringsEnd 0x180 and a recorded
    // size of 0x200, 0x80 bytes are taken.
    if (headerStart != 0 && headerStart < stringsEnd) {
        const std::uint64_t length =
            std::min<std::uint64_t>(u32(kUrlHeaderSize), stringsEnd - headerStart);
        record.headerInfo = in.bytes(headerStart, length);
        record.headerInfoSize = static_cast<std::uint32_t>(length);
    } else {
        record.headerInfo.reset();
        record.headerInfoSize = 0;
    }
    return true;
}

namespace {
std::size_t blocksOf(ByteReader file) {
    // One bit per block from the first record on, plus one more; kFirstRecordOffset plus 3 blocks
    // and 10 bytes gives 4.
    return file.size() > kFirstRecordOffset ? (file.size() - kFirstRecordOffset) / kBlockSize + 1
                                            : 0;
}
} // namespace

HashChainWalker::HashChainWalker(ByteReader file, std::uint32_t firstTable)
    : file_(file), visitedTables_(blocksOf(file)), claimedBlocks_(blocksOf(file)) {
    // An unusable first table leaves table_ at 0, so the first nextUrlRecord returns nullopt.
    if (!enterTable(firstTable))
        table_ = 0;
}

bool HashChainWalker::enterTable(std::uint64_t offset) {
    if (offset < kFirstRecordOffset || offset % kBlockSize != 0 ||
        !file_.contains(offset, kHashFirstSlot) || !file_.matches(offset, kHashSignature))
        return false;
    const std::size_t block = static_cast<std::size_t>((offset - kFirstRecordOffset) / kBlockSize);
    // A table already entered ends the walk, so a chain that points back on itself cannot loop
    // forever.
    if (block >= visitedTables_.size() || visitedTables_[block])
        return false;
    visitedTables_.set(block);

    const std::uint64_t blocks = *file_.u32(offset + kRecordBlockCount);
    // Slots run to the end of the table's claimed blocks, clipped to the file; slotsEnd_ is
    // rounded down to whole slots, so every slot read lies inside the file.
    const std::uint64_t end = std::min<std::uint64_t>(offset + blocks * kBlockSize, file_.size());
    const std::uint64_t slotBytes =
        end > offset + kHashFirstSlot ? end - offset - kHashFirstSlot : 0;
    table_ = offset;
    slot_ = offset + kHashFirstSlot;
    slotsEnd_ = slot_ + slotBytes / kHashSlotSize * kHashSlotSize;
    return true;
}

bool HashChainWalker::startsRecord(std::uint64_t offset) const {
    const std::uint32_t head = file_.u32(offset).value_or(0);
    return head == kUrlWord || head == kHashWord || head == kRedirectWord || head == kLeakWord;
}

bool HashChainWalker::slotIsUrlRecord(std::uint32_t key, std::uint32_t target) const {
    // Deleted, free and fill-pattern keys are passed over, as are a key equal to its target and a
    // key with any of its low four bits set; the target must be a block-aligned URL record.
    if (key == kSlotKeyDeleted || key == kSlotKeyFree || key == target || key == kSlotFillBadFood ||
        key == kSlotFillDeadBeef)
        return false;
    if ((key & 0x0F) != 0)
        return false;
    return target >= kFirstRecordOffset && target % kBlockSize == 0 &&
           file_.u32(target) == kUrlWord;
}

std::optional<RecordSpan> HashChainWalker::claimRecord(std::uint32_t offset) {
    const std::size_t first = (offset - kFirstRecordOffset) / kBlockSize;
    // A first block already claimed means this record was returned before or lies inside one that
    // was.
    if (first >= claimedBlocks_.size() || claimedBlocks_[first])
        return std::nullopt;
    // A record cut off before its block count still owns its first block.
    const std::uint32_t blocks = file_.u32(offset + kRecordBlockCount).value_or(1);
    const std::size_t wanted = blocks == 0 ? 1 : blocks;
    std::size_t end = first;
    // Marking stops at the first block already held, so every block is marked once per walk; it
    // also stops where another record begins, so that a record that claims too many blocks
    // cannot hide the ones after it.
    do {
        // The first block is marked before any test, since it passed the check above.
        claimedBlocks_.set(end++);
    } while (end - first < wanted && end < claimedBlocks_.size() && !claimedBlocks_[end] &&
             !startsRecord(kFirstRecordOffset + std::uint64_t{end} * kBlockSize));
    // The span ends after the last block marked: a record claiming 5 blocks whose third block
    // starts another record gets 2 blocks.
    const std::uint64_t limit = kFirstRecordOffset + std::uint64_t{end} * kBlockSize;
    return RecordSpan{offset, std::min<std::uint64_t>(limit, file_.size())};
}

// Slots lead to records all over the file, so nearly every record is a wait for memory: the
// record a few slots on is asked for while this one is read.
void HashChainWalker::prefetchRecordAhead() const {
    constexpr std::uint64_t kSlotsAhead = 8;
    constexpr std::uint64_t kRecordHead = 256; // the fixed part and the start of the URL
    const std::uint64_t ahead = slot_ + kSlotsAhead * kHashSlotSize;
    // No prefetch reaches past this table's slots.
    if (ahead >= slotsEnd_)
        return;
    if (const auto target = file_.u32(ahead + 4))
        file_.prefetch(*target, kRecordHead);
}

std::optional<RecordSpan> HashChainWalker::nextUrlRecord() {
    while (table_ != 0) {
        while (slot_ < slotsEnd_) {
            prefetchRecordAhead();
            // Both reads lie within the file: slotsEnd_ stops at the file's end and counts whole
            // slots.
            const std::uint32_t key = *file_.u32(slot_);
            const std::uint32_t target = *file_.u32(slot_ + 4);
            slot_ += kHashSlotSize;
            if (!slotIsUrlRecord(key, target))
                continue;
            if (auto span = claimRecord(target))
                return span;
        }
        // This table is done; the next in the chain follows, and 0, an invalid table or one
        // already entered ends the walk.
        const std::uint32_t next = *file_.u32(table_ + kHashNextTable);
        if (next == 0 || !enterTable(next))
            table_ = 0;
    }
    return std::nullopt;
}

} // namespace formats::indexdat
