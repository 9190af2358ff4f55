/*
 * Pins how NameForCachedFile turns a cached URL and its content type into a file name, and how
 * ExtensionOf reads a suffix. A table test covers ordinary names, defaults for empty paths, and
 * hostile URLs whose decoded bytes could escape a folder, hide an extension or collide with
 * reserved Windows device names. A length test checks that names are cut to
 * kMaxCachedFileNameBytes without losing the extension or splitting a UTF-8 character.
 */
#include "formats/http/FileNaming.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using formats::http::ExtensionOf;
using formats::http::kMaxCachedFileNameBytes;
using formats::http::NameForCachedFile;

// The last path segment is taken after the query and fragment are dropped, and it is
// percent-decoded. An extension already present is kept as written ("Logo.PNG", "page.htm"); where
// it does not suit the type, the type's extension is appended ("pixel.php" becomes
// "pixel.php.gif"). An unknown or empty type adds nothing, and an empty segment becomes "index".
TEST(NameForCachedFile, NamesFilesAsABrowserWouldSaveThem) {
    struct Case {
        std::string url;
        const char* type;
        std::string name;
    } cases[] = {
        {"https://example.com/img/logo.png", "image/png", "logo.png"},
        {"https://example.com/img/Logo.PNG", "image/png", "Logo.PNG"},
        {"https://example.com/photo.jpeg", "image/jpeg", "photo.jpeg"},
        {"https://example.com/avatar?id=3", "image/png", "avatar.png"},
        {"https://example.com/pixel.php?u=1#top", "image/gif", "pixel.php.gif"},
        {"https://example.com/", "text/html", "index.html"},
        {"https://example.com", "text/html; charset=utf-8", "index.html"},
        {"https://example.com/page.htm", "TEXT/HTML", "page.htm"},
        {"https://cdn.example/jquery-3.6.0.min", "application/javascript", "jquery-3.6.0.min.js"},
        {"https://cdn.example/app.js", "text/javascript", "app.js"},
        {"https://example.com/favicon.ico", "image/vnd.microsoft.icon", "favicon.ico"},
        {"https://example.com/icon", "image/x-icon", "icon.ico"},
        {"https://example.com/api/items", "application/json", "items.json"},
        {"https://example.com/clip", "video/mp4", "clip.mp4"},
        {"https://example.com/font", "font/woff2", "font.woff2"},
        {"https://example.com/vector", "image/svg+xml", "vector.svg"},
        {"https://example.com/style.css", "text/plain", "style.css"},
        {"https://example.com/README", "text/plain", "README.txt"},
        {"https://example.com/blob.bin", "application/octet-stream", "blob.bin"},
        {"https://example.com/thing", "application/x-unheard-of", "thing"},
        {"https://example.com/thing", "", "thing"},
        {"https://example.com/caf%C3%A9%20menu.pdf", "application/pdf", "caf\xC3\xA9 menu.pdf"},
        // Hostile addresses.
        {"https://example.com/a%2Fb%5Cc.png", "image/png", "a_b_c.png"},
        {"https://example.com/a%00b.png", "image/png", "a_b.png"},
        {"https://example.com/x%0D%0Ay%07.gif", "image/gif", "x__y_.gif"},
        {"https://example.com/dir/..", "text/html", "index.html"},
        {"https://example.com/%2E%2E", "", "index"},
        {"https://example.com/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "", "_.._etc_passwd"},
        {"https://example.com/.htaccess", "", "htaccess"},
        {"https://example.com/trailing.. ", "", "trailing"},
        {"https://example.com/a\\b.png", "image/png", "b.png"},
        {"https://example.com/w%3Ai%2An%3Fd%22o%3Cw%3Es%7C.txt", "", "w_i_n_d_o_w_s_.txt"},
        {"https://example.com/evil%E2%80%AEgnp.exe", "image/png", "evil_gnp.exe.png"},
        {"https://example.com/bad%FF%C0utf8.png", "image/png", "bad__utf8.png"},
        {"https://example.com/con", "", "_con"},
        {"https://example.com/NUL.txt", "text/plain", "_NUL.txt"},
        {"https://example.com/com1.png", "image/png", "_com1.png"},
        {"https://example.com/%", "", "%"},
        {"https://example.com/100%25", "", "100%"},
        {"https://example.com/%zz.png", "image/png", "%zz.png"},
        {"not a url at all", "", "not a url at all"},
        {"", "", "index"},
    };
    // In the hostile cases, each decoded separator, control character, Windows-forbidden character
    // and invalid UTF-8 byte becomes one '_'. A raw backslash splits the path the way a slash
    // does. Leading dots and trailing dots and spaces are stripped, so ".." falls back to index.
    // Device names get a '_' prefix even with an extension, and broken escapes such as "%zz" stay
    // literal.
    for (const Case& c : cases)
        EXPECT_EQ(NameForCachedFile(c.url, c.type), c.name) << c.url << " as " << c.type;
}

TEST(NameForCachedFile, BoundsLongNamesAndKeepsTheExtension) {
    // A 500-byte stem plus ".png" is far over the bound. The stem is cut from its end, so the
    // result is exactly the bound and still ends in the extension.
    const std::string longStem(500, 'a');
    std::string name = NameForCachedFile("https://example.com/" + longStem + ".png", "image/png");
    EXPECT_EQ(name.size(), kMaxCachedFileNameBytes);
    EXPECT_TRUE(name.ends_with("aaa.png")) << name;

    // With no extension in the URL, the extension derived from the type is kept in the same way.
    name = NameForCachedFile("https://example.com/" + longStem, "image/webp");
    EXPECT_EQ(name.size(), kMaxCachedFileNameBytes);
    EXPECT_TRUE(name.ends_with("a.webp")) << name;

    // A cut never splits a character: 300 two-byte characters, no extension.
    std::string umlauts;
    // 300 escapes decode to 600 bytes of a two-byte character. A cut that keeps whole characters
    // leaves an even length that ends on a complete pair.
    for (int i = 0; i < 300; ++i)
        umlauts += "%C3%BC";
    name = NameForCachedFile("https://example.com/" + umlauts, "");
    EXPECT_LE(name.size(), kMaxCachedFileNameBytes);
    EXPECT_EQ(name.size() % 2, 0u);
    EXPECT_EQ(name.substr(name.size() - 2), "\xC3\xBC");
}

TEST(ExtensionOf, TakesShortAlphanumericSuffixesOnly) {
    // The suffix after the last dot only, lowercased. A dot at the start or end, a space in the
    // suffix, or an over-long suffix gives none.
    EXPECT_EQ(ExtensionOf("photo.JPG"), "jpg");
    EXPECT_EQ(ExtensionOf("archive.tar.gz"), "gz");
    EXPECT_EQ(ExtensionOf("noextension"), "");
    EXPECT_EQ(ExtensionOf(".hidden"), "");
    EXPECT_EQ(ExtensionOf("ends.with.dot."), "");
    EXPECT_EQ(ExtensionOf("name.with space"), "");
    EXPECT_EQ(ExtensionOf("name.averyverylongext"), "");
}

} // namespace
