#pragma once
// A read-only mapping of a file that another program may cut short while we read it.
//
// Reading a large file into fresh memory costs a page fault and a page cleared for every 4 KiB
// of it, and on a virtual machine each fresh page may first have to be handed over by the host:
// several times what copying the bytes costs. A mapping of the file shares the pages the system
// already holds for it, and costs neither. A plain mapping has one hazard: a page past the end
// of a file that shrank since it was mapped kills the process that touches it (SIGBUS). Here
// that page, and every later one of the mapping, is swapped for zeros instead, and the mapping
// remembers that it was cut: the reader sees zeros where the bytes went, which every parser of
// ours treats as it treats any other damage.
//
// The guard is a SIGBUS handler of the process: a thread that reads a mapping must not block that
// signal, and a handler installed later must pass on the bus errors it does not handle itself
// (where it does not, later files are read into memory instead of mapped).
//
// The bytes are those of the file as it is while they are read: a program that writes to the
// file meanwhile is seen at once. Parsers read every field through a bounds-checked reader over
// the mapping's fixed size, so such a change gives other values, never a read out of bounds.

#include <cstddef>
#include <optional>

namespace platform {

class FileMapping {
public:
    // The first `size` bytes of the open regular file `fd`, mapped read-only (the descriptor may
    // be closed afterwards). Nullopt when the host cannot map the file (a file system without
    // mappings, no address space left, too many mappings at once): read a copy instead.
    static std::optional<FileMapping> Map(int fd, std::size_t size);

    FileMapping(FileMapping&& other) noexcept;
    FileMapping& operator=(FileMapping&& other) noexcept;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    ~FileMapping();

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

    // Whether the file was cut short under the mapping: the pages from the first one touched past
    // the file's end on read as zeros.
    bool cutShort() const;

private:
    FileMapping(const unsigned char* data, std::size_t size, std::size_t mapped, int guard)
        : data_(data), size_(size), mapped_(mapped), guard_(guard) {}
    void release();

    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // whole pages
    int guard_ = -1;         // the slot that guards it; -1: nothing mapped
};

} // namespace platform
