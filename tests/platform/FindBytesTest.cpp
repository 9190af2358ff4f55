// The sixteen-starts-at-a-time search agrees with a plain search at every length around its
// block, for hits at each place, and stays linear on text made to defeat it.

#include "platform/FindBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

TEST(FindBytes, AgreesWithAPlainSearch) {
    const std::string needles[] = {
        "", "a", "ab", "aba", "example.com", std::string("a\0b", 3), "0123456789abcdefXYZ", "zz"};
    // Texts of every length up to three blocks, of bytes the needles share, so that most starts
    // match a needle's first or last byte; and a needle planted at each place.
    const std::string alphabet = std::string("abxe.\0", 6) + "comz";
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

TEST(FindBytes, TextThatMatchesEveryFirstAndLastByteStaysLinear) {
    // Every start matches the needle's first and last byte and fails only near its end: compared
    // in full at each start, this would take 10^11 byte comparisons.
    const std::string text(50'000'000, 'a');
    const std::string needle = std::string(1000, 'a').replace(998, 1, "b");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::FindBytes(text, needle), std::string_view::npos);
    EXPECT_EQ(platform::FindBytes(text + needle, needle), text.size());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

} // namespace
