/*
 * Builds a whole database file image in memory from table descriptions. Rows are encoded into
 * records, and oversized tagged values move into a long-value tree per table. Each key-sorted set
 * of entries is packed bottom-up into B-tree pages by TreeBuilder, which assembles and checksums
 * every page into one shared PageStore. Build keeps a fixed order: user tables first, with pages
 * numbered from 25; then the catalog, starting in the reserved pages 5 to 23; then its shadow;
 * last the database root and space trees, which need the highest page number. The Cell helpers at
 * the end turn typed values into the little-endian bytes that records hold.
 */
#include "EseWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

namespace ese_writer {

namespace {

// Written into the file header at offset 4; the format version goes there both at offset 8 and at
// 340.
constexpr std::uint32_t kSignature = 0x89ABCDEF;
constexpr std::uint32_t kFormatVersion = 0x620;

// Page-flag bits for the page-header field at offset 36. A page gets root, leaf or parent bits
// from its place in the tree, and assemblePage adds kPageCommon to every page.
constexpr std::uint32_t kPageRoot = 0x1;
constexpr std::uint32_t kPageLeaf = 0x2;
constexpr std::uint32_t kPageParent = 0x4;
constexpr std::uint32_t kPageSpaceTree = 0x20;
constexpr std::uint32_t kPageLongValue = 0x80;
// Bits every page of a current-format file carries (seen on all pages of real files).
constexpr std::uint32_t kPageCommon = 0x0800 | 0x2000 | 0x8000;

// Tag flags: on pages under 16 KiB they sit in the top three bits of a tag's offset word, on
// larger pages in the top three bits of the value's first 16-bit word.
constexpr std::uint8_t kTagVersion = 0x1; // set on the leaf entries of real files
constexpr std::uint8_t kTagDefunct = 0x2; // a deleted entry the engine has not cleaned up yet
constexpr std::uint8_t kTagCommonKey = 0x4;

// Bits of the flag byte that may precede a tagged value's data in a record; on small pages
// kTaggedVariable alone does not cause a flag byte to be written (see encodeRecord).
constexpr std::uint8_t kTaggedVariable = 0x01;
constexpr std::uint8_t kTaggedCompressed = 0x02;
constexpr std::uint8_t kTaggedLongValue = 0x04;
constexpr std::uint8_t kTaggedMulti = 0x08;

// Fixed page layout: page 1 is the database's own root, 2 and 3 its owned and available space
// trees, 4 the catalog root with 5..23 held for catalog pages, and 24 the shadow catalog root;
// every other page is numbered from 25 up.
constexpr std::uint32_t kDatabaseRootPage = 1;
constexpr std::uint32_t kOwnedSpacePage = 2;
constexpr std::uint32_t kAvailableSpacePage = 3;
constexpr std::uint32_t kCatalogRootPage = 4;
constexpr std::uint32_t kCatalogPoolEnd = 24; // pages 5..23 are kept for the catalog
constexpr std::uint32_t kShadowRootPage = 24;
constexpr std::uint32_t kFirstTablePage = 25;

// User tables take object ids from 8 in the order given; each long-value tree takes the next id
// after all tables.
constexpr std::uint32_t kCatalogObject = 2;
constexpr std::uint32_t kShadowObject = 3;
constexpr std::uint32_t kFirstUserObject = 8;

// Values for the catalog's Flags column: the first for the two catalog tables, the second for a
// primary index; column flags are ORed from the not-null and multi-valued bits.
constexpr std::int32_t kSystemTableFlags = static_cast<std::int32_t>(0xC0000000u);
constexpr std::int32_t kPrimaryIndexFlags = 0x1002F;
constexpr std::int32_t kColumnNotNull = 0x4;
constexpr std::int32_t kColumnMultiValued = 0x400;

// The first is written as the database time in the file header, the second as the time of every
// page.
constexpr std::uint64_t kDatabaseTime = 0x1000;
constexpr std::uint64_t kPageTime = 0x100;

// ---- bytes -----------------------------------------------------------------------------------

void le16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// Big-endian, so that comparing keys byte by byte orders them as numbers; row numbers, long-value
// chunk offsets and the space-tree key use it.
std::string be32(std::uint32_t value) {
    std::string out;
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

void set16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

void set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>(value >> (8 * i));
}

void set64(std::string& out, std::size_t at, std::uint64_t value) {
    set32(out, at, static_cast<std::uint32_t>(value));
    set32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint32_t get32(const std::string& data, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t{static_cast<std::uint8_t>(data[at + i])} << (8 * i);
    return value;
}

// XOR of the little-endian 32-bit words in [from, to), starting from seed; in every call here `to
// - from` is a multiple of 4. Page checksums seed it with the page number, the file header with 0.
std::uint32_t xorWords(const std::string& data, std::size_t from, std::size_t to,
                       std::uint32_t seed) {
    for (std::size_t at = from; at < to; at += 4)
        seed ^= get32(data, at);
    return seed;
}

std::string le32Bytes(std::uint32_t value) {
    std::string out;
    le32(out, value);
    return out;
}

// ---- pages and trees -------------------------------------------------------------------------

struct Geometry {
    // header is the page-header size (40 bytes, or 80 on pages of 16 KiB and up, which are
    // `large`); maxEntries is the most entries a tree page may hold, with 0 for no limit.
    std::uint32_t pageSize = 0;
    std::uint32_t header = 0;
    bool large = false;
    std::uint32_t maxEntries = 0;

    // Room after the page header for values and their 4-byte tags: an 8 KiB page gives 8192 - 40 =
    // 8152.
    std::uint32_t capacity() const { return pageSize - header; }
};

// One page value: its bytes, plus the tag flags that assemblePage places either in its tag or in
// the bytes themselves.
struct PageValue {
    std::string bytes;
    std::uint8_t flags = 0;
};

// What a page holds before assembly: tag0 goes first (a root header or the common key prefix),
// then the values in order; previous and next are sibling page numbers, 0 for none.
struct PageContent {
    std::uint32_t objectId = 0;
    std::uint32_t previous = 0;
    std::uint32_t next = 0;
    std::uint32_t flags = 0;
    std::string tag0;
    std::vector<PageValue> values;
};

// The first-block checksum at offset 0 covers bytes 8 up to 8 KiB. That range takes in the page
// number at 64 and the other blocks' checksums at 40..63, so large pages must write those first.
// Example, a 32 KiB page: blocks 1, 2 and 3 get their XORs at 40, 48 and 56, then the XOR of bytes
// 8..8191 goes to offset 0.
void stampChecksums(std::string& page, std::uint32_t number, const Geometry& geometry) {
    constexpr std::uint32_t kBlock = 8192;
    if (geometry.large) {
        set64(page, 64, number);
        for (std::uint32_t block = 1; block * kBlock < geometry.pageSize; ++block)
            set32(page, 40 + 8 * (block - 1),
                  xorWords(page, block * kBlock, (block + 1) * kBlock, number));
    }
    set32(page, 0, xorWords(page, 8, std::min(kBlock, geometry.pageSize), number));
}

// Values fill the page upward from the end of the header, tag 0 first, while their 4-byte tags
// fill downward from the page's end, with tag i at pageSize - 4(i+1). Each tag holds the value's
// size and its offset from the end of the header. If values and tags would overlap, logic_error is
// thrown.
std::string assemblePage(std::uint32_t number, const PageContent& content,
                         const Geometry& geometry) {
    std::string page(geometry.pageSize, '\0');
    std::uint32_t used = 0;
    std::uint32_t tags = 0;
    auto place = [&](std::string bytes, std::uint8_t flags) {
        // On large pages the offset word has no room for flags, so they go into bits 13..15 of the
        // value's first little-endian word (its common-key count or key length). place takes the
        // bytes by value, so the caller's copy is unchanged.
        if (geometry.large && flags != 0) {
            // Large pages keep the value flags in the top bits of its first 16-bit word.
            bytes[1] = static_cast<char>(static_cast<std::uint8_t>(bytes[1]) | (flags << 5));
        }
        const std::uint32_t tagAt = geometry.pageSize - 4 * (tags + 1);
        if (geometry.header + used + bytes.size() > tagAt)
            throw std::logic_error("page overflow");
        std::memcpy(page.data() + geometry.header + used, bytes.data(), bytes.size());
        set16(page, tagAt, static_cast<std::uint16_t>(bytes.size()));
        // On small pages the flags take the top three bits of the offset word, which leaves 13
        // bits for offsets, enough for pages of 8 KiB or less.
        const std::uint16_t tagFlags = geometry.large ? 0 : static_cast<std::uint16_t>(flags << 13);
        set16(page, tagAt + 2, static_cast<std::uint16_t>(used | tagFlags));
        used += static_cast<std::uint32_t>(bytes.size());
        ++tags;
    };
    place(content.tag0, 0);
    for (const PageValue& value : content.values)
        place(value.bytes, value.flags);

    set64(page, 8, kPageTime);
    set32(page, 16, content.previous);
    set32(page, 20, content.next);
    set32(page, 24, content.objectId);
    // Free bytes are the capacity less the values and the tags. Example: an 8 KiB page whose 3
    // values, tag 0 included, take 100 bytes has 8152 - 100 - 12 = 8040 free.
    set16(page, 28, static_cast<std::uint16_t>(geometry.capacity() - used - 4 * tags));
    set16(page, 30, 0);
    set16(page, 32, static_cast<std::uint16_t>(used));
    set16(page, 34, static_cast<std::uint16_t>(tags));
    set32(page, 36, content.flags | kPageCommon);
    stampChecksums(page, number, geometry);
    return page;
}

// A key and the data stored under it. Keys compare byte-wise as std::string, and the entries given
// to TreeBuilder are sorted by key first.
struct TreeEntry {
    std::string key;
    std::string data;
    std::uint8_t flags = 0; // page-tag flags of its leaf entry (kTagDefunct)
};

// The 16-byte tag 0 of a root page, four le32 values: initial page count, the parent's root page
// (the database root, or for a long-value tree its table's root), an extent kind and a space-tree
// page.
std::string rootHeader(std::uint32_t initialPages, std::uint32_t parentFdp,
                       std::uint32_t extentKind, std::uint32_t spaceTreePage) {
    std::string out;
    le32(out, initialPages);
    le32(out, parentFdp);
    le32(out, extentKind);
    le32(out, spaceTreePage);
    return out;
}

// Layout: an le16 common-prefix length (only when common > 0), then an le16 suffix length, the key
// suffix and the data. Example: key "abcd" with common 2 and data "XY" gives 02 00 02 00 'c' 'd'
// 'X' 'Y', flagged kTagCommonKey.
PageValue nodeValue(const TreeEntry& entry, std::size_t common) {
    PageValue value;
    if (common > 0) {
        le16(value.bytes, static_cast<std::uint16_t>(common));
        value.flags = kTagCommonKey;
    }
    le16(value.bytes, static_cast<std::uint16_t>(entry.key.size() - common));
    value.bytes.append(entry.key, common);
    value.bytes += entry.data;
    value.flags |= entry.flags;
    return value;
}

// The longest prefix shared by all keys, found by cutting the front key down entry by entry; empty
// input gives an empty prefix.
std::string commonPrefix(const std::vector<TreeEntry>& entries) {
    if (entries.empty())
        return {};
    std::string prefix = entries.front().key;
    for (const TreeEntry& entry : entries) {
        std::size_t n = 0;
        while (n < prefix.size() && n < entry.key.size() && prefix[n] == entry.key[n])
            ++n;
        prefix.resize(n);
    }
    return prefix;
}

// How TreeBuilder labels a tree: the object id written on every page, the fixed root page, the
// root's tag 0, extra page flags for every page (kPageLongValue), and the tag flags of leaf
// entries.
struct TreeSpec {
    std::uint32_t objectId = 0;
    std::uint32_t root = 0;
    std::string rootHeader;
    std::uint32_t kindFlags = 0;
    std::uint8_t leafTagFlags = kTagVersion;
};

// Holds assembled pages by number and hands out page numbers; the std::map keeps pages in page
// order.
class PageStore {
public:
    explicit PageStore(Geometry geometry) : geometry_(geometry) {}

    const Geometry& geometry() const { return geometry_; }

    void put(std::uint32_t number, std::string page) { pages_[number] = std::move(page); }

    // Pool numbers come first, in the order given, skipping any page already stored; once the pool
    // is empty, numbers run up from 25. Each pool entry is removed when taken, even if skipped, so
    // it is handed out at most once.
    std::uint32_t allocate() {
        while (!pool_.empty()) {
            const std::uint32_t number = pool_.front();
            pool_.erase(pool_.begin());
            if (!pages_.count(number))
                return number;
        }
        return next_++;
    }

    void usePool(std::vector<std::uint32_t> pool) { pool_ = std::move(pool); }

    // The highest page stored or handed out, since next_ - 1 counts pages allocated but not yet
    // stored; an empty store gives 0.
    std::uint32_t lastPage() const {
        return pages_.empty() ? 0 : std::max(pages_.rbegin()->first, next_ - 1);
    }

    // The file image: room for pages up to lastPage, the header written at the start and again one
    // page size in, then every stored page at its PageOffset. Pages never stored stay zero.
    std::string bytes(const std::string& header) const {
        const std::uint32_t last = lastPage();
        std::string out(PageOffset(last + 1, geometry_.pageSize), '\0');
        std::memcpy(out.data(), header.data(), header.size());
        std::memcpy(out.data() + geometry_.pageSize, header.data(), header.size());
        for (const auto& [number, page] : pages_)
            std::memcpy(out.data() + PageOffset(number, geometry_.pageSize), page.data(),
                        page.size());
        return out;
    }

private:
    Geometry geometry_;
    std::map<std::uint32_t, std::string> pages_;
    std::vector<std::uint32_t> pool_;
    std::uint32_t next_ = kFirstTablePage;
};

// Bytes an entry takes in a page other than the root, at most (common-key size included).
std::size_t nonRootCost(const TreeEntry& entry) {
    return 4 + 2 + 2 + entry.key.size() + entry.data.size();
}

// A root page uses no common prefix, so the 2-byte count is left out: 4 bytes for the tag and 2
// for the key length.
std::size_t rootCost(const TreeEntry& entry) {
    return 4 + 2 + entry.key.size() + entry.data.size();
}

// A branch key strictly between the last key of one child and the first key of the next: the
// shortest prefix of the latter that sorts after the former, as the engine does. Readers that send
// a key equal to a branch key left and those that send it right both find every key.
std::string separator(const std::string& last, const std::string& next) {
    // Examples: last "ab" and next "b1" give "b". Last "ab" and next "abc" give "ab\0", because no
    // shorter prefix of "abc" sorts after "ab" and "ab\0" is still below "abc". The loop stops
    // before the full length, so next itself is never returned; last is returned only when next is
    // exactly last + '\0'.
    for (std::size_t n = 1; n < next.size(); ++n) {
        std::string prefix = next.substr(0, n);
        if (prefix > last)
            return prefix;
    }
    std::string after = last + '\0';
    return after < next ? after : last;
}

// Builds one tree bottom-up. While a level's entries do not fit in the root, they are packed into
// new pages and replaced by one branch entry per page; the level left over becomes the root's
// content.
class TreeBuilder {
public:
    TreeBuilder(PageStore& store, const TreeSpec& spec) : store_(store), spec_(spec) {}

    // lowKeys and highKeys hold, for each entry of the current level, the smallest and largest
    // leaf key below it, so separators always come from leaf keys. info.pages lists pages in the
    // order written, root last; depth is 1 for a tree that is only a root.
    TreeInfo build(std::vector<TreeEntry> level) {
        TreeInfo info;
        info.objectId = spec_.objectId;
        info.root = spec_.root;
        info.depth = 1;
        std::vector<std::string> lowKeys;
        std::vector<std::string> highKeys;
        for (const TreeEntry& entry : level) {
            lowKeys.push_back(entry.key);
            highKeys.push_back(entry.key);
        }
        bool leaf = true;
        while (!fitsRoot(level)) {
            const std::vector<std::size_t> starts = pack(level);
            std::vector<std::uint32_t> numbers;
            // All page numbers of a level are allocated before any page is written, because each
            // leaf needs its neighbours' numbers for its sibling links.
            for (std::size_t i = 0; i < starts.size(); ++i)
                numbers.push_back(store_.allocate());
            std::vector<TreeEntry> parents;
            std::vector<std::string> parentLows;
            std::vector<std::string> parentHighs;
            for (std::size_t i = 0; i < starts.size(); ++i) {
                const std::size_t begin = starts[i];
                const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : level.size();
                std::vector<TreeEntry> group(level.begin() + begin, level.begin() + end);
                PageContent content;
                content.objectId = spec_.objectId;
                // Only leaves are chained: readers refuse a sibling link on a branch page.
                if (leaf) {
                    content.previous = i > 0 ? numbers[i - 1] : 0;
                    content.next = i + 1 < numbers.size() ? numbers[i + 1] : 0;
                }
                content.flags = (leaf ? kPageLeaf : kPageParent) | spec_.kindFlags;
                content.tag0 = commonPrefix(group);
                for (const TreeEntry& entry : group) {
                    content.values.push_back(nodeValue(entry, content.tag0.size()));
                    if (leaf)
                        content.values.back().flags |= spec_.leafTagFlags;
                }
                store_.put(numbers[i], assemblePage(numbers[i], content, store_.geometry()));
                info.pages.push_back(numbers[i]);
                // A branch entry points to its child page by its le32 number. The last entry of a
                // level keeps an empty key; each other entry takes the separator between its
                // page's last key and the next page's first key.
                TreeEntry parent;
                if (i + 1 < starts.size())
                    parent.key = separator(highKeys[end - 1], lowKeys[end]);
                parent.data = le32Bytes(numbers[i]);
                parents.push_back(std::move(parent));
                parentLows.push_back(lowKeys[begin]);
                parentHighs.push_back(highKeys[end - 1]);
            }
            level = std::move(parents);
            lowKeys = std::move(parentLows);
            highKeys = std::move(parentHighs);
            leaf = false;
            ++info.depth;
        }
        PageContent root;
        root.objectId = spec_.objectId;
        root.flags = kPageRoot | (leaf ? kPageLeaf : kPageParent) | spec_.kindFlags;
        root.tag0 = spec_.rootHeader;
        for (const TreeEntry& entry : level) {
            root.values.push_back(nodeValue(entry, 0));
            if (leaf)
                root.values.back().flags |= spec_.leafTagFlags;
        }
        store_.put(spec_.root, assemblePage(spec_.root, root, store_.geometry()));
        info.pages.push_back(spec_.root);
        return info;
    }

private:
    // The root holds its header as tag 0 (4 bytes of tag plus the header) and each entry at
    // rootCost; a maxEntries limit applies to the root too.
    bool fitsRoot(const std::vector<TreeEntry>& level) const {
        const Geometry& g = store_.geometry();
        if (g.maxEntries != 0 && level.size() > g.maxEntries)
            return false;
        std::size_t used = 4 + spec_.rootHeader.size();
        for (const TreeEntry& entry : level)
            used += rootCost(entry);
        return used <= g.capacity();
    }

    // The index of the first entry of each page, filling pages in order.
    std::vector<std::size_t> pack(const std::vector<TreeEntry>& level) const {
        const Geometry& g = store_.geometry();
        std::vector<std::size_t> starts;
        std::size_t used = 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const std::size_t cost = nonRootCost(level[i]);
            // A page is closed when it already holds maxEntries entries, or when the next entry
            // would overflow it.
            const bool full =
                (g.maxEntries != 0 && count >= g.maxEntries) || used + cost > g.capacity();
            if (starts.empty() || full) {
                starts.push_back(i);
                used = 4 + level[i].key.size(); // tag 0: the page key, at most the first key
                count = 0;
                // The first entry of a page must fit together with a tag 0 the size of its own
                // key; if it does not, no packing can hold it.
                if (used + cost > g.capacity())
                    throw std::length_error("an entry does not fit in a page");
            }
            used += cost;
            ++count;
        }
        // If everything fits on one page, the level would shrink to a single branch entry, so it
        // is split in half instead and the level above gets two entries; for example, 5 entries
        // give pages starting at 0 and 2. A single entry that does not fit the root cannot be
        // split, so that case throws.
        if (starts.size() == 1) {
            if (level.size() < 2)
                throw std::length_error("an entry does not fit in the root page");
            starts.push_back(level.size() / 2);
        }
        return starts;
    }

    PageStore& store_;
    TreeSpec spec_;
};

// ---- columns and records ---------------------------------------------------------------------

std::uint32_t fixedSize(ColumnType type) {
    switch (type) {
    case ColumnType::Bit:
    case ColumnType::UnsignedByte:
        return 1;
    case ColumnType::Short:
    case ColumnType::UnsignedShort:
        return 2;
    case ColumnType::Long:
    case ColumnType::UnsignedLong:
    case ColumnType::IEEESingle:
        return 4;
    case ColumnType::Currency:
    case ColumnType::IEEEDouble:
    case ColumnType::DateTime:
    case ColumnType::LongLong:
        return 8;
    case ColumnType::Guid:
        return 16;
    default:
        return 0;
    }
}

bool isText(ColumnType type) {
    return type == ColumnType::Text || type == ColumnType::LongText;
}

// Signed types get their sign bit flipped in rowKey so that negative values sort first; Bit counts
// as unsigned.
bool isSignedInteger(ColumnType type) {
    return type == ColumnType::Short || type == ColumnType::Long || type == ColumnType::Currency ||
           type == ColumnType::LongLong;
}

bool isUnsignedInteger(ColumnType type) {
    return type == ColumnType::UnsignedByte || type == ColumnType::UnsignedShort ||
           type == ColumnType::UnsignedLong || type == ColumnType::Bit;
}

enum class Kind { Fixed, Variable, Tagged };

// The id range picks the record section: ids 1..127 are fixed, 128..255 variable, 256 and up
// tagged.
Kind kindOf(std::uint32_t id) {
    return id < 128 ? Kind::Fixed : id < 256 ? Kind::Variable : Kind::Tagged;
}

struct ColumnDef {
    Column column;
    Kind kind = Kind::Fixed;
};

// columns is sorted by id; byName maps a name to its index in columns; key lists the indexes of
// the key columns in key order.
struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns; // by id
    std::map<std::string, std::size_t> byName;
    std::vector<std::size_t> key;
};

// The kind for a column given without an id: multi-valued columns are tagged, fixed-size types
// fixed, Binary and Text variable, and all other types tagged.
Kind defaultKind(const Column& column) {
    if (column.multiValued)
        return Kind::Tagged;
    if (fixedSize(column.type) != 0)
        return Kind::Fixed;
    if (column.type == ColumnType::Binary || column.type == ColumnType::Text)
        return Kind::Variable;
    return Kind::Tagged;
}

// Example: columns A (Long), B (Text) and C (LongBinary), none with an id, get ids 1, 128 and 256.
// The first loop reserves every explicit id, so assigned ids skip over them.
TableDef resolve(const Table& table) {
    TableDef def;
    def.name = table.name;
    std::set<std::uint32_t> taken;
    for (const Column& column : table.columns) {
        if (column.id != 0 && !taken.insert(column.id).second)
            throw std::invalid_argument(table.name + ": column id used twice");
    }
    // The next free id per Kind, indexed by the enum's value: Fixed from 1, Variable from 128,
    // Tagged from 256.
    std::uint32_t nextId[3] = {1, 128, 256};
    for (Column column : table.columns) {
        if (column.id == 0) {
            std::uint32_t& next = nextId[static_cast<int>(defaultKind(column))];
            while (taken.count(next))
                ++next;
            column.id = next;
            taken.insert(next);
        }
        if (column.codePage == 0 && isText(column.type))
            column.codePage = 1200;
        ColumnDef cd;
        cd.kind = kindOf(column.id);
        if (cd.kind == Kind::Fixed && fixedSize(column.type) == 0)
            throw std::invalid_argument(column.name + ": a fixed column needs a fixed-size type");
        if (column.multiValued && cd.kind != Kind::Tagged)
            throw std::invalid_argument(column.name + ": multi-valued columns are tagged");
        // Only a placeholder index here; the real index is set once the columns are sorted by id.
        if (!def.byName.emplace(column.name, 0).second)
            throw std::invalid_argument(table.name + ": column name used twice: " + column.name);
        cd.column = std::move(column);
        def.columns.push_back(std::move(cd));
    }
    std::sort(def.columns.begin(), def.columns.end(),
              [](const ColumnDef& a, const ColumnDef& b) { return a.column.id < b.column.id; });
    // After sorting, fixed ids must run exactly 1, 2, 3... and variable ids 128, 129...; tagged
    // ids may have gaps. Example: fixed ids 1 and 3 throw.
    std::uint32_t expect[2] = {1, 128};
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& cd = def.columns[i];
        def.byName[cd.column.name] = i;
        if (cd.kind != Kind::Tagged && cd.column.id != expect[static_cast<int>(cd.kind)]++)
            throw std::invalid_argument(table.name + ": fixed and variable ids must run from 1 "
                                                     "and 128 without gaps");
    }
    // Key columns keep the order of keyColumns, which is the order in which their bytes appear in
    // the key.
    for (const std::string& name : table.keyColumns) {
        const auto found = def.byName.find(name);
        if (found == def.byName.end())
            throw std::invalid_argument(table.name + ": unknown key column " + name);
        const ColumnType type = def.columns[found->second].column.type;
        if (!isSignedInteger(type) && !isUnsignedInteger(type))
            throw std::invalid_argument(table.name + ": key columns must be integers");
        if (def.columns[found->second].kind != Kind::Fixed)
            throw std::invalid_argument(table.name + ": key columns must be fixed columns");
        def.key.push_back(found->second);
    }
    return def;
}

// A column with no entry in the row, or with an empty value list, counts as NULL.
const Cell* cellFor(const Row& row, const std::string& name) {
    const auto found = row.find(name);
    if (found == row.end() || found->second.values.empty())
        return nullptr;
    return &found->second;
}

// With no key columns, the key is the big-endian row number from 1, so rows keep their given
// order. Otherwise each key column adds 0x00 when NULL, or 0x7F followed by its value big-endian,
// with the sign bit flipped for signed types. Example: Long 5 gives 7F 80 00 00 05, and Long -1
// gives 7F 7F FF FF FF, which sorts before it.
std::string rowKey(const TableDef& def, const Row& row, std::size_t index) {
    if (def.key.empty())
        return be32(static_cast<std::uint32_t>(index + 1));
    std::string key;
    for (std::size_t at : def.key) {
        const Column& column = def.columns[at].column;
        const Cell* cell = cellFor(row, column.name);
        if (!cell) {
            key.push_back('\0');
            continue;
        }
        std::string value = cell->values.front();
        std::reverse(value.begin(), value.end());
        if (isSignedInteger(column.type))
            value[0] = static_cast<char>(value[0] ^ 0x80);
        key.push_back('\x7F');
        key += value;
    }
    return key;
}

// largePage selects the tagged-data layout; inlineLimit is the size above which a tagged value is
// always separated; maxRecord, less twice the key size, bounds a record.
struct Limits {
    bool largePage = false;
    std::uint32_t longValueIdBytes = 4;
    std::size_t inlineLimit = 0;
    std::size_t maxRecord = 0;
};

// Collects separated values in order. add returns a 1-based number, which longValueEntries
// recomputes as index + 1, so the two must stay in step.
class LongValueSink {
public:
    std::uint32_t add(std::string data) {
        values_.push_back(std::move(data));
        return static_cast<std::uint32_t>(values_.size());
    }
    const std::vector<std::string>& values() const { return values_; }

private:
    std::vector<std::string> values_;
};

bool isVariableSizeType(ColumnType type) {
    return fixedSize(type) == 0;
}

// Long-value ids: 4 bytes, or 8 with the high bits that real 8-byte ids carry.
std::uint64_t longValueId(std::uint32_t number, std::uint32_t bytes) {
    return bytes == 8 ? 0x8000000080000000ull + number : number;
}

// The little-endian id as it appears in a record. Example: number 3 with 8 bytes is id
// 0x8000000080000003, stored as 03 00 00 80 00 00 00 80.
std::string longValueReference(std::uint32_t number, std::uint32_t bytes) {
    const std::uint64_t id = longValueId(number, bytes);
    std::string out;
    for (std::uint32_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(id >> (8 * i)));
    return out;
}

// The same bytes reversed, that is big-endian, so long-value keys sort by number: 3 with 4 bytes
// gives 00 00 00 03.
std::string longValueKey(std::uint32_t number, std::uint32_t bytes) {
    std::string key = longValueReference(number, bytes);
    std::reverse(key.begin(), key.end());
    return key;
}

// A table of le16 start offsets, counted from the start of the multi-value, followed by the
// values. Example: "ab" and "cde" give 04 00 06 00 a b c d e.
std::string multiValue(const std::vector<std::string>& values) {
    std::string out;
    std::size_t offset = 2 * values.size();
    for (const std::string& value : values) {
        if (offset > 0x7FFF)
            throw std::length_error("multi-value too large");
        le16(out, static_cast<std::uint16_t>(offset));
        offset += value.size();
    }
    for (const std::string& value : values)
        out += value;
    return out;
}

// The record of one row. `separate` names the tagged columns whose value goes to the long-value
// tree; `sink` receives those values (null: a trial run that only measures).
// The row's cell of each column (by the table's column order), null for NULL.
using RowCells = std::vector<const Cell*>;

// Columns the row does not name, or names with no values, stay null; a name the table lacks
// throws.
RowCells cellsOf(const TableDef& def, const Row& row) {
    RowCells cells(def.columns.size(), nullptr);
    for (const auto& [name, cell] : row) {
        const auto found = def.byName.find(name);
        if (found == def.byName.end())
            throw std::invalid_argument(def.name + ": unknown column " + name);
        if (!cell.values.empty())
            cells[found->second] = &cell;
    }
    return cells;
}

// Record layout: a byte with the last non-null fixed id, a byte with the last non-null variable id
// (127 when none), and an le16 offset of the variable-offset array. Then come the fixed values,
// the null bitmap, the le16 end offsets of variable values, the variable data, and the tagged
// array with its data. Fixed and variable columns after the last non-null one are left out
// entirely. With a null sink, separated values are measured using id 0, whose reference has the
// same size.
std::string encodeRecord(const TableDef& def, const RowCells& cells, const Limits& limits,
                         const std::set<std::size_t>& separate, LongValueSink* sink) {
    std::uint32_t lastFixed = 0;
    std::uint32_t lastVariable = 127;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& cd = def.columns[i];
        if (!cells[i])
            continue;
        if (cd.kind == Kind::Fixed)
            lastFixed = std::max(lastFixed, cd.column.id);
        else if (cd.kind == Kind::Variable)
            lastVariable = std::max(lastVariable, cd.column.id);
    }
    std::string fixed;
    // One bit per fixed column up to lastFixed, set for NULL. Example: lastFixed 2 with column 2
    // NULL gives one byte: bit 1 for the NULL and bits 2..7 for the columns past the last, 0xFE in
    // all.
    std::string bitmap((lastFixed + 7) / 8, '\0');
    std::string variableOffsets;
    std::string variableData;
    // Tagged values as (id, (flag byte, payload)), in id order because the columns are sorted.
    std::vector<std::pair<std::uint16_t, std::pair<std::uint8_t, std::string>>> tagged;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& cd = def.columns[i];
        const Column& column = cd.column;
        const Cell* cell = cells[i];
        if (cell && cell->values.size() > 1 && !column.multiValued)
            throw std::invalid_argument(column.name + ": several values in a single-value column");
        if (cd.kind == Kind::Fixed) {
            if (column.id > lastFixed)
                continue;
            if (!cell) {
                // A NULL fixed column still takes its full width in zeros, so later fixed columns
                // keep the RecordOffset the catalog gives them.
                fixed.append(fixedSize(column.type), '\0');
                bitmap[(column.id - 1) / 8] |= static_cast<char>(1u << ((column.id - 1) % 8));
                continue;
            }
            if (cell->values.front().size() != fixedSize(column.type))
                throw std::invalid_argument(column.name + ": value of the wrong size");
            fixed += cell->values.front();
        } else if (cd.kind == Kind::Variable) {
            if (column.id > lastVariable)
                continue;
            if (!cell) {
                // A NULL variable value repeats the current end offset with bit 15 set, and takes
                // no data bytes.
                le16(variableOffsets, static_cast<std::uint16_t>(variableData.size() | 0x8000));
                continue;
            }
            if (cell->values.front().size() > 255)
                throw std::invalid_argument(column.name + ": variable values hold 255 bytes");
            variableData += cell->values.front();
            // Offsets mark where each value ends: "ab" then "cde" give 2, then 5.
            le16(variableOffsets, static_cast<std::uint16_t>(variableData.size()));
        } else if (cell) {
            std::uint8_t flags = isVariableSizeType(column.type) ? kTaggedVariable : 0;
            std::string payload;
            // A multi-value is never separated or compressed. A single value is checked for the
            // long-value tree before compression is considered.
            if (cell->values.size() > 1) {
                flags |= kTaggedMulti;
                payload = multiValue(cell->values);
            } else if (separate.count(i)) {
                flags |= kTaggedLongValue;
                payload = longValueReference(sink ? sink->add(cell->values.front()) : 0,
                                             limits.longValueIdBytes);
            } else if (cell->compression != Compression::None) {
                flags |= kTaggedCompressed;
                payload = Compress(cell->values.front(), cell->compression,
                                   isText(column.type) && column.codePage == 1200);
            } else {
                payload = cell->values.front();
            }
            tagged.push_back({static_cast<std::uint16_t>(column.id), {flags, std::move(payload)}});
        }
    }
    // Bits past the last fixed column are set, as the engine leaves them.
    for (std::uint32_t bit = lastFixed; bit < bitmap.size() * 8; ++bit)
        bitmap[bit / 8] |= static_cast<char>(1u << (bit % 8));

    std::string record;
    record.push_back(static_cast<char>(lastFixed));
    record.push_back(static_cast<char>(lastVariable));
    // Offset of the variable-offset array from the start of the record: the 4 header bytes, the
    // fixed values and the bitmap.
    le16(record, static_cast<std::uint16_t>(4 + fixed.size() + bitmap.size()));
    record += fixed;
    record += bitmap;
    record += variableOffsets;
    record += variableData;

    std::string entries;
    std::string data;
    // Tagged offsets count from the start of the tagged array, which takes 4 bytes per value (le16
    // id, le16 offset).
    const std::size_t arrayBytes = 4 * tagged.size();
    for (const auto& [id, value] : tagged) {
        const auto& [flags, payload] = value;
        // On large pages every value gets a flag byte. On small pages a value gets one only when a
        // flag other than kTaggedVariable is set, and its offset is then marked with 0x4000.
        // Example on an 8 KiB page: a plain text value has no flag byte, while a compressed one
        // gets byte 0x03 and bit 0x4000.
        const bool withFlags = limits.largePage || (flags & ~kTaggedVariable) != 0;
        const std::size_t offset = arrayBytes + data.size();
        // Offsets must fit below the flag bits: 14 bits on small pages, 15 on large ones.
        if (offset > (limits.largePage ? 0x7FFFu : 0x3FFFu))
            throw std::length_error(def.name + ": record too large");
        le16(entries, id);
        le16(entries,
             static_cast<std::uint16_t>(offset | (!limits.largePage && withFlags ? 0x4000 : 0)));
        if (withFlags)
            data.push_back(static_cast<char>(flags));
        data += payload;
    }
    record += entries;
    record += data;
    return record;
}

// Chooses which single-valued tagged cells leave the record. Those marked separate or larger than
// inlineLimit always leave; then the largest of the others leave one at a time until a trial
// encoding fits. Only the final encoding passes the sink, so the sink receives each separated
// value once.
std::string encodeRow(const TableDef& def, const Row& row, const Limits& limits,
                      std::size_t keySize, LongValueSink& sink) {
    const RowCells cells = cellsOf(def, row);
    std::set<std::size_t> separate;
    std::vector<std::pair<std::size_t, std::size_t>> candidates; // size, column
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& cd = def.columns[i];
        const Cell* cell = cells[i];
        if (cd.kind != Kind::Tagged || !cell || cell->values.size() != 1)
            continue;
        // A compressed value counts with its compressed size; moved to the long-value tree it is
        // stored plain.
        const std::size_t size =
            cell->compression == Compression::None
                ? cell->values.front().size()
                : Compress(cell->values.front(), cell->compression,
                           isText(cd.column.type) && cd.column.codePage == 1200)
                      .size();
        if (cell->separate || size > limits.inlineLimit)
            separate.insert(i);
        else
            candidates.push_back({size, i});
    }
    // Largest first, with ties broken by column index, so the choice does not depend on sort
    // stability.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    // Room is maxRecord less twice the key size, or 0 if the key is that large. Example: 8 KiB
    // pages give maxRecord 8112, and an 8-byte key leaves 8096.
    const std::size_t room = limits.maxRecord > 2 * keySize ? limits.maxRecord - 2 * keySize : 0;
    for (std::size_t next = 0;; ++next) {
        if (encodeRecord(def, cells, limits, separate, nullptr).size() <= room)
            break;
        if (next >= candidates.size())
            throw std::length_error(def.name + ": a row does not fit in a page");
        separate.insert(candidates[next].second);
    }
    return encodeRecord(def, cells, limits, separate, &sink);
}

// Per value: a head entry under its key holding le32 1 and the le32 total size, then one chunk
// entry per chunk under the key plus the big-endian offset. Example: 20000 bytes with chunk 8112
// give chunks at 0, 8112 and 16224 of 8112, 8112 and 3776 bytes. Keys come out already in sorted
// order.
std::vector<TreeEntry> longValueEntries(const LongValueSink& sink, std::uint32_t chunk,
                                        std::uint32_t idBytes) {
    std::vector<TreeEntry> entries;
    for (std::size_t i = 0; i < sink.values().size(); ++i) {
        const std::uint32_t id = static_cast<std::uint32_t>(i + 1);
        const std::string& value = sink.values()[i];
        TreeEntry head;
        head.key = longValueKey(id, idBytes);
        le32(head.data, 1);
        le32(head.data, static_cast<std::uint32_t>(value.size()));
        entries.push_back(std::move(head));
        for (std::size_t offset = 0; offset < value.size(); offset += chunk) {
            TreeEntry part;
            part.key = longValueKey(id, idBytes) + be32(static_cast<std::uint32_t>(offset));
            part.data = value.substr(offset, chunk);
            entries.push_back(std::move(part));
        }
    }
    return entries;
}

// ---- the catalog -----------------------------------------------------------------------------

Table catalogTable() {
    // The catalog's own definition: fixed ids 1..12, variable 128..137 and tagged from 256, so
    // that resolve accepts it; rows are keyed by table object, Type and Id.
    Table t;
    t.name = "MSysObjects";
    auto add = [&](const char* name, ColumnType type, std::uint32_t id) {
        Column c;
        c.name = name;
        c.type = type;
        c.id = id;
        c.codePage = 1252;
        t.columns.push_back(c);
    };
    add("ObjidTable", ColumnType::Long, 1);
    add("Type", ColumnType::Short, 2);
    add("Id", ColumnType::Long, 3);
    add("ColtypOrPgnoFDP", ColumnType::Long, 4);
    add("SpaceUsage", ColumnType::Long, 5);
    add("Flags", ColumnType::Long, 6);
    add("PagesOrLocale", ColumnType::Long, 7);
    add("RootFlag", ColumnType::Bit, 8);
    add("RecordOffset", ColumnType::Short, 9);
    add("LCMapFlags", ColumnType::Long, 10);
    add("KeyMost", ColumnType::UnsignedShort, 11);
    add("LVChunkMax", ColumnType::Long, 12);
    add("Name", ColumnType::Text, 128);
    add("Stats", ColumnType::Binary, 129);
    add("TemplateTable", ColumnType::Text, 130);
    add("DefaultValue", ColumnType::Binary, 131);
    add("KeyFldIDs", ColumnType::Binary, 132);
    add("VarSegMac", ColumnType::Binary, 133);
    add("ConditionalColumns", ColumnType::Binary, 134);
    add("TupleLimits", ColumnType::Binary, 135);
    add("Version", ColumnType::Binary, 136);
    add("SortID", ColumnType::Binary, 137);
    add("CallbackData", ColumnType::LongBinary, 256);
    add("CallbackDependencies", ColumnType::LongBinary, 257);
    add("SeparateLV", ColumnType::LongBinary, 258);
    add("SpaceHints", ColumnType::LongBinary, 259);
    add("SpaceDeferredLVHints", ColumnType::LongBinary, 260);
    add("LocaleName", ColumnType::LongBinary, 261);
    t.keyColumns = {"ObjidTable", "Type", "Id"};
    t.indexName = "Id";
    return t;
}

enum CatalogType : std::int16_t { kTable = 1, kColumn = 2, kIndex = 3, kLongValue = 4 };

// Only these columns are set and the others stay NULL; Name is stored as its raw bytes.
Row catalogRow(std::uint32_t table, CatalogType type, std::uint32_t id, std::int32_t fdpOrType,
               std::int32_t spaceUsage, std::int32_t flags, std::int32_t pagesOrLocale,
               const std::string& name) {
    Row row;
    row["ObjidTable"] = Int32(static_cast<std::int32_t>(table));
    row["Type"] = Int16(type);
    row["Id"] = Int32(static_cast<std::int32_t>(id));
    row["ColtypOrPgnoFDP"] = Int32(fdpOrType);
    row["SpaceUsage"] = Int32(spaceUsage);
    row["Flags"] = Int32(flags);
    row["PagesOrLocale"] = Int32(pagesOrLocale);
    row["Name"] = Bytes(name);
    return row;
}

// The maximum size recorded in the catalog when a column gives none: the fixed width, 255 for
// Binary and Text (the variable-value limit that encodeRecord enforces), else 0.
std::uint32_t defaultMaxSize(const Column& column) {
    if (const std::uint32_t size = fixedSize(column.type))
        return size;
    if (column.type == ColumnType::Binary || column.type == ColumnType::Text)
        return 255;
    return 0;
}

// Appends the catalog rows for one table: a table row whose ColtypOrPgnoFDP is the data root, one
// row per column in id order, and an index row only when the table has key columns.
void describeTable(std::vector<Row>& rows, const TableDef& def, std::uint32_t objectId,
                   std::uint32_t root, std::int32_t tableFlags, std::int32_t initialPages,
                   const std::string& indexName) {
    Row table = catalogRow(objectId, kTable, objectId, static_cast<std::int32_t>(root), 80,
                           tableFlags, initialPages, def.name);
    table["RootFlag"] = UInt8(0xFF);
    rows.push_back(std::move(table));
    // Fixed values start after the 4-byte record header, so column offsets run from 4 upward.
    // Example: a Long then a Short give 4 and 8.
    std::uint32_t recordOffset = 4;
    for (const ColumnDef& cd : def.columns) {
        const Column& c = cd.column;
        std::int32_t flags = c.notNull ? kColumnNotNull : 0;
        if (c.multiValued)
            flags |= kColumnMultiValued;
        Row column =
            catalogRow(objectId, kColumn, c.id, static_cast<std::int32_t>(c.type),
                       static_cast<std::int32_t>(c.maxSize ? c.maxSize : defaultMaxSize(c)), flags,
                       static_cast<std::int32_t>(c.codePage), c.name);
        if (cd.kind == Kind::Fixed) {
            column["RecordOffset"] = Int16(static_cast<std::int16_t>(recordOffset));
            recordOffset += fixedSize(c.type);
        }
        rows.push_back(std::move(column));
    }
    if (!def.key.empty()) {
        Row index = catalogRow(objectId, kIndex, objectId, static_cast<std::int32_t>(root), 80,
                               kPrimaryIndexFlags, 0, indexName);
        index["RootFlag"] = UInt8(0xFF);
        index["LCMapFlags"] = Int32(0x30401);
        std::string fields;
        // KeyFldIDs holds, per key column, an le16 0 followed by its le16 column id.
        for (std::size_t at : def.key) {
            le16(fields, 0);
            le16(fields, static_cast<std::uint16_t>(def.columns[at].column.id));
        }
        index["KeyFldIDs"] = Bytes(fields);
        rows.push_back(std::move(index));
    }
}

// ---- the header ------------------------------------------------------------------------------

void putLogTime(std::string& out, std::size_t at, int year, int month, int day, int hour,
                int minute, int second) {
    // Six bytes, seconds first, with the year stored as years since 1900.
    out[at] = static_cast<char>(second);
    out[at + 1] = static_cast<char>(minute);
    out[at + 2] = static_cast<char>(hour);
    out[at + 3] = static_cast<char>(day);
    out[at + 4] = static_cast<char>(month);
    out[at + 5] = static_cast<char>(year - 1900);
}

// A log position: an le16 block, an le16 zero and an le32 generation.
void putLogPosition(std::string& out, std::size_t at, std::uint16_t block,
                    std::uint32_t generation) {
    set16(out, at, block);
    set16(out, at + 2, 0);
    set32(out, at + 4, generation);
}

// The header page holds fixed values at fixed offsets, the state from options, the last object id,
// and extra log fields only for a clean shutdown. Its checksum at offset 0 is the XOR of bytes
// 8..4095 seeded with 0, whatever the page size.
std::string fileHeader(const Options& options, std::uint32_t lastObject) {
    std::string h(options.pageSize, '\0');
    set32(h, 4, kSignature);
    set32(h, 8, kFormatVersion);
    set32(h, 12, 0); // a database, not a streaming file
    set64(h, 16, kDatabaseTime);
    set32(h, 24, 0x5EED0E5E); // database signature: a fixed "random" number and the creation time
    putLogTime(h, 28, 2023, 2, 24, 13, 26, 3);
    set32(h, 52, static_cast<std::uint32_t>(options.state));
    putLogTime(h, 72, 2023, 2, 24, 13, 26, 5); // attached
    putLogPosition(h, 80, 0x10, 2);
    if (options.state == DatabaseState::CleanShutdown) {
        putLogPosition(h, 56, 0x20, 7);
        putLogTime(h, 64, 2023, 2, 24, 14, 0, 0);
        putLogTime(h, 88, 2023, 2, 24, 14, 0, 0);
        putLogPosition(h, 96, 0x20, 7);
    }
    set32(h, 104, 0x1D6B8630); // log signature
    putLogTime(h, 108, 2023, 2, 24, 13, 26, 3);
    set32(h, 212, lastObject);
    set32(h, 216, 10);    // operating system major version
    set32(h, 224, 19045); // build
    set32(h, 232, options.formatRevision);
    set32(h, 236, options.pageSize);
    set32(h, 340, kFormatVersion);
    set32(h, 344, options.formatRevision);
    set32(h, 664, 0x01000000);
    // Written last, because it covers every field set before it.
    set32(h, 0, xorWords(h, 8, 4096, 0));
    return h;
}

// maxEntriesPerPage 0 means no limit, since Geometry skips the check at 0.
void checkOptions(const Options& options) {
    const std::uint32_t size = options.pageSize;
    if (size != 4096 && size != 8192 && size != 16384 && size != 32768)
        throw std::invalid_argument("page size must be 4, 8, 16 or 32 KiB");
    if (options.longValueIdBytes != 4 && options.longValueIdBytes != 8)
        throw std::invalid_argument("long-value ids have 4 or 8 bytes");
    if (options.maxEntriesPerPage == 1)
        throw std::invalid_argument("a tree page needs room for two entries");
    if (size >= 16384 && options.formatRevision < 0x11)
        throw std::invalid_argument("16 and 32 KiB pages need format revision 0x11 or later");
}

} // namespace

// A copy to be stored compressed by Compress in a tagged column; encodeRow measures it at its
// compressed size.
Cell Cell::compressed(Compression how) const {
    Cell copy = *this;
    copy.compression = how;
    return copy;
}

// A copy sent to the long-value tree whatever its size; encodeRow considers this only for
// single-valued tagged cells.
Cell Cell::longValue() const {
    Cell copy = *this;
    copy.separate = true;
    return copy;
}

// Everything is checked before any page is made: the options, unique table names (the two catalog
// names are reserved) and each table's columns. Object ids for all tables are fixed before any
// long-value tree takes the ids that follow.
Database Build(const std::vector<Table>& tables, const Options& options) {
    checkOptions(options);
    Geometry geometry;
    geometry.pageSize = options.pageSize;
    geometry.large = options.pageSize >= 16384;
    geometry.header = geometry.large ? 80 : 40;
    geometry.maxEntries = options.maxEntriesPerPage;
    PageStore store(geometry);

    Limits limits;
    limits.largePage = geometry.large;
    // Defaults: a tagged value above a sixteenth of the page is separated (512 bytes on 8 KiB
    // pages); records and chunks get the page's capacity less 40 (8112 on 8 KiB pages).
    limits.inlineLimit = options.inlineLimit ? options.inlineLimit : options.pageSize / 16;
    limits.longValueIdBytes = options.longValueIdBytes;
    limits.maxRecord = geometry.capacity() - 40;
    const std::uint32_t chunk =
        options.longValueChunk ? options.longValueChunk : geometry.capacity() - 40;
    if (chunk == 0 || chunk > geometry.capacity() - 40)
        throw std::invalid_argument("long-value chunk larger than a page holds");

    std::set<std::string> names = {"MSysObjects", "MSysObjectsShadow"};
    std::vector<TableDef> defs;
    for (const Table& table : tables) {
        if (!names.insert(table.name).second)
            throw std::invalid_argument("table name used twice: " + table.name);
        defs.push_back(resolve(table));
    }

    Database db;
    db.pageSize = options.pageSize;
    std::uint32_t nextObject = kFirstUserObject;
    std::vector<std::uint32_t> tableObjects;
    for (std::size_t t = 0; t < tables.size(); ++t)
        tableObjects.push_back(nextObject++);

    std::vector<Row> catalogRows;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const TableDef& def = defs[t];
        // A table with dataTreeOf gets no pages of its own: its catalog rows point at the earlier
        // table's data root, and its own rows are not encoded.
        if (!tables[t].dataTreeOf.empty()) {
            const auto owner = std::find_if(db.tables.begin(), db.tables.end(), [&](const auto& i) {
                return i.name == tables[t].dataTreeOf;
            });
            if (owner == db.tables.end())
                throw std::invalid_argument(def.name + ": no earlier table " +
                                            tables[t].dataTreeOf);
            TableInfo info;
            info.name = def.name;
            info.data = owner->data;
            describeTable(catalogRows, def, tableObjects[t], owner->data.root, 0, 1,
                          tables[t].indexName);
            db.tables.push_back(std::move(info));
            continue;
        }
        std::vector<TreeEntry> entries;
        LongValueSink sink;
        for (std::size_t r = 0; r < tables[t].rows.size(); ++r) {
            TreeEntry entry;
            entry.key = rowKey(def, tables[t].rows[r], r);
            entry.data = encodeRow(def, tables[t].rows[r], limits, entry.key.size(), sink);
            // Deleted rows stay in the tree, with their leaf entries flagged defunct.
            if (tables[t].deletedRows.count(r))
                entry.flags = kTagDefunct;
            entries.push_back(std::move(entry));
        }
        // Sorting puts equal keys side by side, so one pass over neighbours finds duplicates.
        std::sort(entries.begin(), entries.end(),
                  [](const TreeEntry& a, const TreeEntry& b) { return a.key < b.key; });
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (entries[i].key == entries[i - 1].key)
                throw std::invalid_argument(def.name + ": two rows with the same key");
        }
        TableInfo info;
        info.name = def.name;
        TreeSpec spec;
        spec.objectId = tableObjects[t];
        // The root is allocated before TreeBuilder takes the tree's other pages, so a table's root
        // number is below its leaves'.
        spec.root = store.allocate();
        spec.rootHeader = rootHeader(1, kDatabaseRootPage, 0, 0);
        info.data = TreeBuilder(store, spec).build(std::move(entries));
        describeTable(catalogRows, def, spec.objectId, spec.root, 0, 1, tables[t].indexName);
        if (!sink.values().empty()) {
            TreeSpec lv;
            lv.objectId = nextObject++;
            lv.root = store.allocate();
            // The long-value tree's root header names its table's root as its parent.
            lv.rootHeader = rootHeader(1, spec.root, 0, 0);
            lv.kindFlags = kPageLongValue;
            info.longValues = TreeBuilder(store, lv).build(
                longValueEntries(sink, chunk, limits.longValueIdBytes));
            catalogRows.push_back(catalogRow(spec.objectId, kLongValue, lv.objectId,
                                             static_cast<std::int32_t>(lv.root), 100, 0, 1, "LV"));
        }
        db.tables.push_back(std::move(info));
    }

    const Table catalog = catalogTable();
    const TableDef catalogDef = resolve(catalog);
    // The catalog describes itself and its shadow, which share the same columns, under object ids
    // 2 and 3.
    describeTable(catalogRows, catalogDef, kCatalogObject, kCatalogRootPage, kSystemTableFlags, 20,
                  "Id");
    TableDef shadowDef = catalogDef;
    shadowDef.name = "MSysObjectsShadow";
    describeTable(catalogRows, shadowDef, kShadowObject, kShadowRootPage, kSystemTableFlags, 5,
                  "Id");

    Limits catalogLimits = limits;
    // No catalog value is separated for size, and no long-value tree is built for the catalog.
    catalogLimits.inlineLimit = geometry.capacity();
    std::vector<TreeEntry> catalogEntries;
    LongValueSink unused;
    for (std::size_t r = 0; r < catalogRows.size(); ++r) {
        TreeEntry entry;
        entry.key = rowKey(catalogDef, catalogRows[r], r);
        entry.data = encodeRow(catalogDef, catalogRows[r], catalogLimits, entry.key.size(), unused);
        catalogEntries.push_back(std::move(entry));
    }
    std::sort(catalogEntries.begin(), catalogEntries.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.key < b.key; });

    // Catalog pages after the root come from 5..23 first, and after the table pages if more are
    // needed. The pool is then emptied, so the shadow catalog takes new pages from the top.
    std::vector<std::uint32_t> pool;
    for (std::uint32_t page = kCatalogRootPage + 1; page < kCatalogPoolEnd; ++page)
        pool.push_back(page);
    store.usePool(pool);
    TreeSpec catalogSpec;
    catalogSpec.objectId = kCatalogObject;
    catalogSpec.root = kCatalogRootPage;
    catalogSpec.rootHeader = rootHeader(20, kDatabaseRootPage, 0, 0);
    db.catalog = TreeBuilder(store, catalogSpec).build(catalogEntries);
    store.usePool({});
    TreeSpec shadowSpec;
    shadowSpec.objectId = kShadowObject;
    shadowSpec.root = kShadowRootPage;
    shadowSpec.rootHeader = rootHeader(5, kDatabaseRootPage, 0, 0);
    // Built from the same entries, so the shadow catalog holds the same rows on its own pages
    // under its own object id.
    db.shadowCatalog = TreeBuilder(store, shadowSpec).build(catalogEntries);

    // The database's own tree (object 1) and its space trees: everything is owned, nothing free.
    const std::uint32_t lastPage = std::max(store.lastPage(), kShadowRootPage);
    PageContent root;
    root.objectId = 1;
    root.flags = kPageRoot | kPageLeaf;
    root.tag0 = rootHeader(lastPage, 0, 1, kOwnedSpacePage);
    store.put(kDatabaseRootPage, assemblePage(kDatabaseRootPage, root, geometry));
    PageContent owned;
    owned.objectId = 1;
    owned.flags = kPageRoot | kPageLeaf | kPageSpaceTree;
    owned.tag0 = std::string(16, '\0');
    // A single owned-space entry, with lastPage as its key (big-endian) and as its data
    // (little-endian).
    owned.values.push_back(nodeValue({be32(lastPage), le32Bytes(lastPage)}, 0));
    store.put(kOwnedSpacePage, assemblePage(kOwnedSpacePage, owned, geometry));
    PageContent available = owned;
    available.values.clear();
    store.put(kAvailableSpacePage, assemblePage(kAvailableSpacePage, available, geometry));

    // The header records the last object id handed out.
    db.bytes = store.bytes(fileHeader(options, nextObject - 1));
    return db;
}

// The whole image is built before the file is opened, so an error in Build leaves the file
// untouched; an open or write failure throws runtime_error.
void Write(const std::filesystem::path& file, const std::vector<Table>& tables,
           const Options& options) {
    const Database db = Build(tables, options);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(db.bytes.data(), static_cast<std::streamsize>(db.bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

// ---- cells -----------------------------------------------------------------------------------

namespace {

// Writes size bytes, lowest first; the callers cast signed values to their unsigned type before
// calling.
template <typename T> Cell littleEndian(T value, std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i)));
    Cell cell;
    cell.values.push_back(std::move(bytes));
    return cell;
}

} // namespace

// No values at all: cellFor and cellsOf treat it as NULL.
Cell Null() {
    return {};
}
// True is stored as 0xFF and false as 0.
Cell Bool(bool value) {
    return littleEndian<std::uint8_t>(value ? 0xFF : 0, 1);
}
Cell UInt8(std::uint8_t value) {
    return littleEndian(value, 1);
}
Cell Int16(std::int16_t value) {
    return littleEndian(static_cast<std::uint16_t>(value), 2);
}
Cell UInt16(std::uint16_t value) {
    return littleEndian(value, 2);
}
Cell Int32(std::int32_t value) {
    return littleEndian(static_cast<std::uint32_t>(value), 4);
}
Cell UInt32(std::uint32_t value) {
    return littleEndian(value, 4);
}
Cell Int64(std::int64_t value) {
    return littleEndian(static_cast<std::uint64_t>(value), 8);
}

// The double's IEEE bits, written as a little-endian 64-bit integer.
Cell Double(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return littleEndian(bits, 8);
}

// Decodes UTF-8 by its lead byte and writes UTF-16LE; code points above 0xFFFF become a surrogate
// pair. Example: U+1F600 gives D83D DE00, bytes 3D D8 00 DE. A sequence cut short at the end of
// the input uses the bytes there are.
std::string Utf16Bytes(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<std::uint8_t>(utf8[i]);
        std::uint32_t code = c;
        std::size_t length = 1;
        if (c >= 0xF0)
            code = c & 0x07, length = 4;
        else if (c >= 0xE0)
            code = c & 0x0F, length = 3;
        else if (c >= 0xC0)
            code = c & 0x1F, length = 2;
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            le16(out, static_cast<std::uint16_t>(0xD800 | (code >> 10)));
            le16(out, static_cast<std::uint16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            le16(out, static_cast<std::uint16_t>(code));
        }
    }
    return out;
}

Cell Utf16(std::string_view utf8) {
    Cell cell;
    cell.values.push_back(Utf16Bytes(utf8));
    return cell;
}

// Adds a two-byte zero terminator after the UTF-16 bytes.
Cell Utf16z(std::string_view utf8) {
    Cell cell = Utf16(utf8);
    cell.values.front().append(2, '\0');
    return cell;
}

Cell Bytes(std::string bytes) {
    Cell cell;
    cell.values.push_back(std::move(bytes));
    return cell;
}

// Flattens the values of all cells, in order, into one cell; the compression and separate settings
// of the inputs are not carried over.
Cell Multi(std::vector<Cell> values) {
    Cell cell;
    for (Cell& value : values) {
        for (std::string& bytes : value.values)
            cell.values.push_back(std::move(bytes));
    }
    return cell;
}

} // namespace ese_writer
