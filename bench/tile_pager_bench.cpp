// The kit's tile pager with the asynchronous tile-data cache on a hidden GL context: a 16 x 16
// tile set (257 x 257 16-bit heights, 256 x 256 RGB textures, 3 levels each, written with
// write_db_file) flown over along a low straight line, fans going to counting callbacks.
// Prints the draw_frame times (p50, p99, max), the frames over 33 ms in which a load or delivery
// happened, and the worker's rate with every tile requested at once beside a bare read of the
// same files and a read + inflate of gzip copies. A timing program, not a test.
#include "lodkit/database.h"
#include "lodkit/datacloud.h"
#include "lodkit/miniload.h"
#include "platform/koGLContext.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
const int kTiles = 16;
const int kLevels = 3;
const int kPosts = 257;
const int kTexels = 256;
const float kTileSize = 1000.0f;

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A smooth function of world position alone, so two tiles that share an edge compute the same
// heights along it. The terms keep the result between 90 and 710, and Flight uses the same
// function to place the eye.
double Ground(double x, double z)
{
    return 400.0 + 250.0 * std::sin(x / 1700.0) * std::cos(z / 2300.0) + 60.0 * std::sin(x / 230.0 + z / 310.0);
}

// Column 3, row 5 of the heights gives dir + "/h03_05_". The trailing underscore matters: it is
// how WorkerRate recognises level-0 files.
std::string Base(const std::string& dir, char kind, int c, int r)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%c%02d_%02d_", kind, c, r);
    return dir + name;
}

// Level 0 keeps the bare base name and the coarser levels append their number, as in "h03_05_" and
// "h03_05_1".
std::string LevelName(const std::string& base, int level)
{
    return level == 0 ? base : base + std::to_string(level);
}

// Writes every level of every tile; returns the level file names.
std::vector<std::string> WriteTileSet(const std::string& dir)
{
    std::vector<std::string> files;
    for (int r = 0; r < kTiles; r++)
        for (int c = 0; c < kTiles; c++)
        {
            // Centres the set on the origin: column 0 starts at -8000 and column 15 at 7000, so
            // the tiles cover -8000 to 8000 on both axes.
            const double west = (c - kTiles / 2.0) * kTileSize, south = (r - kTiles / 2.0) * kTileSize;
            for (int level = 0; level < kLevels; level++)
            {
                // Halves the intervals and not the posts, so that the edge posts stay in place at
                // each level: 257, 129, then 65 posts.
                const int n = (kPosts - 1) / (1 << level) + 1;
                database h;
                h.alloc_data(n, n, 1, 1, 1);
                for (int j = 0; j < n; j++)
                    for (int i = 0; i < n; i++)
                        h.set_value(i, j, 0, float(std::lround(Ground(west + i * kTileSize / (n - 1),
                                                                       south + j * kTileSize / (n - 1)))));
                files.push_back(LevelName(Base(dir, 'h', c, r), level));
                h.write_db_file(files.back().c_str());
                h.release_data();
                const int w = kTexels >> level;
                database t;
                t.alloc_data(w, w, 1, 1, 3);
                // The column and row shift the pattern so that neighbouring tiles differ. It
                // repeats every 256 bytes, which makes the textures compress very well; keep that
                // in mind when reading the gzip figures.
                for (unsigned k = 0; k < t.bytes; k++)
                    t.data[k] = static_cast<unsigned char>((k * 7 + c * 31 + r * 17) & 0xFF);
                files.push_back(LevelName(Base(dir, 't', c, r), level));
                t.write_db_file(files.back().c_str());
                t.release_data();
            }
        }
    return files;
}

// gzip copies beside the files.
void WriteGzipCopies(const std::vector<std::string>& files)
{
    std::vector<char> buffer(1 << 16);
    for (const auto& name : files)
    {
        FILE* in = std::fopen(name.c_str(), "rb");
        gzFile out = gzopen((name + ".gz").c_str(), "wb6");
        size_t got;
        // fread returns 0 at the end of the file, and a short last block is written with its real
        // length.
        while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
            gzwrite(out, buffer.data(), static_cast<unsigned>(got));
        gzclose(out);
        std::fclose(in);
    }
}

// The host: std::threads and two mutexes.
struct Host
{
    std::mutex list, io;
    std::map<int, std::thread> threads;
    // Threads are filed by slot. Assigning over a std::thread that is still joinable ends the
    // program, so a slot has to go through Join before it is started again.
    static void Start(worker_entry_function entry, worker_arg* arg, void* data)
    {
        static_cast<Host*>(data)->threads[arg->slot] = std::thread(entry, arg);
    }
    static void Join(worker_arg* arg, void* data)
    {
        auto& threads = static_cast<Host*>(data)->threads;
        auto it = threads.find(arg->slot);
        // A slot with no thread is ignored. The join comes before the erase because destroying a
        // joinable std::thread calls std::terminate.
        if (it != threads.end())
        {
            it->second.join();
            threads.erase(it);
        }
    }
    static void Lock(void* d) { static_cast<Host*>(d)->list.lock(); }
    static void Unlock(void* d) { static_cast<Host*>(d)->list.unlock(); }
    static void IoLock(void* d) { static_cast<Host*>(d)->io.lock(); }
    static void IoUnlock(void* d) { static_cast<Host*>(d)->io.unlock(); }
};

// Atomic because LoadDb can run on a worker thread while the main thread reads or resets the
// counts.
std::atomic<long> immediateLoads{0};
std::atomic<long> workerLoads{0};
std::atomic<long long> workerBytes{0};

// Slot 0 is counted as an immediate load, and other slots as worker loads. Only the worker loads
// add to the byte count from which WorkerRate derives its MB/s.
int LoadDb(const char* name, database* record, int, int slot, void*)
{
    const int ok = record->read_db_file(name);
    if (slot == 0)
        immediateLoads++;
    else
    {
        workerLoads++;
        workerBytes += record->bytes;
    }
    return ok;
}

int CheckFile(const char* name, int, void*)
{
    return std::filesystem::is_regular_file(name);
}

long fans = 0, vertices = 0, deliveries = 0;
void CountFan() { fans++; }
void CountVertex(float, float, float) { vertices++; }
int Pass(int, float, float, float, float) { return 0; }
int TilePass(int, int, int) { return 0; }

datacloud* currentCloud = nullptr;
// Hands the tile to datacloud::deliver_tile first and looks at h->data afterwards, so a call that
// leaves no height data is not counted as a delivery.
void CountingDeliver(int* col, int* row, database* h, int* hl, database* t, int* tl, database* f, void* data)
{
    datacloud::deliver_tile(col, row, h, hl, t, tl, f, data);
    if (h->data)
        deliveries++;
}

struct Pager
{
    std::unique_ptr<miniload> pager;
    std::unique_ptr<datacloud> cloud;
    Host host;

    explicit Pager(const std::string& dir)
    {
        std::vector<std::string> h, t;
        for (int r = 0; r < kTiles; r++)
            for (int c = 0; c < kTiles; c++)
            {
                h.push_back(Base(dir, 'h', c, r));
                t.push_back(Base(dir, 't', c, r));
            }
        // The pointers refer to the strings in h and t, so they are collected only after both
        // vectors are full; a push_back that reallocates could invalidate them. Tiles are in row
        // order, with column c of row r at index r * 16 + c.
        std::vector<const char*> hp, tp;
        for (size_t k = 0; k < h.size(); k++)
        {
            hp.push_back(h[k].c_str());
            tp.push_back(t[k].c_str());
        }
        pager = std::make_unique<miniload>(hp.data(), tp.data(), kTiles, kTiles, kTileSize, kTileSize,
                                           1.0f, 0.0f, 0.0f, 0.0f);
        cloud = std::make_unique<datacloud>(pager.get(), 1);
        const float diagonal = std::sqrt(2.0f) * kTileSize;
        cloud->set_file_callbacks(&LoadDb, nullptr, &CheckFile, 1, 3000.0f, diagonal / 4, kTexels, 0, 120, 0);
        cloud->set_time_limits(0.01, 0.3, 1.0);
        cloud->set_size_limit(0.0);
        // The cloud keeps working with the address of the host member, so the Pager must stay
        // where it was built while the cloud exists.
        cloud->set_thread_callbacks(&Host::Start, &host, &Host::Join, &Host::Lock, &Host::Unlock,
                                    &Host::IoLock, &Host::IoUnlock);
        // Puts the counter in front of datacloud::deliver_tile, which CountingDeliver calls
        // itself.
        pager->deliver_callback = &CountingDeliver;
        pager->set_texture_distance_offset(0.0f);
        pager->grid->set_render_callbacks(&CountFan, &CountVertex, nullptr, &TilePass, nullptr, &Pass);
        pager->grid->set_outside_view_reduction(2.0f, 3.0f);
    }
    // The cloud goes first, as it was built on the pager. Both are reset here by hand because host
    // is declared last and would otherwise be destroyed before them, while the cloud still holds
    // its callbacks and mutexes.
    ~Pager()
    {
        cloud.reset();
        pager.reset();
    }
};

// Sorts its own copy, so the caller's frame order survives, and picks the nearest rank: for 600
// values and p = 0.99, 0.99 * 599 + 0.5 = 593.51 gives index 593. The list must not be empty.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Flight(const std::string& dir)
{
    Pager p(dir);
    const int frames = 600;
    std::vector<double> ms;
    int slowWithLoads = 0, slowWithLoadsAfterFirst = 0;
    // The flight stops 200 units short of the set's edges, running from x = -7800 to 7800.
    const double start = -kTiles * kTileSize / 2 + 200, end = kTiles * kTileSize / 2 - 200;
    for (int f = 0; f < frames; f++)
    {
        // Dividing by frames - 1 makes the last frame land on the end point. Meanwhile z drifts
        // from -3060 to 60, so the path crosses several tile rows.
        const float x = static_cast<float>(start + (end - start) * f / (frames - 1));
        const float z = -1500.0f + 0.2f * x;
        const float y = static_cast<float>(Ground(x, z) + 120.0);
        // Worker loads are left out of this sum, since they run beside the frame; their effect on
        // it shows up as a delivery.
        const long loadsBefore = immediateLoads + deliveries;
        const double t0 = Now();
        // Only draw_frame lies between the two clock readings. The last argument is 1 for the
        // first frame and 5 afterwards, the "update 5" of the printout.
        p.pager->draw_frame(4.0f, x, y, z, 1.0f, -0.15f, 0.2f, 0.0f, 1.0f, 0.0f, 60.0f, 4.0f / 3.0f,
                            1.0f, 6000.0f, f == 0 ? 1 : 5);
        const double dt = (Now() - t0) * 1000.0;
        ms.push_back(dt);
        const bool loaded = immediateLoads + deliveries != loadsBefore;
        if (dt > 33.0 && loaded)
        {
            slowWithLoads++;
            if (f >= 6)   // the first cycle: the whole first frame and the five of the next
                slowWithLoadsAfterFirst++;
        }
    }
    std::printf("flight (%d frames, 1 worker, update 5)\n", frames);
    std::printf("  draw_frame ms        p50 %.2f   p99 %.2f   max %.2f\n", Percentile(ms, 0.5),
                Percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
    std::printf("  frames > 33 ms with a load or delivery: %d (after the first cycle: %d)\n",
                slowWithLoads, slowWithLoadsAfterFirst);
    std::printf("  immediate loads %ld, worker loads %ld, deliveries %ld, fans %ld, vertices %ld\n",
                immediateLoads.load(), workerLoads.load(), deliveries, fans, vertices);
}

void WorkerRate(const std::string& dir, const std::vector<std::string>& files)
{
    Pager p(dir);
    // Flight has already added to these totals, so they start again from zero before any tile is
    // requested here.
    workerLoads = 0;
    workerBytes = 0;
    const double t0 = Now();
    // All 256 tiles are queued before start_workers, and the clock is already running, so the
    // worker time includes the queueing.
    for (int r = 0; r < kTiles; r++)
        for (int c = 0; c < kTiles; c++)
            datacloud::preload_tile(c, r, Base(dir, 'h', c, r).c_str(), 0, Base(dir, 't', c, r).c_str(), 0,
                                    nullptr, p.cloud.get());
    p.cloud->start_workers();
    // Polls until nothing is pending. The sleep keeps this thread from competing with the worker
    // and can lengthen the measured time by about one interval.
    while (p.cloud->pending_count() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double workerSeconds = Now() - t0;
    const double mb = workerBytes / 1048576.0;
    const int tiles = kTiles * kTiles;

    // A bare read of the same level-0 files on this thread.
    double bareBytes = 0;
    const double t1 = Now();
    // Names ending in an underscore are level 0, so this reads the 512 files the worker was asked
    // for and skips the coarser levels. A height file and its texture count as one tile in the
    // rates.
    for (const auto& name : files)
        if (name.back() == '_')
        {
            database db;
            db.read_db_file(name.c_str());
            bareBytes += db.bytes;
            db.release_data();
        }
    const double bareSeconds = Now() - t1;

    // Read + inflate of the gzip copies.
    double gzBytes = 0;
    std::vector<char> buffer(1 << 16);
    const double t2 = Now();
    for (const auto& name : files)
        if (name.back() == '_')
        {
            gzFile in = gzopen((name + ".gz").c_str(), "rb");
            int got;
            // gzread returns 0 at the end and a negative value on an error, and both end the loop.
            // The count is of inflated bytes, which makes the MB/s comparable with the rows above.
            while ((got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
                gzBytes += got;
            gzclose(in);
        }
    const double gzSeconds = Now() - t2;
    std::printf("every tile requested at once (%d tiles, height + texture, level 0)\n", tiles);
    std::printf("  worker (read_db_file)      %7.1f tiles/s  %7.1f MB/s\n", tiles / workerSeconds, mb / workerSeconds);
    std::printf("  bare read_db_file          %7.1f tiles/s  %7.1f MB/s\n", tiles / bareSeconds,
                bareBytes / 1048576.0 / bareSeconds);
    std::printf("  gzip read + inflate        %7.1f tiles/s  %7.1f MB/s (uncompressed)\n", tiles / gzSeconds,
                gzBytes / 1048576.0 / gzSeconds);
}
} // namespace

int main()
{
    koGLContextOptions options;
    options.visible = false;
    options.width = 256;
    options.height = 256;
    // The context stays alive until main returns, so the Pagers made inside Flight and WorkerRate
    // are destroyed while it still exists.
    auto gl = koGLContext::Create(options);
    if (!gl || !gl->MakeCurrent())
    {
        std::fprintf(stderr, "tile_pager_bench: no OpenGL context (run under xvfb-run)\n");
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tile_pager_benchXXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer, and dir may
    // be copied from pattern only afterwards.
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::string dir = pattern;
    const double t0 = Now();
    const auto files = WriteTileSet(dir);
    WriteGzipCopies(files);
    std::printf("tile set: %d x %d tiles, %d levels, written in %.1f s\n", kTiles, kTiles, kLevels, Now() - t0);
    Flight(dir);
    WorkerRate(dir, files);
    // With an error_code, a failed removal does not throw and leaves the exit status at 0.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
