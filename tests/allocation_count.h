#pragma once

#include <cstdint>

// Allocations through operator new since the test binary started.
std::uint64_t allocations_so_far();
// Blocks allocated through operator new and not yet deleted.
std::int64_t live_allocations();
