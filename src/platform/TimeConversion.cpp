#include "TimeConversion.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr int kLastSystemTimeYear = 30827;

std::uint64_t ToTicks(const win::FILETIME& time) {
    return std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

win::FILETIME FromTicks(std::uint64_t ticks) {
    win::FILETIME time;
    time.dwLowDateTime = static_cast<win::DWORD>(ticks & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<win::DWORD>(ticks >> 32);
    return time;
}

constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Notices a change of the TZ variable. getenv on every stamp would cost more than the rest of
// the conversion, so the environment array is first checked for being untouched since the last
// look: the same array, the same TZ entry with the same text (or still no TZ entry and no entry
// added). Anything else leads to a full look, which reports a change only when the value
// itself changed.
class TimeZoneVariable {
public:
    // The next Changed() looks at the environment again, and reports a change.
    void Forget() { looked_ = false; }

    bool Changed() {
        if (looked_ && EnvironmentUntouched()) [[likely]]
            return false;
        return LookAgain();
    }

private:
    bool EnvironmentUntouched() const {
        char** const entries = environ;
        if (entries != entries_ || entries == nullptr)
            return false;
        if (index_ >= 0)
            return entries[index_] == entry_ &&
                   std::memcmp(entry_, entryText_.data(), entryText_.size() + 1) == 0;
        return entries[count_] == nullptr && (count_ == 0 || entries[count_ - 1] == last_);
    }

    [[gnu::noinline]] bool LookAgain() {
        char** const entries = environ;
        std::ptrdiff_t index = -1;
        std::ptrdiff_t count = 0;
        for (; entries != nullptr && entries[count] != nullptr; ++count)
            if (index < 0 && std::strncmp(entries[count], "TZ=", 3) == 0)
                index = count;
        const bool present = index >= 0;
        std::string text = present ? entries[index] : "";
        const bool changed = !looked_ || present != (index_ >= 0) || text != entryText_;
        looked_ = true;
        entries_ = entries;
        index_ = index;
        count_ = count;
        entry_ = present ? entries[index] : nullptr;
        last_ = count > 0 ? entries[count - 1] : nullptr;
        entryText_.swap(text);
        return changed;
    }

    bool looked_ = false;
    char** entries_ = nullptr;
    std::ptrdiff_t index_ = -1;
    std::ptrdiff_t count_ = 0;
    const char* entry_ = nullptr;
    const char* last_ = nullptr;
    std::string entryText_;
};

// The local time's offset from UTC, in seconds, at a UTC instant.
//
// A cache holds four stamps per entry and may hold a million entries, so asking the C library
// for every stamp is too slow. Zones change their offset rarely (the closest two changes of any
// zone in the time-zone database are days apart), so the offset is remembered per UTC day: a
// day whose first and last second have the same offset has it all day long. On the few days
// with a change, each stamp is looked up on its own. Days rather than shorter spans keep the
// memo small enough to hit for stamps spread over many years.
class LocalOffsets {
public:
    // False when the offset is unknown. The common case, a remembered day in an unchanged zone,
    // is small enough to inline. (A returned optional would be stored in two parts and loaded
    // in one, which the processor cannot forward: it stalled every stamp.)
    bool At(std::uint64_t ticks, long& offset) {
        if (zone_.Changed()) [[unlikely]]
            Forget();
        const auto day = static_cast<std::int64_t>(ticks / kTicksPerDay) - kDaysFrom1601To1970;
        const Slot& slot = slots_[SlotOf(day)];
        if (slot.uniform && slot.day == day) [[likely]] {
            offset = slot.offset;
            return true;
        }
        const std::optional<long> found = AtSlowly(day, ticks);
        offset = found.value_or(0);
        return found.has_value();
    }

private:
    // Direct-mapped by day: over 22 years of distinct days before two days share a slot.
    static constexpr std::size_t kSlotCount = 8192;
    static constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * kSecondsPerDay;

    struct Slot {
        std::int64_t day = 0;
        std::int32_t offset = 0;
        bool filled = false;
        bool uniform = false;
    };

    static std::size_t SlotOf(std::int64_t day) {
        return static_cast<std::size_t>(day) & (kSlotCount - 1);
    }

    [[gnu::noinline]] std::optional<long> AtSlowly(std::int64_t day, std::uint64_t ticks) {
        Slot& slot = slots_[SlotOf(day)];
        if (!slot.filled || slot.day != day)
            slot = Fill(day);
        if (slot.uniform)
            return slot.offset;
        return Lookup(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970);
    }

    static std::optional<long> Lookup(std::int64_t unixSeconds) {
        const std::time_t instant = static_cast<std::time_t>(unixSeconds);
        std::tm fields{};
        if (localtime_r(&instant, &fields) == nullptr)
            return std::nullopt;
        return fields.tm_gmtoff;
    }

    static Slot Fill(std::int64_t day) {
        Slot slot;
        slot.day = day;
        slot.filled = true;
        const std::optional<long> first = Lookup(day * kSecondsPerDay);
        const std::optional<long> last = Lookup(day * kSecondsPerDay + kSecondsPerDay - 1);
        slot.uniform = first && last && *first == *last;
        slot.offset = static_cast<std::int32_t>(first.value_or(0));
        return slot;
    }

    // localtime_r reads TZ only once, so a change of TZ needs tzset and a fresh memo. The first
    // look counts as a change, so the memo is made here.
    [[gnu::noinline]] void Forget() {
        tzset();
        try {
            slots_.assign(kSlotCount, Slot());
        } catch (...) {
            zone_.Forget(); // no memo yet: the next stamp tries again
            throw;
        }
    }

    TimeZoneVariable zone_;
    std::vector<Slot> slots_;
};

LocalOffsets& MadeOffsets() {
    thread_local LocalOffsets offsets;
    return offsets;
}

// Reached through a plain pointer: the thread's memo itself needs a check on every use of
// whether it was made yet, and every stamp uses it.
LocalOffsets& Offsets() {
    thread_local LocalOffsets* offsets = nullptr;
    if (offsets == nullptr) [[unlikely]]
        offsets = &MadeOffsets();
    return *offsets;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian date of a count of days since 1 January 1970.
CivilDate CivilFromDays(std::int64_t days) {
    days += 719'468;
    const std::int64_t era = FloorDiv(days, 146'097);
    const std::int64_t dayOfEra = days - era * 146'097;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Days since 1 January 1970 of a proleptic Gregorian date; the inverse of CivilFromDays.
constexpr std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Shifting the year to start in March puts the leap day last.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = FloorDiv(year, 400);
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra - 719'468;
}

constexpr bool IsValidDate(std::int64_t year, unsigned month, unsigned day) {
    constexpr unsigned kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
}

// The first day (since 1601) and the length of every month a DOS date can name, by the date's
// year and month bits; a month field that names no month has length 0. Every cache entry
// converts two dates, so the table is made by the compiler: 2 048 months, not all 65 536 words.
struct DosMonth {
    std::int32_t firstDay = 0;
    std::uint8_t days = 0;
};

constexpr std::array<DosMonth, 0x800> DosMonths() {
    std::array<DosMonth, 0x800> months{};
    for (unsigned index = 0; index < months.size(); ++index) {
        const std::int64_t year = 1980 + (index >> 4);
        const unsigned month = index & 0x0F;
        std::uint8_t days = 0;
        while (IsValidDate(year, month, days + 1u))
            ++days;
        if (days != 0)
            months[index] = {
                static_cast<std::int32_t>(DaysFromCivil(year, month, 1) + kDaysFrom1601To1970),
                days};
    }
    return months;
}

constexpr std::array<DosMonth, 0x800> kDosMonths = DosMonths();

} // namespace

namespace win {

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (utc == nullptr || local == nullptr)
        return FALSE;
    const std::uint64_t ticks = ToTicks(*utc);
    long offset = 0;
    try {
        if (!Offsets().At(ticks, offset))
            return FALSE;
    } catch (const std::bad_alloc&) {
        return FALSE; // the memo could not be made: a failure, as the call's contract has it
    }
    const std::uint64_t shift =
        static_cast<std::uint64_t>(offset < 0 ? -offset : offset) * kTicksPerSecond;
    if (offset < 0 && ticks < shift)
        return FALSE;
    if (offset > 0 && ticks > UINT64_MAX - shift)
        return FALSE;
    *local = FromTicks(offset < 0 ? ticks - shift : ticks + shift);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* fields) {
    if (time == nullptr || fields == nullptr)
        return FALSE;
    const std::uint64_t ticks = ToTicks(*time);
    if (ticks >> 63 != 0)
        return FALSE;
    const std::uint64_t milliseconds = ticks / kTicksPerMillisecond;
    const auto seconds = static_cast<std::int64_t>(milliseconds / 1000);
    const std::int64_t days = seconds / kSecondsPerDay;
    const std::int64_t secondOfDay = seconds % kSecondsPerDay;
    const CivilDate date = CivilFromDays(days - kDaysFrom1601To1970);
    if (date.year > kLastSystemTimeYear)
        return FALSE;
    fields->wYear = static_cast<WORD>(date.year);
    fields->wMonth = static_cast<WORD>(date.month);
    fields->wDay = static_cast<WORD>(date.day);
    // 1 January 1601 was a Monday; Sunday is 0.
    fields->wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    fields->wHour = static_cast<WORD>(secondOfDay / 3600);
    fields->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    fields->wSecond = static_cast<WORD>(secondOfDay % 60);
    fields->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
    return TRUE;
}

} // namespace win

namespace platform {

win::FILETIME FileTimeFromDosDateTime(std::uint32_t dosDateTime) {
    const unsigned date = dosDateTime & 0xFFFF;
    const DosMonth month = kDosMonths[date >> 5];
    const unsigned day = date & 0x1F;
    const unsigned time = dosDateTime >> 16;
    const unsigned hour = time >> 11;
    const unsigned minute = (time >> 5) & 0x3F;
    const unsigned second = (time & 0x1F) * 2;
    if (day < 1 || day > month.days || hour > 23 || minute > 59 || second > 59)
        return {};
    const std::uint64_t days = static_cast<std::uint64_t>(month.firstDay) + day - 1;
    const std::uint64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return FromTicks(seconds * kTicksPerSecond);
}

} // namespace platform
