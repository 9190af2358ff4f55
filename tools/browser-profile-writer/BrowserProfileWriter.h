#pragma once
// Writes the browsers of a profile folder for fixtures, demos and benchmarks: for each browser
// profile its HTTP cache (Chromium's blockfile or simple cache, Firefox's cache2), its history
// and its cookies, where that browser keeps them on Windows (AppData) or in a Linux home.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace browser_profile_writer {

enum class Layout { Windows, LinuxHome };

struct BrowserSpec {
    std::string browser;      // "Edge", "Chrome", "Chromium", "Brave", "Vivaldi", "Firefox"
    std::string profile;      // "Default", "Profile 1", "k3x9.default-release"
    bool simpleCache = false; // Chromium family: the simple cache instead of the blockfile one
};

// Times are seconds since 1970.
struct Response {
    std::string url;
    std::string contentType; // empty: no Content-Type header
    std::string body;        // as served; stored gzip-encoded when `gzip`
    bool gzip = false;
    bool withoutHead = false; // stored without its response head (as when data_3 is lost)
    std::int64_t fetched = 1'700'000'000;
    std::uint32_t useCount = 1;
};

struct Visit {
    std::string url;
    std::string title;
    std::int64_t lastVisit = 1'700'000'000;
    std::int64_t count = 1;
};

struct Cookie {
    std::string host; // ".github.com" for a domain cookie
    std::string path = "/";
    std::string name = "id";
    std::string value = "1";
    std::int64_t lastAccess = 1'700'000'000;
};

class ProfileWriter {
public:
    ProfileWriter(std::filesystem::path profileFolder, Layout layout,
                  std::vector<BrowserSpec> browsers);

    std::size_t browserCount() const { return stores_.size(); }
    void add(std::size_t browser, Response response);
    void add(std::size_t browser, Visit visit);
    void add(std::size_t browser, Cookie cookie);
    // Leaves a file of the browser's cache out ("data_1", "f_000001", an entry's "_0"): its
    // entries then have their data missing.
    void leaveOut(std::size_t browser, std::string cacheFile);

    // The folders the browser's stores go to.
    std::filesystem::path dataFolder(std::size_t browser) const;
    std::filesystem::path cacheFolder(std::size_t browser) const;

    // Writes every store; false with *error when one could not be written.
    bool write(std::string* error);

private:
    struct Store {
        BrowserSpec spec;
        bool firefox = false;
        std::vector<Response> responses;
        std::vector<Visit> visits;
        std::vector<Cookie> cookies;
        std::vector<std::string> leftOut;
    };
    bool writeStore(const Store& store, std::size_t index, std::string* error) const;

    std::filesystem::path folder_;
    Layout layout_;
    std::vector<Store> stores_;
};

// gzip-encoded bytes of `bytes`.
std::string Gzip(const std::string& bytes);

} // namespace browser_profile_writer
