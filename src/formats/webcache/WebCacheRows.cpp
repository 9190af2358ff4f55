#include "formats/webcache/WebCacheContents.h"

#include "formats/webcache/WebCacheCookies.h"
#include "formats/webcache/WebCacheFields.h"

#include "platform/PagesAhead.h"
#include "platform/SeparateProcessors.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace formats::webcache {

// What the thread that reads the rows has handed over, container by container, and which
// container a walk waits for. Entries are handed over a batch at a time, as waking a waiting walk
// costs far more than reading one row.
class RowsArriving {
public:
    static constexpr std::size_t kBatch = 512;
    static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);

    struct HandedOver {
        std::vector<const WebCacheEntry*> chunks; // where the entries' chunks start
        std::size_t ready = 0;                    // entries that may be read
        bool complete = false;                    // no more will come
    };

    explicit RowsArriving(std::size_t containers) : containers(containers) {}

    ~RowsArriving() {
        stopping.store(true, std::memory_order_relaxed);
        if (thread.joinable())
            thread.join();
    }

    void handOver(std::size_t at, const WebCacheEntries& entries, bool complete) {
        {
            std::lock_guard guard(lock);
            HandedOver& container = containers[at];
            for (std::size_t chunk = container.chunks.size(); chunk < entries.chunkCount(); ++chunk)
                container.chunks.push_back(entries.chunkStart(chunk));
            container.ready = entries.size();
            container.complete = complete;
            if (complete && wanted == at)
                wanted = kNobody;
        }
        changed.notify_all();
    }

    // The container a walk waits for, if any.
    std::size_t waitedFor() {
        std::lock_guard guard(lock);
        return wanted;
    }

    void finish() {
        {
            std::lock_guard guard(lock);
            done = true;
        }
        changed.notify_all();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<HandedOver> containers;
    std::size_t wanted = kNobody;
    bool done = false;
    std::atomic<bool> stopping{false}; // the contents are going: stop reading
    std::thread thread;
};

namespace {

constexpr std::size_t kSecureDirectoryLength = 8;

// The number N of a table named `stem` followed by N; nullopt for other names.
std::optional<std::uint64_t> tableNumber(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || name.size() == stem.size())
        return std::nullopt;
    std::uint64_t number = 0;
    const char* first = name.data() + stem.size();
    const char* last = name.data() + name.size();
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

std::vector<std::string> secureDirectoriesOf(const std::string& names) {
    std::vector<std::string> folders;
    for (std::size_t at = 0; at + kSecureDirectoryLength <= names.size();
         at += kSecureDirectoryLength)
        folders.push_back(names.substr(at, kSecureDirectoryLength));
    return folders;
}

std::string withoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

// The columns of a Container_N table that make an entry.
struct EntryFields {
    explicit EntryFields(const Table& table)
        : url(fieldOf(table, "Url")), fileName(fieldOf(table, "Filename")),
          headers(fieldOf(table, "ResponseHeaders")), extension(fieldOf(table, "FileExtension")),
          secureDirectory(fieldOf(table, "SecureDirectory")), type(fieldOf(table, "Type")),
          accessCount(fieldOf(table, "AccessCount")), syncCount(fieldOf(table, "SyncCount")),
          exemptionDelta(fieldOf(table, "ExemptionDelta")), fileSize(fieldOf(table, "FileSize")),
          modified(fieldOf(table, "ModifiedTime")), expiry(fieldOf(table, "ExpiryTime")),
          accessed(fieldOf(table, "AccessedTime")), synced(fieldOf(table, "SyncTime")) {}

    Field url, fileName, headers, extension, secureDirectory, type, accessCount, syncCount,
        exemptionDelta, fileSize, modified, expiry, accessed, synced;
};

void fillEntry(const EntryFields& fields, const RowView& row, const ese::Database& database,
               WebCacheTexts& texts, WebCacheEntry& entry) {
    entry.url = keepText(row, fields.url, database, texts);
    entry.fileName = keepText(row, fields.fileName, database, texts);
    if (entry.fileName.size == 0)
        entry.fileName = {};
    entry.headerInfo = keepBytes(row, fields.headers, database, texts);
    entry.extension = keepText(row, fields.extension, database, texts);
    if (auto index = numberOf(row, fields.secureDirectory); index && *index <= 0xFFFFFFFFu)
        entry.secureDirectory = static_cast<std::uint32_t>(*index);
    entry.entryType = number32Of(row, fields.type);
    entry.hitRate = number32Of(row, fields.accessCount);
    entry.useCount = number32Of(row, fields.syncCount);
    entry.exemptDelta = number32Of(row, fields.exemptionDelta);
    entry.size = numberOf(row, fields.fileSize).value_or(0);
    entry.lastModified = fileTimeOf(row, fields.modified);
    entry.expireTime = fileTimeOf(row, fields.expiry);
    entry.lastAccess = fileTimeOf(row, fields.accessed);
    entry.lastSync = fileTimeOf(row, fields.synced);
}

// The data trees already read. A catalog may name one tree from thousands of tables: each would
// deliver the same rows again and walk its pages again, so only the first table gets them.
class TreesRead {
public:
    bool first(const Table& table) {
        if (roots_.insert(table.rootPage).second)
            return true;
        ++again_;
        return false;
    }
    std::uint64_t again() const { return again_; }

private:
    std::unordered_set<std::uint32_t> roots_;
    std::uint64_t again_ = 0;
};

// What is read after the containers are listed.
struct RowsToRead {
    KeptBudget budget;
    std::vector<const Table*> tables; // by container; null: none to read
    std::size_t firstCookies = 0;     // the containers from here on hold cookies
    std::uint64_t treesMetAgain = 0;  // tables left without rows: their tree was read for another
};

// Reads the rows of the listed containers: by default in their order, but first the one a walk
// waits for, switching between batches. A container of cookies comes whole (its groups' times and
// sizes are final only at the end of its table), after every History container, which name the
// user of its URLs.
class RowsReader {
public:
    RowsReader(const ese::Database& database, WebCacheContents& contents, RowsToRead toRead,
               RowsArriving* arriving)
        : database_(database), contents_(contents), toRead_(std::move(toRead)), arriving_(arriving),
          reading_(contents.containers.size()) {
        // On a thread of its own, the reader's fresh memory is faulted in beside it; the thread
        // and its PagesAhead end before the contents are freed.
        if (arriving_ != nullptr)
            for (WebCacheContainer& container : contents_.containers) {
                container.entries.faultInAhead();
                container.texts.faultInAhead();
            }
    }

    void readAll() {
        for (;;) {
            if (arriving_ != nullptr && arriving_->stopping.load(std::memory_order_relaxed))
                return;
            const std::size_t at = pick();
            if (at == RowsArriving::kNobody)
                break;
            readBatch(at);
        }
        contents_.skipped = database_.skipped();
        contents_.skipped.rows += toRead_.budget.rowsLeftOut();
        contents_.skipped.loops += toRead_.treesMetAgain;
    }

private:
    // A container partly read.
    struct Reading {
        Reading(const ese::Database& database, const Table& table)
            : fields(table), cursor(database, table) {}
        EntryFields fields;
        ese::TableCursor cursor;
        RowView row;
    };

    bool finished(std::size_t at) const { return toRead_.tables[at] == nullptr || done_[at]; }

    std::size_t pick() {
        if (done_.empty())
            done_.assign(contents_.containers.size(), false);
        std::size_t at = arriving_ != nullptr ? arriving_->waitedFor() : RowsArriving::kNobody;
        if (at == RowsArriving::kNobody || finished(at)) {
            at = RowsArriving::kNobody;
            for (std::size_t next = 0; next < done_.size(); ++next)
                if (!finished(next)) {
                    at = next;
                    break;
                }
        }
        if (at != RowsArriving::kNobody && at >= toRead_.firstCookies)
            for (std::size_t history = 0; history < toRead_.firstCookies; ++history)
                if (!finished(history) && contents_.containers[history].name == "History")
                    return history;
        return at;
    }

    void readBatch(std::size_t at) {
        WebCacheContainer& container = contents_.containers[at];
        if (at >= toRead_.firstCookies) {
            if (user_.empty())
                user_ = UserOfDatabase(contents_);
            ReadCookieRows(database_, *toRead_.tables[at], user_, container, toRead_.budget);
            complete(at);
            return;
        }
        auto& reading = reading_[at];
        if (!reading)
            reading = std::make_unique<Reading>(database_, *toRead_.tables[at]);
        for (std::size_t rows = 0; rows < RowsArriving::kBatch; ++rows) {
            if (!reading->cursor.next(reading->row)) {
                reading.reset();
                complete(at);
                return;
            }
            const RowView& row = reading->row;
            const EntryFields& fields = reading->fields;
            if (toRead_.budget.take(sizeof(WebCacheEntry) + valueSize(row, fields.url) +
                                    valueSize(row, fields.fileName) +
                                    valueSize(row, fields.headers) +
                                    valueSize(row, fields.extension)))
                fillEntry(fields, row, database_, container.texts,
                          container.entries.emplace_back());
        }
        if (arriving_ != nullptr)
            arriving_->handOver(at, container.entries, false);
    }

    void complete(std::size_t at) {
        done_[at] = true;
        if (arriving_ != nullptr)
            arriving_->handOver(at, contents_.containers[at].entries, true);
    }

    const ese::Database& database_;
    WebCacheContents& contents_;
    RowsToRead toRead_;
    RowsArriving* arriving_;
    std::vector<std::unique_ptr<Reading>> reading_;
    std::vector<bool> done_;
    std::string user_;
};

// A container, and the table of its rows when it is the first to name that table's tree.
void addContainer(WebCacheContents& contents, RowsToRead& toRead, TreesRead& trees,
                  WebCacheContainer container, const Table* table) {
    contents.containerByTable.emplace(container.table, contents.containers.size());
    contents.containers.push_back(std::move(container));
    toRead.tables.push_back(table != nullptr && trees.first(*table) ? table : nullptr);
}

// The containers, without their rows, and what to read for them.
void listContainers(const ese::Database& database, WebCacheContents& contents, RowsToRead& toRead) {
    contents.opened = true;
    contents.state = database.header().state;
    contents.dirty =
        database.header().state == static_cast<std::uint32_t>(ese::DatabaseState::DirtyShutdown);

    KeptBudget& budget = toRead.budget;
    TreesRead trees;
    if (const Table* table = database.table("Containers")) {
        const Field idField = fieldOf(*table, "ContainerId");
        const Field nameField = fieldOf(*table, "Name");
        const Field partitionField = fieldOf(*table, "PartitionId");
        const Field directoryField = fieldOf(*table, "Directory");
        const Field secureField = fieldOf(*table, "SecureDirectories");
        std::vector<std::pair<std::uint64_t, WebCacheContainer>> rows;
        ese::TableCursor cursor(database, *table);
        RowView row;
        while (cursor.next(row)) {
            auto id = numberOf(row, idField);
            if (!id || !budget.take(sizeof(WebCacheContainer) + valueSize(row, nameField) +
                                    valueSize(row, partitionField) +
                                    valueSize(row, directoryField) + valueSize(row, secureField)))
                continue;
            WebCacheContainer container;
            container.table = "Container_" + std::to_string(*id);
            container.name = textOf(row, nameField).value_or("");
            container.partition = textOf(row, partitionField).value_or("");
            container.directory =
                withoutTrailingSeparators(textOf(row, directoryField).value_or(""));
            container.secureDirectories =
                secureDirectoriesOf(textOf(row, secureField).value_or(""));
            rows.emplace_back(*id, std::move(container));
        }
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [id, container] : rows) {
            // Two rows naming one table would deliver its entries twice.
            if (contents.containerByTable.contains(container.table))
                continue;
            if (contents.containers.size() >= kMaxWebCacheContainers) {
                ++contents.containersLeftOut;
                continue;
            }
            const Table* rowsTable = database.table(container.table);
            addContainer(contents, toRead, trees, std::move(container), rowsTable);
        }
    }
    toRead.firstCookies = contents.containers.size();

    std::vector<std::pair<std::uint64_t, const Table*>> cookieTables;
    for (const Table& table : database.tables()) {
        if (auto number = tableNumber(table.name, "CookieEntryEx_"))
            cookieTables.emplace_back(*number, &table);
    }
    std::sort(cookieTables.begin(), cookieTables.end());
    for (const auto& [number, table] : cookieTables) {
        WebCacheContainer container;
        container.table = table->name;
        container.name = "Cookies";
        container.filesOfTheirOwn = false;
        if (contents.containers.size() >= kMaxWebCacheContainers) {
            ++contents.containersLeftOut;
            continue;
        }
        addContainer(contents, toRead, trees, std::move(container), table);
    }
    toRead.treesMetAgain = trees.again();
}

RowsToRead rowsToReadFor(const ese::Database& database) {
    return RowsToRead{
        KeptBudget((database.pageCount() + 1) * database.header().pageSize), {}, 0, 0};
}

} // namespace

WebCacheContents::WebCacheContents() = default;
WebCacheContents::~WebCacheContents() = default;

void WebCacheContents::waitUntilRead() const {
    if (!arriving)
        return;
    std::unique_lock guard(arriving->lock);
    arriving->changed.wait(guard, [&] { return arriving->done; });
}

WebCacheEntryWalk::WebCacheEntryWalk(const WebCacheContents& contents, std::size_t container)
    : contents_(contents), container_(container) {}

const WebCacheEntry* WebCacheEntryWalk::next() {
    if (next_ == ready_ && !complete_)
        takeMore();
    if (next_ == ready_)
        return nullptr;
    const auto [chunk, offset] = WebCacheEntries::place(next_++);
    return chunks_[chunk] + offset;
}

void WebCacheEntryWalk::takeMore() {
    RowsArriving* arriving = contents_.arriving.get();
    if (arriving == nullptr) {
        const WebCacheEntries& entries = contents_.containers[container_].entries;
        for (std::size_t chunk = 0; chunk < entries.chunkCount(); ++chunk)
            chunks_.push_back(entries.chunkStart(chunk));
        ready_ = entries.size();
        complete_ = true;
        return;
    }
    std::unique_lock guard(arriving->lock);
    const RowsArriving::HandedOver& handed = arriving->containers[container_];
    if (handed.ready == next_ && !handed.complete && !arriving->done) {
        arriving->wanted = container_;
        arriving->changed.wait(
            guard, [&] { return arriving->done || handed.complete || handed.ready > next_; });
    }
    chunks_.assign(handed.chunks.begin(), handed.chunks.end());
    ready_ = handed.ready;
    complete_ = handed.complete || arriving->done;
}

std::shared_ptr<const WebCacheContents>
ReadWebCacheContents(std::unique_ptr<ese::Database> database, const std::string& error) {
    auto contents = std::make_shared<WebCacheContents>();
    if (!database) {
        contents->error = error.empty() ? "no ESE database" : error;
        return contents;
    }
    try {
        std::shared_ptr<const ese::Database> shared = std::move(database);
        RowsToRead toRead = rowsToReadFor(*shared);
        listContainers(*shared, *contents, toRead);
        RowsReader(*shared, *contents, std::move(toRead), nullptr).readAll();
        contents->database = std::move(shared);
    } catch (const std::bad_alloc&) {
        contents->containers.clear();
        contents->containers.shrink_to_fit();
        contents->containerByTable.clear();
        contents->error = "too big to hold in memory";
    }
    return contents;
}

std::shared_ptr<const WebCacheContents>
ReadWebCacheContentsAhead(std::unique_ptr<ese::Database> database, const std::string& error) {
    auto contents = std::make_shared<WebCacheContents>();
    if (!database) {
        contents->error = error.empty() ? "no ESE database" : error;
        return contents;
    }
    std::shared_ptr<RowsReader> reader;
    try {
        contents->database = std::move(database);
        RowsToRead toRead = rowsToReadFor(*contents->database);
        listContainers(*contents->database, *contents, toRead);
        contents->arriving = std::make_unique<RowsArriving>(contents->containers.size());
        // A container without rows of its own is complete before anything is read.
        for (std::size_t at = 0; at < toRead.tables.size(); ++at)
            contents->arriving->containers[at].complete = toRead.tables[at] == nullptr;
        reader = std::make_shared<RowsReader>(*contents->database, *contents, std::move(toRead),
                                              contents->arriving.get());
    } catch (const std::bad_alloc&) {
        contents->arriving.reset();
        contents->containers.clear();
        contents->containers.shrink_to_fit();
        contents->containerByTable.clear();
        contents->error = "too big to hold in memory";
        return contents;
    }
    RowsArriving& arriving = *contents->arriving;
    WebCacheContents& filled = *contents;
    // The thread never outlives the contents: their destructor stops it and waits for it.
    auto read = [&filled, &arriving, reader] {
        try {
            platform::PagesAhead pagesAhead;
            reader->readAll();
        } catch (const std::bad_alloc&) {
            // What was handed over stays; the rest is missing, and the counts say so.
            filled.error = "too big to hold in memory";
            filled.skipped = filled.database->skipped();
            ++filled.skipped.overBudget;
        }
        arriving.finish();
    };
    try {
        arriving.thread = std::thread([read, taker = platform::ProcessorsOfThisThread()] {
            platform::EnterProcessorsApartFrom(taker);
            read();
        });
    } catch (const std::system_error&) {
        read(); // no thread to be had: read them here and now
    }
    return contents;
}

std::shared_ptr<const WebCacheContents> ReadWebCacheBytes(std::string bytes) {
    std::string error;
    auto database = ese::Database::fromBytes(std::move(bytes), &error);
    return ReadWebCacheContents(std::move(database), error);
}

} // namespace formats::webcache
