// Prints the tables of an ESE database (a WebCache, a Windows Search index, an SRUM file...):
// per table its name, a header line of column names, then one tab-separated line per row, in
// key order. Values are formatted as Debian's esedbexport writes them where that is simple:
// integers in decimal, booleans as true/false, binary as lowercase hex, text as UTF-8 with a
// backslash doubled. A summary of what could not be read goes to stderr.

#include "EseFormat.h"
#include "Version.h"
#include "platform/ese/EseDatabase.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;

struct Options {
    std::string file;
    std::optional<std::string> table;
};

void printUsage(std::FILE* to) {
    std::fputs("usage: ese-dump [--table NAME] FILE\n"
               "Prints every table of the ESE database FILE, each after a line \"table NAME\",\n"
               "or only table NAME: a header line of column names, then one line per row,\n"
               "values separated by tabs. What could not be read is skipped and summed up on\n"
               "stderr.\n"
               "  --table NAME   only this table\n"
               "  --help         this text\n"
               "  --version      the program's version\n",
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

// Formatted text collects in one buffer that goes out in large writes: a table can have millions
// of rows. The buffer is small enough to stay in the processor's cache.
class Output {
public:
    explicit Output(std::FILE* to) : to_(to), buffer_(std::make_unique<char[]>(capacity_)) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Where up to `most` characters can be written; done() then says how far they went.
    char* room(std::size_t most) {
        if (most > capacity_ - size_) {
            flush();
            if (most > capacity_) {
                capacity_ = most;
                buffer_ = std::make_unique<char[]>(capacity_);
            }
        }
        return buffer_.get() + size_;
    }
    void done(char* end) { size_ = static_cast<std::size_t>(end - buffer_.get()); }

    void flush() {
        std::fwrite(buffer_.get(), 1, size_, to_);
        size_ = 0;
    }

private:
    std::FILE* to_;
    std::size_t capacity_ = 256 * 1024;
    std::size_t size_ = 0;
    std::unique_ptr<char[]> buffer_;
};

// A line of text (a table or column name) as Windows-1252, its control characters escaped.
void writeName(std::string_view name, Output& out) {
    out.done(esedump::writeAnsi(name, out.room(esedump::ansiBound(name))));
}

void writeCharacter(char c, Output& out) {
    char* to = out.room(1);
    *to = c;
    out.done(to + 1);
}

void dumpTable(const platform::ese::Database& database, const platform::ese::Table& table,
               bool named, Output& out) {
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
    platform::ese::TableCursor cursor(database, table);
    platform::ese::RowView row;
    while (cursor.next(row)) {
        char* to = out.room(esedump::rowBound(table, row) + 1);
        to = esedump::writeRow(table, row, to);
        *to++ = '\n';
        out.done(to);
    }
}
} // namespace

int main(int argc, char** argv) {
    Options options;
    switch (parseArguments(argc, argv, options)) {
    case Parsed::Help:
        printUsage(stdout);
        return 0;
    case Parsed::Version:
        std::printf("ese-dump %s\n", zezuvur::kVersion);
        return 0;
    case Parsed::Bad:
        printUsage(stderr);
        return kExitUsage;
    case Parsed::Run:
        break;
    }
    std::string error;
    const auto database = platform::ese::Database::open(options.file, &error);
    if (!database) {
        std::fprintf(stderr, "ese-dump: %s: %s\n", options.file.c_str(), error.c_str());
        return kExitFailure;
    }
    bool found = false;
    {
        Output out(stdout);
        for (const auto& table : database->tables()) {
            if (options.table && table.name != *options.table)
                continue;
            found = true;
            dumpTable(*database, table, !options.table, out);
        }
    }
    std::fflush(stdout);
    const auto& header = database->header();
    const auto& skipped = database->skipped();
    std::fprintf(stderr, "ese-dump: format 0x%x revision 0x%x, %u-byte pages, state %u%s%s%s\n",
                 header.formatVersion, header.formatRevision, header.pageSize, header.state,
                 header.state ==
                         static_cast<std::uint32_t>(platform::ese::DatabaseState::DirtyShutdown)
                     ? " (dirty shutdown: recent changes may be only in the logs)"
                     : "",
                 header.checksumMatches ? "" : ", header checksum does not match",
                 header.fromShadowCopy ? ", read from the shadow header" : "");
    std::fprintf(stderr,
                 "ese-dump: skipped %llu pages, %llu rows, %llu values, %llu catalog entries; "
                 "%llu walks cut short\n",
                 static_cast<unsigned long long>(skipped.pages),
                 static_cast<unsigned long long>(skipped.rows),
                 static_cast<unsigned long long>(skipped.values),
                 static_cast<unsigned long long>(skipped.catalogEntries),
                 static_cast<unsigned long long>(skipped.loops));
    if (options.table && !found) {
        std::fprintf(stderr, "ese-dump: no table %s\n", options.table->c_str());
        return kExitFailure;
    }
    return 0;
}
