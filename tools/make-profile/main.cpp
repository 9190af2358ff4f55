// Writes a demo or benchmark user profile: content entries over a set of sites whose popularity
// falls off steeply (a few big sites, a long tail), the extension mix of a real cache, cookies
// and history in proportion, and small real cached files. The same seed gives the same bytes.

#include "Images.h"
#include "WebCacheProfile.h"
#include "browser-profile-writer/BrowserProfileWriter.h"
#include "platform/ProgramInfo.h"
#include "urlcache-writer/UrlCacheWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace urlcache_writer;

// Returned for any argument that parseArguments rejects, matching the status 2 the help text lists
// for a bad argument.
constexpr int kExitUsage = 2;

// Filled in by parseArguments and then read only by writeProfile and BrowserStores. Together,
// webCache and browsers choose the stores: win10 sets only webCache, browsers-win sets both, and
// browsers-linux, chrome and firefox set only browsers.
struct Options {
    std::uint64_t entries = 1000;
    // Unset means entries / 20 clamped to 1..5000. An explicit 0 is rejected after parsing,
    // because the site picker and the cookie loop need at least one site.
    std::optional<std::uint64_t> sites;
    std::uint64_t seed = 1;
    Layout layout = Layout::Vista;
    bool webCache = false; // --layout win10: the WebCache database instead of index.dat
    // --layout browsers-win, browsers-linux: today's browsers beside (or instead of) it.
    std::optional<browser_profile_writer::Layout> browsers;
    std::vector<browser_profile_writer::BrowserSpec> browserSpecs;
    // Unset means Wine for the Wine8 layout and Windows52 for every other layout; writeProfile
    // resolves this.
    std::optional<Signature> signature;
    bool files = true;
    // The single positional argument. A second positional argument falls through to the final else
    // and makes the whole parse fail.
    std::string folder;
};

// Shared by AnswerHelpOrVersion, which prints it for --help, and by printUsage, which prints it to
// stderr after a bad argument.
constexpr const char* kHelp =
    "usage: zezuvur-make-profile --entries N [--sites S] [--seed K]\n"
    "                            [--layout wine8|vista|xp|win10|browsers-win|browsers-linux]\n"
    "                            [--signature windows|wine] [--no-files] DIR\n"
    "       zezuvur-make-profile --help | --version\n"
    "\n"
    "Writes a Windows user-profile folder with a made-up URL cache, for demonstrations and\n"
    "benchmarks: a few big sites and a long tail, the file-type mix of real caches, cookies\n"
    "and history, and the cached files themselves. The same arguments give the same bytes.\n"
    "\n"
    "Arguments:\n"
    "  DIR              the profile folder to write; its name is the user name\n"
    "\n"
    "Options:\n"
    "  --entries N      cached-content entries (default 1000); a tenth as many cookies and a\n"
    "                   quarter as many history entries come with them\n"
    "  --sites S        how many sites the entries spread over, at least 1 (default: N/20,\n"
    "                   between 1 and 5000)\n"
    "  --seed K         the seed of the made-up data (default 1)\n"
    "  --layout L       the folder layout: wine8, vista (default) or xp (index.dat\n"
    "                   containers), win10 (a WebCache database), browsers-win (a WebCache\n"
    "                   database with Edge in two profiles, Chrome and Firefox beside it, one\n"
    "                   of Edge's cache files left out), browsers-linux (a Linux home with\n"
    "                   Chromium, Chrome and Firefox; entries are shared out among them), or\n"
    "                   chrome or firefox (that browser alone, every entry in it)\n"
    "  --signature S    the container signature: windows or wine (default: wine for the\n"
    "                   wine8 layout, else windows)\n"
    "  --no-files       write the containers only, without the cached files\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0  the profile was written\n"
    "  1  the profile could not be written\n"
    "  2  a bad argument\n";

void printUsage() {
    std::fputs(kHelp, stderr);
}

// Accepts only a complete decimal number. An empty string fails the end == text test, "12x" fails
// the *end test, and out-of-range input sets errno. A leading '-' is refused explicitly because
// strtoull would otherwise accept "-1" and wrap it to 2^64 - 1.
std::optional<std::uint64_t> parseCount(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-')
        return std::nullopt;
    return value;
}

// Returns nullopt on the first unknown option, bad value or extra positional argument, and also
// when no folder was given. Later options overwrite earlier ones field by field.
std::optional<Options> parseArguments(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A value-taking option given as the last argument skips its branch. Since it starts with
        // '-', it then lands in the final else and is rejected, so it is never taken as the
        // folder.
        const bool hasValue = i + 1 < argc;
        if ((argument == "--entries" || argument == "--sites" || argument == "--seed") &&
            hasValue) {
            auto value = parseCount(argv[++i]);
            if (!value)
                return std::nullopt;
            if (argument == "--entries")
                options.entries = *value;
            else if (argument == "--sites")
                options.sites = *value;
            else
                options.seed = *value;
        } else if (argument == "--layout" && hasValue) {
            // Each name sets only the fields of its own branch. The index.dat names change layout,
            // while the WebCache and browser names leave layout at its current value.
            const std::string name = argv[++i];
            if (name == "wine8")
                options.layout = Layout::Wine8;
            else if (name == "vista")
                options.layout = Layout::Vista;
            else if (name == "xp")
                options.layout = Layout::XP;
            else if (name == "win10")
                options.webCache = true;
            else if (name == "browsers-win") {
                options.webCache = true;
                options.browsers = browser_profile_writer::Layout::Windows;
                options.browserSpecs = {{"Edge", "Default"},
                                        {"Edge", "Profile 1", true},
                                        {"Chrome", "Default"},
                                        {"Firefox", "k3x9d2m1.default-release"}};
            } else if (name == "browsers-linux") {
                options.browsers = browser_profile_writer::Layout::LinuxHome;
                options.browserSpecs = {{"Chromium", "Default", true},
                                        {"Chrome", "Default"},
                                        {"Firefox", "q7w2e4r5.default-release"}};
            } else if (name == "chrome" || name == "firefox") {
                // One spec and no webCache: BrowserStores then treats the browser as the only
                // store, and with a single spec no file is left out of its cache.
                options.browsers = browser_profile_writer::Layout::Windows;
                options.browserSpecs = {
                    name == "chrome" ? browser_profile_writer::BrowserSpec{"Chrome", "Default"}
                                     : browser_profile_writer::BrowserSpec{
                                           "Firefox", "k3x9d2m1.default-release"}};
            } else {
                return std::nullopt;
            }
        } else if (argument == "--signature" && hasValue) {
            const std::string name = argv[++i];
            if (name == "windows")
                options.signature = Signature::Windows52;
            else if (name == "wine")
                options.signature = Signature::Wine;
            else
                return std::nullopt;
        } else if (argument == "--no-files") {
            options.files = false;
        } else if (!argument.empty() && argument[0] != '-' && options.folder.empty()) {
            options.folder = argument;
        } else {
            return std::nullopt;
        }
    }
    // Required checks that the loop cannot do while scanning. --sites 0 would leave makeSites with
    // nothing to index.
    if (options.folder.empty() || (options.sites && *options.sites == 0))
        return std::nullopt;
    return options;
}

// Joins pieces with appends (GCC 12 misreports some chains of operator+ under -O3).
template <typename... Pieces> std::string concat(const Pieces&... pieces) {
    // A C++17 fold expression appends each piece in order. Every piece must be something
    // std::string::append accepts, such as a string or a const char*.
    std::string text;
    (text.append(pieces), ...);
    return text;
}

// A small, fast generator whose sequence is the same on every host for a seed.
class Random {
public:
    // The seed is scrambled before the first step, so neighbouring seeds such as 1 and 2 do not
    // start from neighbouring states. next() is the SplitMix64 step: add the golden-ratio
    // constant, then mix with two multiply-xorshift rounds.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound).
    std::uint64_t below(std::uint64_t bound) {
        // Takes the high 64 bits of the 128-bit product next() * bound, which maps the full 64-bit
        // range onto [0, bound) without a division. For example, next() = 2^63 with bound 10 gives
        // 5.
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(next()) * bound) >> 64);
    }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        // Inclusive at both ends: between(2, 4) returns 2, 3 or 4.
        return low + below(high - low + 1);
    }
    // Keeps the top 53 bits and scales them by 2^-53. Every result is an exactly representable
    // double in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // For example, chance(70) is true when below(100) returns 0..69, which is 70 of the 100
    // possible values.
    bool chance(int percent) { return below(100) < static_cast<std::uint64_t>(percent); }
    template <typename T, std::size_t N> const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

private:
    std::uint64_t state_;
};

// pick draws uniformly from these tables. Repeating an entry weights it: ".com" fills 3 of the 8
// top-level slots.
const std::array<const char*, 24> kSyllables = {
    "ka", "ro",  "mi",  "tel", "no", "va",  "zen", "li",   "bo", "dra", "fi",  "gor",
    "su", "pex", "qua", "ri",  "lo", "net", "ma",  "ster", "vi", "da",  "col", "tri"};
const std::array<const char*, 8> kTopLevels = {".com", ".com", ".com",   ".net",
                                               ".org", ".de",  ".co.uk", ".ru"};
const std::array<const char*, 16> kWords = {"logo",   "banner", "header", "photo",  "thumb", "icon",
                                            "index",  "main",   "style",  "script", "news",  "item",
                                            "button", "spacer", "video",  "track"};
const std::array<const char*, 8> kFolders = {"images", "img", "static", "media",
                                             "js",     "css", "news",   "content"};

struct Site {
    std::string host;
    make_profile::Colour colour;
};

std::vector<Site> makeSites(std::uint64_t count, Random& random) {
    std::vector<Site> sites;
    std::set<std::string> taken;
    sites.reserve(count);
    while (sites.size() < count) {
        std::string name;
        const auto syllables = random.between(2, 4);
        for (std::uint64_t i = 0; i < syllables; ++i)
            name += random.pick(kSyllables);
        if (taken.count(name))
            name += std::to_string(sites.size());
        taken.insert(name);
        // One draw supplies the whole colour: its low three bytes become red, green and blue.
        const auto colour = random.next();
        sites.push_back({(random.chance(70) ? "www." : "") + name + random.pick(kTopLevels),
                         {static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                          static_cast<std::uint8_t>(colour >> 16)}});
    }
    return sites;
}

// Site k is chosen with weight 1/(k+1)^1.1: a few big sites and a long tail.
class SitePicker {
public:
    // Stores the running sum of the weights, divided by the total so the last value is about 1.
    // For 3 sites the weights are 1, 0.4665 and 0.2987, giving 0.5665, 0.8308 and 1.0, so site 0
    // is chosen about 57% of the time.
    explicit SitePicker(std::size_t count) : cumulative_(count) {
        double total = 0;
        for (std::size_t k = 0; k < count; ++k)
            cumulative_[k] = total += 1.0 / std::pow(static_cast<double>(k + 1), 1.1);
        for (double& value : cumulative_)
            value /= total;
    }
    std::size_t pick(Random& random) const {
        // upper_bound returns the first cumulative value above the draw. For example, 0.7 against
        // the 3-site table gives index 1.
        const auto found = std::upper_bound(cumulative_.begin(), cumulative_.end(), random.unit());
        // Rounding can leave the last cumulative value just below 1, and then a draw above it gets
        // end() from upper_bound. The clamp sends such a draw to the last site instead of past the
        // array.
        return std::min<std::size_t>(found - cumulative_.begin(), cumulative_.size() - 1);
    }

private:
    std::vector<double> cumulative_;
};

enum class Kind { Gif, Jpeg, Png, Page, Script, Style, Media, Other, NoExtension };

struct KindInfo {
    Kind kind;
    int weight;
    const char* extension;
    const char* contentType;
};

// Shares seen in real content caches: mostly images, then pages, scripts and style sheets.
const std::array<KindInfo, 16> kKinds = {{
    {Kind::Gif, 18, "gif", "image/gif"},
    {Kind::Jpeg, 20, "jpg", "image/jpeg"},
    {Kind::Png, 10, "png", "image/png"},
    {Kind::Page, 8, "htm", "text/html"},
    {Kind::Page, 4, "html", "text/html"},
    {Kind::Page, 2, "php", "text/html"},
    {Kind::Script, 10, "js", "application/x-javascript"},
    {Kind::Style, 6, "css", "text/css"},
    {Kind::Media, 2, "swf", "application/x-shockwave-flash"},
    {Kind::Media, 1, "mp3", "audio/mpeg"},
    {Kind::Media, 1, "flv", "video/x-flv"},
    {Kind::Media, 1, "mp4", "video/mp4"},
    {Kind::Other, 2, "xml", "text/xml"},
    {Kind::Other, 1, "txt", "text/plain"},
    {Kind::Other, 1, "pdf", "application/pdf"},
    {Kind::NoExtension, 13, "", "text/html"},
}};

// Where a site keeps files of a kind.
const char* folderFor(Kind kind, Random& random) {
    // Only image kinds and the page-like kinds consume a random draw here. Script, Style and Media
    // return a fixed folder, so the kind picked changes how far the generator's sequence advances.
    static const std::array<const char*, 3> kImageFolders = {"images", "img", "static"};
    static const std::array<const char*, 3> kPageFolders = {"news", "content", "articles"};
    switch (kind) {
    case Kind::Gif:
    case Kind::Jpeg:
    case Kind::Png:
        return random.pick(kImageFolders);
    case Kind::Script:
        return "js";
    case Kind::Style:
        return "css";
    case Kind::Media:
        return "media";
    case Kind::Page:
    case Kind::NoExtension:
    case Kind::Other:
        break;
    }
    return random.pick(kPageFolders);
}

const KindInfo& pickKind(Random& random) {
    // Computed once on first use. The sixteen weights sum to 100, so each weight reads as a
    // percentage.
    static const int total = [] {
        int sum = 0;
        for (const KindInfo& info : kKinds)
            sum += info.weight;
        return sum;
    }();
    // Walks the table subtracting weights until the roll fits. For example, roll 40 passes Gif
    // (18, leaving 22) and Jpeg (20, leaving 2) and lands on Png.
    int roll = static_cast<int>(random.below(static_cast<std::uint64_t>(total)));
    for (const KindInfo& info : kKinds) {
        if (roll < info.weight)
            return info;
        roll -= info.weight;
    }
    // The loop always returns first, since roll is below the total; this line only gives the
    // function a return on every path.
    return kKinds.back();
}

// Images take the site's colour. PNG adds a second colour with red and green inverted, and JPEG
// takes no input at all. Pages and scripts embed the host name. Media and Other are 16 to 512
// random bytes, which also consumes generator draws.
std::string fileContent(const KindInfo& kind, const Site& site, Random& random) {
    const make_profile::Colour other{static_cast<std::uint8_t>(255 - site.colour.red),
                                     static_cast<std::uint8_t>(255 - site.colour.green),
                                     site.colour.blue};
    switch (kind.kind) {
    case Kind::Gif:
        return make_profile::GifImage(site.colour);
    case Kind::Png:
        return make_profile::PngImage(site.colour, other);
    case Kind::Jpeg:
        return make_profile::JpegImage();
    case Kind::Page:
    case Kind::NoExtension:
        return "<html><head><title>" + site.host + "</title></head><body><p>" + site.host +
               "</p></body></html>\n";
    case Kind::Script:
        return "var site = \"" + site.host + "\";\n";
    case Kind::Style:
        return "body { margin: 0; color: #333; }\n";
    case Kind::Media:
    case Kind::Other: {
        std::string bytes(static_cast<std::size_t>(random.between(16, 512)), '\0');
        for (char& c : bytes)
            c = static_cast<char>(random.next());
        return bytes;
    }
    }
    return {};
}

// Used only with --no-files, where the entry records a size instead of carrying content. Images
// range from 43 bytes to 120000, media from 100000 to 20000000, and everything else from 200 to
// 80000.
std::uint64_t typicalSize(const KindInfo& kind, Random& random) {
    switch (kind.kind) {
    case Kind::Gif:
    case Kind::Png:
    case Kind::Jpeg:
        return random.between(43, 120'000);
    case Kind::Media:
        return random.between(100'000, 20'000'000);
    default:
        return random.between(200, 80'000);
    }
}

// Calendar helpers for plausible time stamps between 2008 and 2010.
struct Day {
    int year, month, day;
};
// Counts index days forward from 1 January 2008. Treating every fourth year as a leap year is
// exact for 2008 to 2099. For example, index 59 passes January (31 days, leaving 28) and lands on
// 29 February 2008, and index 366 gives 1 January 2009.
Day dayFrom(int index) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    Day d{2008, 1, 1};
    for (;;) {
        const bool leap = d.year % 4 == 0;
        const int inYear = leap ? 366 : 365;
        if (index < inYear)
            break;
        index -= inYear;
        ++d.year;
    }
    for (int m = 0; m < 12; ++m) {
        const int inMonth = kDays[m] + (m == 1 && d.year % 4 == 0 ? 1 : 0);
        if (index < inMonth) {
            d.month = m + 1;
            d.day = index + 1;
            break;
        }
        index -= inMonth;
    }
    return d;
}

// The random draws come in a fixed order: modification day (0..699), access delay (0..59 days),
// hour, minute, the expiry chance, and an expiry offset only when that chance succeeds. The access
// time shares the hour and minute, 30 seconds later, so it never precedes the modification time.
void stampTimes(Entry& entry, Random& random) {
    const int modified = static_cast<int>(random.below(700));
    const int accessed = modified + static_cast<int>(random.below(60));
    const Day m = dayFrom(modified);
    const Day a = dayFrom(accessed);
    const int hour = static_cast<int>(random.below(24));
    const int minute = static_cast<int>(random.below(60));
    entry.lastModified = FileTimeFromUtc(m.year, m.month, m.day, hour, minute, 0);
    entry.lastAccess = FileTimeFromUtc(a.year, a.month, a.day, hour, minute, 30);
    entry.lastSyncDosDateTime = DosDateTime(a.year, a.month, a.day, hour, minute, 30);
    if (random.chance(70)) {
        // The expiry lies 7 to 371 days after the access, in the same hour on the hour. The other
        // 30% of entries keep whatever expiry Entry starts with.
        const Day e = dayFrom(accessed + 7 + static_cast<int>(random.below(365)));
        entry.expireDosDateTime = DosDateTime(e.year, e.month, e.day, hour, 0, 0);
    }
}

std::string subFolderName(Random& random) {
    // 36 usable characters plus the terminating NUL. below(36) stops before the NUL.
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    for (int i = 0; i < 8; ++i)
        name.push_back(kChars[random.below(36)]);
    return name;
}

// "word[n].ext", unique within its sub-folder.
class FileNamer {
public:
    // Keeps a counter per (sub-folder, word.extension). Counts 1..4 give word[1]..word[4], count 5
    // gives word1[1], and count 6 gives word1[2] from (6-1)/4 = 1 and (6-1)%4+1 = 2. No entry in
    // kWords ends in a digit, so these names cannot collide with another word's names.
    std::string name(std::size_t folder, const std::string& word, const std::string& extension) {
        const std::uint64_t n = ++counts_[{folder, word + '.' + extension}];
        std::string name = word;
        if (n > 4)
            name.append(std::to_string((n - 1) / 4));
        name.push_back('[');
        name.append(std::to_string((n - 1) % 4 + 1));
        name.push_back(']');
        if (!extension.empty()) {
            name.push_back('.');
            name.append(extension);
        }
        return name;
    }

private:
    std::map<std::pair<std::size_t, std::string>, std::uint64_t> counts_;
};

std::string hostWithoutWww(const std::string& host) {
    return host.rfind("www.", 0) == 0 ? host.substr(4) : host;
}

// A FILETIME counts 100 ns ticks since 1601. 116444736000000000 ticks is the offset to 1970, so
// subtracting it and dividing by 10^7 gives Unix seconds. Times at or before 1970 become 0 instead
// of going negative.
std::int64_t UnixSeconds(const win::FILETIME& time) {
    const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ULL;
    return ticks > kUnixEpoch ? static_cast<std::int64_t>((ticks - kUnixEpoch) / 10'000'000) : 0;
}

// The browsers of a browsers-* layout, and which of them each entry goes to: the entries of a
// kind are dealt out in turn, the system's cache (the WebCache database of browsers-win) taking
// a turn as one more store.
class BrowserStores {
public:
    // Without browsers, writer_ stays empty. storeFor then returns nullopt for every index, and
    // write does nothing.
    explicit BrowserStores(const Options& options) {
        namespace bpw = browser_profile_writer;
        if (!options.browsers)
            return;
        system_ = options.webCache;
        // A single browser spec marks the extra left-out file as already done, so addContent never
        // adds it.
        leftOut_ = options.browserSpecs.size() == 1; // a benchmark's profile stays whole
        writer_.emplace(options.folder, *options.browsers, options.browserSpecs);
    }

    // Whether there is no system cache beside the browsers (a Linux home).
    bool only() const { return writer_.has_value() && !system_; }

    // Each loop (content, cookies, history) counts its index from 0, so each kind is dealt out
    // separately. With browsers-win there are 5 stores: indexes 0, 5, 10 go to the WebCache and
    // index 1 to browser 0. With browsers-linux, index 4 goes to browser 4 % 3 = 1.
    std::optional<std::size_t> storeFor(std::uint64_t index) const {
        if (!writer_)
            return std::nullopt;
        const std::size_t stores = writer_->browserCount() + (system_ ? 1 : 0);
        const std::size_t turn = static_cast<std::size_t>(index % stores);
        // The system cache always takes turn 0, and the browsers take the turns after it.
        if (system_ && turn == 0)
            return std::nullopt;
        return system_ ? turn - 1 : turn;
    }

    void addContent(std::size_t browser, const Entry& entry, const char* contentType,
                    Random& random) {
        browser_profile_writer::Response response;
        response.url = entry.url;
        response.contentType = contentType;
        // Without files, a token body: the entry's record is what a start-up reads.
        response.body = entry.fileContent ? *entry.fileContent : std::string(32, 'x');
        // Text comes compressed, as servers send it.
        response.gzip = std::string_view(contentType).starts_with("text/") && random.chance(50);
        response.fetched = UnixSeconds(entry.lastAccess);
        response.useCount = entry.hitRate;
        writer_->add(browser, std::move(response));
        // The first browser's first entry is large enough for a file of its own, which is then
        // left out, as a cache copied off a running system often lacks a file.
        if (browser == 0 && !leftOut_) {
            // Set before the adds, so the large entry is added only once, for the first content
            // entry that reaches browser 0.
            leftOut_ = true;
            browser_profile_writer::Response big;
            // Extends the query with "&" when one already exists and starts one with "?"
            // otherwise, so the large entry's URL never equals the entry it copies.
            big.url = entry.url + (entry.url.find('?') == std::string::npos ? "?" : "&") + "full=1";
            big.contentType = contentType;
            big.body = std::string(64 * 1024, 'x');
            writer_->add(browser, std::move(big));
            writer_->leaveOut(browser, "f_000001");
        }
    }

    // Dereferences writer_ unchecked. Callers use it only after storeFor returned a browser, and
    // storeFor returns one only when writer_ is set.
    browser_profile_writer::ProfileWriter& writer() { return *writer_; }

    // A failure reported through the error string becomes an exception, which main turns into exit
    // status 1.
    void write() {
        if (!writer_)
            return;
        std::string error;
        if (!writer_->write(&error))
            throw std::runtime_error(error);
    }

private:
    std::optional<browser_profile_writer::ProfileWriter> writer_;
    bool system_ = false;
    bool leftOut_ = false;
};

struct Counts {
    std::uint64_t content = 0, cookies = 0, history = 0;
};

Counts writeProfile(const Options& options) {
    Random random(options.seed);
    // For example, 1000 entries give 50 sites, 10 entries give 0 clamped up to 1, and 200000
    // entries give 10000 clamped down to 5000.
    const std::uint64_t siteCount =
        options.sites.value_or(std::clamp<std::uint64_t>(options.entries / 20, 1, 5000));
    const std::vector<Site> sites = makeSites(siteCount, random);
    const SitePicker picker(sites.size());
    const std::string user = [&] {
        // A trailing separator leaves an empty file name after normalising, so the parent's name
        // is used instead. "user" is the fallback only when both are empty.
        std::string name = std::filesystem::path(options.folder).lexically_normal().filename();
        if (name.empty())
            name =
                std::filesystem::path(options.folder).lexically_normal().parent_path().filename();
        return name.empty() ? std::string("user") : name;
    }();

    ContainerOptions content;
    content.signature = options.signature.value_or(
        options.layout == Layout::Wine8 ? Signature::Wine : Signature::Windows52);
    // The content container gets four random 8-character sub-folders. The cookie and history
    // containers share these settings except that they have no sub-folders.
    content.subFolders.clear();
    for (int i = 0; i < 4; ++i)
        content.subFolders.push_back(subFolderName(random));
    ContainerOptions other = content;
    other.subFolders.clear();

    std::optional<ProfileWriter> indexWriter;
    std::optional<make_profile::WebCacheProfileWriter> webCache;
    BrowserStores browsers(options);
    // At most one of webCache and indexWriter exists. Neither exists when the browsers are the
    // only stores, and in that case storeFor always yields a browser, so the dereference of
    // indexWriter in the loops below is reached only when it was created.
    if (options.webCache) {
        webCache.emplace(options.folder, user, content.subFolders);
    } else if (!browsers.only()) {
        indexWriter.emplace(options.folder, options.layout);
        indexWriter->touch(ContainerKind::Content, content);
        indexWriter->touch(ContainerKind::Cookies, other);
        indexWriter->touch(ContainerKind::History, other);
    }
    FileNamer namer;
    Counts counts;

    for (std::uint64_t i = 0; i < options.entries; ++i) {
        // The draw order here is fixed for a given seed: site, kind, word, folder, query,
        // sub-folder, content or size, counts, then times.
        const Site& site = sites[picker.pick(random)];
        const KindInfo& kind = pickKind(random);
        const std::string word = random.pick(kWords);
        const std::string extension = kind.extension;
        Entry entry;
        entry.url = concat("http://", site.host, "/", folderFor(kind.kind, random), "/", word);
        if (!extension.empty())
            entry.url += "." + extension;
        if (random.chance(15))
            entry.url += concat("?v=", std::to_string(random.below(1000)));
        // An index into the four sub-folder names. It also keys FileNamer, so file names are
        // unique per sub-folder.
        entry.subFolder = static_cast<std::uint8_t>(random.below(content.subFolders.size()));
        entry.fileName = namer.name(entry.subFolder, word, extension);
        if (options.files)
            entry.fileContent = fileContent(kind, site, random);
        else
            entry.size = typicalSize(kind, random);
        if (!extension.empty())
            entry.extension = extension;
        // Ends with a "~U:" line that names the user taken from the folder.
        entry.headerInfo = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + kind.contentType +
                           "\r\n\r\n~U:" + user + "\r\n";
        entry.useCount = static_cast<std::uint32_t>(random.between(1, 5));
        // Usually 0..19; in 10% of entries the bound is 500 instead.
        entry.hitRate = static_cast<std::uint32_t>(random.below(random.chance(10) ? 500 : 20));
        stampTimes(entry, random);
        // Stores are tried in order: a browser when storeFor gives one, then the WebCache
        // database, then the index.dat writer.
        if (auto browser = browsers.storeFor(i))
            browsers.addContent(*browser, entry, kind.contentType, random);
        else if (webCache)
            webCache->addContent(entry);
        else
            indexWriter->add(ContainerKind::Content, std::move(entry), content);
        ++counts.content;
    }

    // About one cookie per ten content entries: one per site first, then further paths.
    const std::uint64_t cookies =
        options.entries == 0 ? 0 : std::max<std::uint64_t>(1, options.entries / 10);
    std::map<std::string, std::uint64_t> cookiesPerHost;
    for (std::uint64_t i = 0; i < cookies; ++i) {
        // The first cookies go one per site, in site order, at "/". For example, with 50 sites and
        // 100 cookies, cookies 0..49 cover every site and 50..99 pick a weighted site and a folder
        // path.
        const Site& site = i < sites.size() ? sites[i] : sites[picker.pick(random)];
        const std::string host = hostWithoutWww(site.host);
        const std::string path = i < sites.size() ? "/" : concat("/", random.pick(kFolders), "/");
        Entry entry;
        entry.url = "Cookie:" + user + "@" + host + path;
        const std::uint64_t number = ++cookiesPerHost[host];
        entry.fileName = concat(user, "@", host, "[", std::to_string(number), "].txt");
        entry.subFolder = kContainerFolder;
        entry.entryType = win::COOKIE_CACHE_ENTRY;
        const std::string value = std::to_string(random.next() % 1000000000);
        // With --no-files, the entry records only the size of this text.
        const std::string text = "id\n" + value + "\n" + host + path + "\n1024\n0\n0\n0\n0\n*\n";
        if (options.files)
            entry.fileContent = text;
        else
            entry.size = text.size();
        entry.useCount = 1;
        stampTimes(entry, random);
        if (auto browser = browsers.storeFor(i)) {
            browsers.writer().add(
                *browser, browser_profile_writer::Cookie{(random.chance(50) ? "." : "") + host,
                                                         path, "id" + std::to_string(number), value,
                                                         UnixSeconds(entry.lastAccess)});
        } else if (webCache) {
            // The database holds the cookie itself: no file, no index record.
            win::FILETIME expires = entry.lastAccess;
            // Raising the high word by 0x10000 adds 2^48 ticks of 100 ns, about 28147498 seconds
            // or 326 days.
            expires.dwHighDateTime += 0x10000; // about a year later
            webCache->addCookie(host, path, "id", value, entry.lastModified, expires);
        } else {
            indexWriter->add(ContainerKind::Cookies, std::move(entry), other);
        }
        ++counts.cookies;
    }

    // About one visited page per four content entries.
    const std::uint64_t visits = options.entries / 4;
    for (std::uint64_t i = 0; i < visits; ++i) {
        const Site& site = sites[picker.pick(random)];
        Entry entry;
        // Browsers receive only the part after the first '@', which is the plain http URL.
        entry.url =
            "Visited: " + user + "@http://" + site.host + "/" + random.pick(kWords) + ".htm";
        entry.entryType = win::URLHISTORY_CACHE_ENTRY | win::NORMAL_CACHE_ENTRY;
        entry.useCount = static_cast<std::uint32_t>(random.between(1, 30));
        stampTimes(entry, random);
        if (auto browser = browsers.storeFor(i))
            browsers.writer().add(*browser, browser_profile_writer::Visit{
                                                entry.url.substr(entry.url.find('@') + 1), "",
                                                UnixSeconds(entry.lastAccess), entry.useCount});
        else if (webCache)
            webCache->addHistory(entry);
        else
            indexWriter->add(ContainerKind::History, std::move(entry), other);
        ++counts.history;
    }
    // The system store is written first and the browsers last. Any exception from either reaches
    // main.
    if (webCache)
        webCache->write();
    else if (indexWriter)
        indexWriter->write();
    browsers.write();
    return counts;
}

} // namespace

// --help and --version are answered before parsing, so they work without a folder. A failed parse
// prints the usage and exits 2. Any exception while writing prints its message and exits 1.
int main(int argc, char** argv) {
    if (auto answered = platform::AnswerHelpOrVersion(argc, argv, "zezuvur-make-profile", kHelp))
        return *answered;
    auto options = parseArguments(argc, argv);
    if (!options) {
        printUsage();
        return kExitUsage;
    }
    try {
        const Counts counts = writeProfile(*options);
        // The counts include entries routed to browsers, so they total every entry made, whatever
        // store took it.
        std::printf("%llu content, %llu cookie and %llu history entries written to %s\n",
                    static_cast<unsigned long long>(counts.content),
                    static_cast<unsigned long long>(counts.cookies),
                    static_cast<unsigned long long>(counts.history), options->folder.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zezuvur-make-profile: %s\n", error.what());
        return 1;
    }
    return 0;
}
