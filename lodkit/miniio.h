#pragma once
// Small utilities of the terrain kit: whole-file reading and writing, a file test, and the timer
// (a monotonic clock read in seconds and a polling wait). None of them keeps shared state; all
// may be called from any thread.

#include <cstddef>
#include <cstdio>

namespace miniio
{
// True when the name opens for binary reading and is a regular file (a directory is not a file
// here, although it opens on this system).
bool file_exists(const char* name);

// Writes the block to the file, creating or truncating it. A byte count of 0, a file that does
// not open and a short write are fatal reports (see lodkit/minierror.h).
void write_whole_file(const char* name, const unsigned char* data, unsigned int bytes);

// Reads the whole file into a block allocated with malloc, owned by the caller (free it with
// free), and stores its size in *bytes. Returns null, leaving *bytes alone, for a file that does
// not open or is empty. A file too large for a 32-bit count gets a load warning and null; a
// failed allocation is a fatal report.
unsigned char* read_whole_file(const char* name, unsigned int* bytes);

// Reads the next `bytes` bytes of an open file into a block allocated with malloc (the caller
// frees it). Null, before anything is allocated, when the rest of the file is shorter than that
// (so a header that declares more than its file holds costs nothing), for 0 bytes or beyond 4 GiB,
// and for a failed read.
unsigned char* read_file_block(std::FILE* file, unsigned long long bytes);

// The same, handing each piece of the block to `piece` (with `context`) as soon as it has been
// read, while it is still in the processor's cache: a caller that rewrites the block (a byte
// order swap) saves a second pass over memory. The pieces follow one another from the block's
// start; each but the last holds a multiple of 64 bytes.
unsigned char* read_file_block(std::FILE* file, unsigned long long bytes,
                               void (*piece)(unsigned char* data, size_t bytes, void* context),
                               void* context);

// Seconds on the monotonic high-resolution clock.
double current_seconds();

// Blocks the calling thread for the given seconds, polling the clock in 1 ms sleeps so that the
// wait ends within about one scheduler tick of its target. Returns at once for 0 or less.
void wait_seconds(double seconds);
} // namespace miniio
