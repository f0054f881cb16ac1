// The terrain kit's asynchronous tile-data cache.
#include "lodkit/datacloud.h"

#include "lodkit/minierror.h"
#include "lodkit/miniio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Caches the tile files that a pager asks for and loads them on worker threads, or on the calling
// thread when no thread callback is set. A request becomes a job that points to up to three cache
// entries; load_next picks the unloaded entry with the highest priority, and deliver hands out a
// job once its entries are loaded. Jobs hold their entries through use_count, and the purges
// remove only entries whose count is 0. The job list and the links of the entry list are changed
// by the calling thread alone, so requests and deliveries must come from one thread. Workers share
// the entries, which the list lock and the atomic fields protect.
const char kSource[] = "datacloud";

bool SameName(const char* a, const std::string* b)
{
    // Two absent names match, so a request without a fog file finds a queued job that has none
    // either.
    if (!a || !b)
        return !a && !b;
    return *b == a;
}

const std::string* NameOf(const datacloud::cache_entry* e)
{
    return e ? &e->name : nullptr;
}
} // namespace

double mind(double a, double b)
{
    return a < b ? a : b;
}

// ---- construction ----------------------------------------------------------------------------

datacloud::datacloud(miniload* pager_, int workers_) : pager(pager_)
{
    allocate_slots(workers_ < 1 ? 1 : workers_);
    if (pager)
    {
        pager->set_external_buffers(1);
        // priority divides by the squared grid size, so neither side may be 0.
        grid_cols = std::max(pager->cols, 1);
        grid_rows = std::max(pager->rows, 1);
    }
}

datacloud::~datacloud()
{
    // The order matters: workers walk the entry list, so they end first, and remove_job writes to
    // the entries' counts, so jobs go before entries.
    join_workers(0);
    while (job_first)
        remove_job(job_first);
    while (cache_first)
        remove_buffer(cache_first);
}

void datacloud::allocate_slots(int count)
{
    workers = count;
    // Slot 0 stands for the calling thread and slots 1 to count for workers, hence one element
    // more. Running threads use these arrays and pointers into args, so callers join the workers
    // before coming here again.
    busy.reset(new std::atomic<bool>[count + 1]);
    stop.reset(new std::atomic<bool>[count + 1]);
    idle.reset(new std::atomic<bool>[count + 1]);
    args.assign(count + 1, worker_arg{0, this});
    for (int s = 0; s <= count; s++)
    {
        busy[s] = false;
        stop[s] = false;
        // idle means that the slot has no thread left to join; busy means that its thread is still
        // in its loop. A thread that has finished but is not joined is neither.
        idle[s] = true;
        args[s].slot = s;
    }
}

// ---- set-up ----------------------------------------------------------------------------------

bool datacloud::set_file_callbacks(file_load_callback load, void* data, file_check_callback check,
                                   int view_levels, float preload_distance, float texture_range,
                                   int texture_base_size, int margin, int sweep_frames,
                                   int expiry_age)
{
    // A missing callback is reported and refused before anything is stored, so the earlier
    // callbacks stay in force.
    if (!kit_guard([&] {
            if (!load || !check)
                report_error(kSource, __LINE__);
        }))
        return false;
    load_callback = load;
    check_callback = check;
    file_data = data;
    if (!pager)
        return true;
    // The pager calls static functions, so the object itself travels along as their data pointer.
    return pager->set_request_callbacks(&datacloud::request_tile, this, &datacloud::preload_tile,
                                        &datacloud::deliver_tile, view_levels, preload_distance,
                                        texture_range, texture_base_size, margin, sweep_frames,
                                        expiry_age);
}

void datacloud::set_height_range_callback(elevation_range_callback callback, void* data)
{
    if (!pager)
        return;
    pager->range_callback = callback;
    pager->range_data = data;
}

void datacloud::set_texture_size_callback(texture_size_callback callback, void* data)
{
    if (!pager)
        return;
    pager->size_callback = callback;
    pager->size_data = data;
}

bool datacloud::set_time_limits(double slot, double expiry_minutes, double timeout)
{
    return kit_guard([&] {
        // The negated comparisons refuse NaN as well as negative numbers. All three are tested
        // before the first is stored, so a refused call changes nothing.
        if (!(slot >= 0) || !(expiry_minutes >= 0) || !(timeout >= 0))
            report_error(kSource, __LINE__);
        time_slot = slot;
        expiry = expiry_minutes;
        request_timeout = timeout;
    });
}

bool datacloud::set_size_limit(double megabytes)
{
    return kit_guard([&] {
        if (!(megabytes >= 0))
            report_error(kSource, __LINE__);
        // 0 switches the limit off.
        size_limit = megabytes;
    });
}

bool datacloud::set_thread_callbacks(thread_start_callback start, void* data,
                                     thread_join_callback join, lock_callback lock_,
                                     lock_callback unlock_, lock_callback io_lock_,
                                     lock_callback io_unlock_)
{
    if (!kit_guard([&] {
            // Threads need a way to be joined and both list locks. The I/O lock is optional, but
            // it cannot come without its unlock.
            if (start && (!join || !lock_ || !unlock_))
                report_error(kSource, __LINE__);
            if (io_lock_ && !io_unlock_)
                report_error(kSource, __LINE__);
        }))
        return false;
    // Running workers were started with the old callbacks and have to be joined through them,
    // before they are replaced.
    join_workers(0);
    thread_start = start;
    thread_data = data;
    thread_join = join;
    lock = lock_;
    unlock = unlock_;
    io_lock = io_lock_;
    io_unlock = io_unlock_;
    return true;
}

void datacloud::set_worker_count(int n)
{
    if (n == workers)
        return;
    // The workers must be gone before allocate_slots replaces the flags they read.
    join_workers(0);
    allocate_slots(n < 1 ? 1 : n);
}

double datacloud::cache_size_mb() const
{
    double bytes = 0;
    // Only finished entries are counted, since a worker may still be writing the buffer of
    // another. The acquire load pairs with the release store in load_buffer.
    for (const cache_entry* e = cache_first; e; e = e->next)
        if (e->loaded.load(std::memory_order_acquire))
            bytes += e->buffer->bytes;
    return bytes / (1 << 20);
}

bool datacloud::check_file(const char* name, int kind)
{
    // A file that was not asked for counts as present, so a tile without fog passes the check in
    // request_tile.
    if (!name)
        return true;
    return check_callback && check_callback(name, kind, file_data) != 0;
}

// ---- locks -----------------------------------------------------------------------------------

void datacloud::lock_list()
{
    // The callbacks are used only while threads exist. threads_active is changed by the calling
    // thread outside its locked stretches, so a lock and its unlock see the same state.
    if (threads_active.load() && lock)
        lock(thread_data);
}

void datacloud::unlock_list()
{
    if (threads_active.load() && unlock)
        unlock(thread_data);
}

void datacloud::lock_io()
{
    if (threads_active.load() && io_lock)
        io_lock(thread_data);
}

void datacloud::unlock_io()
{
    if (threads_active.load() && io_unlock)
        io_unlock(thread_data);
}

// ---- priority --------------------------------------------------------------------------------

void datacloud::update_eye()
{
    if (!pager || !pager->grid)
        return;
    // Workers compute priorities while the pager may be moving the eye, so they read these atomic
    // copies instead of the grid.
    eye_col.store(pager->grid->eye_col);
    eye_row.store(pager->grid->eye_row);
}

// Ranks an entry by the squared distance from the eye to the tile centre, as a share of the
// squared grid diagonal. Normal requests fall between 1 and 0.5 and preloads between 0.5 and 0, so
// no preload goes ahead of a normal request: at d = 0.2 they get 0.9 and 0.4.
float datacloud::priority(const cache_entry* e) const
{
    const double dr = e->row + 0.5 - eye_row.load(), dc = e->col + 0.5 - eye_col.load();
    double d = (dr * dr + dc * dc) / (double(grid_cols) * grid_cols + double(grid_rows) * grid_rows);
    // Written as a negation so that NaN also ends up as the farthest distance.
    if (!(d <= 1.0))
        d = 1.0;
    return static_cast<float>(e->preload.load() ? 1 - (d + 1) / 2 : 1 - d / 2);
}

// ---- the pager's callbacks -------------------------------------------------------------------

int datacloud::request_tile(int col, int row, const char* height_file, int height_level,
                            const char* texture_file, int texture_level, const char* fog_file,
                            void* data, database* height, database* texture, database* fog)
{
    datacloud* cloud = static_cast<datacloud*>(data);
    // Without a height record the call is only a question: do the named files exist?
    if (!height)
        return cloud->check_file(height_file, 0) && cloud->check_file(texture_file, 1) &&
               cloud->check_file(fog_file, 0);
    cloud->update_eye();
    const minitile* grid = cloud->pager ? cloud->pager->grid : nullptr;
    const bool inside = grid && col >= 0 && col < grid->cols && row >= 0 && row < grid->rows;
    const minitile::tile* t = inside ? &grid->tiles[col + size_t(row) * grid->cols] : nullptr;
    bool immediate = false;
    // A tile that has nothing to show yet for a requested kind is loaded within this call.
    // Otherwise the job is queued, the old data stays in use, and deliver_tile hands over the new
    // data later.
    if (height_file && (!t || !t->heights))
        immediate = true;
    if (texture_file && (!t || !t->texture))
        immediate = true;
    if (texture_file && !height_file && !fog_file)
        immediate = true;
    cache_job* job = cloud->add_job(col, row, height_file, height_level, texture_file,
                                    texture_level, fog_file, immediate, false);
    if (immediate && job)
    {
        // A failed load hands out nothing: the pager keeps the tile as it is and asks again.
        if (!job_failed(job))
            cloud->copy_records(job, height, texture, fog);
        // Ends the current delivery round, so that the next deliver call begins with its purges.
        cloud->delivering = false;
        cloud->remove_job(job);
    }
    return 0;
}

void datacloud::preload_tile(int col, int row, const char* height_file, int height_level,
                             const char* texture_file, int texture_level, const char* fog_file,
                             void* data)
{
    datacloud* cloud = static_cast<datacloud*>(data);
    cloud->update_eye();
    cloud->add_job(col, row, height_file, height_level, texture_file, texture_level, fog_file,
                   false, true);
}

void datacloud::deliver_tile(int* col, int* row, database* height, int* height_level,
                             database* texture, int* texture_level, database* fog, void* data)
{
    static_cast<datacloud*>(data)->deliver(height, texture, fog, false, col, row, height_level,
                                           texture_level);
}

// ---- jobs ------------------------------------------------------------------------------------

datacloud::cache_job* datacloud::find_job(const char* h, const char* t, const char* f,
                                          bool immediate, bool preload)
{
    for (cache_job* job = job_first; job;)
    {
        cache_job* next = job->next;
        if (SameName(h, NameOf(job->height)) && SameName(t, NameOf(job->texture)) &&
            SameName(f, NameOf(job->fog)))
        {
            // A queued job is kept unless the new request is more urgent: an immediate one, or a
            // normal one replacing a preload. The old job is then removed and the caller queues a
            // new one.
            if (!(immediate || (!preload && job->preload)))
                return job;   // already queued
            remove_job(job);
        }
        job = next;
    }
    return nullptr;
}

// Returns the queued job for these files, or builds a new one, or returns null when an entry is
// refused. An immediate job comes back with its loads finished, though perhaps failed.
datacloud::cache_job* datacloud::add_job(int col, int row, const char* h, int hl, const char* t,
                                         int tl, const char* f, bool immediate, bool preload)
{
    if (cache_job* queued = find_job(h, t, f, immediate, preload))
        return queued;
    cache_job* job = new cache_job;
    job->col = col;
    job->row = row;
    job->height_level = hl;
    job->texture_level = tl;
    job->preload = preload;
    bool refused = false;
    auto entry = [&](const char* name, int kind, int level) -> cache_entry* {
        // After one refusal no further entries are acquired, so there is less to give back below.
        if (!name || refused)
            return nullptr;
        cache_entry* e = acquire_buffer(name, col, row, kind, immediate, preload, level);
        refused = e == nullptr;
        return e;
    };
    job->height = entry(h, 0, hl);
    job->texture = entry(t, 1, tl);
    job->fog = entry(f, 0, 0);
    if (refused)
    {
        // The entries acquired before the refusal were counted as used and would never be purged
        // if that count stayed.
        for (cache_entry* e : {job->height, job->texture, job->fog})
            if (e)
                e->use_count--;
        delete job;
        return nullptr;
    }
    // Immediate jobs go to the head of the queue and the others to its end, so the queue keeps the
    // order of arrival.
    if (immediate)
    {
        job->next = job_first;
        if (job_first)
            job_first->previous = job;
        job_first = job;
        if (!job_last)
            job_last = job;
    }
    else
    {
        job->previous = job_last;
        if (job_last)
            job_last->next = job;
        job_last = job;
        if (!job_first)
            job_first = job;
    }
    job_count++;
    return job;
}

void datacloud::remove_job(cache_job* job)
{
    if (job->previous)
        job->previous->next = job->next;
    else
        job_first = job->next;
    if (job->next)
        job->next->previous = job->previous;
    else
        job_last = job->previous;
    // The entries stay in the cache for later requests; only the purges delete them once their
    // count is 0.
    for (cache_entry* e : {job->height, job->texture, job->fog})
        if (e)
            e->use_count--;
    job_count--;
    delete job;
}

// ---- entries ---------------------------------------------------------------------------------

datacloud::cache_entry* datacloud::find_buffer(const char* name) const
{
    // No lock is needed for this walk, because workers never change the links or the names.
    for (cache_entry* e = cache_first; e; e = e->next)
        if (e->name == name)
            return e;
    return nullptr;
}

// Finds or creates the entry for a file and counts one more use of it. With immediate set, the
// file is also loaded before the call returns; a failed load still returns the entry, marked as
// failed.
datacloud::cache_entry* datacloud::acquire_buffer(const char* name, int col, int row, int kind,
                                                  bool immediate, bool preload, int level)
{
    cache_entry* found = find_buffer(name);
    if (found && (found->kind != kind || found->col != col || found->row != row || found->level != level))
    {
        // One file cannot stand for two tiles, kinds or levels: refuse the second use.
        report_load_warning(name, kSource, __LINE__);
        return nullptr;
    }
    cache_entry* e = found;
    lock_list();
    if (found)
    {
        found->use_count++;
        // A normal request lifts a preloaded entry into the upper half of the priorities; it is
        // not lowered again by a later preload.
        if (immediate || !preload)
            found->preload = false;
        if (found->loaded.load(std::memory_order_acquire) && found->failed.load())
        {
            // Asked for again after a failed load: load it again.
            found->buffer->release_data();
            found->failed = false;
            found->loaded.store(false, std::memory_order_release);
            // The entry waits for loading again, so it has to be counted again: start_workers does
            // nothing while pending is 0.
            pending++;
        }
    }
    else
    {
        e = new cache_entry;
        e->name = name;
        e->buffer = new database;
        e->col = col;
        e->row = row;
        e->kind = static_cast<unsigned char>(kind);
        e->preload = preload && !immediate;
        e->level = level;
        e->use_count = 1;
    }
    if (immediate && !e->loaded.load(std::memory_order_acquire))
    {
        // Asks the workers to finish after their current file, so that they do not compete with
        // the urgent load.
        request_stop(0);
        if (e->loading.load())
        {
            const int slot = e->worker_slot;
            // The lock is released for the join: the worker needs it to finish load_buffer, and
            // holding it here would block both threads.
            unlock_list();
            join_workers(slot);
            lock_list();
        }
        // The join above may already have brought the file in. If not, it is loaded on this
        // thread, in slot 0.
        if (!e->loaded.load(std::memory_order_acquire))
        {
            load_buffer(e, 0);
            // Only an entry already in the list was counted in pending. A new one is counted by
            // insert_buffer, and only if it is still unloaded.
            if (found)
                pending--;
        }
    }
    // A new request restarts the clock for expiry and timeout, and gives a timed-out entry another
    // chance.
    e->time_stamp = miniio::current_seconds();
    e->timed_out = false;
    unlock_list();
    // The entry joins the list last, so workers cannot see it before it is filled in.
    // insert_buffer takes the lock itself, so this comes after the unlock.
    if (!found)
        insert_buffer(e);
    return e;
}

void datacloud::insert_buffer(cache_entry* e)
{
    lock_list();
    // New entries go to the end, so the list runs from oldest to newest; enforce_size_limit
    // depends on that.
    e->previous = cache_last;
    e->next = nullptr;
    if (cache_last)
        cache_last->next = e;
    else
        cache_first = e;
    cache_last = e;
    if (!e->loaded.load())
        pending++;
    cache_count++;
    unlock_list();
}

void datacloud::remove_buffer(cache_entry* e)
{
    lock_list();
    // An entry that was never loaded still counts as pending and has to be taken out of the count.
    if (!e->loaded.load())
        pending--;
    if (!keep_data)
        e->buffer->release_data();
    delete e->buffer;
    if (e->previous)
        e->previous->next = e->next;
    else
        cache_first = e->next;
    if (e->next)
        e->next->previous = e->previous;
    else
        cache_last = e->previous;
    cache_count--;
    unlock_list();
    delete e;
}

// Must be called with the list lock held, and returns with it held. The lock is released during
// the file load, so that other threads can go on; the loading flag, set beforehand, keeps them
// from picking the same entry.
void datacloud::load_buffer(cache_entry* e, int slot)
{
    e->loading = true;
    e->worker_slot = slot;
    // Read once, so that the steps after the load undo exactly those taken before it.
    const bool active = threads_active.load();
    const bool ioLocked = active && io_locking && io_lock;
    if (active)
    {
        unlock_list();
        if (ioLocked)
            io_lock(thread_data);
    }
    int ok = 0;
    const bool ran = kit_guard([&] {
        // Without a load callback the load counts as failed.
        ok = load_callback ? load_callback(e->name.c_str(), e->buffer, e->kind, slot, file_data) : 0;
        if (ok && auto_compress && !keep_data && (!compress_above_level0 || e->level > 0))
            e->buffer->auto_compress();
    });
    if (active)
    {
        if (ioLocked)
            io_unlock(thread_data);
        lock_list();
    }
    e->time_stamp = miniio::current_seconds();
    e->loading = false;
    // A load fails by raising an error, by returning 0 or by leaving no data. A failed entry still
    // becomes loaded, which here means finished, so jobs waiting for it do not wait for ever.
    const bool failed = !ran || !ok || e->buffer->lacks_data();
    if (failed)
        e->buffer->release_data();
    e->failed = failed;
    // This store comes last and with release order: a thread that sees loaded set also sees the
    // buffer and the failed flag.
    e->loaded.store(true, std::memory_order_release);
}

// ---- workers ---------------------------------------------------------------------------------

bool datacloud::load_next(int slot)
{
    lock_list();
    const double now = miniio::current_seconds();
    cache_entry* best = nullptr;
    float bestPriority = 0.0f;
    for (cache_entry* e = cache_last; e; e = e->previous)
    {
        if (request_timeout > 0)
        {
            if (e->loaded.load())
                continue;
            // An entry that waited longer than the limit is marked and passed over. It is deleted
            // later, by drop_timed_out on the calling thread.
            if (!e->loading.load() && !e->timed_out.load() &&
                now - e->time_stamp.load() > request_timeout)
                e->timed_out = true;
        }
        if (e->loaded.load() || e->loading.load() || e->timed_out.load())
            continue;
        const float p = priority(e);
        // Walking from newest to oldest with >= gives ties to the older entry, and lets an entry
        // of priority 0 be chosen.
        if (p >= bestPriority)
        {
            best = e;
            bestPriority = p;
        }
    }
    if (best)
    {
        load_buffer(best, slot);
        pending--;
    }
    unlock_list();
    return best != nullptr;
}

void datacloud::worker_loop(int slot)
{
    while (!stop[slot].load() && load_next(slot))
    {
    }
    // A worker thread stays for keep_alive seconds after its last load and looks for new work
    // every wait_step, which saves starting a thread for each burst of requests. Without threads,
    // the loop above has already done the work on the calling thread.
    if (thread_start)
    {
        double t = miniio::current_seconds();
        while (!stop[slot].load() && miniio::current_seconds() - t < keep_alive)
        {
            if (load_next(slot))
                t = miniio::current_seconds();
            else
                miniio::wait_seconds(wait_step);
        }
    }
    busy[slot] = false;
}

int datacloud::worker_entry(worker_arg* arg)
{
    datacloud* cloud = arg->cloud;
    // An error must not leave the thread function. Clearing busy here lets start_workers use the
    // slot again.
    if (!kit_guard([&] { cloud->worker_loop(arg->slot); }))
        cloud->busy[arg->slot] = false;
    return 0;
}

void datacloud::start_workers()
{
    if (pending.load() <= 0)
        return;
    // Without threads the waiting files are loaded here, before the call returns.
    if (!thread_start)
    {
        worker_loop(0);
        return;
    }
    for (int s = 1; s <= workers; s++)
    {
        if (busy[s].load())
            continue;
        // A thread that ended by itself still has to be joined before its slot is used again.
        join_workers(s);
        // The flags are set before the thread starts, because the worker clears busy itself and
        // needs threads_active for its first lock. Setting them afterwards could overwrite its
        // result.
        busy[s] = true;
        idle[s] = false;
        threads_active = true;
        running++;
        thread_start(&datacloud::worker_entry, &args[s], thread_data);
    }
}

void datacloud::request_stop(int slot)
{
    if (!threads_active.load())
        return;
    // Slot 0 stands for all workers. The call only asks and does not wait; the flag stays set
    // until join_workers clears it.
    for (int s = slot == 0 ? 1 : slot; s <= (slot == 0 ? workers : slot); s++)
        if (!idle[s].load())
            stop[s] = true;
}

void datacloud::join_workers(int slot)
{
    if (!threads_active.load())
        return;
    // All workers are asked first, so that they wind down together instead of one after another.
    if (slot == 0)
        request_stop(0);
    for (int s = slot == 0 ? 1 : slot; s <= (slot == 0 ? workers : slot); s++)
    {
        if (idle[s].load())
            continue;
        stop[s] = true;
        thread_join(&args[s], thread_data);
        // Cleared only after the join; if it stayed set, the next thread in this slot would quit
        // at once.
        stop[s] = false;
        idle[s] = true;
        busy[s] = false;
        running--;
    }
    // With no thread left, the lock functions stop calling the callbacks.
    if (running == 0)
        threads_active = false;
}

// ---- delivery and purges ---------------------------------------------------------------------

bool datacloud::job_ready(const cache_job* job)
{
    // Entries that a job does not have do not hold it back. A failed entry counts as ready too, so
    // deliver asks job_failed as well.
    for (const cache_entry* e : {job->height, job->texture, job->fog})
        if (e && !e->loaded.load(std::memory_order_acquire))
            return false;
    return true;
}

bool datacloud::job_failed(const cache_job* job)
{
    for (const cache_entry* e : {job->height, job->texture, job->fog})
        if (e && e->loaded.load(std::memory_order_acquire) && e->failed.load())
            return true;
    return false;
}

void datacloud::copy_records(const cache_job* job, database* height, database* texture,
                             database* fog)
{
    if (job->height && height)
        *height = *job->height->buffer;
    if (job->texture && texture)
        *texture = *job->texture->buffer;
    if (job->fog && fog)
        *fog = *job->fog->buffer;
}

// Hands out one job per call and returns false when there is none to give. With front set it takes
// the head of the queue, where immediate jobs are placed; otherwise it takes the ready job with
// the highest priority. A run of calls forms a round, which ends when time_slot seconds have
// passed or nothing is ready.
bool datacloud::deliver(database* height, database* texture, database* fog, bool front,
                        int* col, int* row, int* height_level, int* texture_level)
{
    update_eye();
    cache_job* job = nullptr;
    if (front)
    {
        job = job_first;
        if (!job)
        {
            delivering = false;
            return false;
        }
    }
    else
    {
        // Purges run only at the start of a round, so the calls within it stay short. Dead jobs go
        // first, because they hold the use counts that keep entries from being removed.
        if (!delivering)
        {
            drop_dead_jobs();
            drop_timed_out();
            drop_expired();
            enforce_size_limit(size_limit * 1048576.0);
        }
        start_workers();
        if (delivering && miniio::current_seconds() - slot_start > time_slot)
        {
            delivering = false;
            return false;
        }
        float best = 0.0f;
        for (cache_job* j = job_last; j; j = j->previous)
        {
            if (!job_ready(j) || job_failed(j))
                continue;
            // A job without a height file ranks lowest. Walking from the end with >= gives ties to
            // the job queued earlier.
            const float p = j->height ? priority(j->height) : 0.0f;
            if (p >= best)
            {
                best = p;
                job = j;
            }
        }
        if (!job)
        {
            delivering = false;
            return false;
        }
    }
    copy_records(job, height, texture, fog);
    if (col)
        *col = job->col;
    if (row)
        *row = job->row;
    if (height_level)
        *height_level = job->height_level;
    if (texture_level)
        *texture_level = job->texture_level;
    if (front)
        delivering = false;
    else if (!delivering)
    {
        // The first delivery of a round starts its clock.
        delivering = true;
        slot_start = miniio::current_seconds();
    }
    remove_job(job);
    return true;
}

void datacloud::drop_dead_jobs()
{
    for (cache_job* job = job_first; job;)
    {
        cache_job* next = job->next;
        bool dead = job_failed(job);
        // An entry that timed out is not loaded any more, so a job waiting for it could never be
        // delivered.
        for (const cache_entry* e : {job->height, job->texture, job->fog})
            if (e && e->timed_out.load())
                dead = true;
        if (dead)
            remove_job(job);
        job = next;
    }
    // Entries whose load failed go too once no job holds them; a later request loads them anew.
    for (cache_entry* e = cache_first; e;)
    {
        cache_entry* next = e->next;
        if (e->use_count == 0 && e->loaded.load(std::memory_order_acquire) && e->failed.load())
            remove_buffer(e);
        e = next;
    }
}

void datacloud::drop_timed_out()
{
    if (request_timeout == 0)
        return;
    // Entries still held by a job stay; drop_dead_jobs has released those of timed-out jobs just
    // before.
    for (cache_entry* e = cache_first; e;)
    {
        cache_entry* next = e->next;
        if (e->timed_out.load() && e->use_count == 0)
            remove_buffer(e);
        e = next;
    }
}

void datacloud::drop_expired()
{
    if (expiry == 0)
        return;
    const double now = miniio::current_seconds();
    for (cache_entry* e = cache_first; e;)
    {
        cache_entry* next = e->next;
        // The age counts from the last request or from the end of the load, whichever came later.
        // expiry is in minutes: 5 removes an unused entry after 300 seconds.
        if (e->use_count == 0 && e->loaded.load(std::memory_order_acquire) &&
            now - e->time_stamp.load() > expiry * 60.0)
            remove_buffer(e);
        e = next;
    }
}

// Removes unused loaded entries, oldest first, until the total fits. With a limit of 100 MB and
// entries of 40 (in use), 50 and 30 MB, the second goes and the third stays. Entries in use are
// passed over, so the total can remain above the limit. A limit of 0 means none.
void datacloud::enforce_size_limit(double limit)
{
    if (limit == 0)
        return;
    double total = 0;
    for (const cache_entry* e = cache_first; e; e = e->next)
        if (e->loaded.load(std::memory_order_acquire))
            total += e->buffer->bytes;
    for (cache_entry* e = cache_first; e && total > limit;)
    {
        cache_entry* next = e->next;
        if (e->use_count == 0 && e->loaded.load(std::memory_order_acquire))
        {
            total -= e->buffer->bytes;
            remove_buffer(e);
        }
        e = next;
    }
}
