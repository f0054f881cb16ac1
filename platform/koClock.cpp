/*
 * Wraps the standard steady clock, which changes to the system time do not affect, and a thread
 * sleep that ignores counts of zero or less.
 */
#include "platform/koClock.h"

#include <chrono>
#include <thread>

double koMonotonicSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

long long koMonotonicMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void koSleepMs(int milliseconds)
{
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
