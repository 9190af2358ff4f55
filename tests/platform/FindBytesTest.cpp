// The sixteen-starts-at-a-time search agrees with a plain search at every length around its
// block, for hits at each place, and hands a text made to defeat it to the library's search
// before its work grows past a bound in proportion to the text.

#include "platform/FindBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FindBytes, AgreesWithAPlainSearch) {
    const std::string needles[] = {
        "", "a", "ab", "aba", "example.com", std::string("a\0b", 3), "0123456789abcdefXYZ", "zz"};
    // Texts of every length up to three blocks, of bytes the needles share, so that most starts
    // match a needle's first or last byte; and a needle planted at each place.
    const std::string alphabet = std::string("abxe.\0", 6) + "comz\xC3\xE9";
    for (const std::string& needle : needles) {
        for (std::size_t length = 0; length <= 3 * 16 + 5; ++length) {
            std::string text;
            for (std::size_t i = 0; i < length; ++i)
                text += alphabet[(i * 7 + length) % alphabet.size()];
            EXPECT_EQ(platform::FindBytes(text, needle), std::string_view(text).find(needle))
                << '"' << needle << "\" in " << length << " bytes";
            for (std::size_t at = 0; at + needle.size() <= length; at += 3) {
                std::string planted = text;
                planted.replace(at, needle.size(), needle);
                EXPECT_EQ(platform::FindBytes(planted, needle),
                          std::string_view(planted).find(needle))
                    << '"' << needle << "\" at " << at << " of " << length;
            }
        }
    }
}

TEST(FindBytes, TextThatMatchesEveryFirstAndLastByteIsHandedOverInTime) {
    // Every start matches the needle's first and last byte and fails only near its end: compared
    // in full at each start, this would take 10^10 byte comparisons.
    const std::string text(10'000'000, 'a');
    const std::string needle = std::string(1000, 'a').replace(998, 1, "b");
    for (const std::string& haystack : {text, text + needle}) {
        platform::FindBytesWork work;
        const std::size_t found = platform::FindBytes(haystack, needle, &work);
        EXPECT_EQ(found, std::string_view(haystack).find(needle));
        EXPECT_TRUE(work.handedOver);
        EXPECT_LE(work.failedBytes, 4 * haystack.size() + 65536 + 16 * needle.size());
    }
    // Ordinary text stays with the fast search.
    platform::FindBytesWork work;
    using namespace std::string_literals;
    const std::string addresses = "http://a.example/x\0http://b.example/y\0"s;
    EXPECT_EQ(platform::FindBytes(addresses, "b.example", &work), addresses.find("b.example"));
    EXPECT_FALSE(work.handedOver);
}

} // namespace
