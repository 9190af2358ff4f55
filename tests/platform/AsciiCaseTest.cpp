// The sixteen-bytes-at-a-time folding agrees with folding byte by byte, at every length around
// the block size and on the bytes next to A and Z, whatever their sign.

#include "platform/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string FoldedByteByByte(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        c = platform::AsciiFold(c);
    return folded;
}

TEST(AsciiCase, BlockFoldingAgreesWithByteFolding) {
    // '@' and '[' border A and Z; 0xC1 and 0xDA are A and Z with the high bit set.
    const std::string alphabet = "@AZ[`az{\xC1\xDA\x80\xFF"
                                 "0/Http://WWW.Example.COM/";
    for (std::size_t length = 0; length <= 3 * 16 + 1; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[(i * 7 + length) % alphabet.size()];
        std::string folded(text.size(), '\0');
        platform::CopyFoldingAsciiCase(text, folded.data());
        EXPECT_EQ(folded, FoldedByteByByte(text)) << length;
        EXPECT_EQ(platform::HoldsAsciiUpperCase(text), folded != text) << length;
    }
    // An upper-case letter only in the last block, or only in the tail after it.
    for (std::size_t at : {0u, 15u, 16u, 31u, 32u, 33u}) {
        std::string text(34, 'a');
        text[at] = 'Q';
        EXPECT_TRUE(platform::HoldsAsciiUpperCase(text)) << at;
    }
    EXPECT_FALSE(platform::HoldsAsciiUpperCase(std::string(40, 'z')));
}

} // namespace
