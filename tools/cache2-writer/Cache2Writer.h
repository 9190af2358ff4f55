#pragma once
// Writes Firefox cache2 folders (entries/ files and an index) for tests, demos and benchmarks,
// with ways to damage them as real disks and hostile files do. The reader never depends on this
// code, and this code shares none of the reader's: the hashes are computed here afresh.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cache2_writer {

// Ways to make an entry file wrong; the metadata hash is still made to match whatever is
// written, so only the fault itself is seen.
struct Damage {
    bool offsetPastFile = false;            // the last 4 bytes point past the end
    std::optional<std::uint32_t> keyLength; // the header's key length, instead of the truth
    bool unterminatedElements = false;      // the element list loses its last NUL
    bool wrongChunkHashes = false;          // every chunk hash is off by one
    bool wrongMetadataHash = false;         // the metadata hash is off by one
};

struct Entry {
    std::string key;  // as stored: "a,:https://example.com/", "O^partitionKey=...,:https://..."
    std::string body; // the body as stored (content-encoded as the head says)
    std::optional<std::string> responseHead; // "HTTP/1.1 200 OK\r\nContent-Type: ...\r\n"
    // Alternative data appended after the body, announced by an "alt-data" element.
    std::optional<std::string> altData;
    std::string altDataType = "javascript/binary";
    std::vector<std::pair<std::string, std::string>> elements; // further name/value pairs
    std::uint32_t version = 3;                                 // 1, 2 or 3
    std::uint32_t fetchCount = 1;
    std::uint32_t lastFetched = 0; // seconds since 1970
    std::uint32_t lastModified = 0;
    std::uint32_t frecency = 0;
    std::uint32_t expiration = 0xFFFFFFFF; // none
    std::uint32_t flags = 0;               // written from version 2 on
    Damage damage;
};

// The bytes of the entry file.
std::string EntryFileBytes(const Entry& entry);
// Its name: the SHA-1 of the key in 40 upper-case hex digits.
std::string EntryFileName(std::string_view key);

struct IndexRecord {
    std::string fileName; // 40 hex digits
    std::uint32_t frecency = 0;
    std::uint64_t originAttributesHash = 0;
    std::uint16_t onStartTime = 0xFFFF;
    std::uint16_t onStopTime = 0xFFFF;
    std::uint8_t contentType = 1;
    std::uint32_t flags = 0x80000001; // initialised, 1 KiB
};

// The bytes of an index file of `version` (9, 10 or 13).
std::string IndexFileBytes(std::uint32_t version, std::uint32_t timeStamp,
                           const std::vector<IndexRecord>& records);

// A cache2 folder being made: file names relative to it ("entries/<name>", "index").
class FolderWriter {
public:
    // Adds the entry file; returns its name (without "entries/").
    std::string add(const Entry& entry);
    // Adds a file of any bytes under entries/ (or elsewhere, by its full relative name).
    void addFile(const std::string& name, std::string bytes) { files_[name] = std::move(bytes); }
    // An index record for every entry file added so far, then the index file.
    void writeIndex(std::uint32_t version = 10, std::uint32_t timeStamp = 1'700'000'000,
                    const std::vector<IndexRecord>& extraRecords = {});

    const std::map<std::string, std::string>& files() const { return files_; }
    // Writes the files below `folder` (created as needed).
    void writeTo(const std::filesystem::path& folder) const;

private:
    std::map<std::string, std::string> files_;
    std::vector<IndexRecord> records_;
};

} // namespace cache2_writer
