#pragma once

// Small writes to one connection leaving together: a batch of requests over
// one multiplexed connection is written a frame at a time, and every write
// that leaves as a packet of its own costs both ends a wake-up. Between
// holdSends and releaseSends what is written to a connected TCP socket waits
// and then leaves in as few packets as it fills (Linux TCP_CORK); where the
// system has no such hold, both do nothing. Every failure is ignored: a
// socket that is closed or no socket any more is simply not held.

#include <cstdint>

namespace solvane::platform {

// Whether holdSends does anything here: where it does not, nobody needs to
// know the sockets.
bool sendsCanBeHeld();
void holdSends(std::uintptr_t socket);
void releaseSends(std::uintptr_t socket);
// Closes a socket (for a library that lets its caller close them).
void closeSocket(std::uintptr_t socket);

}  // namespace solvane::platform
