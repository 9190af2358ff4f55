#pragma once
// One cache entry as one line of zezuvur-dump's output (the columns are listed in its --help),
// formatted straight into a large buffer that is written out in big pieces.

#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

namespace urlcachedump {

class Output {
public:
    Output() : buffer_(kFlushAt) {}
    ~Output() { flush(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Room for `bytes` more, to be written through the returned cursor and handed back with
    // commit(); the writers then need no checks of their own.
    char* claim(std::size_t bytes);
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    // Writes out what is buffered; false once a write has failed.
    bool flush();

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

void PrintEntry(Output& out, const win::INTERNET_CACHE_ENTRY_INFOA& entry);

} // namespace urlcachedump
