/*
 * Keeps process-wide notes of containers that a search skipped or read only in part, under one
 * mutex. note() adds a note only when none exists yet for that index file, so the first reason and
 * the first partlyRead flag win. TakeSkippedContainers swaps the list out for an empty one, so
 * each note is handed out once.
 */
#include "platform/urlcache/SkippedContainers.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace platform::urlcache {

namespace {

std::mutex notesMutex;
std::vector<SkippedContainer> notes;

} // namespace

namespace {

void note(const std::filesystem::path& indexFile, std::string reason, bool partlyRead) {
    std::lock_guard lock(notesMutex);
    const bool known = std::any_of(notes.begin(), notes.end(), [&](const SkippedContainer& note) {
        return note.indexFile == indexFile;
    });
    if (!known)
        notes.push_back({indexFile, std::move(reason), partlyRead});
}

} // namespace

void NoteSkippedContainer(const std::filesystem::path& indexFile, std::string reason) {
    note(indexFile, std::move(reason), false);
}

void NotePartlyReadContainer(const std::filesystem::path& indexFile, std::string reason) {
    note(indexFile, std::move(reason), true);
}

std::vector<SkippedContainer> TakeSkippedContainers() {
    std::lock_guard lock(notesMutex);
    return std::exchange(notes, {});
}

} // namespace platform::urlcache
