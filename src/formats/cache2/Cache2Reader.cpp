/*
 * Walks the entries folder of a cache2 store. Open lists and sorts the entry file names, reads the
 * index, and pairs each name with its index record. next then reads the entries one at a time into
 * http::CachedResponse values, skipping unusable files and counting each kind in the stats.
 * current_ keeps the last file's bytes alive between calls, because the metadata views and info_'s
 * alt-data type point into them.
 */
#include "formats/cache2/Cache2Reader.h"

#include <algorithm>

namespace formats::cache2 {

namespace {

constexpr std::string_view kEntries = "entries";

// Builds "entries/<name>", the path the body location names; the reserve makes one allocation.
std::string entryPath(const std::string& name) {
    std::string path;
    path.reserve(kEntries.size() + 1 + name.size());
    path += kEntries;
    path += '/';
    path += name;
    return path;
}

bool hasEntriesFolder(const StoreFiles& store, const std::vector<std::string>& names) {
    // Any listed name proves that the folder exists.
    if (!names.empty())
        return true;
    // An empty entries/ is still a cache; the store's own listing tells it from none.
    const auto top = store.list("", 4096);
    // entries must appear in the top listing, and neither read nor size may give it a value, which
    // tells a folder from a file of that name.
    return std::find(top.begin(), top.end(), kEntries) != top.end() && !store.read(kEntries, 0) &&
           !store.size(kEntries);
}

} // namespace

// entries_ reads files relative to the entries folder, which is how next reads names_ by bare
// name.
Cache2Reader::Cache2Reader(const StoreFiles& store, const Cache2Options& options)
    : entries_(store.below(kEntries)), options_(options) {}

std::unique_ptr<Cache2Reader> Cache2Reader::Open(const StoreFiles& store,
                                                 const Cache2Options& options) {
    // One name more than the bound is asked for, so an overfull folder is noticed and flagged.
    std::vector<std::string> listed = store.list(kEntries, kMaxEntryFiles + 1);
    if (!hasEntriesFolder(store, listed))
        return nullptr;
    std::unique_ptr<Cache2Reader> reader(new Cache2Reader(store, options));
    Cache2Stats& stats = reader->stats_;
    if (listed.size() > kMaxEntryFiles) {
        listed.resize(kMaxEntryFiles);
        stats.listingCut = true;
    }
    stats.namesListed = listed.size();

    // Each name is decoded once; its hash then sorts it and finds its index record.
    struct Named {
        Hash hash;
        std::uint32_t listedAt;
    };
    std::vector<Named> named;
    named.reserve(listed.size());
    bool upper = false;
    bool lower = false;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Names that are not 40 hex digits are counted and dropped; they never reach names_.
        if (auto hash = HashOfFileName(listed[i])) {
            named.push_back({*hash, static_cast<std::uint32_t>(i)});
            for (char c : listed[i]) {
                upper = upper || (c >= 'A' && c <= 'F');
                lower = lower || (c >= 'a' && c <= 'f');
            }
        } else {
            ++stats.otherNames;
        }
    }
    // Names of one letter case sort as their hashes do; only a folder that mixes both cases
    // (no browser writes one) needs the names compared.
    const bool hashOrderIsNameOrder = !(upper && lower);
    if (hashOrderIsNameOrder) {
        std::sort(named.begin(), named.end(),
                  [](const Named& a, const Named& b) { return HashBefore(a.hash, b.hash); });
    } else {
        std::sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
            return listed[a.listedAt] < listed[b.listedAt];
        });
    }
    // names_ follows the sorted order of named, so index i means the same entry in names_, named
    // and recordOf_.
    reader->names_.reserve(named.size());
    for (const Named& n : named)
        reader->names_.push_back(std::move(listed[n.listedAt]));

    // A missing or unparsable index leaves index_ empty, and then every name counts as without a
    // record.
    if (auto contents = store.read("index", kMaxIndexBytes)) {
        reader->index_ = ParseIndex(contents->reader());
        stats.indexRead = reader->index_.has_value();
    }
    if (reader->index_) {
        const Index& index = *reader->index_;
        stats.indexVersion = index.version;
        stats.indexHashMatches = index.hashMatches;
        stats.indexRecords = index.records.size();
        // Names without a matching record keep kNoRecord.
        reader->recordOf_.assign(named.size(), kNoRecord);
        const auto& records = index.records;
        std::size_t matched = 0;
        // Two names that differ in letter case only ("ab..." and "AB...") share one record.
        std::vector<bool> recordHasFile(records.size());
        std::size_t recordsWithFile = 0;
        std::size_t at = 0; // the first record not below the name's hash, when in hash order
        for (std::size_t i = 0; i < named.size(); ++i) {
            const Hash& hash = named[i].hash;
            // Names and records both ascend by hash here, so at only moves forward and the whole
            // pass is linear.
            if (hashOrderIsNameOrder) {
                while (at < records.size() && HashBefore(records[at].hash, hash))
                    ++at;
            } else {
                // With mixed letter case, names are not in hash order, so each name does its own
                // binary search.
                at = static_cast<std::size_t>(
                    std::lower_bound(
                        records.begin(), records.end(), hash,
                        [](const IndexRecord& r, const Hash& h) { return HashBefore(r.hash, h); }) -
                    records.begin());
            }
            if (at < records.size() && records[at].hash == hash) {
                reader->recordOf_[i] = static_cast<std::uint32_t>(at);
                ++matched;
                // Counts each record once, even when two names map to it.
                if (!recordHasFile[at]) {
                    recordHasFile[at] = true;
                    ++recordsWithFile;
                }
            }
        }
        // Example: 10 names with 8 matched, and 9 records of which 7 have a file, give 2 entries
        // without a record and 2 records without a file.
        stats.entriesWithoutIndexRecord = reader->names_.size() - matched;
        stats.indexRecordsWithoutFile = index.records.size() - recordsWithFile;
    } else {
        stats.entriesWithoutIndexRecord = reader->names_.size();
    }
    return reader;
}

bool Cache2Reader::next(http::CachedResponse& out) {
    // Reads the remaining names in sorted order and skips any that read rejects, so one call
    // returns the next usable entry.
    while (nextName_ < names_.size()) {
        const std::size_t at = nextName_++;
        if (read(at, entries_->read(names_[at], kMaxEntryFileBytes), out))
            return true;
    }
    // At the end the last file's bytes are released.
    current_.reset();
    return false;
}

bool Cache2Reader::read(std::size_t at, SharedContents contents, http::CachedResponse& out) {
    const std::string& name = names_[at];
    const std::string path = entryPath(name);
    // current_ takes the contents before any check, so the previous file's bytes are released now
    // and this file's views stay valid until the next read.
    current_ = std::move(contents);
    if (!current_) {
        ++stats_.unreadable;
        return false;
    }
    const platform::ByteReader file = current_->reader();
    MetadataProblem problem = MetadataProblem::None;
    const std::optional<Metadata> meta = ParseMetadata(file, &problem);
    if (!meta) {
        ++stats_.badMetadata;
        return false;
    }
    // Predictor entries are counted and skipped before their keys are parsed.
    if (IsPredictorKey(meta->key)) {
        ++stats_.predictorEntries;
        return false;
    }
    std::optional<Key> key = ParseKey(meta->key);
    if (!key) {
        ++stats_.badKeys;
        return false;
    }

    // Reset for each entry, so no field carries over from the previous one.
    info_ = Cache2EntryInfo{};
    info_.fileName = name;
    info_.version = meta->version;
    info_.frecency = meta->frecency;
    info_.flags = meta->flags;
    info_.metadataHashMatches = meta->metadataHashMatches;
    // recordOf_ is filled only when an index was read, so index_ is tested first.
    if (index_ && recordOf_[at] != kNoRecord)
        info_.indexRecord = index_->records[recordOf_[at]];
    if (!meta->metadataHashMatches)
        ++stats_.metadataHashMismatches;
    if (meta->elementsDamaged)
        ++stats_.damagedElements;

    out.clear();
    out.url = key->url;
    out.key.assign(meta->key);
    // Unix seconds become ticks, and the expiration marker for none becomes 0.
    out.lastUsed = http::TicksFromUnixSeconds(meta->lastFetched);
    out.lastModified = http::TicksFromUnixSeconds(meta->lastModified);
    out.expires =
        meta->expiration == kNoExpiration ? 0 : http::TicksFromUnixSeconds(meta->expiration);
    // Entry files record no creation time.
    out.created = 0;
    out.useCount = meta->fetchCount;
    // An entry without a response head is still returned, flagged and counted.
    if (auto head = meta->element("response-head")) {
        http::ParseResponseHead(*head, out.head);
    } else {
        out.headMissing = true;
        ++stats_.headsMissing;
    }

    // By default the body is all of the data.
    out.bodySize = meta->dataSize;
    if (auto altValue = meta->element("alt-data")) {
        info_.altData = ParseAltData(*altValue);
        // Example: 1000 bytes of data and alt-data "1;600,x" give a 600-byte body and 400 bytes of
        // alternative data. An offset past 1000 marks the body missing, and an unparsable value
        // keeps the whole data as body.
        if (info_.altData && info_.altData->offset <= meta->dataSize) {
            out.bodySize = info_.altData->offset;
            info_.altDataSize = meta->dataSize - info_.altData->offset;
        } else if (info_.altData) {
            out.bodyMissing = true; // the body would end past the data
        }
    }
    out.body = http::BodyLocation{path, 0, out.bodySize};
    // Verifying hashes every chunk of the data; a mismatch keeps the entry but marks its body
    // missing.
    if (options_.verifyBodies && !ChunkHashesMatch(file, *meta)) {
        out.bodyMissing = true;
        ++stats_.bodyHashMismatches;
    }
    // The key is moved in last, after every use of its url.
    info_.key = std::move(*key);
    ++stats_.resources;
    return true;
}

} // namespace formats::cache2
