#include "formats/cache2/Cache2Reader.h"

#include <algorithm>

namespace formats::cache2 {

namespace {

constexpr std::string_view kEntries = "entries";

bool hasEntriesFolder(const StoreFiles& store, const std::vector<std::string>& names) {
    if (!names.empty())
        return true;
    // An empty entries/ is still a cache; the store's own listing tells it from none.
    const auto top = store.list("", 4096);
    return std::find(top.begin(), top.end(), kEntries) != top.end() && !store.read(kEntries, 0) &&
           !store.size(kEntries);
}

} // namespace

Cache2Reader::Cache2Reader(const StoreFiles& store, const Cache2Options& options)
    : store_(store), options_(options) {}

std::unique_ptr<Cache2Reader> Cache2Reader::Open(const StoreFiles& store,
                                                 const Cache2Options& options) {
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
    for (std::string& name : listed) {
        if (HashOfFileName(name))
            reader->names_.push_back(std::move(name));
        else
            ++stats.otherNames;
    }
    std::sort(reader->names_.begin(), reader->names_.end());

    if (auto contents = store.read("index", kMaxIndexBytes)) {
        reader->index_ = ParseIndex(contents->reader());
        stats.indexRead = reader->index_.has_value();
    }
    if (reader->index_) {
        const Index& index = *reader->index_;
        stats.indexVersion = index.version;
        stats.indexHashMatches = index.hashMatches;
        stats.indexRecords = index.records.size();
        std::size_t matched = 0;
        for (const std::string& name : reader->names_) {
            if (index.find(name))
                ++matched;
        }
        stats.entriesWithoutIndexRecord = reader->names_.size() - matched;
        stats.indexRecordsWithoutFile = index.records.size() - matched;
    } else {
        stats.entriesWithoutIndexRecord = reader->names_.size();
    }
    return reader;
}

bool Cache2Reader::next(http::CachedResponse& out) {
    while (nextName_ < names_.size()) {
        const std::string& name = names_[nextName_++];
        if (read(name, out))
            return true;
    }
    current_.reset();
    return false;
}

bool Cache2Reader::read(const std::string& name, http::CachedResponse& out) {
    const std::string path = std::string(kEntries) + '/' + name;
    current_ = store_.read(path, kMaxEntryFileBytes);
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
    if (IsPredictorKey(meta->key)) {
        ++stats_.predictorEntries;
        return false;
    }
    std::optional<Key> key = ParseKey(meta->key);
    if (!key) {
        ++stats_.badKeys;
        return false;
    }

    info_ = Cache2EntryInfo{};
    info_.fileName = name;
    info_.version = meta->version;
    info_.frecency = meta->frecency;
    info_.flags = meta->flags;
    info_.metadataHashMatches = meta->metadataHashMatches;
    if (index_) {
        if (const IndexRecord* record = index_->find(name))
            info_.indexRecord = *record;
    }
    if (!meta->metadataHashMatches)
        ++stats_.metadataHashMismatches;
    if (meta->elementsDamaged)
        ++stats_.damagedElements;

    out = http::CachedResponse{};
    out.url = key->url;
    out.key.assign(meta->key);
    out.lastUsed = http::TicksFromUnixSeconds(meta->lastFetched);
    out.lastModified = http::TicksFromUnixSeconds(meta->lastModified);
    out.expires =
        meta->expiration == kNoExpiration ? 0 : http::TicksFromUnixSeconds(meta->expiration);
    out.created = 0;
    out.useCount = meta->fetchCount;
    if (auto head = meta->element("response-head")) {
        out.head = http::ParseResponseHead(*head);
    } else {
        out.headMissing = true;
        ++stats_.headsMissing;
    }

    out.bodySize = meta->dataSize;
    if (auto altValue = meta->element("alt-data")) {
        info_.altData = ParseAltData(*altValue);
        if (info_.altData && info_.altData->offset <= meta->dataSize) {
            out.bodySize = info_.altData->offset;
            info_.altDataSize = meta->dataSize - info_.altData->offset;
        } else if (info_.altData) {
            out.bodyMissing = true; // the body would end past the data
        }
    }
    out.body = http::BodyLocation{path, 0, out.bodySize};
    if (options_.verifyBodies && !ChunkHashesMatch(file, *meta)) {
        out.bodyMissing = true;
        ++stats_.bodyHashMismatches;
    }
    info_.key = std::move(*key);
    ++stats_.resources;
    return true;
}

} // namespace formats::cache2
