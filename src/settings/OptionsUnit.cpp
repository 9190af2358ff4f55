/*
 * Keeps the program's settings as 32-bit values in a registry key under the current user. A table
 * links each value name to a TOptions member through a member pointer, and EncodeField and
 * DecodeField convert between the field and its stored number. TSettingsKey holds the open key and
 * turns every failing call into an ERegistryError. LoadOptions reads in LoadOrder and seeds the
 * values that are missing, recording in FUnknownValues what it did not learn. SaveOptions writes
 * only the learned values, in SaveOrder, then the plausible splitter sizes. InitOptionsUnit and
 * DoneOptionsUnit create and load, then save and free, the global record.
 */
#include "settings/OptionsUnit.h"

#include "platform/desktop/RegistryStore.h"

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

// Null until InitOptionsUnit and again after DoneOptionsUnit.
TOptions* Options = nullptr;

namespace {

// Relative to HKEY_CURRENT_USER; the separators are backslashes.
constexpr const char* KeyPath = "Software\\Divezor\\Duruvera";

// Indexes into TOptions' values, in declaration order.
enum TOptionId : int {
    // Each id indexes both OptionValues and the bits of FUnknownValues, so the order must match
    // OptionValues.
    oiSecLevel,
    oiHistoryRemoveSecLevel,
    oiIEDetectPeriod,
    oiAutoStart,
    oiShowConfirms,
    oiIEAutoDetection,
    oiClearOnStartUp,
    oiRemoveAll,
    oiAutoCleanOnProgStartUp,
    oiRemoveHistory,
    oiUnloadShell,
};

using TFieldPtr =
    std::variant<std::uint8_t TOptions::*, std::int32_t TOptions::*, bool TOptions::*>;

// One stored value: its registry name and the TOptions member it fills.
struct TOptionValue {
    const char* Name;
    TFieldPtr Field;
};

// Indexed by TOptionId, so the entries stay in enum order.
const std::array<TOptionValue, TOptions::ValueCount> OptionValues = {{
    {"SecLevel", &TOptions::SecLevel},
    {"HistoryRemoveSecLevel", &TOptions::HistoryRemoveSecLevel},
    {"IEDetectPeriod", &TOptions::IEDetectPeriod},
    {"AutoStart", &TOptions::AutoStart},
    {"ShowConfirms", &TOptions::ShowConfirms},
    {"IEAutoDetection", &TOptions::IEAutoDetection},
    {"ClearOnStartUp", &TOptions::ClearOnStartUp},
    {"RemoveAll", &TOptions::RemoveAll},
    {"AutoCleanOnProgStartUp", &TOptions::AutoCleanOnProgStartUp},
    {"RemoveHistory", &TOptions::RemoveHistory},
    {"UnloadShell", &TOptions::UnloadShell},
}};

// The load and the save visit the values in two different orders. Where a load that fails
// stops, and so which values the save may write, follows the load order.
constexpr std::array<TOptionId, TOptions::ValueCount> LoadOrder = {
    oiHistoryRemoveSecLevel,  oiSecLevel,    oiIEDetectPeriod,
    oiAutoCleanOnProgStartUp, oiRemoveAll,   oiIEAutoDetection,
    oiShowConfirms,           oiAutoStart,   oiClearOnStartUp,
    oiRemoveHistory,          oiUnloadShell,
};
// Both orders list every id once. For example, a load whose read of RemoveAll throws leaves
// RemoveAll and all later ones unknown, so the save writes only HistoryRemoveSecLevel, SecLevel,
// IEDetectPeriod and AutoCleanOnProgStartUp.
constexpr std::array<TOptionId, TOptions::ValueCount> SaveOrder = {
    oiHistoryRemoveSecLevel,  oiSecLevel,      oiIEDetectPeriod, oiIEAutoDetection,
    oiShowConfirms,           oiAutoStart,     oiClearOnStartUp, oiRemoveAll,
    oiAutoCleanOnProgStartUp, oiRemoveHistory, oiUnloadShell,
};

// A window's coordinates are 16-bit signed numbers on X11, so no pane can be larger.
constexpr std::int32_t MaxPaneSize = 32767;

// A splitter's two value names and the optional member that holds their sizes.
struct TPaneValues {
    const char* First;
    const char* Second;
    std::optional<TPaneSizes> TOptions::*Field;
};

const std::array<TPaneValues, 2> PaneValues = {{
    {"SitesPaneWidth", "TracesPaneWidth", &TOptions::SitesPanes},
    {"ListPaneHeight", "PreviewPaneHeight", &TOptions::PreviewPanes},
}};

// Merges the lambdas into one visitor for std::visit.
template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// Levels are widened to 32 bits, Booleans stored as 1 or 0.
win::DWORD EncodeField(const TOptions& options, const TFieldPtr& field) {
    // An int32 keeps its bits: -1 is stored as 0xFFFFFFFF.
    return std::visit(Overloaded{
                          [&](std::uint8_t TOptions::*level) { return win::DWORD(options.*level); },
                          [&](std::int32_t TOptions::*number) {
                              return static_cast<win::DWORD>(options.*number);
                          },
                          [&](bool TOptions::*flag) { return win::DWORD(options.*flag ? 1 : 0); },
                      },
                      field);
}

// A level keeps the low 8 bits; any non-zero number is true.
void DecodeField(TOptions& options, const TFieldPtr& field, win::DWORD stored) {
    std::visit(Overloaded{
                   [&](std::uint8_t TOptions::*level) {
                       // E.g. a stored 0x102 loads as level 2.
                       options.*level = static_cast<std::uint8_t>(stored & 0xFF);
                   },
                   [&](std::int32_t TOptions::*number) {
                       // The conversion wraps, so 0xFFFFFFFF reads back as -1.
                       options.*number = static_cast<std::int32_t>(stored);
                   },
                   [&](bool TOptions::*flag) { options.*flag = stored != 0; },
               },
               field);
}

// E.g. "cannot read "SecLevel" (HKEY_CURRENT_USER\..., system error 5)".
std::string DescribeFailure(const std::string& what, win::LONG error) {
    return what + " (HKEY_CURRENT_USER\\" + KeyPath + ", system error " + std::to_string(error) +
           ")";
}

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

// The settings key, open for as long as the object lives.
class TSettingsKey {
public:
    TSettingsKey() {
        // Opens the key, or creates it when absent. The result is kept rather than thrown, so
        // construction never throws; each accessor checks it through RequireOpen.
        FOpenResult = win::RegCreateKeyExA(win::HKEY_CURRENT_USER, KeyPath, 0, nullptr,
                                           win::REG_OPTION_NON_VOLATILE, win::KEY_ALL_ACCESS,
                                           nullptr, &FKey, nullptr);
    }
    // FKey stays null when the open failed, so there is nothing to close.
    ~TSettingsKey() {
        if (FKey != nullptr)
            win::RegCloseKey(FKey);
    }
    TSettingsKey(const TSettingsKey&) = delete;
    TSettingsKey& operator=(const TSettingsKey&) = delete;

    // A query without a buffer only asks whether the value is there: not found gives false, and
    // any other error throws.
    bool ValueExists(const char* name) const {
        RequireOpen();
        const win::LONG result =
            win::RegQueryValueExA(FKey, name, nullptr, nullptr, nullptr, nullptr);
        if (result == win::LONG(win::ERROR_FILE_NOT_FOUND))
            return false;
        if (result != win::LONG(win::ERROR_SUCCESS))
            throw ERegistryError(DescribeFailure("cannot look up " + Quoted(name), result));
        return true;
    }

    // Only a REG_DWORD of exactly 4 bytes counts. A longer value answers ERROR_MORE_DATA and is
    // rejected as not a number. The bytes are joined little-endian, so 05 00 00 00 gives 5.
    win::DWORD ReadDword(const char* name) const {
        RequireOpen();
        std::array<win::BYTE, 4> buffer{};
        win::DWORD type = win::REG_NONE;
        win::DWORD size = buffer.size();
        const win::LONG result =
            win::RegQueryValueExA(FKey, name, nullptr, &type, buffer.data(), &size);
        const bool isDword = type == win::REG_DWORD && size == buffer.size();
        if ((result == win::LONG(win::ERROR_SUCCESS) ||
             result == win::LONG(win::ERROR_MORE_DATA)) &&
            !isDword)
            throw ERegistryError(Quoted(name) + " is not a 32-bit number");
        // Any other failure, such as a missing value, throws with the system error.
        if (result != win::LONG(win::ERROR_SUCCESS))
            throw ERegistryError(DescribeFailure("cannot read " + Quoted(name), result));
        return win::DWORD(buffer[0]) | win::DWORD(buffer[1]) << 8 | win::DWORD(buffer[2]) << 16 |
               win::DWORD(buffer[3]) << 24;
    }

    void WriteDword(const char* name, win::DWORD value) const {
        RequireOpen();
        // Split little-endian, the reverse of ReadDword: 5 becomes 05 00 00 00.
        const std::array<win::BYTE, 4> bytes = {
            win::BYTE(value & 0xFF), win::BYTE(value >> 8 & 0xFF), win::BYTE(value >> 16 & 0xFF),
            win::BYTE(value >> 24 & 0xFF)};
        const win::LONG result =
            win::RegSetValueExA(FKey, name, 0, win::REG_DWORD, bytes.data(), bytes.size());
        if (result != win::LONG(win::ERROR_SUCCESS))
            throw ERegistryError(DescribeFailure("cannot write " + Quoted(name), result));
    }

    // Puts every value written so far into the file, in one write.
    void Flush() const {
        RequireOpen();
        const win::LONG result = win::RegFlushKey(FKey);
        if (result != win::LONG(win::ERROR_SUCCESS))
            throw ERegistryError(DescribeFailure("cannot save the settings", result));
    }

private:
    // A failed open throws on every use, at the first access after construction.
    void RequireOpen() const {
        if (FOpenResult != win::LONG(win::ERROR_SUCCESS))
            throw ERegistryError(DescribeFailure("cannot open the settings key", FOpenResult));
    }

    win::HKEY FKey = nullptr;
    // Counts as failed until the constructor stores the real result.
    win::LONG FOpenResult = win::LONG(win::ERROR_INVALID_HANDLE);
};

// The stored sizes of one splitter, when both are there and plausible. A value that is no number
// is as good as a missing one: these values are the program's own, and a bad one costs only
// the layout.
std::optional<TPaneSizes> ReadPanes(const TSettingsKey& key, const TPaneValues& values) {
    // Both names must be there; ValueExists errors are not caught here and reach the caller.
    if (!key.ValueExists(values.First) || !key.ValueExists(values.Second))
        return std::nullopt;
    TPaneSizes sizes;
    try {
        // 0xFFFFFFFF becomes -1 here and is then rejected by Plausible.
        sizes.First = static_cast<std::int32_t>(key.ReadDword(values.First));
        sizes.Second = static_cast<std::int32_t>(key.ReadDword(values.Second));
    } catch (const ERegistryError&) {
        return std::nullopt;
    }
    if (!sizes.Plausible())
        return std::nullopt;
    return sizes;
}

} // namespace

// Both panes must lie in 1..32767; a zero width fails.
bool TPaneSizes::Plausible() const {
    return First >= 1 && First <= MaxPaneSize && Second >= 1 && Second <= MaxPaneSize;
}

// These defaults are what a first load seeds into the key.
TOptions::TOptions()
    : SecLevel(2), HistoryRemoveSecLevel(2), IEDetectPeriod(5), AutoStart(true), ShowConfirms(true),
      IEAutoDetection(false), ClearOnStartUp(false), RemoveAll(false),
      AutoCleanOnProgStartUp(false), RemoveHistory(true), UnloadShell(false) {}

void TOptions::LoadOptions() {
    // Everything starts unknown; each bit is cleared only once that value's state is learned.
    FUnknownValues.set();
    // A load that fails before the splitter reads leaves no sizes from an earlier load.
    SitesPanes.reset();
    PreviewPanes.reset();
    try {
        // A key that fails to open throws at the first ValueExists, which the inner catch takes.
        // ReadPanes then throws again, and the outer catch takes that.
        const TSettingsKey key;
        try {
            for (const TOptionId id : LoadOrder) {
                const TOptionValue& value = OptionValues[id];
                if (key.ValueExists(value.Name)) {
                    DecodeField(*this, value.Field, key.ReadDword(value.Name));
                    // Cleared only after ReadDword succeeded: a value that fails to read stays
                    // unknown and is never overwritten at save.
                    FUnknownValues.reset(id);
                } else {
                    // Known to be absent: writing it later overwrites nothing, even if seeding
                    // fails.
                    FUnknownValues.reset(id);
                    // Seeds the field's current value, its default unless an earlier load changed
                    // it.
                    key.WriteDword(value.Name, EncodeField(*this, value.Field));
                }
            }
            // Reached only when every value was read or seeded.
            key.Flush();
        } catch (const ERegistryError&) {
            // The splitters do not depend on those values; a key that cannot be read at all
            // stops the reads below too.
        }
        // If one splitter's lookup throws, that splitter and any after it stay empty.
        for (const TPaneValues& panes : PaneValues)
            this->*panes.Field = ReadPanes(key, panes);
    } catch (const std::exception&) {
        // A settings record that cannot be read is no reason to stop the program; the fields
        // not reached keep their defaults.
    }
}

void TOptions::SaveOptions() {
    // Nothing learned, e.g. after a key that could not be opened: no key is opened and nothing is
    // written.
    if (FUnknownValues.all())
        return;
    // Opening may create the key; a failed open throws at the first WriteDword.
    const TSettingsKey key;
    for (const TOptionId id : SaveOrder) {
        if (FUnknownValues.test(id))
            continue;
        const TOptionValue& value = OptionValues[id];
        key.WriteDword(value.Name, EncodeField(*this, value.Field));
    }
    for (const TPaneValues& panes : PaneValues) {
        const std::optional<TPaneSizes>& sizes = this->*panes.Field;
        // Sizes from the window are checked again, so a collapsed pane of zero is not stored.
        if (!sizes || !sizes->Plausible())
            continue;
        key.WriteDword(panes.First, static_cast<win::DWORD>(sizes->First));
        key.WriteDword(panes.Second, static_cast<win::DWORD>(sizes->Second));
    }
    // Skipped when a write threw, so the values already written are not explicitly flushed.
    key.Flush();
}

void InitOptionsUnit() {
    // A second call keeps the loaded record.
    if (Options != nullptr)
        return;
    Options = new TOptions;
    Options->LoadOptions();
}

void DoneOptionsUnit() {
    if (Options == nullptr)
        return;
    // The record is freed and Options nulled whether or not the save succeeded.
    try {
        Options->SaveOptions();
    } catch (const std::exception& error) {
        // ERegistryError's message names the value and the system error.
        std::fprintf(stderr, "Zezuvur: the settings were not saved: %s\n", error.what());
    } catch (...) {
        std::fputs("Zezuvur: the settings were not saved\n", stderr);
    }
    delete Options;
    Options = nullptr;
}
