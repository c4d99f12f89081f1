// Gives freed heap memory back to the system. The allocator keeps what was freed in the arena of
// the thread that used it, so a burst of work that came and went (a large request body parsed on
// several threads at once, hundreds of live tabs that closed together) would stay in the
// process's memory for good. Callers say how much they let go; once that comes to enough to be
// worth a pass over the arenas and nothing more was let go for a moment, the free pages are
// returned, on a thread of its own.
//
//   memory::LetGo(body.size());   // after the request's body and what was made of it are gone
#pragma once

#include <cstddef>

namespace kamvoral::memory {

// Letting go of less than this in all is not worth a pass.
inline constexpr size_t kWorthReturning = 1u << 20;

// About `bytes` of heap memory were freed. Safe from any thread; never waits.
void LetGo(size_t bytes);

// Blocks of a megabyte and more (request bodies, the arrays of a large document) come straight
// from the system and go straight back, and an arena gives back what is free at its top beyond a
// megabyte. Left to itself, the allocator raises both bounds to the largest block freed so far,
// and from then on each thread's arena keeps the room of the largest body it ever read. Called
// once, at the start, before any thread.
void ReturnLargeBlocks();

}  // namespace kamvoral::memory
