/*
 * Exercises the HTTP body helpers on bodies compressed here with zlib, brotli and zstd. Small
 * encoder wrappers turn one shared sample text into each coding, so every decode can be compared
 * byte for byte with the input. DecodeBody is checked on plain, chained and concatenated codings.
 * It is then checked on bombs, truncation, garbage and oversized zstd windows, each of which must
 * fail with a message in under five seconds. SniffType, LooksLikeText and DetectEncoding are
 * checked on file signatures, UTF-8 edge cases and seeded noise, and on a folder of stored cache
 * bodies when that folder exists.
 */
#include "formats/http/BodyDecoding.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using formats::http::DecodeBody;
using formats::http::DetectEncoding;
using formats::http::LooksLikeText;
using formats::http::SniffType;

// windowBits as zlib takes them: 15 zlib-wrapped, -15 raw, 31 gzip.
std::string deflated(const std::string& text, int windowBits) {
    // Zero-initialised, so the allocator fields are null and zlib uses its default allocator.
    z_stream stream{};
    // Compression level 9, the deflate method and memory level 8. Only windowBits changes the
    // framing of the output.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer is deflateBound plus 64 spare bytes, so a single deflate call with Z_FINISH must
    // reach Z_STREAM_END. The output is then cut to total_out.
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string brotli(const std::string& text) {
    // The size starts at the worst-case bound. BrotliEncoderCompress overwrites it with the count
    // actually written, and the resize below keeps that count.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    // Quality 5 with a window of 2^22 bytes.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A windowLog of 0 leaves zstd to choose its own window. A value such as 23 asks for 2^23 bytes, 8
// MiB.
std::string zstd(const std::string& text, int windowLog = 0) {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
    if (windowLog)
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    // ZSTD_compressBound is the worst case for the whole input, so a single compress2 call has
    // room for all of it.
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
    EXPECT_FALSE(ZSTD_isError(size));
    out.resize(size);
    ZSTD_freeCCtx(context);
    return out;
}

// Builds 2000 lines of 26 fixed bytes plus the digits of i and 7i: 52,000 + 6,890 + 8,411 = 67,301
// bytes. That is under the 100,000-byte bound of the failure test, and three copies (201,903
// bytes) are over it.
std::string sampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "function f" + std::to_string(i) + "() { return " + std::to_string(i * 7) + "; }\n";
    return text;
}

TEST(DecodeBody, UndoesEveryCodingAndTheirChains) {
    const std::string text = sampleText();
    struct Case {
        const char* coding;
        std::string stored;
    } cases[] = {
        {"", text},
        {"identity", text},
        {"gzip", deflated(text, 31)},
        {"X-GZIP", deflated(text, 31)},
        {"deflate", deflated(text, 15)},
        {"deflate", deflated(text, -15)},
        {" br ", brotli(text)},
        {"zstd", zstd(text)},
        {"gzip, br", brotli(deflated(text, 31))},
        {"identity, zstd", zstd(text)},
        // Concatenated gzip members make one body, as with files joined by cat.
        {"gzip", deflated(text.substr(0, 1000), 31) + deflated(text.substr(1000), 31)},
    };
    // A chain lists codings in the order they were applied. "gzip, br" therefore stores brotli
    // outermost, and DecodeBody must undo them from right to left. Spelling, case and surrounding
    // spaces of a coding name must not matter.
    for (const Case& c : cases) {
        std::string error;
        auto body = DecodeBody(c.stored, c.coding, 1 << 20, &error);
        ASSERT_TRUE(body.has_value()) << c.coding << ": " << error;
        EXPECT_EQ(*body, text) << c.coding;
    }
    // A gzip body with no bytes has no member at all and fails. No coding with a bound of 0 still
    // yields an empty string, because zero bytes fit a zero bound.
    EXPECT_EQ(DecodeBody("", "gzip", 100), std::nullopt) << "an empty gzip body is cut short";
    EXPECT_EQ(DecodeBody("", "", 0), std::string());
}

TEST(DecodeBody, BombsAndDamageFailCleanlyWithoutPartialOutput) {
    // 16 MiB: larger than the 8 MiB zstd window HTTP allows, so a one-frame zstd body needs more.
    const std::string zeros(16 << 20, '\0');
    const std::string text = sampleText();
    struct Case {
        const char* what;
        const char* coding;
        std::string stored;
    } cases[] = {
        {"gzip bomb", "gzip", deflated(zeros, 31)},
        {"deflate bomb", "deflate", deflated(zeros, 15)},
        {"brotli bomb", "br", brotli(zeros)},
        {"zstd bomb", "zstd", zstd(zeros)},
        {"identity past the bound", "identity", text + text + text},
        {"gzip cut short", "gzip", deflated(text, 31).substr(0, 200)},
        {"raw deflate cut short", "deflate", deflated(text, -15).substr(0, 200)},
        {"brotli cut short", "br", brotli(text).substr(0, 200)},
        {"zstd cut short", "zstd", zstd(text).substr(0, 200)},
        {"gzip garbage", "gzip", "\x1f\x8b\x08garbage garbage garbage"},
        {"brotli garbage", "br", std::string(300, '\xff')},
        {"zstd garbage", "zstd", "\x28\xb5\x2f\xfd" + std::string(300, '\xee')},
        // A window larger than HTTP allows would make the decoder allocate it.
        {"zstd window of 16 MiB", "zstd", zstd(zeros, 27)},
        {"unknown coding", "compress", text},
        {"too many codings", "identity, gzip, gzip, gzip, gzip, gzip", text},
    };
    // Every bomb inflates 16 MiB of zeros and must stop at the 100,000-byte bound. Each case must
    // return nullopt and set an error. It must also finish within five seconds on the steady
    // clock, so a decoder that runs a bomb to its end is caught too.
    for (const Case& c : cases) {
        std::string error;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(DecodeBody(c.stored, c.coding, 100'000, &error), std::nullopt) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
    }
    std::string error;
    // The bound is raised to 64 MiB so that only the window size can cause this refusal.
    EXPECT_EQ(DecodeBody(zstd(zeros, 27), "zstd", 64 << 20, &error), std::nullopt)
        << "a window past 8 MiB is refused even when the output would fit";
    // windowLog 23 gives exactly the 8 MiB window allowed, so the 16 MiB of zeros decode within 64
    // MiB.
    EXPECT_TRUE(DecodeBody(zstd(zeros, 23), "zstd", 64 << 20).has_value());
    // The error for an unknown coding must name the coding that was not understood.
    EXPECT_EQ(DecodeBody(text, "compress", 1 << 20, &error), std::nullopt);
    EXPECT_NE(error.find("compress"), std::string::npos) << error;
}

TEST(SniffType, KnowsTheSignaturesOfWebContent) {
    // The std::string(ptr, n) forms keep embedded NUL bytes that a plain literal would cut off. A
    // byte order mark, leading whitespace or an XML declaration is looked past. An XML root other
    // than svg counts as generic XML.
    struct Case {
        std::string head;
        const char* type;
    } cases[] = {
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "image/png"},
        {"\xFF\xD8\xFF\xE0\0\x10JFIF", "image/jpeg"},
        {"GIF89a\x01\0\x01\0", "image/gif"},
        {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
        {std::string("BM\x3e\0\0\0\0\0\0\0\x3e\0\0\0\x28\0\0\0", 18), "image/bmp"},
        {std::string("\0\0\1\0\1\0\x10\x10", 8), "image/x-icon"},
        {std::string("\0\0\0\x1c"
                     "ftypavif\0\0\0\0",
                     16),
         "image/avif"},
        {std::string("\0\0\0\x20"
                     "ftypisom\0\0\2\0",
                     16),
         "video/mp4"},
        {"\x1A\x45\xDF\xA3\x9f\x42\x86\x81\x01\x42\x82\x84webm", "video/webm"},
        {"%PDF-1.7\n", "application/pdf"},
        {"\xEF\xBB\xBF  <svg xmlns=\"http://www.w3.org/2000/svg\">", "image/svg+xml"},
        {"<?xml version=\"1.0\"?>\n<svg width=\"1\">", "image/svg+xml"},
        {"<?xml version=\"1.0\"?><rss>", "application/xml"},
        {"\n\n<!DOCTYPE html>\n<html>", "text/html"},
        {"<HTML><body>", "text/html"},
        {"<!-- comment -->", "text/html"},
        {"wOF2\0\1\0\0", "font/woff2"},
        {"wOFF\0\1\0\0", "font/woff"},
        {"\x1f\x8b\x08\0\0\0\0\0", "application/gzip"},
        {"PK\x03\x04\x14\0", "application/zip"},
        {"OggS\0\2", "audio/ogg"},
        {"ID3\x04\0", "audio/mpeg"},
        {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
        // No signature: scripts, style sheets, JSON, short or empty heads, "BM" text.
        {"function f() {}", ""},
        {"{\"a\": 1}", ""},
        {"BMW is a car maker, not a bitmap", ""},
        {"<abbr>", ""},
        {"\x89PN", ""},
        {"", ""},
    };
    // Only the first 16 bytes go into the failure message, since heads are usually binary.
    for (const Case& c : cases)
        EXPECT_EQ(SniffType(c.head), c.type) << c.head.substr(0, 16);
}

TEST(LooksLikeText, AcceptsUtf8TextOnly) {
    // Empty input and any NUL byte mean not text. UTF-8 must be well formed, except that a
    // multi-byte sequence cut off at the very end of the sample is accepted.
    EXPECT_TRUE(LooksLikeText("plain\ttext\r\n"));
    EXPECT_TRUE(LooksLikeText("gr\xC3\xBC\xC3\x9F"));
    EXPECT_TRUE(LooksLikeText("cut off \xE2\x82")) << "a character cut by the sample's end";
    EXPECT_FALSE(LooksLikeText(""));
    EXPECT_FALSE(LooksLikeText(std::string("nul\0inside", 10)));
    EXPECT_FALSE(LooksLikeText("\xC0\xAF overlong"));
    EXPECT_FALSE(LooksLikeText("\xED\xA0\x80 surrogate"));
    EXPECT_FALSE(LooksLikeText("\x80 stray continuation"));
}

TEST(DetectEncoding, TellsCodingsByMagicOrByATrialThatReadsWell) {
    const std::string text = sampleText();
    // A PNG signature followed by filler. Raw, it has no coding. Under brotli it is still detected
    // as br, although the decoded bytes are not text.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string(200, '\x01');
    EXPECT_EQ(DetectEncoding(deflated(text, 31)), "gzip");
    EXPECT_EQ(DetectEncoding(zstd(text)), "zstd");
    EXPECT_EQ(DetectEncoding(brotli(text)), "br");
    EXPECT_EQ(DetectEncoding(brotli(png)), "br");
    // Only the first 300 bytes of a brotli stream are given, so detection must accept a prefix
    // whose decoded part reads well.
    EXPECT_EQ(DetectEncoding(brotli(text).substr(0, 300)), "br") << "a cut stream that reads well";
    // windowBits 15 gives the zlib-wrapped form, which is named deflate.
    EXPECT_EQ(DetectEncoding(deflated(text, 15)), "deflate");
    EXPECT_EQ(DetectEncoding(text), "");
    EXPECT_EQ(DetectEncoding(png), "");
    EXPECT_EQ(DetectEncoding(""), "");
    // Bytes that are nothing: a seeded sequence, so a failure can be replayed.
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        std::string noise(512, '\0');
        for (char& c : noise) {
            // A 32-bit linear congruential step: uint32 arithmetic wraps modulo 2^32. The top
            // eight bits of each state become one noise byte.
            state = state * 1103515245 + 12345;
            c = static_cast<char>(state >> 24);
        }
        // Noise that happens to open with the same leading bytes as the gzip or zstd garbage above
        // could be claimed by signature alone, so those rounds are skipped.
        if (noise.starts_with("\x1f\x8b\x08") || noise.starts_with("\x28\xb5\x2f\xfd"))
            continue;
        EXPECT_EQ(DetectEncoding(noise), "") << "round " << round;
    }
}

// Chromium's blockfile sample keeps bodies whose heads are lost; they are brotli-encoded.
TEST(DetectEncoding, ReadsTheBrotliBodiesOfTheChromiumSample) {
    // The sample root comes from a build macro. The test is skipped rather than failed when the
    // folder is absent.
    const std::filesystem::path folder =
        std::filesystem::path(ZEZUVUR_SAMPLES_DIR) / "browsers/libis-win-chrome134/Cache_Data";
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no samples at " << folder;
    int files = 0;
    int fonts = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        // Only files whose names start with "f_" are read as bodies. Every one of them must be
        // detected as br and must decode within 16 MiB.
        if (!item.path().filename().string().starts_with("f_"))
            continue;
        std::ifstream in(item.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        ++files;
        EXPECT_EQ(DetectEncoding(bytes.str()), "br") << item.path();
        std::string error;
        auto body = DecodeBody(bytes.str(), "br", 16 << 20, &error);
        ASSERT_TRUE(body.has_value()) << item.path() << ": " << error;
        if (SniffType(*body) == "font/woff2")
            ++fonts;
    }
    // The counts pin the sample: 17 bodies, of which 3 decode to woff2 fonts.
    EXPECT_EQ(files, 17);
    EXPECT_EQ(fonts, 3);
}

} // namespace
