#pragma once
// Monotonic clock and sleeping.

// Seconds since an arbitrary fixed point; never goes backwards.
double koMonotonicSeconds();

// Microseconds since the same point.
long long koMonotonicMicros();

// Sleeps the calling thread for the given milliseconds (nothing for 0 or less).
void koSleepMs(int milliseconds);
