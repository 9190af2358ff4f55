/*
 * Undoes HTTP content codings (identity, gzip, deflate, br, zstd) on a stored body, recognizes
 * media types from leading bytes, and checks whether bytes read as UTF-8 text. `DecodeBody` parses
 * the Content-Encoding list and undoes each coding from last to first through `undo`. `undo`
 * dispatches to a library-specific runner that decodes in 64 KiB steps, and `keep` appends each
 * step while holding the output to a bound. Every runner reports through a `Run` carrying an
 * `Outcome`. `DetectEncoding` guesses a coding for a body that has none declared. It runs short
 * trial decodes and judges their output with `SniffType` and `LooksLikeText`.
 */
#include "formats/http/BodyDecoding.h"

#include "platform/AsciiCase.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <vector>

namespace formats::http {

namespace {

// Done means the stream ended properly. Error means damaged data or a decoder that failed to
// start. TooLarge means the output bound was reached, and CutShort means the input ran out
// mid-stream.
enum class Outcome { Done, Error, TooLarge, CutShort };

// What one decoder made: the output up to the bound, and how it ended. A trial uses the output
// of an unfinished run; DecodeBody keeps only a Done one.
struct Run {
    // The default is Error, so a `Run` that never gets an outcome set counts as a failure.
    Outcome outcome = Outcome::Error;
    std::string output;
    std::string error;
};

// Every runner decodes into a stack array of this size per call, and `keep` then copies that out,
// so scratch memory stays fixed whatever the body size.
constexpr std::size_t kStepBytes = 64 * 1024;

// Appends one step's output unless that passes the bound; false when it would.
bool keep(Run& run, const unsigned char* bytes, std::size_t count, std::size_t maxOutput) {
    // `keep` never lets output pass `maxOutput`, so this subtraction cannot underflow, and it
    // avoids overflowing size plus count. Example: with a bound of 4096, 4000 already kept and 200
    // made, 96 bytes are appended and the run stops as TooLarge.
    if (count > maxOutput - run.output.size()) {
        run.output.append(reinterpret_cast<const char*>(bytes), maxOutput - run.output.size());
        run.outcome = Outcome::TooLarge;
        run.error = "the decoded body is larger than " + std::to_string(maxOutput) + " bytes";
        return false;
    }
    run.output.append(reinterpret_cast<const char*>(bytes), count);
    return true;
}

// Takes the run by value, so the partial output decoded so far goes back to the caller with the
// outcome.
Run fail(Run run, Outcome outcome, std::string error) {
    run.outcome = outcome;
    run.error = std::move(error);
    return run;
}

bool hasGzipMagic(std::string_view bytes) {
    // Besides the two magic bytes, the third byte must be the deflate method value 8.
    return bytes.size() >= 3 && bytes[0] == '\x1f' && bytes[1] == '\x8b' && bytes[2] == '\x08';
}

bool hasZlibHeader(std::string_view bytes) {
    if (bytes.size() < 2)
        return false;
    const unsigned first = static_cast<unsigned char>(bytes[0]);
    const unsigned second = static_cast<unsigned char>(bytes[1]);
    // The low nibble must be 8 and the high nibble at most 7, and the two bytes read big-endian
    // must be a multiple of 31. Example: 0x78 0x9C passes, since 0x789C = 30876 = 31 * 996.
    return (first & 0x0F) == 8 && (first >> 4) <= 7 && (first * 256 + second) % 31 == 0;
}

// windowBits as zlib takes them: 15 zlib-wrapped, -15 raw, 31 gzip (whose members may follow
// one another, as files made by concatenation do).
Run runZlib(std::string_view input, int windowBits, std::size_t maxOutput) {
    Run run;
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return fail(std::move(run), Outcome::Error, "zlib could not start");
    // From here on, `inflateEnd` runs on every return path.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::array<unsigned char, kStepBytes> step;
    std::size_t fed = 0;
    for (;;) {
        // zlib's `avail_in` is a `uInt`, so input is handed over in pieces of at most 1 GiB. `fed`
        // counts the bytes given so far, and the bytes not yet consumed are `avail_in` plus the
        // part never fed.
        if (stream.avail_in == 0 && fed < input.size()) {
            const std::size_t piece = std::min<std::size_t>(input.size() - fed, 1u << 30);
            // zlib's API takes a non-const pointer but never writes through next_in.
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        stream.next_out = step.data();
        stream.avail_out = static_cast<uInt>(step.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = step.size() - stream.avail_out;
        if (!keep(run, step.data(), made, maxOutput))
            return run;
        // After one stream ends in gzip mode (windowBits above 15), further bytes that begin with
        // a gzip header are decoded as another member after a reset. Any other trailing bytes are
        // ignored and the run counts as Done. The output bound applies across all members.
        if (rc == Z_STREAM_END) {
            const std::size_t rest = stream.avail_in + (input.size() - fed);
            const std::string_view after = input.substr(input.size() - rest);
            if (windowBits > 15 && hasGzipMagic(after) && inflateReset(&stream) == Z_OK)
                continue;
            run.outcome = Outcome::Done;
            return run;
        }
        if (rc == Z_OK)
            continue;
        // A buffer error after all input was fed and consumed means the stream stopped early. With
        // input still unfed, the loop goes round again to hand over the next piece.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && fed == input.size())
            return fail(std::move(run), Outcome::CutShort, "the compressed body is cut short");
        if (rc == Z_BUF_ERROR)
            continue;
        // Any other return code is fatal; the message uses zlib's own text when it gives one,
        // otherwise the numeric code.
        return fail(std::move(run), Outcome::Error,
                    std::string("the compressed body is damaged: ") +
                        (stream.msg ? stream.msg : "zlib error " + std::to_string(rc)));
    }
}

Run runBrotli(std::string_view input, std::size_t maxOutput) {
    Run run;
    // The decoder state is destroyed on every return path, including a null instance.
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state)
        return fail(std::move(run), Outcome::Error, "brotli could not start");
    std::array<unsigned char, kStepBytes> step;
    // Brotli takes a `size_t` length, so the whole input is given at once, and the decoder
    // advances `nextIn` and `availableIn` across calls.
    std::size_t availableIn = input.size();
    const auto* nextIn = reinterpret_cast<const std::uint8_t*>(input.data());
    for (;;) {
        std::size_t availableOut = step.size();
        std::uint8_t* nextOut = step.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        if (!keep(run, step.data(), step.size() - availableOut, maxOutput))
            return run;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            run.outcome = Outcome::Done;
            return run;
        // The step buffer filled up and has already been kept, so the loop goes round with a fresh
        // step.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            continue;
        // All input was supplied up front, so a decoder that still wants more means the body was
        // truncated.
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            return fail(std::move(run), Outcome::CutShort, "the brotli body is cut short");
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return fail(std::move(run), Outcome::Error,
                        std::string("the brotli body is damaged: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

// HTTP limits a zstd window to 8 MiB (RFC 9659); a larger one is refused rather than allocated.
constexpr int kZstdWindowLogMax = 23;

Run runZstd(std::string_view input, std::size_t maxOutput) {
    Run run;
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                    ZSTD_freeDCtx);
    // A failure to set the window limit is reported the same way as a failure to create the
    // context.
    if (!context ||
        ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kZstdWindowLogMax)))
        return fail(std::move(run), Outcome::Error, "zstd could not start");
    std::array<unsigned char, kStepBytes> step;
    // `in.pos` advances as `ZSTD_decompressStream` consumes input, so the loop resumes exactly
    // where the last call stopped.
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
        ZSTD_outBuffer out{step.data(), step.size(), 0};
        const std::size_t before = in.pos;
        // 0: every frame so far is decoded and flushed; more: a frame is under way.
        const std::size_t pending = ZSTD_decompressStream(context.get(), &out, &in);
        if (ZSTD_isError(pending))
            return fail(std::move(run), Outcome::Error,
                        std::string("the zstd body is damaged: ") + ZSTD_getErrorName(pending));
        if (!keep(run, step.data(), out.pos, maxOutput))
            return run;
        // Done requires both that nothing is pending and that all input is consumed, so frames
        // placed back to back are all decoded.
        if (pending == 0 && in.pos == in.size) {
            run.outcome = Outcome::Done;
            return run;
        }
        // Each step consumes input or makes output; one that does neither is stuck.
        if (in.pos == before && out.pos == 0)
            return fail(std::move(run), in.pos == in.size ? Outcome::CutShort : Outcome::Error,
                        in.pos == in.size ? "the zstd body is cut short"
                                          : "the zstd body makes no progress");
    }
}

// Strips only spaces and tabs, which is all that separates items in the coding list.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One coding undone; nullopt with *error for an unknown one.
std::optional<Run> undo(std::string_view coding, std::string_view input, std::size_t maxOutput) {
    // Identity is a plain copy. An oversized body fails as TooLarge with no partial output, unlike
    // the decoders.
    if (coding.empty() || coding == "identity") {
        Run run;
        if (input.size() > maxOutput)
            return fail(std::move(run), Outcome::TooLarge,
                        "the body is larger than " + std::to_string(maxOutput) + " bytes");
        run.output.assign(input);
        run.outcome = Outcome::Done;
        return run;
    }
    if (coding == "gzip" || coding == "x-gzip")
        return runZlib(input, 15 + 16, maxOutput);
    if (coding == "deflate")
        return runZlib(input, hasZlibHeader(input) ? 15 : -15, maxOutput);
    if (coding == "br")
        return runBrotli(input, maxOutput);
    if (coding == "zstd")
        return runZstd(input, maxOutput);
    // `DecodeBody` reports a null result here as an unknown coding.
    return std::nullopt;
}

// A response rarely carries more than two codings; more is a hostile head.
constexpr std::size_t kMaxCodings = 4;

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
    // An offset past the end is false; an offset equal to the size compares an empty view, which
    // matches only an empty expectation.
    return offset <= bytes.size() && bytes.substr(offset, expected.size()) == expected;
}

// The text after a byte-order mark and leading white space, for the markup signatures.
std::string_view markupStart(std::string_view head) {
    if (startsWith(head, "\xEF\xBB\xBF"))
        head.remove_prefix(3);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\n' ||
                             head.front() == '\r' || head.front() == '\f'))
        head.remove_prefix(1);
    return head;
}

// An HTML tag that opens a document, followed by a space or '>' (the WHATWG sniffing patterns).
bool startsHtml(std::string_view text) {
    static constexpr std::string_view kTags[] = {"<!doctype html",
                                                 "<html",
                                                 "<head",
                                                 "<script",
                                                 "<iframe",
                                                 "<h1",
                                                 "<div",
                                                 "<font",
                                                 "<table",
                                                 "<a",
                                                 "<style",
                                                 "<title",
                                                 "<b",
                                                 "<body",
                                                 "<br",
                                                 "<p",
                                                 "<!--"};
    for (std::string_view tag : kTags) {
        // The tag needs at least one byte after it to check the terminator, so a head that ends
        // exactly at "<html" is not recognized.
        if (text.size() <= tag.size())
            continue;
        if (!platform::EqualsIgnoringAsciiCase(text.substr(0, tag.size()), tag))
            continue;
        const char next = text[tag.size()];
        // "<!--" is accepted whatever follows it; every other tag must be followed by a space,
        // tab, CR, LF or '>'.
        if (tag == "<!--" || next == ' ' || next == '>' || next == '\n' || next == '\t' ||
            next == '\r')
            return true;
    }
    return false;
}

std::string sniffIsoMedia(std::string_view head) {
    // The box type sits at offset 4 and the brand at offset 8. Any unlisted brand falls through to
    // video/mp4.
    if (!at(head, 4, "ftyp") || head.size() < 12)
        return {};
    const std::string_view brand = head.substr(8, 4);
    if (brand == "avif" || brand == "avis")
        return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1")
        return "image/heic";
    if (brand == "qt  ")
        return "video/quicktime";
    if (brand == "M4A " || brand == "M4B ")
        return "audio/mp4";
    return "video/mp4";
}

} // namespace

std::optional<std::string> DecodeBody(std::string_view stored, std::string_view contentEncoding,
                                      std::size_t maxOutput, std::string* error) {
    std::vector<std::string> codings;
    std::string_view list = contentEncoding;
    // Items are trimmed and lowercased, and empty items and "identity" are dropped. The limit is
    // checked as each item is added, so a fifth real coding fails, and the error quotes at most 80
    // bytes of the header.
    for (;;) {
        const auto comma = list.find(',');
        const std::string coding = platform::AsciiLowerCase(trim(list.substr(0, comma)));
        if (!coding.empty() && coding != "identity")
            codings.push_back(coding);
        if (codings.size() > kMaxCodings) {
            if (error)
                *error = "too many content codings: " + std::string(contentEncoding.substr(0, 80));
            return std::nullopt;
        }
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }

    std::string current;
    std::string_view input = stored;
    // With no coding left, one empty coding still routes the body through `undo`'s identity path,
    // so the size bound applies.
    if (codings.empty())
        codings.emplace_back();
    // Codings are listed in the order they were applied, so they are undone from the last one.
    // Example: "gzip, br" undoes br first, then gzip. Each step is bounded by `maxOutput` on its
    // own.
    for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
        std::optional<Run> run = undo(*coding, input, maxOutput);
        if (!run) {
            if (error)
                *error = "unknown content coding \"" + coding->substr(0, 40) + "\"";
            return std::nullopt;
        }
        if (run->outcome != Outcome::Done) {
            if (error)
                *error = std::move(run->error);
            return std::nullopt;
        }
        // `input` views `current`, and the next `undo` reads it while building a separate output
        // string, which then replaces `current`.
        current = std::move(run->output);
        input = current;
    }
    return current;
}

// Signatures are tested in a fixed order and the first match wins. Markup is tried last, after a
// BOM and white space are skipped. An empty string means no type was recognized.
std::string SniffType(std::string_view head) {
    if (startsWith(head, "\x89PNG\r\n\x1a\n"))
        return "image/png";
    if (startsWith(head, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return "image/gif";
    if (startsWith(head, "RIFF") && at(head, 8, "WEBP"))
        return "image/webp";
    if (startsWith(head, "RIFF") && at(head, 8, "WAVE"))
        return "audio/wav";
    if (startsWith(head, "RIFF") && at(head, 8, "AVI "))
        return "video/x-msvideo";
    if (startsWith(head, "BM") && head.size() >= 18) {
        // The size of the header after the file header tells a bitmap from text that starts "BM".
        const unsigned size =
            static_cast<unsigned char>(head[14]) | static_cast<unsigned char>(head[15]) << 8;
        if ((size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
             size == 124) &&
            head[16] == 0 && head[17] == 0)
            return "image/bmp";
    }
    // Both four-byte prefixes also need a nonzero 16-bit field at bytes 4-5, and both give
    // image/x-icon.
    if (head.size() >= 6 && startsWith(head, std::string_view("\0\0\1\0", 4)) &&
        (head[4] != 0 || head[5] != 0))
        return "image/x-icon";
    if (startsWith(head, std::string_view("\0\0\2\0", 4)) && head.size() >= 6 &&
        (head[4] != 0 || head[5] != 0))
        return "image/x-icon";
    if (std::string iso = sniffIsoMedia(head); !iso.empty())
        return iso;
    if (startsWith(head, "II*\0") || startsWith(head, std::string_view("MM\0*", 4)))
        return "image/tiff";
    if (startsWith(head, "\xFF\x0A") ||
        startsWith(head, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12)))
        return "image/jxl";
    if (startsWith(head, "%PDF-"))
        return "application/pdf";
    if (startsWith(head, "%!PS"))
        return "application/postscript";
    if (startsWith(head, "\x1A\x45\xDF\xA3")) {
        // Only the first 64 bytes are searched for "webm"; anything else with this signature is
        // reported as Matroska.
        const std::string_view start = head.substr(0, 64);
        return start.find("webm") != std::string_view::npos ? "video/webm" : "video/x-matroska";
    }
    if (startsWith(head, "OggS"))
        return "audio/ogg";
    if (startsWith(head, "fLaC"))
        return "audio/flac";
    if (startsWith(head, "ID3"))
        return "audio/mpeg";
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
        (static_cast<unsigned char>(head[1]) & 0xF6) == 0xF2)
        return "audio/mpeg"; // an MPEG-1/2 layer III frame header
    if (startsWith(head, "wOFF"))
        return "font/woff";
    if (startsWith(head, "wOF2"))
        return "font/woff2";
    if (startsWith(head, "OTTO"))
        return "font/otf";
    if (startsWith(head, std::string_view("\0\1\0\0\0", 5)))
        return "font/ttf";
    if (startsWith(head, "ttcf"))
        return "font/collection";
    if (startsWith(head, std::string_view("\0asm", 4)))
        return "application/wasm";
    if (hasGzipMagic(head))
        return "application/gzip";
    if (startsWith(head, "\x28\xB5\x2F\xFD"))
        return "application/zstd";
    if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06"))
        return "application/zip";
    if (startsWith(head, "7z\xBC\xAF\x27\x1C"))
        return "application/x-7z-compressed";
    if (startsWith(head, "Rar!\x1A\x07"))
        return "application/vnd.rar";

    const std::string_view text = markupStart(head);
    if (startsWith(text, "<svg"))
        return "image/svg+xml";
    if (startsWith(text, "<?xml")) {
        // An SVG file usually opens with an XML declaration; its root element comes soon after.
        const std::string_view start = text.substr(0, 1024);
        // Only the first 1024 bytes after the declaration are searched for an svg root.
        return start.find("<svg") != std::string_view::npos ? "image/svg+xml" : "application/xml";
    }
    if (startsHtml(text))
        return "text/html";
    return {};
}

// Strict UTF-8 check. It rejects DEL and control bytes other than tab, LF, FF and CR, as well as
// overlong forms, surrogates, values above U+10FFFF and C1 code points U+0080 to U+009F. An empty
// sample is not text.
bool LooksLikeText(std::string_view head) {
    if (head.empty())
        return false;
    std::size_t i = 0;
    while (i < head.size()) {
        const unsigned char byte = static_cast<unsigned char>(head[i]);
        if (byte < 0x80) {
            if (byte == 0x7F ||
                (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r'))
                return false;
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned lowest = 0;
        if ((byte & 0xE0) == 0xC0) {
            length = 2;
            lowest = 0x80;
        } else if ((byte & 0xF0) == 0xE0) {
            length = 3;
            lowest = 0x800;
        } else if ((byte & 0xF8) == 0xF0 && byte <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        } else {
            return false;
        }
        // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
        // Example: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9, which is accepted. C0 80 gives
        // 0, below 0x80, which is rejected as overlong.
        unsigned code = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == head.size())
                return true; // a character cut off by the end of the sample
            const unsigned char next = static_cast<unsigned char>(head[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (code >= 0x80 && code < 0xA0))
            return false;
        i += length;
    }
    return true;
}

// Returns a coding name or an empty string. gzip and zstd are recognized by their magic bytes
// alone. A body that is empty, already has a known type, or whose first KiB reads as text is taken
// as not encoded. Otherwise trial decodes of the first 64 KiB, capped at 4 KiB of output, decide.
std::string DetectEncoding(std::string_view stored) {
    constexpr std::size_t kTrialInput = 64 * 1024;
    constexpr std::size_t kTrialOutput = 4 * 1024;
    // A trial that stopped early must have made this much to count: a few bytes of anything can
    // come out of a random prefix.
    constexpr std::size_t kTrialEvidence = 64;

    if (hasGzipMagic(stored))
        return "gzip";
    if (startsWith(stored, "\x28\xB5\x2F\xFD"))
        return "zstd";
    if (stored.empty() || !SniffType(stored).empty() || LooksLikeText(stored.substr(0, 1024)))
        return {};

    const std::string_view sample = stored.substr(0, kTrialInput);
    // Trials are expected to stop as TooLarge or CutShort because both input and output are cut.
    // Such output therefore needs the minimum evidence, and it must sniff as a known type or read
    // as text.
    const auto convincing = [&](const Run& run) {
        if (run.outcome == Outcome::Error || run.output.empty())
            return false;
        if (run.outcome != Outcome::Done && run.output.size() < kTrialEvidence)
            return false;
        return !SniffType(run.output).empty() || LooksLikeText(run.output);
    };
    // Only zlib-wrapped deflate is tried, since its header can be tested. Brotli has no signature,
    // so it is tried on anything still undecided.
    if (hasZlibHeader(sample) && convincing(runZlib(sample, 15, kTrialOutput)))
        return "deflate";
    if (convincing(runBrotli(sample, kTrialOutput)))
        return "br";
    return {};
}

} // namespace formats::http
