// The asynchronous tile-data cache with worker threads started and joined by a std::thread host:
// immediate requests, job replacement, purges, delivery order, failing loads and a stress run
// with one to four workers (run under ThreadSanitizer by scripts/test).
#include "lodkit/datacloud.h"

#include "GLTestContext.h"
#include "TileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The host side: one std::thread per slot, two mutexes.
struct ThreadHost
{
    std::mutex list, io;
    std::map<int, std::thread> threads;   // touched by the drawing thread only
    std::atomic<int> started{0};

    static void Start(worker_entry_function entry, worker_arg* arg, void* data)
    {
        ThreadHost* host = static_cast<ThreadHost*>(data);
        host->started++;
        host->threads[arg->slot] = std::thread(entry, arg);
    }
    static void Join(worker_arg* arg, void* data)
    {
        ThreadHost* host = static_cast<ThreadHost*>(data);
        auto it = host->threads.find(arg->slot);
        if (it == host->threads.end())
            return;
        it->second.join();
        host->threads.erase(it);
    }
    static void Lock(void* data) { static_cast<ThreadHost*>(data)->list.lock(); }
    static void Unlock(void* data) { static_cast<ThreadHost*>(data)->list.unlock(); }
    static void IoLock(void* data) { static_cast<ThreadHost*>(data)->io.lock(); }
    static void IoUnlock(void* data) { static_cast<ThreadHost*>(data)->io.unlock(); }

    void Attach(datacloud& cloud)
    {
        ASSERT_TRUE(cloud.set_thread_callbacks(&Start, this, &Join, &Lock, &Unlock, &IoLock, &IoUnlock));
    }
};

// Files held in memory: a name gives a flat 5 x 5 height tile whose height is the name's number,
// or an 8 x 8 texture for names starting with "t"; names starting with "bad" fail; "slow" waits
// until its worker is asked to stop.
struct FileHost
{
    std::mutex mutex;
    std::map<std::string, int> loads;   // loads per name
    datacloud* cloud = nullptr;
    std::atomic<bool> slowStarted{false};

    static int Load(const char* name, database* record, int kind, int slot, void* data)
    {
        FileHost* host = static_cast<FileHost*>(data);
        {
            std::lock_guard<std::mutex> lock(host->mutex);
            host->loads[name]++;
        }
        const std::string n = name;
        if (n.rfind("bad", 0) == 0)
            return 0;
        if (n.rfind("slow", 0) == 0 && slot > 0)
        {
            host->slowStarted = true;
            while (!host->cloud->stop_requested(slot))
                std::this_thread::yield();
        }
        if (kind == 1)
            *record = RgbBuffer(8, 8);
        else
            *record = FlatHeights(5, float(std::atoi(n.c_str() + n.find_first_of("0123456789"))));
        return 1;
    }
    static int Check(const char*, int, void*) { return 1; }
    int Loads(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return loads[name];
    }
};

class DatacloudThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_gl.MakeCurrent());
        std::vector<std::string> n;
        for (int k = 0; k < 16; k++)
            n.push_back("h" + std::to_string(k));
        std::vector<const char*> h, t;
        for (const auto& s : n)
        {
            h.push_back(s.c_str());
            t.push_back(nullptr);
        }
        pager = std::make_unique<miniload>(h.data(), t.data(), 4, 4, 100.0f, 100.0f, 1.0f, 0.0f,
                                           0.0f, 0.0f);
    }

    std::unique_ptr<datacloud> Cloud(int workers, bool threads = true)
    {
        auto cloud = std::make_unique<datacloud>(pager.get(), workers);
        files.cloud = cloud.get();
        EXPECT_TRUE(cloud->set_file_callbacks(&FileHost::Load, &files, &FileHost::Check, 1, 0.0f,
                                              0.0f, 0, 0, 0, 0));
        EXPECT_TRUE(cloud->set_time_limits(1000.0, 0.0, 0.0));   // one slot holds every delivery
        EXPECT_TRUE(cloud->set_size_limit(0.0));
        if (threads)
            host.Attach(*cloud);
        return cloud;
    }

    struct Delivery
    {
        int col, row, level;
        float height;
    };

    // Takes deliveries until n have come (polling while the workers load).
    static std::vector<Delivery> DeliverAll(datacloud& cloud, size_t n)
    {
        std::vector<Delivery> out;
        while (out.size() < n)
        {
            database h, t, f;
            int col = -1, row = -1, hl = -1, tl = -1;
            if (cloud.deliver(&h, &t, &f, false, &col, &row, &hl, &tl))
                out.push_back({col, row, hl, h.data ? h.get_value(0, 0, 0) : -1.0f});
            else
                std::this_thread::yield();
        }
        return out;
    }

    GLTestContext _gl;
    std::unique_ptr<miniload> pager;
    ThreadHost host;
    FileHost files;
};

TEST_F(DatacloudThread, ImmediateRequestJoinsTheWorkerLoadingItsEntry)
{
    auto cloud = Cloud(1);
    datacloud::preload_tile(0, 0, "slow7", 0, nullptr, 0, nullptr, cloud.get());
    // The delivery starts the worker, which begins loading the entry and holds on to it.
    database h, t, f;
    EXPECT_FALSE(cloud->deliver(&h, &t, &f, false, nullptr, nullptr, nullptr, nullptr));
    while (!files.slowStarted)
        std::this_thread::yield();
    // The tile has no map yet, so the request is immediate: it stops and joins the worker.
    datacloud::request_tile(0, 0, "slow7", 0, nullptr, 0, nullptr, cloud.get(), &h, &t, &f);
    ASSERT_NE(nullptr, h.data);
    EXPECT_FLOAT_EQ(7.0f, h.get_value(0, 0, 0));
    EXPECT_EQ(1, files.Loads("slow7"));
    EXPECT_FALSE(cloud->threads_are_active());
    EXPECT_EQ(0, cloud->job_count);
    h.forget_data();
}

TEST_F(DatacloudThread, PreloadAndRequestReplacement)
{
    struct Case
    {
        const char* name;
        bool firstPreload, secondPreload;
        bool jobIsPreload;
    };
    const Case cases[] = {
        {"preload then request", true, false, false},
        {"request then preload", false, true, false},
        {"preload twice", true, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto cloud = Cloud(1, false);
        // Loaded tiles make requests queued rather than immediate.
        const database none;
        ASSERT_EQ(1, pager->grid->reload_buffers(1, 1, OwnedBuffer(FlatHeights(5)), none, none, 0));
        auto queue = [&](bool preload) {
            if (preload)
                datacloud::preload_tile(1, 1, "h5", 0, nullptr, 0, nullptr, cloud.get());
            else
            {
                database h, t, f;
                datacloud::request_tile(1, 1, "h5", 0, nullptr, 0, nullptr, cloud.get(), &h, &t, &f);
                EXPECT_EQ(nullptr, h.data);
            }
        };
        queue(c.firstPreload);
        queue(c.secondPreload);
        ASSERT_EQ(1, cloud->job_count);
        EXPECT_EQ(c.jobIsPreload, cloud->job_first->preload);
        EXPECT_EQ(1, cloud->cache_count);
        EXPECT_EQ(c.jobIsPreload, cloud->cache_first->preload.load());
        EXPECT_EQ(1, cloud->cache_first->use_count);
    }
}

TEST_F(DatacloudThread, PurgesKeepEntriesOfQueuedJobs)
{
    auto cloud = Cloud(1, false);
    for (int k = 0; k < 4; k++)
        datacloud::preload_tile(k, 0, ("h" + std::to_string(k)).c_str(), 0, nullptr, 0, nullptr,
                                cloud.get());
    // Without threads the first delivery loads every pending entry on this thread.
    const auto first = DeliverAll(*cloud, 2);
    EXPECT_EQ(0, cloud->pending_count());
    EXPECT_EQ(4, cloud->cache_count);
    // A size limit below one tile drops the delivered entries at the next slot, not the two whose
    // jobs are still queued.
    ASSERT_TRUE(cloud->set_size_limit(1e-9));
    ASSERT_TRUE(cloud->set_time_limits(0.0, 0.0, 0.0));
    database h, t, f;
    EXPECT_FALSE(cloud->deliver(&h, &t, &f, false, nullptr, nullptr, nullptr, nullptr));   // the slot ends
    EXPECT_TRUE(cloud->deliver(&h, &t, &f, false, nullptr, nullptr, nullptr, nullptr));    // purge, then one
    EXPECT_EQ(2u, first.size());
    EXPECT_EQ(2, cloud->cache_count);
    EXPECT_EQ(1, cloud->job_count);

}

TEST_F(DatacloudThread, DeliveryIsNearestFirstWithPreloadsLast)
{
    auto cloud = Cloud(2);
    pager->grid->eye_col = 0.5f;   // the eye over tile (0, 0)
    pager->grid->eye_row = 0.5f;
    const database none;
    for (int k = 0; k < 16; k++)
        ASSERT_EQ(1, pager->grid->reload_buffers(k % 4, k / 4, OwnedBuffer(FlatHeights(5)), none, none, 0));
    // Requests for tiles far to near, and a preload of the nearest.
    const int order[] = {15, 10, 5, 3, 12};
    for (int k : order)
    {
        database h, t, f;
        datacloud::request_tile(k % 4, k / 4, ("h" + std::to_string(k)).c_str(), 0, nullptr, 0,
                                nullptr, cloud.get(), &h, &t, &f);
    }
    datacloud::preload_tile(0, 0, "h0", 0, nullptr, 0, nullptr, cloud.get());
    // Let every load finish, then take the deliveries of one slot.
    cloud->start_workers();
    while (cloud->pending_count() > 0)
        std::this_thread::yield();
    std::vector<int> tiles;
    for (const auto& d : DeliverAll(*cloud, 6))
        tiles.push_back(d.col + 4 * d.row);
    // Nearest first (3 and 12 are equally near: the earlier request wins), the preload last.
    EXPECT_EQ((std::vector<int>{5, 10, 3, 12, 15, 0}), tiles);
}

TEST_F(DatacloudThread, AFailingLoaderCostsOnlyItsTile)
{
    auto cloud = Cloud(1);
    const database none;
    for (int k = 0; k < 3; k++)
        ASSERT_EQ(1, pager->grid->reload_buffers(k, 0, OwnedBuffer(FlatHeights(5)), none, none, 0));
    const char* names[3] = {"h1", "bad2", "h3"};
    for (int k = 0; k < 3; k++)
    {
        database h, t, f;
        datacloud::request_tile(k, 0, names[k], 0, nullptr, 0, nullptr, cloud.get(), &h, &t, &f);
    }
    cloud->start_workers();
    while (cloud->pending_count() > 0)
        std::this_thread::yield();
    const auto got = DeliverAll(*cloud, 2);
    EXPECT_EQ(2, got[0].col + got[1].col);   // tiles 0 and 2
    EXPECT_NE(got[0].col, got[1].col);
    database h, t, f;
    // Nothing more comes: the failed job is dropped at the next slot with its entry.
    ASSERT_TRUE(cloud->set_time_limits(0.0, 0.0, 0.0));
    EXPECT_FALSE(cloud->deliver(&h, &t, &f, false, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(cloud->deliver(&h, &t, &f, false, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, cloud->job_count);
    for (auto* e = cloud->cache_first; e; e = e->next)
        EXPECT_NE("bad2", e->name);
    // An immediate request for the failed file tries it again and hands out nothing.
    pager->grid->reload_buffers(1, 0, none, none, none, 0);
    pager->grid->swap_in(1, 0);
    datacloud::request_tile(1, 0, "bad2", 0, nullptr, 0, nullptr, cloud.get(), &h, &t, &f);
    EXPECT_EQ(nullptr, h.data);
    EXPECT_EQ(2, files.Loads("bad2"));
}

TEST_F(DatacloudThread, ANameReusedForAnotherTileOrKindIsRefused)
{
    auto cloud = Cloud(1, false);
    datacloud::preload_tile(0, 0, "h4", 0, nullptr, 0, nullptr, cloud.get());
    DeliverAll(*cloud, 1);   // loaded and cached, no job left
    KitReports reports;
    datacloud::preload_tile(1, 0, "h4", 0, nullptr, 0, nullptr, cloud.get());   // another tile
    datacloud::preload_tile(0, 0, "h4", 1, nullptr, 0, nullptr, cloud.get());   // another level
    datacloud::preload_tile(0, 0, "h9", 0, "h4", 0, nullptr, cloud.get());      // another kind
    reports.Stop();
    EXPECT_EQ(3, reports.Warnings());
    EXPECT_EQ(0, reports.Fatals());
    EXPECT_EQ(0, cloud->job_count);
    EXPECT_EQ(2, cloud->cache_count);   // h4, and h9 created before the texture was refused
    EXPECT_EQ(0, cloud->cache_first->use_count);
    KitReports fatal;
    EXPECT_FALSE(cloud->set_time_limits(0.01, -1, 1));
    EXPECT_FALSE(cloud->set_time_limits(0.01, 1, -1));
    fatal.Stop();
    EXPECT_EQ(2, fatal.Fatals());
}

TEST_F(DatacloudThread, StressWithOneToFourWorkers)
{
    for (int workers = 1; workers <= 4; workers++)
    {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        files.loads.clear();
        auto cloud = Cloud(workers);
        cloud->set_keep_alive(0.01f);
        const database none;
        for (int k = 0; k < 16; k++)
            ASSERT_EQ(1, pager->grid->reload_buffers(k % 4, k / 4, OwnedBuffer(FlatHeights(5)), none, none, 0));
        std::set<int> delivered;
        for (int round = 0; round < 3; round++)
        {
            for (int k = 0; k < 16; k++)
            {
                const std::string n = "h" + std::to_string(k);
                if (k % 3 == 0)
                    datacloud::preload_tile(k % 4, k / 4, n.c_str(), 0, nullptr, 0, nullptr, cloud.get());
                else
                {
                    database h, t, f;
                    datacloud::request_tile(k % 4, k / 4, n.c_str(), 0, nullptr, 0, nullptr,
                                            cloud.get(), &h, &t, &f);
                }
            }
            for (const auto& d : DeliverAll(*cloud, 16))
            {
                EXPECT_FLOAT_EQ(float(d.col + 4 * d.row), d.height);
                delivered.insert(d.col + 4 * d.row);
            }
        }
        EXPECT_EQ(16u, delivered.size());
        for (int k = 0; k < 16; k++)
            EXPECT_EQ(1, files.Loads("h" + std::to_string(k)));   // cached after the first round
        cloud->set_worker_count(workers + 1);   // joins every worker
        EXPECT_FALSE(cloud->threads_are_active());
    }
}
} // namespace
