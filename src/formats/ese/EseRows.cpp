// Walking a table's tree and decoding its rows: fixed, variable and tagged columns, multi-values,
// long values and compressed values.

#include "formats/ese/EseDatabase.h"
#include "formats/ese/EsePage.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace formats::ese {

namespace {

// Deeper than any real tree (a 32 KiB page holds hundreds of children): a deeper walk loops.
constexpr std::size_t kMaxDepth = 32;

// Flags of a tagged value.
constexpr std::uint8_t kValueCompressed = 0x02;
constexpr std::uint8_t kValueLong = 0x04;
constexpr std::uint8_t kValueMulti = 0x08;
constexpr std::uint8_t kValueTwoSized = 0x10; // two values, the first one's size in front

// A multi-value element stored apart, as a long value.
constexpr std::uint16_t kElementSeparated = 0x8000;

// The longest key of a long-value tree: an 8-byte id and a chunk's 4-byte offset. A longer one
// names no long value and is not kept, however long a shared prefix makes it.
constexpr std::size_t kMaxLongValueKey = 12;
// What an entry of the long-value index costs besides its key: the map's node and the view.
constexpr std::uint64_t kLongValueEntryCost = 96;

std::uint32_t fixedSize(const Column& column) {
    switch (column.type) {
    case kBit:
    case kUnsignedByte:
        return 1;
    case kShort:
    case kUnsignedShort:
        return 2;
    case kLong:
    case kUnsignedLong:
    case kFloat:
        return 4;
    case kCurrency:
    case kDouble:
    case kDateTime:
    case kLongLong:
        return 8;
    case kGuid:
        return 16;
    default:
        return column.size;
    }
}

std::uint32_t bigEndian32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

} // namespace

// --- the tree walk -----------------------------------------------------------------------

// Where a row's columns lie, worked out once per cursor rather than per row. Its size follows
// the table's columns, not the ids they claim: a hostile catalog's id 65535 costs nothing more.
struct Database::RowLayout {
    struct Fixed {
        std::uint32_t cell;
        std::uint32_t id;
        std::uint32_t offset; // in the record: fixed columns lie one after the other by id
        std::uint32_t size;
    };
    struct Tagged {
        std::uint32_t id;
        std::uint32_t cell;
    };
    static constexpr std::uint32_t kNoCell = ~std::uint32_t{0};
    static constexpr std::uint32_t kFirstTagged = 256;

    explicit RowLayout(const Table& table) : cells(kFirstTagged, kNoCell) {
        std::uint32_t offset = 4;
        for (std::uint32_t i = 0; i < table.columns.size(); ++i) {
            const Column& column = table.columns[i];
            if (column.id <= 127) {
                const std::uint32_t size = fixedSize(column);
                fixed.push_back(Fixed{i, column.id, offset, size});
                offset += size;
            }
            if (column.id < kFirstTagged)
                cells[column.id] = i;
            else
                tagged.push_back(Tagged{column.id, i}); // ids ascend
        }
    }

    // The cell of column `id`, or kNoCell.
    std::uint32_t cell(std::uint32_t id) const {
        if (id < kFirstTagged)
            return cells[id];
        const auto found = std::lower_bound(
            tagged.begin(), tagged.end(), id,
            [](const Tagged& column, std::uint32_t wanted) { return column.id < wanted; });
        return found != tagged.end() && found->id == id ? found->cell : kNoCell;
    }

    std::vector<Fixed> fixed;         // by id
    std::vector<std::uint32_t> cells; // by column id, below 256
    std::vector<Tagged> tagged;       // by id
};

struct TableCursor::Walk {
    struct Level {
        std::uint32_t number;
        Page page;
        std::uint32_t nextEntry;
    };
    std::vector<Level> stack;
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t fatherObject = 0;
    // A cursor over given leaf pages reads these, one after the other.
    std::vector<std::uint32_t> leaves;
    std::size_t nextLeaf = 0;
    bool overBudget = false; // the database's pages or rows are spent: the walk ends
    // Made on the first row: a walk of a long-value tree reads no rows.
    std::optional<Database::RowLayout> layout;
    RowView view; // what a Row is copied from
};

TableCursor::TableCursor(const Database& database, const Table& table)
    : database_(database), table_(table), walk_(std::make_unique<Walk>()) {
    descend(table.rootPage);
}

TableCursor::TableCursor(const Database& database, const Table& table,
                         std::vector<std::uint32_t> leaves)
    : database_(database), table_(table), walk_(std::make_unique<Walk>()) {
    walk_->leaves = std::move(leaves);
}

TableCursor::~TableCursor() = default;

std::vector<std::uint32_t> Database::leafPages(const Table& table) const {
    std::vector<std::uint32_t> leaves;
    TableCursor cursor(*this, table);
    std::uint32_t leaf = 0;
    while (cursor.advance(nullptr, &leaf))
        leaves.push_back(leaf);
    return leaves;
}

bool TableCursor::descend(std::uint32_t number) {
    auto& stack = walk_->stack;
    if (stack.size() >= kMaxDepth || !walk_->seen.insert(number).second) {
        ++database_.skipped_.loops;
        return false;
    }
    if (!spendPage())
        return false;
    const auto page = database_.page(number);
    if (!page) {
        ++database_.skipped_.pages;
        return false;
    }
    // Every page of a tree names the tree's object: a page of another tree is a broken link.
    if (stack.empty())
        walk_->fatherObject = page->fatherObject();
    else if (page->fatherObject() != walk_->fatherObject) {
        ++database_.skipped_.pages;
        return false;
    }
    stack.push_back(Walk::Level{number, *page, 1});
    return true;
}

// Given leaf pages were checked when they were listed: they are read as they come.
bool TableCursor::nextGivenLeaf() {
    auto& leaves = walk_->leaves;
    while (walk_->nextLeaf < leaves.size() && spendPage()) {
        const std::uint32_t number = leaves[walk_->nextLeaf++];
        if (const auto page = database_.page(number)) {
            walk_->stack.push_back(Walk::Level{number, *page, 1});
            return true;
        }
    }
    return false;
}

bool TableCursor::spendPage() {
    if (!walk_->overBudget &&
        !database_.spend(database_.spent_.pagesWalked, database_.limits_.pagesWalked, 1)) {
        walk_->overBudget = true;
        walk_->stack.clear();
    }
    return !walk_->overBudget;
}

bool TableCursor::advance(PageEntry* entry, std::uint32_t* leaf) {
    auto& stack = walk_->stack;
    while (!walk_->overBudget && (!stack.empty() || nextGivenLeaf())) {
        Walk::Level& top = stack.back();
        const Page& page = top.page;
        if (leaf && page.isLeaf()) {
            *leaf = top.number;
            stack.pop_back();
            return true;
        }
        if (top.nextEntry >= page.tagCount()) {
            stack.pop_back();
            continue;
        }
        const auto found = page.entry(static_cast<std::uint16_t>(top.nextEntry++));
        if (!found) {
            ++(page.isLeaf() ? database_.skipped_.rows : database_.skipped_.pages);
            continue;
        }
        if (found->flags & kTagDefunct)
            continue; // deleted, waiting for the page to be cleaned up
        if (page.isLeaf()) {
            *entry = *found;
            return true;
        }
        const auto child = ByteReader(found->data).u32(0);
        if (!child) {
            ++database_.skipped_.pages;
            continue;
        }
        descend(*child); // may move or clear the stack: `top` is not used after it
    }
    return false;
}

bool TableCursor::nextEntry(PageEntry& entry) {
    return advance(&entry, nullptr);
}

bool TableCursor::next(RowView& row) {
    if (!walk_->layout)
        walk_->layout.emplace(table_);
    PageEntry entry;
    while (nextEntry(entry)) {
        if (!database_.spend(database_.spent_.rowsDecoded, database_.limits_.rowsDecoded, 1)) {
            walk_->overBudget = true;
            walk_->stack.clear();
            return false;
        }
        if (database_.decodeRow(table_, *walk_->layout, entry.data, row))
            return true;
        ++database_.skipped_.rows;
    }
    return false;
}

bool TableCursor::next(Row& row) {
    const RowView& view = walk_->view;
    if (!next(walk_->view))
        return false;
    // Strings of the previous row are written over: they keep their storage.
    row.cells.resize(view.cells.size());
    for (std::size_t i = 0; i < view.cells.size(); ++i) {
        const auto& from = view.cells[i];
        auto& to = row.cells[i];
        to.unreadable = from.unreadable;
        to.values.resize(from.values.size());
        for (std::size_t v = 0; v < from.values.size(); ++v)
            to.values[v].assign(from.values[v]);
    }
    return true;
}

// --- long values -------------------------------------------------------------------------

// Every entry of a long-value tree by its full key: the key of a long value's header is its id,
// big-endian (4 bytes, or 8 in newer files); each chunk's key is the id and the chunk's offset
// (4 bytes, big-endian), so that the chunks of one value follow its header in key order.
struct Database::LongValues {
    std::map<std::string, std::string_view> byKey;
};

Database::Database() = default;
Database::~Database() = default;

// An index, once made, is only read: the lock covers finding and making it.
const Database::LongValues& Database::longValues(const Table& table) const {
    const std::lock_guard lock(longValuesMutex_);
    auto& slot = longValues_[table.longValueRoot];
    if (slot)
        return *slot;
    slot = std::make_unique<LongValues>();
    if (table.longValueRoot == 0)
        return *slot;
    Table tree;
    tree.rootPage = table.longValueRoot;
    TableCursor cursor(*this, tree);
    PageEntry entry;
    while (cursor.nextEntry(entry)) {
        const std::size_t keySize = entry.prefix.size() + entry.local.size();
        if (keySize > kMaxLongValueKey) {
            ++skipped_.values;
            continue;
        }
        // Trees that share pages, or one of tiny chunks, may not make the index outgrow the file.
        if (!spend(spent_.bytesKept, limits_.bytesKept, keySize + kLongValueEntryCost))
            break;
        slot->byKey.emplace(entry.key(), entry.data);
    }
    return *slot;
}

std::optional<std::string> Database::longValue(const Table& table, std::string_view reference,
                                               std::size_t limit) const {
    if (reference.size() != 4 && reference.size() != 8)
        return std::nullopt;
    const std::string id(reference.rbegin(), reference.rend());
    const auto& entries = longValues(table).byKey;
    auto found = entries.find(id);
    if (found == entries.end())
        return std::nullopt;
    const auto size = ByteReader(found->second).u32(4);
    if (!size || *size > limit || !spend(spent_.bytesExpanded, limits_.bytesExpanded, *size))
        return std::nullopt;
    std::string value;
    value.reserve(*size);
    for (++found; found != entries.end() && value.size() < *size; ++found) {
        const std::string& key = found->first;
        if (key.size() != id.size() + 4 || key.compare(0, id.size(), id) != 0)
            break;
        if (bigEndian32(std::string_view(key).substr(id.size())) != value.size())
            return std::nullopt; // a chunk missing, or two claiming the same place
        value.append(found->second.substr(0, *size - value.size()));
    }
    if (value.size() != *size)
        return std::nullopt;
    return value;
}

// --- rows ----------------------------------------------------------------------------------

class Database::RowDecoder {
public:
    RowDecoder(const Database& database, const Table& table, const RowLayout& layout, RowView& row)
        : database_(database), table_(table), layout_(layout), row_(row),
          budget_(database.bytes_.size() + (1u << 20)) {
        row_.cells.resize(table.columns.size());
        for (auto& cell : row_.cells) {
            cell.values.clear();
            cell.unreadable = false;
        }
        row_.storage.clear();
    }

    bool decode(std::string_view record) {
        const ByteReader reader(record);
        const auto lastFixed = reader.u8(0);
        const auto lastVariable = reader.u8(1);
        const auto variableOffset = reader.u16(2);
        if (!lastFixed || !lastVariable || !variableOffset || *variableOffset < 4 ||
            *variableOffset > record.size())
            return false;
        const std::uint32_t nullBitmapSize = (*lastFixed + 7u) / 8u;
        if (*variableOffset < 4u + nullBitmapSize)
            return false;
        readFixed(reader, *lastFixed, *variableOffset - nullBitmapSize);
        const auto taggedStart = readVariable(reader, *lastVariable, *variableOffset);
        if (!taggedStart)
            return false;
        readTagged(record.substr(*taggedStart));
        return true;
    }

private:
    void add(std::size_t index, std::string_view value) {
        row_.cells[index].values.push_back(value);
    }
    void add(std::size_t index, std::string&& value) {
        add(index, row_.storage.emplace_back(std::move(value)));
    }

    void unreadable(std::size_t index) {
        row_.cells[index].unreadable = true;
        ++database_.skipped_.values;
    }

    void readFixed(const ByteReader& reader, std::uint32_t lastFixed, std::uint32_t bitmapAt) {
        for (const auto& column : layout_.fixed) {
            if (column.id > lastFixed)
                break; // ids ascend: so do the ones after it
            const auto bits = reader.u8(bitmapAt + (column.id - 1) / 8);
            if (bits && (*bits >> ((column.id - 1) % 8)) & 1)
                continue; // set to NULL
            if (std::uint64_t{column.offset} + column.size > bitmapAt) {
                unreadable(column.cell);
                continue;
            }
            if (const auto bytes = reader.bytes(column.offset, column.size))
                add(column.cell, *bytes);
            else
                unreadable(column.cell);
        }
    }

    std::optional<std::size_t> readVariable(const ByteReader& reader, std::uint32_t lastVariable,
                                            std::uint32_t at) {
        const std::uint32_t count = lastVariable >= 128 ? lastVariable - 127 : 0;
        const std::uint64_t dataStart = at + 2ull * count;
        if (dataStart > reader.size())
            return std::nullopt;
        std::uint32_t previousEnd = 0;
        for (std::uint32_t j = 0; j < count; ++j) {
            const auto raw = reader.u16(at + 2ull * j);
            if (!raw)
                return std::nullopt;
            const std::uint32_t end = *raw & 0x7FFF;
            if (end < previousEnd || dataStart + end > reader.size())
                return std::nullopt;
            const auto cell = layout_.cell(128 + j);
            if (cell != RowLayout::kNoCell && !(*raw & 0x8000)) {
                if (const auto bytes = reader.bytes(dataStart + previousEnd, end - previousEnd))
                    add(cell, *bytes);
            }
            previousEnd = end;
        }
        return static_cast<std::size_t>(dataStart + previousEnd);
    }

    void readTagged(std::string_view area) {
        if (area.empty())
            return;
        const ByteReader reader(area);
        const std::uint16_t mask = database_.flagsInRecord_ ? 0x7FFF : 0x3FFF;
        const auto first = reader.u16(2);
        if (!first)
            return;
        const std::size_t count = (*first & mask) / 4u;
        for (std::size_t k = 0; k < count; ++k) {
            const auto id = reader.u16(4 * k);
            const auto rawOffset = reader.u16(4 * k + 2);
            if (!id || !rawOffset)
                return;
            std::size_t end = area.size();
            if (k + 1 < count) {
                const auto next = reader.u16(4 * (k + 1) + 2);
                if (!next)
                    return;
                end = *next & mask;
            }
            const std::size_t start = *rawOffset & mask;
            const auto cell = layout_.cell(*id);
            if (cell == RowLayout::kNoCell)
                continue;
            if (start > end || end > area.size() || start < 4 * count) {
                unreadable(cell);
                continue;
            }
            std::string_view value = area.substr(start, end - start);
            std::uint8_t flags = 0;
            if ((database_.flagsInRecord_ || (*rawOffset & 0x4000)) && !value.empty()) {
                flags = static_cast<std::uint8_t>(value.front());
                value.remove_prefix(1);
            }
            readTaggedValue(cell, value, flags);
        }
    }

    // Takes `size` bytes of this row's budget: false when they would go over it.
    bool spend(std::size_t size) {
        if (size > budget_)
            return false;
        budget_ -= size;
        return true;
    }

    // One value as stored: expanded when it is compressed or kept apart as a long value.
    void keep(std::size_t index, std::string_view stored, bool separated, bool compressed) {
        if (!separated && !compressed) {
            if (spend(stored.size()))
                add(index, stored);
            else
                unreadable(index);
            return;
        }
        std::optional<std::string> value;
        if (separated)
            value = database_.longValue(table_, stored, budget_);
        else
            value = std::string(stored);
        if (value && compressed) {
            // Charged before the work: data that fails half-way costs as much as data that
            // expands.
            const auto size = decompressedSize(*value);
            if (size && *size <= budget_ &&
                database_.spend(database_.spent_.bytesExpanded, database_.limits_.bytesExpanded,
                                *size))
                value = decompressValue(*value, *size);
            else
                value.reset();
        }
        if (value && spend(value->size()))
            add(index, std::move(*value));
        else
            unreadable(index);
    }

    void readTaggedValue(std::size_t index, std::string_view value, std::uint8_t flags) {
        const bool compressed = (flags & kValueCompressed) != 0;
        if (flags & kValueTwoSized) {
            const auto firstSize = ByteReader(value).u8(0);
            if (!firstSize || 1u + *firstSize > value.size())
                return unreadable(index);
            keep(index, value.substr(1, *firstSize), false, compressed);
            keep(index, value.substr(1 + *firstSize), false, false);
            return;
        }
        if (flags & kValueMulti)
            return readMultiValue(index, value, compressed);
        keep(index, value, (flags & kValueLong) != 0, compressed);
    }

    void readMultiValue(std::size_t index, std::string_view value, bool compressed) {
        const ByteReader reader(value);
        const auto first = reader.u16(0);
        if (!first)
            return unreadable(index);
        const std::size_t count = (*first & 0x7FFF) / 2u;
        for (std::size_t k = 0; k < count; ++k) {
            const auto raw = reader.u16(2 * k);
            if (!raw)
                return unreadable(index);
            std::size_t end = value.size();
            if (k + 1 < count) {
                const auto next = reader.u16(2 * (k + 1));
                if (!next)
                    return unreadable(index);
                end = *next & 0x7FFF;
            }
            const std::size_t start = *raw & 0x7FFF;
            if (start > end || end > value.size() || start < 2 * count) {
                unreadable(index);
                continue;
            }
            // Only the first element of a compressed multi-value is compressed.
            keep(index, value.substr(start, end - start), (*raw & kElementSeparated) != 0,
                 compressed && k == 0);
        }
    }

    const Database& database_;
    const Table& table_;
    const RowLayout& layout_;
    RowView& row_;
    std::size_t budget_; // bytes this row's values may still take: a small multiple of the file
};

bool Database::decodeRow(const Table& table, const RowLayout& layout, std::string_view record,
                         RowView& row) const {
    return RowDecoder(*this, table, layout, row).decode(record);
}

} // namespace formats::ese
