/*
 * Collects the cache responses, history visits and cookies given for each browser profile, then
 * writes them into a profile folder laid out as that browser keeps it on Windows or in a Linux
 * home. A browser is addressed by its position in the list given to the constructor, and every add
 * and leaveOut call only queues data until write() runs. write() hands each store to
 * browser_db_writer at fixed schemas and to cache2_writer (Firefox) or chromium_cache_writer
 * (every other browser), with folders taken from kPlaces by browser name and layout. Writing stops
 * at the first store that fails, and stores already written stay on disk.
 */
#include "browser-profile-writer/BrowserProfileWriter.h"

#include "browser-db-writer/BrowserDbWriter.h"
#include "cache2-writer/Cache2Writer.h"
#include "chromium-cache-writer/ChromiumCacheWriter.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace browser_profile_writer {

namespace {

namespace fs = std::filesystem;

// Seconds from the Windows epoch in 1601 to the Unix epoch in 1970, so that Unix seconds can be
// turned into Chromium's microseconds since 1601.
constexpr std::int64_t kUnixToWindowsSeconds = 11'644'473'600;

// For example, 1'700'000'000 gives (1'700'000'000 + 11'644'473'600) * 1'000'000 =
// 13'344'473'600'000'000.
std::int64_t chromiumMicros(std::int64_t unixSeconds) {
    return (unixSeconds + kUnixToWindowsSeconds) * 1'000'000;
}

// Folders relative to the profile folder; linuxCache is used for the Linux cache of every browser
// and for the Windows cache of none.
struct Places {
    const char* browser;
    const char* windowsData; // the folder of the browser's profiles, below the profile
    const char* linuxData;
    const char* linuxCache;
};

constexpr Places kPlaces[] = {
    {"Edge", "AppData/Local/Microsoft/Edge/User Data", ".config/microsoft-edge",
     ".cache/microsoft-edge"},
    {"Chrome", "AppData/Local/Google/Chrome/User Data", ".config/google-chrome",
     ".cache/google-chrome"},
    {"Chromium", "AppData/Local/Chromium/User Data", ".config/chromium", ".cache/chromium"},
    {"Brave", "AppData/Local/BraveSoftware/Brave-Browser/User Data",
     ".config/BraveSoftware/Brave-Browser", ".cache/BraveSoftware/Brave-Browser"},
    {"Vivaldi", "AppData/Local/Vivaldi/User Data", ".config/vivaldi", ".cache/vivaldi"},
    {"Firefox", "AppData/Roaming/Mozilla/Firefox/Profiles", ".mozilla/firefox",
     ".cache/mozilla/firefox"},
};

// Throws std::invalid_argument for a name not in kPlaces; the match is exact and case-sensitive.
const Places& placesOf(const std::string& browser) {
    for (const Places& places : kPlaces) {
        if (browser == places.browser)
            return places;
    }
    throw std::invalid_argument("no such browser: " + browser);
}

// Names may hold subfolders (such as "entries/..."), so each file's parent folder is created
// first. A name in leftOut must match a map key exactly to be skipped. The first failed write
// returns false, and files written before it stay.
bool writeFiles(const std::map<std::string, std::string>& files, const fs::path& folder,
                const std::vector<std::string>& leftOut) {
    for (const auto& [name, bytes] : files) {
        if (std::find(leftOut.begin(), leftOut.end(), name) != leftOut.end())
            continue;
        const fs::path path = folder / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    return true;
}

// The status line is always 200 OK and each line ends in CRLF; no empty line is appended after the
// last header.
std::string headOf(const Response& response) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (!response.contentType.empty())
        head += "Content-Type: " + response.contentType + "\r\n";
    if (response.gzip)
        head += "Content-Encoding: gzip\r\n";
    return head;
}

std::string siteOf(const std::string& url) {
    const auto scheme = url.find("://");
    const auto end = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return url.substr(0, end);
}

} // namespace

// Window bits of 15 + 16 make zlib write a gzip wrapper rather than a zlib one. The output buffer
// is sized from deflateBound plus some slack so that a single Z_FINISH call can finish the stream.
// deflateEnd runs before the result is checked, so the stream is freed even when the call throws.
std::string Gzip(const std::string& bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip");
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("gzip");
    return out;
}

// Each spec is checked against kPlaces at once, so an unknown browser throws here rather than
// later in write().
ProfileWriter::ProfileWriter(fs::path profileFolder, Layout layout,
                             std::vector<BrowserSpec> browsers)
    : folder_(std::move(profileFolder)), layout_(layout) {
    for (BrowserSpec& spec : browsers) {
        placesOf(spec.browser); // a browser of no known place is refused at once
        Store store;
        store.firefox = spec.browser == "Firefox";
        store.spec = std::move(spec);
        stores_.push_back(std::move(store));
    }
}

// Each add uses at(), so an index at or past browserCount() throws std::out_of_range.
void ProfileWriter::add(std::size_t browser, Response response) {
    stores_.at(browser).responses.push_back(std::move(response));
}
void ProfileWriter::add(std::size_t browser, Visit visit) {
    stores_.at(browser).visits.push_back(std::move(visit));
}
void ProfileWriter::add(std::size_t browser, Cookie cookie) {
    stores_.at(browser).cookies.push_back(std::move(cookie));
}
void ProfileWriter::leaveOut(std::size_t browser, std::string cacheFile) {
    stores_.at(browser).leftOut.push_back(std::move(cacheFile));
}

// For example, Chrome with profile "Default" in the Windows layout gives
// <profileFolder>/AppData/Local/Google/Chrome/User Data/Default.
fs::path ProfileWriter::dataFolder(std::size_t browser) const {
    const Store& store = stores_.at(browser);
    const Places& places = placesOf(store.spec.browser);
    return folder_ / (layout_ == Layout::Windows ? places.windowsData : places.linuxData) /
           store.spec.profile;
}

// Firefox keeps its Windows cache under AppData/Local rather than the Roaming data folder, under
// its profile name and then "cache2". Chromium-family browsers put "Cache/Cache_Data" under the
// profile's data folder on Windows and under <linuxCache>/<profile> on Linux.
fs::path ProfileWriter::cacheFolder(std::size_t browser) const {
    const Store& store = stores_.at(browser);
    const Places& places = placesOf(store.spec.browser);
    if (store.firefox) {
        const char* base = layout_ == Layout::Windows ? "AppData/Local/Mozilla/Firefox/Profiles"
                                                      : places.linuxCache;
        return folder_ / base / store.spec.profile / "cache2";
    }
    const fs::path base = layout_ == Layout::Windows
                              ? dataFolder(browser)
                              : folder_ / places.linuxCache / store.spec.profile;
    return base / "Cache" / "Cache_Data";
}

// Stores are written in the order they were given; stores after the first failing one are not
// written.
bool ProfileWriter::write(std::string* error) {
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        if (!writeStore(stores_[i], i, error))
            return false;
    }
    return true;
}

// Converts the profile writer's seconds into each browser's stored units, then writes the two
// databases and the cache.
bool ProfileWriter::writeStore(const Store& store, std::size_t index, std::string* error) const {
    const fs::path data = dataFolder(index);
    fs::create_directories(data);
    namespace db = browser_db_writer;
    std::vector<db::Visit> visits;
    std::vector<db::Cookie> cookies;
    for (const Visit& visit : store.visits) {
        db::Visit row;
        row.url = visit.url;
        row.title = visit.title;
        // Firefox takes microseconds since 1970 (seconds * 1'000'000); Chromium takes microseconds
        // since 1601.
        row.lastVisit =
            store.firefox ? visit.lastVisit * 1'000'000 : chromiumMicros(visit.lastVisit);
        row.visitCount = visit.count;
        visits.push_back(std::move(row));
    }
    for (const Cookie& cookie : store.cookies) {
        db::Cookie row;
        row.host = cookie.host;
        row.name = cookie.name;
        row.value = cookie.value;
        row.path = cookie.path;
        // Creation and last access both come from lastAccess, and expiry is one year (31'536'000
        // s) later. For Firefox the expiry stays in seconds, so 1'700'000'000 gives 1'731'536'000;
        // for Chromium it is turned into microseconds since 1601.
        if (store.firefox) {
            row.created = cookie.lastAccess * 1'000'000;
            row.lastAccess = row.created;
            row.expires = cookie.lastAccess + 365 * 86400;
        } else {
            row.created = chromiumMicros(cookie.lastAccess);
            row.lastAccess = row.created;
            row.expires = chromiumMicros(cookie.lastAccess + 365 * 86400);
        }
        cookies.push_back(std::move(row));
    }
    if (store.firefox) {
        // Places gets only visits and the cookie database gets only cookies; a failure leaves its
        // message in *error from WriteDatabase.
        if (!db::WriteDatabase(data / "places.sqlite", db::Kind::FirefoxPlaces, 70, visits, {},
                               error) ||
            !db::WriteDatabase(data / "cookies.sqlite", db::Kind::FirefoxCookies, 12, {}, cookies,
                               error))
            return false;
        cache2_writer::FolderWriter cache;
        for (const Response& response : store.responses) {
            cache2_writer::Entry entry;
            entry.key = "a,:" + response.url;
            // The body is stored gzip-encoded exactly when headOf adds Content-Encoding: gzip, so
            // the stored head and body agree.
            entry.body = response.gzip ? Gzip(response.body) : response.body;
            if (!response.withoutHead)
                entry.responseHead = headOf(response);
            // Both times are cut to 32 bits, as the cache2 metadata stores them.
            entry.lastFetched = static_cast<std::uint32_t>(response.fetched);
            entry.lastModified = static_cast<std::uint32_t>(response.fetched);
            entry.fetchCount = response.useCount;
            cache.add(entry);
        }
        // The index is built after every entry has been added, so it lists each of them.
        cache.writeIndex();
        if (!writeFiles(cache.files(), cacheFolder(index), store.leftOut)) {
            if (error)
                *error = "cannot write " + cacheFolder(index).string();
            return false;
        }
        return true;
    }
    // The Cookies database sits in the Network subfolder, which has to exist before the database
    // can be created there.
    fs::create_directories(data / "Network");
    if (!db::WriteDatabase(data / "History", db::Kind::ChromiumHistory, 69, visits, {}, error) ||
        !db::WriteDatabase(data / "Network" / "Cookies", db::Kind::ChromiumCookies, 24, {}, cookies,
                           error))
        return false;
    std::vector<chromium_cache_writer::Entry> entries;
    for (const Response& response : store.responses) {
        chromium_cache_writer::Entry entry;
        const std::string site = siteOf(response.url);
        entry.key = "1/0/_dk_" + site + " " + site + " " + response.url;
        entry.head = response.withoutHead ? std::string() : headOf(response);
        entry.body = response.gzip ? Gzip(response.body) : response.body;
        entry.created = chromiumMicros(response.fetched);
        entry.lastUsed = entry.created;
        entry.useCount = static_cast<std::int32_t>(response.useCount);
        entries.push_back(std::move(entry));
    }
    // The simpleCache flag alone chooses which cache format's files are written.
    const auto files = store.spec.simpleCache ? chromium_cache_writer::WriteSimple(entries)
                                              : chromium_cache_writer::WriteBlockfile(entries);
    if (!writeFiles(files, cacheFolder(index), store.leftOut)) {
        if (error)
            *error = "cannot write " + cacheFolder(index).string();
        return false;
    }
    return true;
}

} // namespace browser_profile_writer
