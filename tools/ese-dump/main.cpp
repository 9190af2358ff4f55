// Prints the tables of an ESE database (a WebCache, a Windows Search index, an SRUM file...):
// per table its name, a header line of column names, then one tab-separated line per row, in
// key order. Values are formatted as Debian's esedbexport writes them where that is simple:
// integers in decimal, booleans as true/false, binary as lowercase hex, text as UTF-8 with a
// backslash doubled. A summary of what could not be read goes to stderr.

#include "EseFormat.h"
#include "Version.h"
#include "formats/ese/EseDatabase.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

struct Options {
    std::string file;
    std::optional<std::string> table;
};

void printUsage(std::FILE* to) {
    std::fputs("usage: zezuvur-ese-dump [--table NAME] FILE\n"
               "Prints every table of the ESE database FILE, each after a line \"table NAME\",\n"
               "or only table NAME: a header line of column names, then one line per row,\n"
               "values separated by tabs. What could not be read is skipped and summed up on\n"
               "stderr.\n"
               "  --table NAME   only this table\n"
               "  --help         this text\n"
               "  --version      the program's version\n"
               "\n"
               "Exit status:\n"
               "  0  every table asked for was written (parts that could not be read are\n"
               "     summed up on stderr)\n"
               "  1  the file is no ESE database or cannot be read, it has no table NAME,\n"
               "     or the output failed\n"
               "  2  a bad argument\n",
               to);
}

enum class Parsed { Run, Help, Version, Bad };

Parsed parseArguments(int argc, char** argv, Options& options) {
    bool fileSeen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return Parsed::Help;
        if (argument == "--version")
            return Parsed::Version;
        if (argument == "--table" && i + 1 < argc) {
            options.table = argv[++i];
        } else if (argument.rfind("--table=", 0) == 0) {
            options.table = argument.substr(8);
        } else if (argument == "--" && i + 1 < argc && !fileSeen) {
            options.file = argv[++i];
            fileSeen = true;
        } else if (!fileSeen && !argument.empty() && argument[0] != '-') {
            options.file = argument;
            fileSeen = true;
        } else {
            return Parsed::Bad;
        }
    }
    return fileSeen ? Parsed::Run : Parsed::Bad;
}

// Formatted text, in memory that grows as needed and is never cleared first.
class TextBuffer {
public:
    // Where up to `most` characters can be written; done() then says how far they went.
    char* room(std::size_t most) {
        if (most > capacity_ - size_) {
            const std::size_t capacity = std::max({kFirstCapacity, 2 * capacity_, size_ + most});
            auto grown = std::make_unique_for_overwrite<char[]>(capacity);
            if (size_ > 0)
                std::memcpy(grown.get(), data_.get(), size_);
            data_ = std::move(grown);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void done(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    std::string_view text() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }

private:
    // Enough for most slices: a buffer grows by copies.
    static constexpr std::size_t kFirstCapacity = 512 * 1024;
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A line of text (a table or column name) as Windows-1252, its control characters escaped.
void writeName(std::string_view name, TextBuffer& out) {
    out.done(esedump::writeAnsi(name, out.room(esedump::ansiBound(name))));
}

void writeCharacter(char c, TextBuffer& out) {
    char* to = out.room(1);
    *to = c;
    out.done(to + 1);
}

void writeHeader(const formats::ese::Table& table, bool named, TextBuffer& out) {
    if (named) {
        writeName("table ", out);
        writeName(table.name, out);
        writeCharacter('\n', out);
    }
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0)
            writeCharacter('\t', out);
        writeName(table.columns[i].name, out);
    }
    writeCharacter('\n', out);
}

void writeText(std::string_view text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stdout);
}

// A large table is formatted in slices (runs of its leaf pages), by a few threads at once, and
// written slice after slice. Only a few slices may wait to be written, so that the memory held
// stays a small part of the text.
constexpr std::size_t kSliceBytes = 256 * 1024; // of pages
constexpr std::size_t kSlicesAhead = 4;
// Written out whenever the text reaches this much, when a table is formatted by one thread.
constexpr std::size_t kFlushAt = 256 * 1024;
// The most text a slice holds while slices before it are still to be written. Rows that expand
// (compressed values, long values many rows share) can make a slice's text far larger than its
// pages: past this, its thread waits for its turn and writes as it goes.
constexpr std::size_t kSliceTextMost = 4 * 1024 * 1024;

// The rows of `cursor` into `out`; `full` is called each time the text reaches kFlushAt, to
// write it out or let it grow.
template <typename Full>
void formatRows(formats::ese::TableCursor& cursor, const formats::ese::Table& table,
                TextBuffer& out, Full full) {
    formats::ese::RowView row;
    while (cursor.next(row)) {
        char* to = out.room(esedump::rowBound(table, row) + 1);
        to = esedump::writeRow(table, row, to);
        *to++ = '\n';
        out.done(to);
        if (out.size() >= kFlushAt)
            full(out);
    }
}

void formatRows(formats::ese::TableCursor& cursor, const formats::ese::Table& table,
                TextBuffer& out) {
    formatRows(cursor, table, out, [](TextBuffer& text) {
        writeText(text.text());
        text.clear();
    });
}

struct Slice {
    std::vector<std::uint32_t> leaves;
};

// Formats slices in a few threads. Whichever thread finishes the next slice to be written writes
// it, and the finished ones after it: no thread waits on another while there is a slice to
// format. The buffers of written slices are kept for the next ones.
class SliceWriter {
public:
    SliceWriter(const formats::ese::Database& database, const formats::ese::Table& table,
                std::vector<Slice> slices)
        : database_(database), table_(table), slices_(std::move(slices)), texts_(slices_.size()),
          done_(slices_.size(), false) {}

    void run(unsigned workers) {
        std::vector<std::thread> threads;
        try {
            for (unsigned i = 1; i < workers; ++i)
                threads.emplace_back([this] { work(false); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: this one and those made share the work.
        }
        work(threads.empty());
        for (auto& thread : threads)
            thread.join();
    }

private:
    void work(bool alone) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(
                lock, [&] { return next_ >= slices_.size() || next_ < written_ + kSlicesAhead; });
            if (next_ >= slices_.size())
                return;
            const std::size_t slice = next_++;
            TextBuffer text;
            if (!spare_.empty()) {
                text = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            formats::ese::TableCursor cursor(database_, table_, slices_[slice].leaves);
            // Alone, each slice is the next to be written.
            bool streaming = alone;
            formatRows(cursor, table_, text, [&](TextBuffer& full) {
                if (!streaming && full.size() < kSliceTextMost)
                    return;
                if (!streaming) {
                    waitForTurn(slice);
                    streaming = true;
                }
                writeText(full.text());
                full.clear();
            });
            lock.lock();
            texts_[slice] = std::move(text);
            done_[slice] = true;
            writeFinished(lock);
        }
    }

    // Until every slice before `slice` is written: from then on nothing else is written until
    // `slice` is done, so its thread may write its text as it goes.
    void waitForTurn(std::size_t slice) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_ == slice && !writing_; });
    }

    // Writes the finished slices that are next in order, unless another thread is at it.
    void writeFinished(std::unique_lock<std::mutex>& lock) {
        if (writing_)
            return;
        writing_ = true;
        while (written_ < slices_.size() && done_[written_]) {
            TextBuffer text = std::move(texts_[written_]);
            lock.unlock();
            writeText(text.text());
            text.clear();
            lock.lock();
            spare_.push_back(std::move(text));
            ++written_;
            changed_.notify_all();
        }
        writing_ = false;
        changed_.notify_all();
    }

    const formats::ese::Database& database_;
    const formats::ese::Table& table_;
    const std::vector<Slice> slices_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<TextBuffer> texts_; // of the slices formatted and not yet written
    std::vector<bool> done_;
    std::vector<TextBuffer> spare_; // buffers written out, kept for the next slices
    std::size_t next_ = 0;          // the next slice to format
    std::size_t written_ = 0;       // slices written so far
    bool writing_ = false;          // a thread is writing slices out
};

void dumpTable(const formats::ese::Database& database, const formats::ese::Table& table, bool named,
               unsigned workers) {
    TextBuffer out;
    writeHeader(table, named, out);
    if (workers < 2) {
        formats::ese::TableCursor cursor(database, table);
        formatRows(cursor, table, out);
        writeText(out.text());
        return;
    }
    // Listing the leaves walks the tree's branch pages: the rows are read by the slices' cursors.
    const auto leaves = database.leafPages(table);
    const std::size_t perSlice = std::max<std::size_t>(1, kSliceBytes / database.header().pageSize);
    std::vector<Slice> slices;
    for (std::size_t at = 0; at < leaves.size(); at += perSlice) {
        const auto end =
            leaves.begin() + static_cast<std::ptrdiff_t>(std::min(at + perSlice, leaves.size()));
        slices.push_back(Slice{{leaves.begin() + static_cast<std::ptrdiff_t>(at), end}});
    }
    if (slices.size() < 2) {
        formats::ese::TableCursor cursor(database, table, leaves);
        formatRows(cursor, table, out);
        writeText(out.text());
        return;
    }
    writeText(out.text());
    SliceWriter(database, table, std::move(slices)).run(workers);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parseArguments(argc, argv, options)) {
    case Parsed::Help:
        printUsage(stdout);
        return 0;
    case Parsed::Version:
        std::printf("zezuvur-ese-dump %s\n", zezuvur::kVersion);
        return 0;
    case Parsed::Bad:
        printUsage(stderr);
        return kExitUsage;
    case Parsed::Run:
        break;
    }
    std::string error;
    const auto database = formats::ese::Database::open(options.file, &error);
    if (!database) {
        std::fprintf(stderr, "zezuvur-ese-dump: %s: %s\n", options.file.c_str(), error.c_str());
        return kExitFailure;
    }
    // Formatting takes most of the time: it is shared among the processors there are.
    const unsigned workers = std::min(std::thread::hardware_concurrency(), 4u);
    bool found = false;
    for (const auto& table : database->tables()) {
        if (options.table && table.name != *options.table)
            continue;
        found = true;
        dumpTable(*database, table, !options.table, workers);
    }
    std::fflush(stdout);
    const auto& header = database->header();
    const auto& skipped = database->skipped();
    std::fprintf(
        stderr, "zezuvur-ese-dump: format 0x%x revision 0x%x, %u-byte pages, state %u%s%s%s\n",
        header.formatVersion, header.formatRevision, header.pageSize, header.state,
        header.state == static_cast<std::uint32_t>(formats::ese::DatabaseState::DirtyShutdown)
            ? " (dirty shutdown: recent changes may be only in the logs)"
            : "",
        header.checksumMatches ? "" : ", header checksum does not match",
        header.fromShadowCopy ? ", read from the shadow header" : "");
    std::fprintf(
        stderr,
        "zezuvur-ese-dump: skipped %llu pages, %llu rows, %llu values, %llu catalog entries; "
        "%llu walks cut short, %llu stopped by the file's budget\n",
        static_cast<unsigned long long>(skipped.pages),
        static_cast<unsigned long long>(skipped.rows),
        static_cast<unsigned long long>(skipped.values),
        static_cast<unsigned long long>(skipped.catalogEntries),
        static_cast<unsigned long long>(skipped.loops),
        static_cast<unsigned long long>(skipped.overBudget));
    if (options.table && !found) {
        std::fprintf(stderr, "zezuvur-ese-dump: no table %s\n", options.table->c_str());
        return kExitFailure;
    }
    return 0;
}
