// The WebCache database's tables read as containers of entries, without the URL cache calls: the
// containers in ContainerId order with their folders, a row's fields, and the cookies of a
// CookieEntryEx table grouped by domain and path under the user the history names.

#include "formats/webcache/WebCacheContents.h"
#include "ese-writer/EseWriter.h"
#include "platform/CodePage.h"

#include <gmock/gmock.h>

namespace {

namespace ese = ese_writer;
using formats::webcache::ReadWebCacheBytes;
using formats::webcache::WebCacheContainer;

std::string TextOf(const formats::webcache::WebCacheText& text) {
    return std::string(WebCacheContainer::text(text).value_or("<none>"));
}

// Builds a content container's row with every field the first test reads back. EntryId and UrlHash
// both take `id`, which keeps rows apart. AccessCount 7 and FileSize 1234 are what the reader
// should hand out as hitRate and size.
ese::Row ContentRow(std::int64_t id, const char* url, const char* file) {
    ese::Row row;
    row["EntryId"] = ese::Int64(id);
    row["UrlHash"] = ese::Int64(id);
    row["Type"] = ese::UInt32(0x00000001);
    row["Url"] = ese::Utf16z(url);
    row["Filename"] = ese::Utf16z(file);
    row["SecureDirectory"] = ese::UInt32(1);
    row["AccessCount"] = ese::UInt32(7);
    row["FileSize"] = ese::Int64(1234);
    return row;
}

// Builds a history row whose Url has the "Visited: user@url" form. The cookie checks take their
// user name from this row. EntryId and UrlHash are fixed at 1, so one such row per table.
ese::Row VisitRow(const char* url) {
    ese::Row row;
    row["EntryId"] = ese::Int64(1);
    row["UrlHash"] = ese::Int64(1);
    row["Type"] = ese::UInt32(0x00200001);
    row["Url"] = ese::Utf16z(url);
    return row;
}

TEST(WebCacheContents, ContainersInIdOrderWithTheirRowsAndGroupedCookies) {
    ese::Table containers = ese::WebCacheContainersTable();
    // History (ContainerId 4) is listed before Content (2). The expected order Content, History,
    // Cookies therefore shows that the reader sorts by ContainerId, not by row order.
    containers.rows.push_back(ese::WebCacheContainerRow(
        4, "History", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\",
        ""));
    // The directory ends in a backslash that the reader is expected to drop. The last argument
    // holds two eight-character folder names run together, which should come back split into two.
    containers.rows.push_back(ese::WebCacheContainerRow(
        2, "Content", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\",
        "AAAAAAAABBBBBBBB"));
    ese::Table content = ese::WebCacheContainerTable(2);
    content.rows.push_back(ContentRow(1, "https://a.example/x.png", "x[1].png"));
    content.rows.push_back(ContentRow(2, "https://a.example/y.js", "y[1].js"));
    ese::Table history = ese::WebCacheContainerTable(4);
    history.rows.push_back(VisitRow("Visited: Ann@https://a.example/"));
    // No row of the containers table names this cookie table. Even so, the read below expects
    // three containers, so the reader adds the cookie jar as a container of its own.
    ese::Table cookies = ese::WebCacheCookieTable(7);
    // Three cookies, all with path "/": two under RDomain "example.a" and one under "example.b".
    // RDomain is held reversed, so the entries read "a.example" and "b.example". The first group's
    // two cookies give hitRate 2.
    for (int i = 0; i < 3; ++i) {
        ese::Row cookie;
        cookie["EntryId"] = ese::Int64(i + 1);
        cookie["RDomain"] = ese::Utf16(i < 2 ? "example.a" : "example.b");
        cookie["Path"] = ese::Utf16("/");
        cookie["Name"] = ese::Bytes("n" + std::to_string(i));
        cookie["Value"] = ese::Bytes("value");
        cookies.rows.push_back(cookie);
    }
    // ese::Build turns the tables into a database image in memory, and ReadWebCacheBytes reads
    // that image from bytes.
    const auto contents =
        ReadWebCacheBytes(ese::Build({containers, content, history, cookies}).bytes);
    ASSERT_TRUE(contents->opened) << contents->error;
    // Three containers, although the containers table has only two rows: Content, History and the
    // cookie jar.
    ASSERT_EQ(contents->containers.size(), 3u);

    const WebCacheContainer& first = contents->containers[0];
    EXPECT_EQ(first.name, "Content");
    EXPECT_EQ(first.table, "Container_2");
    EXPECT_EQ(first.directory, "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE");
    EXPECT_THAT(first.secureDirectories, testing::ElementsAre("AAAAAAAA", "BBBBBBBB"));
    ASSERT_EQ(first.entries.size(), 2u);
    EXPECT_EQ(TextOf(first.entries[0].url), "https://a.example/x.png");
    EXPECT_EQ(TextOf(first.entries[0].fileName), "x[1].png");
    EXPECT_EQ(first.entries[0].secureDirectory, 1u);
    EXPECT_EQ(first.entries[0].hitRate, 7u);
    EXPECT_EQ(first.entries[0].size, 1234u);
    EXPECT_EQ(contents->containers[1].name, "History");

    // One entry per domain and path, named under the user the history names.
    const WebCacheContainer& jar = contents->containers[2];
    EXPECT_EQ(jar.name, "Cookies");
    // The cookie jar is marked as having no files of its own, unlike the content container.
    EXPECT_FALSE(jar.filesOfTheirOwn);
    ASSERT_EQ(jar.entries.size(), 2u);
    EXPECT_EQ(TextOf(jar.entries[0].url), "Cookie:Ann@a.example/");
    EXPECT_EQ(jar.entries[0].hitRate, 2u) << "two cookies in the group";
    EXPECT_EQ(TextOf(jar.entries[1].url), "Cookie:Ann@b.example/");
}

// Values stored whole in a row are handed out where the file holds them; those the reader puts
// together (long values, compressed ones) must not be, as the next row reuses their storage.
TEST(WebCacheContents, EveryRowKeepsItsOwnValuesHoweverTheyAreStored) {
    ese::Table containers = ese::WebCacheContainersTable();
    containers.rows.push_back(ese::WebCacheContainerRow(
        2, "Content", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\",
        "AAAAAAAA"));
    ese::Table content = ese::WebCacheContainerTable(2);
    // FileExtension is given code page 1252, so its value is stored as 8-bit bytes rather than
    // UTF-16.
    for (ese::Column& column : content.columns) {
        if (column.name == "FileExtension")
            column.codePage = 1252; // 8-bit text, as it is stored
    }
    // Five ways a value can be stored: whole in the row, as a long value, compressed with Xpress,
    // compressed with SevenBit, and bytes with a NUL inside. The last must come back with all
    // eight bytes, because header bytes do not end at a NUL the way texts do.
    const std::string longHeaders(3000, 'L');
    const struct {
        ese::Cell headers;
        std::string expected;
    } cases[] = {
        {ese::Bytes("HTTP/1.1 200 OK\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n"},
        {ese::Bytes(longHeaders).longValue(), longHeaders},
        {ese::Bytes(std::string(500, 'x')).compressed(ese::Compression::Xpress),
         std::string(500, 'x')},
        {ese::Bytes("seven bit").compressed(ese::Compression::SevenBit), "seven bit"},
        {ese::Bytes(std::string("with\0nul", 8)), std::string("with\0nul", 8)},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ese::Row row = ContentRow(static_cast<std::int64_t>(i + 1), "https://a.example/", "f");
        row["ResponseHeaders"] = cases[i].headers;
        // Each extension is "exN" followed by a NUL and junk. The reader should end the text at
        // the NUL and give "ex0", "ex1" and so on.
        row["FileExtension"] = ese::Bytes("ex" + std::to_string(i) + std::string("\0junk", 5));
        content.rows.push_back(row);
    }
    ese::Options options;
    options.pageSize = 8192;
    const auto contents = ReadWebCacheBytes(ese::Build({containers, content}, options).bytes);
    ASSERT_TRUE(contents->opened) << contents->error;
    ASSERT_EQ(contents->containers.size(), 1u);
    const WebCacheContainer& container = contents->containers[0];
    ASSERT_EQ(container.entries.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Every header is checked only after all rows are read. If an entry still pointed into
        // storage that a later row reused, it would show that later row's bytes here.
        EXPECT_EQ(WebCacheContainer::text(container.entries[i].headerInfo), cases[i].expected) << i;
        EXPECT_EQ(TextOf(container.entries[i].extension), "ex" + std::to_string(i)) << i;
    }
    // No row or value may have been skipped for any of the storage forms.
    EXPECT_EQ(contents->skipped.total(), 0u);
}

// A UTF-16 text is narrowed eight, four and one unit at a time; a NUL ends it and a character
// past ASCII goes through the code page, wherever they fall.
TEST(WebCacheContents, TextsEndAtTheirFirstNulAndNarrowTheirCharactersWhereverTheyFall) {
    ese::Table containers = ese::WebCacheContainersTable();
    containers.rows.push_back(ese::WebCacheContainerRow(2, "Content", "", ""));
    ese::Table content = ese::WebCacheContainerTable(2);
    // For each position 0 to 19 there are two rows: one with a NUL inserted at that position, one
    // with an é. Together they put the odd unit into every slot of an eight-unit step, a four-unit
    // step and the single-unit tail.
    const std::string plain = "https://a.example/abcdefghijklmnop";
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < 20; ++at) {
        for (const bool nul : {true, false}) {
            std::string url = plain;
            std::u16string units = platform::AnsiToUtf16(plain);
            if (nul) {
                // The url keeps an "x" after the NUL, so characters follow the end. The expected
                // text stops at the NUL; at 3, for example, it is "htt".
                url.insert(at, std::string("\0x", 2));
                units = platform::AnsiToUtf16(plain.substr(0, at)) + u'\0' +
                        platform::AnsiToUtf16(plain.substr(at));
            } else {
                // The é goes into the url as UTF-8 and into the expected units as U+00E9. The
                // expected bytes come from Utf16ToAnsi, so the current code page decides how é is
                // narrowed.
                url.insert(at, "\xC3\xA9"); // é
                units.insert(at, 1, u'\u00E9');
            }
            ese::Row row = ContentRow(static_cast<std::int64_t>(content.rows.size() + 1), "", "f");
            // Utf16 rather than ContentRow's Utf16z, so the only NUL in the value is the inserted
            // one.
            row["Url"] = ese::Utf16(url);
            content.rows.push_back(row);
            // When there is no NUL, find gives npos and substr keeps the whole text.
            const std::u16string_view kept =
                std::u16string_view(units).substr(0, units.find(u'\0'));
            expected.push_back(platform::Utf16ToAnsi(kept));
        }
    }
    const auto contents = ReadWebCacheBytes(ese::Build({containers, content}).bytes);
    ASSERT_EQ(contents->containers.size(), 1u) << contents->error;
    const WebCacheContainer& container = contents->containers[0];
    ASSERT_EQ(container.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(TextOf(container.entries[i].url), expected[i]) << i;
}

// Texts used again row after row keep their room, and the room grows with one row's texts, not
// with every text ever kept.
TEST(WebCacheContents, TextsUsedAgainHoldRoomForOneRow) {
    formats::webcache::WebCacheTexts texts;
    // Across 20000 rows the texts are cleared and given one 100-byte text each time. The room held
    // afterwards is what one small row needs, not the 2,000,000 bytes added in total.
    for (int row = 0; row < 20000; ++row) {
        texts.clear();
        EXPECT_EQ(WebCacheContainer::text(texts.add(std::string(100, 'u'))), std::string(100, 'u'));
    }
    const std::size_t small = texts.roomHeld();
    // One 5000-byte text and a short one are added after clearing. The room may grow with this
    // row's texts, but it must stay under the small room plus 16 KiB.
    texts.clear();
    const std::string large(5000, 'h');
    EXPECT_EQ(WebCacheContainer::text(texts.add(large)), large);
    EXPECT_EQ(WebCacheContainer::text(texts.add("after")), "after");
    EXPECT_LT(texts.roomHeld(), small + 16 * 1024);
}

TEST(WebCacheContents, BytesThatAreNoDatabaseSayWhy) {
    // Neither an empty string nor 8192 bytes of 'x' is a database. Each must give opened false, an
    // error text and no containers.
    for (const std::string& bytes : {std::string(), std::string(8192, 'x')}) {
        const auto contents = ReadWebCacheBytes(bytes);
        EXPECT_FALSE(contents->opened);
        EXPECT_FALSE(contents->error.empty());
        EXPECT_TRUE(contents->containers.empty());
    }
}

} // namespace

// Listed contents read the rows of each container from the file at each walk: the same entries as
// a read of the whole, with the cookies named under the user the history's rows name.
TEST(WebCacheContents, ListedContentsWalkToWhatAWholeReadKeeps) {
    ese::Table containers = ese::WebCacheContainersTable();
    containers.rows.push_back(ese::WebCacheContainerRow(
        2, "Content", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\INetCache\\IE\\",
        "AAAAAAAA"));
    containers.rows.push_back(ese::WebCacheContainerRow(
        4, "History", "C:\\Users\\Ann\\AppData\\Local\\Microsoft\\Windows\\History\\History.IE5\\",
        ""));
    // Container 9 has no table of its own, yet it still counts among the four containers, both in
    // the whole read and in the listing.
    containers.rows.push_back(ese::WebCacheContainerRow(9, "Empty", "", ""));
    ese::Table content = ese::WebCacheContainerTable(2);
    // The 3000 rows grow URLs by i % 700 'p's, which spreads the table over many 8192-byte pages.
    // It also makes one walk meet both short and long texts.
    for (int i = 0; i < 3000; ++i) {
        // Texts of every length, so that a walk's room for them is used again and outgrown.
        const std::string url = "https://a.example/" + std::to_string(i) +
                                std::string(static_cast<std::size_t>(i % 700), 'p');
        content.rows.push_back(ContentRow(i + 1, url.c_str(), "f"));
    }
    ese::Table history = ese::WebCacheContainerTable(4);
    history.rows.push_back(VisitRow("Visited: Ann@https://a.example/"));
    ese::Table cookies = ese::WebCacheCookieTable(7);
    ese::Row cookie;
    cookie["EntryId"] = ese::Int64(1);
    cookie["RDomain"] = ese::Utf16("example.a");
    cookie["Path"] = ese::Utf16("/");
    cookies.rows.push_back(cookie);
    ese::Options options;
    options.pageSize = 8192;
    const std::string bytes = ese::Build({containers, content, history, cookies}, options).bytes;

    const auto whole = ReadWebCacheBytes(bytes);
    std::string error;
    // fromBytes reports a failure through `error`, which ListWebCacheContents receives together
    // with the database.
    const auto listed = formats::webcache::ListWebCacheContents(
        formats::ese::Database::fromBytes(bytes, &error), error);
    ASSERT_EQ(whole->containers.size(), 4u) << whole->error;
    ASSERT_EQ(listed->containers.size(), whole->containers.size()) << listed->error;
    for (std::size_t at = 0; at < whole->containers.size(); ++at) {
        const WebCacheContainer& kept = whole->containers[at];
        const WebCacheContainer& inFile = listed->containers[at];
        EXPECT_EQ(inFile.name, kept.name);
        std::vector<std::string> walked;
        // A container with rowsInFile holds no entries of its own and is walked with
        // WebCacheRowCursor. Each next() overwrites the same entry and texts, so every text is
        // copied out at once through TextOf. A container without rowsInFile keeps its entries in
        // memory.
        if (inFile.rowsInFile != nullptr) {
            EXPECT_TRUE(inFile.entries.empty());
            formats::webcache::WebCacheRowCursor cursor(*listed, inFile);
            formats::webcache::WebCacheEntry entry;
            formats::webcache::WebCacheTexts texts;
            while (cursor.next(entry, texts))
                walked.push_back(TextOf(entry.url) + " " + TextOf(entry.headerInfo));
        } else {
            for (std::size_t i = 0; i < inFile.entries.size(); ++i)
                walked.push_back(TextOf(inFile.entries[i].url) + " " +
                                 TextOf(inFile.entries[i].headerInfo));
        }
        // ASSERT rather than EXPECT, so one misaligned walk stops the test instead of reporting
        // thousands of failing rows.
        ASSERT_EQ(walked.size(), kept.entries.size()) << kept.name;
        for (std::size_t i = 0; i < walked.size(); ++i)
            ASSERT_EQ(walked[i],
                      TextOf(kept.entries[i].url) + " " + TextOf(kept.entries[i].headerInfo))
                << kept.name << " " << i;
    }
    // Index 3 is the cookie jar, whose entries the listing keeps in memory. Their names still come
    // from the history's user, even though the history rows are only walked from the file.
    EXPECT_EQ(TextOf(listed->containers[3].entries[0].url), "Cookie:Ann@a.example/");
    // Counted after all the walks, so nothing read through the cursors may have been skipped
    // either.
    EXPECT_EQ(listed->skippedSoFar().total(), 0u);
}
