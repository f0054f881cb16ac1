#pragma once
// SPDX-License-Identifier: MIT
// FIFOs for tests of code that must refuse them, made so that a reader which waits on one
// anyway cannot hang the test run: while the guard lives, a watchdog thread opens and closes
// each FIFO every two seconds, which lets a blocked open return (its reads then see the end of
// the data). Fired() tells whether the watchdog ever found a reader waiting.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kotest
{
class FifoGuard
{
public:
    FifoGuard() : _thread([this] { Watch(); }) {}
    ~FifoGuard()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    // Makes a FIFO at the path (replacing a file there); false when it cannot be made.
    bool Make(const std::string& path)
    {
        ::unlink(path.c_str());
        if (::mkfifo(path.c_str(), 0600) != 0)
            return false;
        std::lock_guard<std::mutex> lock(_mutex);
        _fifos.push_back(path);
        return true;
    }

    // True when a reader was found waiting on one of the FIFOs and had to be let go.
    bool Fired() const { return _fired; }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_wake.wait_for(lock, std::chrono::seconds(2), [this] { return _stop; }))
        {
            for (const std::string& fifo : _fifos)
            {
                // A reader, when one waits, is released by this open; without one the open
                // of the write end fails at once.
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                {
                    _fired = true;
                    ::close(fd);
                }
            }
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    std::atomic<bool> _fired{false};
    std::vector<std::string> _fifos;
    std::thread _thread;
};
} // namespace kotest
