#include "formats/webcache/WebCacheFields.h"

#include "platform/CodePage.h"

#include <algorithm>

namespace formats::webcache {

using platform::ByteReader;

namespace {

// The bytes of a value of a fixed number type, 0 for other types.
std::size_t numberWidth(std::uint32_t type) {
    switch (type) {
    case ese::kBit:
    case ese::kUnsignedByte:
        return 1;
    case ese::kShort:
    case ese::kUnsignedShort:
        return 2;
    case ese::kLong:
    case ese::kUnsignedLong:
        return 4;
    case ese::kCurrency:
    case ese::kLongLong:
    case ese::kDateTime:
        return 8;
    default:
        return 0;
    }
}

} // namespace

Field fieldOf(const Table& table, std::string_view name) {
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (table.columns[i].name == name)
            return {&table.columns[i], i, numberWidth(table.columns[i].type)};
    }
    return {};
}

std::optional<std::string_view> valueOf(const RowView& row, const Field& field) {
    if (field.column == nullptr || field.at >= row.cells.size() ||
        row.cells[field.at].values.empty())
        return std::nullopt;
    return std::string_view(row.cells[field.at].values.front());
}

std::optional<std::uint64_t> numberOf(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    if (!value || value->size() != field.numberWidth)
        return std::nullopt;
    const ByteReader reader(*value);
    switch (field.numberWidth) {
    case 1:
        return reader.u8(0);
    case 2:
        return reader.u16(0);
    case 4:
        return reader.u32(0);
    case 8:
        return reader.u64(0);
    default:
        return std::nullopt;
    }
}

std::uint32_t number32Of(const RowView& row, const Field& field) {
    return static_cast<std::uint32_t>(numberOf(row, field).value_or(0));
}

win::FILETIME fileTimeOf(const RowView& row, const Field& field) {
    std::uint64_t time = 0;
    if (const auto value = valueOf(row, field); value && value->size() == 8)
        time = ByteReader(*value).u64(0).value_or(0);
    return {static_cast<win::DWORD>(time), static_cast<win::DWORD>(time >> 32)};
}

namespace {

std::string textOf(const Column& column, std::string_view value) {
    if (column.codePage == kCodePageUtf16) {
        std::u16string wide(value.size() / 2, u'\0');
        for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(static_cast<unsigned char>(value[2 * i]) |
                                            static_cast<unsigned char>(value[2 * i + 1]) << 8);
        if (auto end = wide.find(u'\0'); end != std::u16string::npos)
            wide.resize(end);
        return platform::Utf16ToAnsi(wide);
    }
    return std::string(value.substr(0, value.find('\0')));
}

} // namespace

std::optional<std::string> textOf(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    if (!value)
        return std::nullopt;
    return textOf(*field.column, *value);
}

namespace {

// Four UTF-16 units, read as one little-endian word, that are all ASCII and none of them NUL.
bool fourAsciiUnits(std::uint64_t units) {
    constexpr std::uint64_t kLowBits = 0x0001000100010001;
    constexpr std::uint64_t kNotAscii = 0xFF80FF80FF80FF80;
    // With every unit below 0x80, a unit is 0 exactly where subtracting 1 sets its top bit.
    return (units & kNotAscii) == 0 && ((units - kLowBits) & ~units & (kLowBits << 15)) == 0;
}

// The UTF-16 text as the ANSI code page has it, written straight into `texts` while it is
// ASCII (nearly always): nullopt, with nothing kept, at the first other character.
std::optional<WebCacheText> keepAsciiText(std::string_view value, WebCacheTexts& texts) {
    const ByteReader reader(value);
    const std::size_t units = value.size() / 2;
    char* out = texts.room(units);
    std::size_t i = 0;
    for (; i + 4 <= units; i += 4) {
        const std::uint64_t four = reader.u64(2 * i).value_or(~std::uint64_t{0});
        if (!fourAsciiUnits(four))
            break; // the units one by one below say which
        for (std::size_t k = 0; k < 4; ++k)
            out[i + k] = static_cast<char>(four >> (16 * k));
    }
    for (; i < units; ++i) {
        const std::uint16_t unit = reader.u16(2 * i).value_or(0xFFFF);
        if (unit >= 0x80)
            return std::nullopt;
        if (unit == 0)
            return texts.keep(i);
        out[i] = static_cast<char>(unit);
    }
    return texts.keep(units);
}

} // namespace

namespace {

// A view of bytes the database holds, which outlive every row read after them.
WebCacheText viewOf(std::string_view held) {
    return {held.data(),
            static_cast<std::uint32_t>(std::min<std::size_t>(held.size(), 0xFFFFFFFF))};
}

} // namespace

WebCacheText keepText(const RowView& row, const Field& field, const ese::Database& database,
                      WebCacheTexts& texts) {
    const auto value = valueOf(row, field);
    if (!value)
        return {};
    if (field.column->codePage == kCodePageUtf16) {
        if (auto ascii = keepAsciiText(*value, texts))
            return *ascii;
    } else if (database.holds(*value)) {
        return viewOf(value->substr(0, value->find('\0')));
    }
    return texts.add(textOf(*field.column, *value));
}

WebCacheText keepBytes(const RowView& row, const Field& field, const ese::Database& database,
                       WebCacheTexts& texts) {
    const auto value = valueOf(row, field);
    if (!value)
        return {};
    // A value put together (a long value, a compressed one) lives in the row's storage, which
    // the next row reuses: only those stored whole in the file can be handed out as they are.
    if (database.holds(*value))
        return viewOf(*value);
    return texts.add(*value);
}

std::uint64_t valueSize(const RowView& row, const Field& field) {
    const auto value = valueOf(row, field);
    return value ? value->size() : 0;
}

} // namespace formats::webcache
