#pragma once
// Hints for the thread's PagesAhead (PagesAhead.h), if it has one; cheap to include where memory
// grows.

#include <cstddef>

namespace platform {

// Asks the calling thread's PagesAhead, if it has one, to fault [start, start + size) in for
// writing. Only a hint, dropped when it cannot be taken: it never throws, and the contents never
// change. A block announced must stay allocated until it is withdrawn or the PagesAhead is gone.
void FaultInAhead(void* start, std::size_t size) noexcept;

// Takes back what was announced of [start, start + size), before that memory is freed: once this
// returns, nothing of it is faulted in any more.
void WithdrawFaultInAhead(const void* start, std::size_t size) noexcept;

} // namespace platform
