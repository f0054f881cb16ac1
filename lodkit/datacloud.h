#pragma once
// The terrain kit's asynchronous tile-data cache. It sits between a tile pager (lodkit/miniload.h)
// and the host's file access: the pager's requests become jobs, the files of a job are loaded
// into data buffers (lodkit/database.h) by a host callback on worker threads, the loaded buffers
// are kept in a cache keyed by file name, and finished tiles are handed back to the pager a few
// per frame within a time slot, nearest to the viewer first. A request the pager cannot wait for
// (a tile that has no data yet) is loaded at once on the calling thread.
//
// Threads: the kit creates none. The host hands in a thread-start and a thread-join callback and
// two locks (the list lock and an optional I/O lock). start_workers asks for one thread per idle
// slot (1 .. worker count) running worker_entry, which loads while work is left and then polls
// for the keep-alive time before it ends; it is joined at the next start in its slot, on an
// immediate request for the entry it loads, and when the callbacks, the worker count or the cache
// go. Every other operation runs on the host's drawing thread. The job list and the links of the
// cache list change only on that thread (under the list lock while workers run); workers change
// entry flags, records and the pending count under the list lock, and release the list lock
// before they take the I/O lock, so the two are never held together. A worker fills an entry's
// record with the list lock released, then stores `loaded` last (release); the drawing thread
// reads it (acquire) before it looks at the record. The delivered records share the cache's data
// blocks: the pager is switched to external buffers, and a block stays the cache's until a purge.
//
// Errors: missing file callbacks, a negative time or size limit and inconsistent thread callbacks
// are fatal reports (lodkit/minierror.h) that fail the call. A file name asked for again with
// another kind, tile or level is refused with a warning (that request gets nothing). A load that
// fails is neither marked usable nor delivered: its job and entry are dropped and the file is
// tried again when it is asked for again.
#include "lodkit/database.h"
#include "lodkit/miniload.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class datacloud;

// Handed to every started thread; the host keys its thread objects by the slot.
struct worker_arg
{
    int slot;
    datacloud* cloud;
};

typedef int (*worker_entry_function)(worker_arg* arg);
// Loads one file into the record (kind 0 height or fog map, 1 texture; slot 0 for the calling
// thread, else the worker's); nonzero on success.
typedef int (*file_load_callback)(const char* name, database* record, int kind, int slot,
                                  void* data);
typedef int (*file_check_callback)(const char* name, int kind, void* data);
typedef void (*thread_start_callback)(worker_entry_function entry, worker_arg* arg, void* data);
typedef void (*thread_join_callback)(worker_arg* arg, void* data);
typedef void (*lock_callback)(void* data);

// The smaller of the two.
double mind(double a, double b);

class datacloud
{
public:
    struct cache_entry
    {
        std::string name;                 // the cache key
        database* buffer = nullptr;       // own record
        int col = 0, row = 0;
        unsigned char kind = 0;           // 0 height or fog map, 1 texture
        std::atomic<bool> preload{false}; // created by a preload and not asked for otherwise since
        int level = 0;
        int use_count = 0;                // queued jobs that refer to it (drawing thread only)
        std::atomic<bool> loaded{false};  // set last, after the record is complete
        std::atomic<bool> loading{false};
        std::atomic<bool> timed_out{false};
        std::atomic<bool> failed{false};  // loaded, but the load failed: dropped, tried again later
        int worker_slot = 0;              // under the list lock
        std::atomic<double> time_stamp{0.0};
        cache_entry* previous = nullptr;
        cache_entry* next = nullptr;
    };

    struct cache_job
    {
        int col = 0, row = 0;
        cache_entry* height = nullptr;
        int height_level = 0;
        cache_entry* texture = nullptr;
        int texture_level = 0;
        cache_entry* fog = nullptr;
        bool preload = false;
        cache_job* previous = nullptr;
        cache_job* next = nullptr;
    };

    // A worker count below 1 becomes 1. Switches the pager to external buffers.
    datacloud(miniload* pager, int workers = 1);
    ~datacloud();

    datacloud(const datacloud&) = delete;
    datacloud& operator=(const datacloud&) = delete;

    // ---- set-up (drawing thread); false: refused with a fatal report ----
    bool set_file_callbacks(file_load_callback load, void* file_data, file_check_callback check,
                            int view_levels, float preload_distance, float texture_range,
                            int texture_base_size, int margin, int sweep_frames, int expiry_age);
    void set_height_range_callback(elevation_range_callback callback, void* data);
    void set_texture_size_callback(texture_size_callback callback, void* data);
    bool set_time_limits(double time_slot, double expiry_minutes, double request_timeout);
    bool set_size_limit(double megabytes);
    bool set_thread_callbacks(thread_start_callback start, void* thread_data,
                              thread_join_callback join, lock_callback lock,
                              lock_callback unlock, lock_callback io_lock = nullptr,
                              lock_callback io_unlock = nullptr);
    void set_worker_count(int workers);
    void set_keep_data(int flag) { keep_data = flag; }
    void set_io_locking(int flag) { io_locking = flag; }
    void set_auto_compress(int flag) { auto_compress = flag; }
    void set_compress_above_level0(int flag) { compress_above_level0 = flag; }
    void set_keep_alive(float seconds) { keep_alive = seconds; }
    void set_wait_step(float seconds) { wait_step = seconds; }

    double cache_size_mb() const;
    bool check_file(const char* name, int kind);
    int worker_count() const { return workers; }
    int pending_count() const { return pending.load(); }
    bool threads_are_active() const { return threads_active.load(); }
    // True once the slot's worker has been asked to stop (for hosts and tests that watch it).
    bool stop_requested(int slot) const { return stop[slot].load(); }

    // ---- the pager's callbacks (drawing thread), data = the cache ----
    static int request_tile(int col, int row, const char* height_file, int height_level,
                            const char* texture_file, int texture_level, const char* fog_file,
                            void* cloud, database* height, database* texture, database* fog);
    static void preload_tile(int col, int row, const char* height_file, int height_level,
                             const char* texture_file, int texture_level, const char* fog_file,
                             void* cloud);
    static void deliver_tile(int* col, int* row, database* height, int* height_level,
                             database* texture, int* texture_level, database* fog, void* cloud);

    // One delivery: true when a tile was handed out (front: the front job, whatever its state).
    bool deliver(database* height, database* texture, database* fog, bool front, int* col,
                 int* row, int* height_level, int* texture_level);

    // ---- workers ----
    static int worker_entry(worker_arg* arg);
    void worker_loop(int slot);
    bool load_next(int slot);
    void start_workers();
    void request_stop(int slot);
    void join_workers(int slot);

    // ---- locks (taken only while threads are active) ----
    void lock_list();
    void unlock_list();
    void lock_io();
    void unlock_io();

    // ---- the record (the lists are the drawing thread's) ----
    miniload* pager = nullptr;
    cache_entry* cache_first = nullptr;
    cache_entry* cache_last = nullptr;
    int cache_count = 0;
    cache_job* job_first = nullptr;
    cache_job* job_last = nullptr;
    int job_count = 0;
    // Read by the workers while the host may change them: atomic.
    std::atomic<double> time_slot{0.02};
    std::atomic<double> expiry{0.5};          // minutes; 0 never
    std::atomic<double> request_timeout{1.0}; // seconds; 0 never
    double size_limit = 128.0;       // megabytes; 0 no limit
    int keep_data = 0;
    int io_locking = 1;
    int auto_compress = 0;
    int compress_above_level0 = 0;
    float keep_alive = 10.0f;
    float wait_step = 0.001f;

private:
    void allocate_slots(int count);
    void update_eye();
    float priority(const cache_entry* e) const;
    cache_job* find_job(const char* h, const char* t, const char* f, bool immediate, bool preload);
    cache_job* add_job(int col, int row, const char* h, int hl, const char* t, int tl,
                       const char* f, bool immediate, bool preload);
    void remove_job(cache_job* job);
    cache_entry* find_buffer(const char* name) const;
    cache_entry* acquire_buffer(const char* name, int col, int row, int kind, bool immediate,
                                bool preload, int level);
    void insert_buffer(cache_entry* e);
    void remove_buffer(cache_entry* e);
    void load_buffer(cache_entry* e, int slot);
    void drop_dead_jobs();
    void drop_timed_out();
    void drop_expired();
    void enforce_size_limit(double bytes);
    static bool job_ready(const cache_job* job);
    static bool job_failed(const cache_job* job);
    void copy_records(const cache_job* job, database* height, database* texture, database* fog);

    int workers = 1;
    int running = 0;                     // drawing thread only
    std::atomic<int> pending{0};
    std::atomic<bool> threads_active{false};
    bool delivering = false;
    double slot_start = 0.0;
    file_load_callback load_callback = nullptr;
    file_check_callback check_callback = nullptr;
    void* file_data = nullptr;
    thread_start_callback thread_start = nullptr;
    thread_join_callback thread_join = nullptr;
    lock_callback lock = nullptr, unlock = nullptr, io_lock = nullptr, io_unlock = nullptr;
    void* thread_data = nullptr;
    std::unique_ptr<std::atomic<bool>[]> busy, stop, idle;
    std::vector<worker_arg> args;
    // The pager grid's eye in tile units, copied on the drawing thread for the workers' priority.
    std::atomic<float> eye_col{0.0f}, eye_row{0.0f};
    int grid_cols = 1, grid_rows = 1;
};
