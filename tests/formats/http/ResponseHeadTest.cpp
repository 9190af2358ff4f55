/*
 * Checks ParseResponseHead on heads whose lines end in NUL, CRLF or bare LF, on reuse of one
 * ResponseHead, and on damaged input. The accessors normalise their results: contentType is
 * lowercased and cut at ';', contentEncoding gives "br" for "gzip, br" and nothing for identity,
 * and contentLength is empty when the header is absent or not a plain number.
 */
#include "formats/http/ResponseHead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using formats::http::ParseResponseHead;

TEST(ResponseHead, ReadsNulAndCrLfSeparatedHeads) {
    // The explicit length, 97, keeps the interior NUL separators and ends right after "512". The
    // last header therefore has no terminator and must still be read.
    const std::string nul("HTTP/1.1 200 OK\0content-type: Image/PNG; charset=x\0"
                          "Content-Encoding: gzip, br\0Content-Length: 512\0\0",
                          97);
    const std::string crlf = "HTTP/2 404 Not Found\r\nContent-Type: text/html\r\n"
                             "content-encoding: identity\r\n\r\n";
    auto a = ParseResponseHead(nul);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType(), "image/png");
    EXPECT_EQ(a.contentEncoding(), "br");
    EXPECT_EQ(a.contentLength(), 512u);
    auto b = ParseResponseHead(crlf);
    EXPECT_EQ(b.status, 404);
    EXPECT_EQ(b.contentType(), "text/html");
    EXPECT_EQ(b.contentEncoding(), "");
    EXPECT_EQ(b.contentLength(), std::nullopt);
}

TEST(ResponseHead, TheFirstContentTypeCountsUntilTheHeadIsReused) {
    formats::http::ResponseHead head;
    // Header names match regardless of case, and the first Content-Type wins. header() returns its
    // raw value, while contentType() returns the normalised one.
    ParseResponseHead("HTTP/1.1 200 OK\r\nX-Type: a/b\r\nCONTENT-TYPE: Image/GIF\r\n"
                      "Content-Type: text/html\r\n",
                      head);
    EXPECT_EQ(head.contentType(), "image/gif");
    EXPECT_EQ(head.header("content-type"), "Image/GIF");
    // Parsing into the same head replaces its headers, so the earlier Content-Type is gone until
    // addHeader supplies a new one.
    ParseResponseHead("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", head);
    EXPECT_EQ(head.contentType(), "");
    head.addHeader("content-type", "text/css");
    EXPECT_EQ(head.contentType(), "text/css");
}

TEST(ResponseHead, DamagedHeadsGiveWhatTheyHold) {
    struct Case {
        std::string raw;
        int status;
        std::size_t headers;
    } cases[] = {
        {"", 0, 0},
        {"garbage without colon", 0, 0},
        {"HTTP/1.1 abc\nX: 1", 0, 1},
        {"HTTP/1.1 99999\n: novalue\nContent-Length: 12x", 0, 1},
        {std::string(100000, 'a') + ":b", 0, 0}, // past the byte bound: its colon is not read
    };
    // "abc" and 99999 both leave the status at 0. A line with an empty name is not counted, and
    // "12x" is not a length. The 100,000-byte line runs past the parser's byte bound, so no header
    // is found in it.
    for (const Case& c : cases) {
        auto head = ParseResponseHead(c.raw);
        EXPECT_EQ(head.status, c.status) << c.raw.substr(0, 40);
        EXPECT_EQ(head.headerCount(), c.headers) << c.raw.substr(0, 40);
        EXPECT_EQ(head.contentLength(), std::nullopt);
    }
}

} // namespace
