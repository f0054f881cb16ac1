// SPDX-License-Identifier: MIT
#include "terrain/koTiledGeom.h"

#include "geodata/DebugLog.h"
#include "lodkit/database.h"
#include "lodkit/datacloud.h"
#include "lodkit/minicache.h"
#include "lodkit/minierror.h"
#include "lodkit/miniload.h"
#include "lodkit/miniOGL.h"
#include "lodkit/minitile.h"
#include "platform/koFile.h"
#include "scene/koMaterial.h"
#include "scene/OsgDynMesh.h"

#include <osg/State>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// A file-scope lock, so the callbacks of every tiled surface in the process take the same one and
// their data caches wait for each other.
OpenThreads::Mutex TileCacheMutex;
// Kept apart from TileCacheMutex: a thread that holds it during a slow file access does not block
// one that needs only the list lock.
OpenThreads::Mutex TileIOMutex;

// Runs on the new thread and reads worker and job there, so StartTileThread has to store both
// before start(). The worker's result is dropped, and without a worker the thread ends at once.
void MyThread::run()
{
    if (worker)
        worker(job);
}

namespace
{
// The kit's answer where no tile is loaded.
constexpr float kNoTile = -3.4028235e38f;
// Keeps _relativeScale at 1e-4 or more, which matters because HeightAtWorldPoint divides by it for
// true elevations.
constexpr float kMinExaggeration = 1e-3f;
// Bisections of a ray's crossing.
constexpr int kBisections = 10;

// The steady clock has no meaningful zero but is not moved by changes of the system time, so only
// differences of two readings are of use.
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool FileOpens(const char* name)
{
    FILE* f = name ? koOpenRegularFile(name, "rb") : nullptr;
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

// The path without the extension of its last component.
std::string StripExtension(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "data/alps.ini" gives "data/alps", while
    // "maps.v2/alps" comes back whole.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// Level tables refer to tiles of their own description's size only.
bool TableCovers(const TileLodTable& table, int column, int row)
{
    // An empty table covers nothing, so callers test IsEmpty() first to tell a description without
    // a table from a tile outside it.
    return !table.IsEmpty() && column >= 0 && row >= 0 && column < table.columns && row < table.rows;
}

bool Finite(const FPoint3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
} // namespace

koTiledGeom::koTiledGeom() : _material(new koMaterial)
{
    // With black diffuse and white ambient, the diffuse share of the light drops out and the
    // ambient share passes undimmed.
    _material->SetDiffuse(0.0f, 0.0f, 0.0f, 1.0f);
    _material->SetAmbient(1.0f, 1.0f, 1.0f);
    _material->SetLighting(true);
}

koTiledGeom::~koTiledGeom()
{
    if (_pager)
        GlobalLog.Logf("Tiled surface: %d tile files loaded, %d of them on the worker thread.\n", _tileLoads.load(),
                       _workerLoads.load());
    // The data cache joins its worker through this surface's thread table.
    _dataCache.reset();
    // Runs after the data cache is gone. JoinSlot passes over threads already joined, so this only
    // waits for one still running, and no thread object is deleted under its own run().
    for (int slot = 0; slot <= kWorkerSlot; ++slot)
    {
        JoinSlot(slot);
        _threads[slot].reset();
    }
    // The pager goes after the objects that were set up on it. _tileGrid is borrowed from the
    // pager, so it is cleared and not deleted.
    _renderCache.reset();
    _pager.reset();
    _tileGrid = nullptr;
}

void koTiledGeom::SetVerticalExag(float exaggeration)
{
    // Written as a negated comparison so that a NaN, for which each comparison is false, also
    // takes the minimum.
    if (!(exaggeration >= kMinExaggeration))
    {
        GlobalLog.Logf("Tiled surface: vertical exaggeration %g raised to %g.\n", exaggeration, kMinExaggeration);
        exaggeration = kMinExaggeration;
    }
    _exaggeration = std::min(exaggeration, kMaxExaggeration);
    // The pager is built with kMaxExaggeration and then scaled by this fraction: an exaggeration
    // of 2 gives 0.2, and 10 * 0.2 is 2 again. A value set before LoadTileList waits here until
    // SetUpKit passes it on.
    _relativeScale = _exaggeration / kMaxExaggeration;
    if (_pager)
        _pager->set_vertical_scale(_relativeScale);
}

void koTiledGeom::SetVertexTarget(int count)
{
    // Without the flag, a frame that drew as many vertices as the one before would skip
    // AdaptResolution and the new target would go unnoticed.
    _vertexTarget = count;
    _readjust = true;
}

// ------------------------------------------------------------------------------ set-up

bool koTiledGeom::LoadTileList(const char* elevationPath, const char* texturePath, bool threading, bool gradual)
{
    // The pager marks a surface that is already set up, so a second tile list is refused before it
    // can overwrite the descriptions in use.
    if (_pager || !elevationPath || !texturePath)
        return false;
    if (!_elevationDesc.Read(elevationPath))
    {
        GlobalLog.Logf("Tiled surface: couldn't read the tileset description '%s'.\n", elevationPath);
        return false;
    }
    if (!_textureDesc.Read(texturePath))
    {
        GlobalLog.Logf("Tiled surface: couldn't read the tileset description '%s'.\n", texturePath);
        return false;
    }
    // A minimum of exactly -32768 replaces both ends of the range, before InitExtents and later
    // TileElevationRange make use of them.
    if (_elevationDesc.Elevation_Min == -32768.0f)
    {
        _elevationDesc.Elevation_Min = -8192.0f;
        _elevationDesc.Elevation_Max = 8192.0f;
    }
    _projection = _elevationDesc.CRS;
    const TilesetDescription& e = _elevationDesc;
    InitExtents(_projection.UnitsCode(), DRect2(e.Extent_Left, e.Extent_Top, e.Extent_Right, e.Extent_Bottom),
                e.Elevation_Min, e.Elevation_Max);

    _columns = e.Columns;
    _rows = e.Rows;
    if (_columns > 0 && _rows > 0)
    {
        // World z grows southwards, so top is the smaller value and the difference is negated: top
        // -4000, bottom 0 and 4 rows give a tile depth of 1000.
        _tileSizeX = (_worldExtents.right - _worldExtents.left) / (float)_columns;
        _tileSizeZ = -(_worldExtents.top - _worldExtents.bottom) / (float)_rows;
    }
    // The kit's grid needs tiles of a positive, finite size.
    if (_columns <= 0 || _rows <= 0 || (long long)_columns * _rows > kMaxTiles || !(_tileSizeX > 0.0f) || !(_tileSizeZ > 0.0f) || !std::isfinite(_tileSizeX) ||
        !std::isfinite(_tileSizeZ))
    {
        GlobalLog.Logf("Tiled surface: '%s' describes no tiles of a usable size or number (%d x %d).\n",
                       elevationPath, _columns, _rows);
        return false;
    }
    _textureLod0Size = _textureDesc.LOD0_Size;
    // Puts the grid's west edge at x = 0 and its south edge at z = 0: 4 columns and 4 rows of 1000
    // give the centre (2000, 0, -2000).
    _centerX = (float)_columns * _tileSizeX * 0.5f;
    _centerY = 0.0f;
    _centerZ = (float)_rows * _tileSizeZ * -0.5f;
    _elevationFolder = StripExtension(elevationPath);
    _textureFolder = StripExtension(texturePath);

    const size_t count = (size_t)_columns * (size_t)_rows;
    // The strings own the characters that the pointer tables refer to. Both vectors get their full
    // size here, so no later growth moves a string and invalidates its c_str().
    std::vector<std::string> elevationNames(count), textureNames(count);
    std::vector<const char*> elevationTable(count, nullptr), textureTable(count, nullptr);
    char suffix[64];
    for (int j = 0; j < _rows; ++j)
        for (int i = 0; i < _columns; ++i)
        {
            // Row by row, columns running fastest: with 4 columns, tile (2, 1) has index 6.
            const size_t k = (size_t)i + (size_t)j * (size_t)_columns;
            std::snprintf(suffix, sizeof(suffix), "/tile.%d-%d.db", i, j);
            elevationNames[k] = _elevationFolder + suffix;
            textureNames[k] = _textureFolder + suffix;
            const TileLodTable& et = _elevationDesc.RowLODs;
            const TileLodTable& tt = _textureDesc.RowLODs;
            // An entry left null marks a tile that is absent. With a level table the answer comes
            // from the table alone; without one each tile costs an attempt to open its file.
            if (et.IsEmpty() ? FileOpens(elevationNames[k].c_str()) : TableCovers(et, i, j) && et.First(i, j) > 0)
                elevationTable[k] = elevationNames[k].c_str();
            if (tt.IsEmpty() ? FileOpens(textureNames[k].c_str()) : TableCovers(tt, i, j) && tt.First(i, j) > 0)
                textureTable[k] = textureNames[k].c_str();
        }
    // Registered before the kit objects are made, so that errors raised during their construction
    // reach the log too.
    register_error_handler(&LodKitErrorHandler);
    SetUpKit(threading, gradual, elevationTable, textureTable);
    // SetUpKit drops the pager again when the kit yields no grid, so its presence tells success.
    return _pager != nullptr;
}

void koTiledGeom::SetUpKit(bool threading, bool gradual, const std::vector<const char*>& elevationNames,
                           const std::vector<const char*>& textureNames)
{
    GlobalLog.Logf("Calling miniload constructor(%d,%d,..)\n", _columns, _rows);
    // Built for the largest exaggeration; the relative scale set next brings the heights down to
    // the wanted one, and SetVerticalExag can later change it without a rebuild.
    _pager.reset(new miniload(elevationNames.data(), textureNames.data(), _columns, _rows, _tileSizeX, _tileSizeZ,
                              kMaxExaggeration, _centerX, _centerY, _centerZ, nullptr, 0.0f, 0.0f, 0.0f, 1.0f));
    _pager->set_vertical_scale(_relativeScale);
    _tileGrid = _pager->grid;
    if (!_tileGrid)
    {
        GlobalLog.Logf("Tiled surface: the kit made no tile grid.\n");
        _pager.reset();
        return;
    }
    _renderCache.reset(new minicache);
    _renderCache->bind_tile_grid(_tileGrid, _columns, _rows, _tileSizeX, _tileSizeZ, _centerX, _centerY, _centerZ);

    // A quarter of the tile's diagonal: tiles of 1000 x 1000 give about 354. The pager and the
    // data cache receive the same value, as they do the other paging parameters.
    _pagingDistance = std::sqrt(_tileSizeX * _tileSizeX + _tileSizeZ * _tileSizeZ) * 0.25f;
    _pager->set_request_callbacks(&RequestTileFiles, this, nullptr, nullptr, 1, 0.0f, _pagingDistance,
                                  _textureLod0Size, 0, 120, 0);
    _pager->set_texture_distance_offset(0.0f);
    _tileGrid->set_outside_view_reduction(2.0f, 3.0f);
    _pager->set_texture_hysteresis(0.25f);
    _pager->set_external_buffers(false);
    miniOGL::set_texture_compression(0);

    // Without a data cache, tiles are read by RequestTileFiles on the drawing thread, at the
    // moment the pager asks for them.
    if (!threading)
        return;
    _dataCache.reset(new datacloud(_pager.get(), 1));
    _dataCache->set_file_callbacks(&LoadTileFile, this, &CheckTileFile, 1, 0.0f, _pagingDistance,
                                   _textureLod0Size, 0, 120, 0);
    _dataCache->set_height_range_callback(&TileElevationRange, this);
    _dataCache->set_texture_size_callback(&TileTextureSize, this);
    _dataCache->set_time_limits(0.01, 0.3, 1.0);
    _dataCache->set_size_limit(0.0);
    // The thread and lock callbacks are in place before a worker is asked for, since starting one
    // goes through StartTileThread and its loading relies on the locks.
    _dataCache->set_thread_callbacks(&StartTileThread, this, &JoinTileThread, &LockTileCache, &UnlockTileCache,
                                     &LockTileIO, &UnlockTileIO);
    _dataCache->set_worker_count(1);
    CreateTileThread();
    // Reached only with threading, so gradual alone has no effect. The field of view and aspect
    // are those in _view at this moment; a view set after LoadTileList does not influence this
    // first load.
    if (gradual)
        _pager->load_tiles_near(8000.0f, _centerX, 2000000.0f, _centerZ, _centerX, _centerZ, 1.0f, 0.0f, _view.fovy,
                                _view.aspect);
}

void koTiledGeom::CreateTileThread()
{
    // Puts an unstarted object into the slot; the first StartTileThread uses it as it is, and
    // later starts replace it.
    _threads[kWorkerSlot].reset(new MyThread);
}

// ------------------------------------------------------------------------- tile files

bool koTiledGeom::IsUnreadable(const char* file) const
{
    // Both the worker and the drawing thread get here through ReadTile, and either may be
    // inserting a name at the time.
    OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_unreadableMutex);
    return _unreadable.count(file) != 0;
}

// The path shared by both load callbacks and AnyHeightTileReads. The caller's buffer is written
// only on success, so after a failure it holds what it held before. A file that failed once is
// refused from then on without being opened again.
bool koTiledGeom::ReadTile(const char* file, database* buffer, bool isTexture)
{
    if (!file || !buffer)
        return false;
    if (IsUnreadable(file))
        return false;
    database db;
    // The order matters: the data pointer and the completeness check are looked at only once the
    // read has succeeded.
    bool ok = db.read_db_file(file) != 0 && db.data && !db.lacks_data();
    // A tile is a square of at least 2 posts of bytes, 16-bit values or floats for heights, a
    // plane image of at least 2 x 2 colours for a texture; anything else would fail in the grid,
    // a frame later and without the file's name.
    if (ok && isTexture)
        ok = db.xsize >= 2 && db.ysize >= 2 && db.zsize == 1 && db.tsteps == 1 && db.type >= 3 && db.type <= 6;
    else if (ok)
        ok = db.xsize >= 2 && db.xsize == db.ysize && db.zsize == 1 && db.tsteps == 1 && db.type >= 0 && db.type <= 2;
    if (!ok)
    {
        db.release_data();
        bool first;
        {
            OpenThreads::ScopedLock<OpenThreads::Mutex> lock(_unreadableMutex);
            // insert() tells whether the name is new, so if both threads fail on one file just one
            // of them logs it. The message itself is written after the lock is released.
            first = _unreadable.insert(file).second;
        }
        if (first)
            GlobalLog.Logf("Tiled surface: the tile '%s' is unreadable or not a %s tile; it stays absent.\n", file,
                           isTexture ? "texture" : "height");
        return false;
    }
    *buffer = db;
    return true;
}

bool koTiledGeom::AnyHeightTileReads()
{
    const TileLodTable& table = _elevationDesc.RowLODs;
    char suffix[64];
    for (int j = 0; j < _rows; ++j)
        for (int i = 0; i < _columns; ++i)
        {
            int coarsest = 0;
            if (!table.IsEmpty())
            {
                if (!TableCovers(table, i, j) || table.First(i, j) <= 0)
                    continue;
                // First minus second is the coarsest level's number: 10 and 7 give level 3, so the
                // names tried end in ".db3", ".db2", ".db1" and ".db".
                coarsest = std::max(0, table.First(i, j) - table.Second(i, j));
            }
            for (int k = coarsest; k >= 0; --k)
            {
                std::snprintf(suffix, sizeof(suffix), "/tile.%d-%d.db", i, j);
                const std::string name = _elevationFolder + suffix + (k > 0 ? std::to_string(k) : std::string());
                // Probing first keeps a merely missing file away from ReadTile, which would record
                // it as unreadable and log a warning.
                if (table.IsEmpty() && !FileOpens(name.c_str()))
                    continue;
                database tile;
                if (ReadTile(name.c_str(), &tile, false))
                {
                    // Only the fact that the tile reads is wanted here, so its data is given back
                    // at once.
                    tile.release_data();
                    return true;
                }
            }
        }
    return false;
}

bool koTiledGeom::TileFileAvailable(const char* file, bool isTexture) const
{
    if (!file)
        return false;
    // Asked before the table, because a table may list a tile whose file has already failed to
    // read.
    if (IsUnreadable(file))
        return false;
    const TileLodTable& table = isTexture ? _textureDesc.RowLODs : _elevationDesc.RowLODs;
    if (table.IsEmpty())
        return FileOpens(file);
    const std::string& folder = isTexture ? _textureFolder : _elevationFolder;
    // The tile's numbers are parsed from what follows the folder, so a name outside the folder of
    // its kind counts as absent.
    const size_t length = std::strlen(file);
    if (length < folder.size() || std::strncmp(file, folder.c_str(), folder.size()) != 0)
        return false;
    int i = 0, j = 0, k = 0, used = 0;
    const char* rest = file + folder.size();
    // sscanf returns 2 even when ".db" does not follow the numbers; %n is stored only after the
    // whole pattern matched, so used stays 0 in that case. For "/tile.3-12.db2", i is 3, j is 12
    // and used is 13, leaving "2" for the level.
    if (std::sscanf(rest, "/tile.%d-%d.db%n", &i, &j, &used) < 2 || used == 0)
        return false;
    // A name that ends at ".db" is level 0, the value k already has.
    if (rest[used] != '\0' && std::sscanf(rest + used, "%d", &k) != 1)
        return false;
    if (!TableCovers(table, i, j) || k < 0)
        return false;
    return table.First(i, j) > 0 && k <= table.First(i, j) - table.Second(i, j);
}

int koTiledGeom::RequestTileFiles(int, int, const char* heightFile, int, const char* textureFile, int,
                                  const char* fogFile, void* data, database* height, database* texture,
                                  database* fog)
{
    koTiledGeom* self = static_cast<koTiledGeom*>(data);
    // The kit's request comes in two forms: with a buffer to fill it loads, with none it only asks
    // whether the files are available.
    if (height || texture || fog)
    {
        // A tile whose heights do not read stays as it was (its buffers empty); one whose texture
        // does not read is drawn without it.
        bool ok = true;
        if (heightFile && height)
        {
            ok = self->ReadTile(heightFile, height, false);
            self->_tileLoads += ok ? 1 : 0;
        }
        // The texture is read only once the heights are in, or were not asked for. Its failure
        // leaves the result at 1.
        if (ok && textureFile && texture && self->ReadTile(textureFile, texture, true))
            ++self->_tileLoads;
        (void)fogFile;
        self->ReportProgress();
        return ok ? 1 : 0;
    }
    // In this form both named files must be available for a 1; a file that is not named is no
    // obstacle.
    bool available = true;
    if (heightFile)
        available = self->TileFileAvailable(heightFile, false);
    if (available && textureFile)
        available = self->TileFileAvailable(textureFile, true);
    return available ? 1 : 0;
}

int koTiledGeom::LoadTileFile(const char* file, database* buffer, int isTexture, int worker, void* data)
{
    koTiledGeom* self = static_cast<koTiledGeom*>(data);
    const bool ok = self->ReadTile(file, buffer, isTexture != 0);
    if (ok)
    {
        // The counters are atomic because the worker and the drawing thread may both be loading.
        ++self->_tileLoads;
        if (worker > 0)
            ++self->_workerLoads;
    }
    // Progress is the drawing thread's to report (slot 0 is the calling thread).
    if (worker == 0)
        self->ReportProgress();
    return ok ? 1 : 0;
}

int koTiledGeom::CheckTileFile(const char* file, int isTexture, void* data)
{
    return static_cast<koTiledGeom*>(data)->TileFileAvailable(file, isTexture != 0) ? 1 : 0;
}

int koTiledGeom::TileElevationRange(int, int, const char*, int, void* data, float* minimum, float* maximum)
{
    // One range, that of the whole tileset, serves for each tile, so no tile file has to be opened
    // to answer.
    const koTiledGeom* self = static_cast<koTiledGeom*>(data);
    if (minimum)
        *minimum = self->_elevationDesc.Elevation_Min;
    if (maximum)
        *maximum = self->_elevationDesc.Elevation_Max;
    return 1;
}

void koTiledGeom::TileTextureSize(int col, int row, const char*, int level, void* data, int* width, int* height)
{
    const koTiledGeom* self = static_cast<koTiledGeom*>(data);
    const TileLodTable& table = self->_textureDesc.RowLODs;
    int size = 0;
    if (!table.IsEmpty())
    {
        // Shifts beyond an int's width give no size.
        const int exponent = TableCovers(table, col, row) ? table.First(col, row) - level : -1;
        // Each level halves the side, counted down from the tile's first value: 9 at level 2 gives
        // 1 << 7, or 128. Tiles outside the table and levels beyond the first value give 0.
        size = exponent >= 0 && exponent < 31 ? 1 << exponent : 0;
    }
    else
    {
        // Without a table the same halving starts from the common size: 1024 at level 3 gives 128.
        size = self->_textureLod0Size;
        for (int k = 0; k < level && size > 0; ++k)
            size /= 2;
    }
    if (width)
        *width = size;
    if (height)
        *height = size;
}

void koTiledGeom::ReportProgress()
{
    if (!_progress)
        return;
    const int loads = _tileLoads.load();
    // Calls that bring no new tile stay silent, so the callback sees a percentage only when the
    // load count has moved. _reportedLoads is a plain int, which is one reason to stay on the
    // drawing thread.
    if (loads == _reportedLoads)
        return;
    _reportedLoads = loads;
    // Counts two files per tile, heights and texture: a 4 x 4 tileset has 32, so 8 loads report
    // 24. Tiles can be loaded more than once and pass the total, hence the cap at 99.
    const long long all = (long long)_columns * _rows * 2;
    _progress(all > 0 ? (int)std::min<long long>(99, (long long)loads * 99 / all) : 0);
}

// ------------------------------------------------------------------- threads and locks

void koTiledGeom::StartTileThread(int (*worker)(worker_arg*), worker_arg* job, void* data)
{
    koTiledGeom* self = static_cast<koTiledGeom*>(data);
    // A missing job gives slot -1, which the range check then turns away before the thread table
    // is indexed.
    const int slot = job ? job->slot : -1;
    if (!self || slot < 0 || slot > kWorkerSlot)
        return;
    // A thread object runs once: one that has run gives way to a new one.
    self->JoinSlot(slot);
    std::unique_ptr<MyThread>& thread = self->_threads[slot];
    if (!thread || thread->started)
        thread.reset(new MyThread);
    // Both fields must be set before start(), since run() may read them immediately.
    thread->worker = worker;
    thread->job = job;
    ++self->_threadStarts;
    // start() returns 0 on success. After a failure started stays false, so JoinSlot does not wait
    // for a thread that never ran and the next attempt can reuse the object.
    thread->started = thread->start() == 0;
    if (!thread->started)
        GlobalLog.Logf("Tiled surface: the tile thread did not start; tiles load when they are drawn.\n");
}

void koTiledGeom::JoinTileThread(worker_arg* job, void* data)
{
    koTiledGeom* self = static_cast<koTiledGeom*>(data);
    const int slot = job ? job->slot : -1;
    if (self && slot >= 0 && slot <= kWorkerSlot)
        self->JoinSlot(slot);
}

// Blocks until the thread's run() returns. The joined flag makes repeated calls harmless, as when
// the destructor follows the data cache's own join. The slot is not checked here; callers keep it
// within 0 to kWorkerSlot.
void koTiledGeom::JoinSlot(int slot)
{
    MyThread* thread = _threads[slot].get();
    if (!thread || !thread->started || thread->joined)
        return;
    thread->join();
    thread->joined = true;
}

// The surface passed as data is not needed, because the lock belongs to the process.
void koTiledGeom::LockTileCache(void*)
{
    TileCacheMutex.lock();
}

void koTiledGeom::UnlockTileCache(void*)
{
    TileCacheMutex.unlock();
}

void koTiledGeom::LockTileIO(void*)
{
    TileIOMutex.lock();
}

void koTiledGeom::UnlockTileIO(void*)
{
    TileIOMutex.unlock();
}

// Logs and returns to the kit, for fatal errors as well.
void koTiledGeom::LodKitErrorHandler(const char* file, int line, int fatal)
{
    GlobalLog.Logf("lodkit error: file '%s', line %d, fatal %d\n", file, line, fatal);
}

// ---------------------------------------------------------------------------- drawing

void koTiledGeom::CullDynamic(koCamera* camera)
{
    // Only stores the view; RenderDynamic draws with whatever was stored last, so the cull has to
    // come before the draw.
    _view.TakeFrom(camera);
}

void koTiledGeom::ComputeDynamicBounds(FBox3& box)
{
    // A 4 x 4 grid of 1000 gives x from 0 to 4000 and z from -4000 to 0. The heights are fixed and
    // follow neither the description nor the exaggeration. Before a tile list is loaded the box
    // has no width or depth.
    const float halfX = (float)_columns * _tileSizeX * 0.5f;
    const float halfZ = (float)_rows * _tileSizeZ * 0.5f;
    box.min = FPoint3(_centerX - halfX, -8000.0f, _centerZ - halfZ);
    box.max = FPoint3(_centerX + halfX, 8000.0f, _centerZ + halfZ);
}

void koTiledGeom::ResyncDrawState(osg::State& state)
{
    // The modes take what OpenGL now has, so that whatever is drawn next finds the scene's
    // record true and sets what it needs. (Marking them dirty flips the record instead, and a
    // mode the material had switched on, like lighting, stayed on for the drawables after.)
    static const GLenum modes[] = {GL_LIGHTING,       GL_DEPTH_TEST, GL_CULL_FACE,  GL_BLEND,
                                   GL_ALPHA_TEST,     GL_LINE_SMOOTH, GL_COLOR_MATERIAL, GL_NORMALIZE,
                                   GL_FOG,            GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB};
    // glIsEnabled asks the current context, so this has to run while the surface's own context is
    // current, as it is inside a draw.
    for (GLenum mode : modes)
        state.haveAppliedMode(mode, glIsEnabled(mode) ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    // The kit draws on unit 0 and puts the active unit back.
    state.setActiveTextureUnit(0);
    // These modes exist once per texture unit and glIsEnabled answers for the active one, so unit
    // 0 has to be active before the loop reads them.
    static const GLenum textureModes[] = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T};
    for (GLenum mode : textureModes)
        state.haveAppliedTextureMode(0, mode, glIsEnabled(mode) ? osg::StateAttribute::ON : osg::StateAttribute::OFF);
    // Its attributes (texture bindings, environment, generation planes, blending and depth
    // functions) are applied afresh when next needed.
    state.dirtyAllAttributes();
    state.dirtyAllVertexArrays();
}

void koTiledGeom::RenderDynamic()
{
    if (!_pager)
        return;
    const double start = Seconds();
    ApplyMaterialOwnState(_material.get());
    // The kit records into the render cache bound last: another tiled surface may have been
    // bound since this one drew.
    _renderCache->bind_tile_grid(_tileGrid, _columns, _rows, _tileSizeX, _tileSizeZ, _centerX, _centerY, _centerZ);
    // Compared before _previousResolution is updated. The kit gets 1 in a frame whose resolution
    // has changed, which includes the first frame as the previous value starts at 0, and 5 while
    // it holds.
    const int pacing = _resolution == _previousResolution ? 5 : 1;
    _previousResolution = _resolution;
    const koDynView& v = _view;
    _pager->draw_frame(_resolution, v.eye.x, v.eye.y, v.eye.z, v.direction.x, v.direction.y, v.direction.z, v.up.x,
                       v.up.y, v.up.z, v.fovy, v.aspect, v.nearDistance, v.farDistance, pacing);
    // draw_frame fills the render cache and this call draws from it, so the order is fixed. The
    // count it returns is what steers the resolution.
    _verticesDrawn = _renderCache->draw_cached_tiles();
    // The kit bound its own textures and arrays: the scene's record of the state is stale.
    if (osg::State* state = _mesh ? _mesh->GetState() : nullptr)
        ResyncDrawState(*state);
    // The callback gets a last chance to report what this frame loaded and is then dropped, so
    // later paging reports no progress.
    if (_firstRender)
    {
        ReportProgress();
        GlobalLog.Logf("  First Render: %.3f seconds.\n", Seconds() - start);
        _firstRender = false;
        _progress = nullptr;
    }
    // A steady count needs no new step. The resolution chosen here takes effect with the next
    // frame's draw_frame.
    if (_verticesDrawn != _previousVertices || _readjust)
        AdaptResolution(_verticesDrawn);
    _previousVertices = _verticesDrawn;
}

void koTiledGeom::AdaptResolution(int vertices)
{
    _readjust = false;
    float next = (float)_steer.Step(_resolution, vertices, _vertexTarget);
    // Also catches a NaN. At the lower limit a step that asks for 5000 gives 8000 again; that
    // equals the current resolution, so _readjust stays false and the search rests until the count
    // changes.
    if (!(next >= kMinResolution))
        next = kMinResolution;
    if (next > kMaxResolution)
        next = kMaxResolution;
    // A changed resolution asks for another look at the next frame's count, even an equal one.
    _readjust = next != _resolution;
    _resolution = next;
}

// The value is taken as given, the limits being applied in AdaptResolution. The steering is reset
// because what it learnt belongs to the sequence of resolutions before this jump.
void koTiledGeom::SetResolution(float resolution)
{
    _resolution = resolution;
    _steer.Reset();
}

// ---------------------------------------------------------------------- height queries

bool koTiledGeom::HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation) const
{
    float x = 0.0f, z = 0.0f;
    _converter.EarthToGround(p, x, z);
    return HeightAtWorldPoint(FPoint3(x, 0.0f, z), altitude, trueElevation);
}

bool koTiledGeom::HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation, int cultureFlags,
                                     FPoint3* normal) const
{
    // Culture is asked only when flags are given, and an answer from it ends the query before the
    // terrain is looked at.
    if (cultureFlags != 0 && _culture && _culture->CultureHeightAtWorldPoint(p, altitude, trueElevation, cultureFlags))
        return true;
    // Set before the first way out, so that a failed query leaves height 0 and an upright normal.
    altitude = 0.0f;
    if (normal)
        *normal = FPoint3(0.0f, 1.0f, 0.0f);
    if (!_pager || !std::isfinite(p.x) || !std::isfinite(p.z))
        return false;
    const float h = _pager->height_at(p.x, p.z, 0);
    // The kit's no-tile value is itself a finite float, so the test for finiteness alone would let
    // it through as a height.
    if (h == kNoTile || !std::isfinite(h))
        return false;
    // The kit's heights carry the exaggeration. The divisor is the exaggeration itself: 2 is
    // stored as 0.2, 10 * 0.2 is 2, and a height of 3000 becomes 1500.
    altitude = trueElevation ? h / (kMaxExaggeration * _relativeScale) : h;
    if (normal)
    {
        float nx = 0.0f, ny = 0.0f, nz = 0.0f;
        _pager->normal_at(p.x, p.z, &nx, &ny, &nz);
        // A normal without a vertical part is taken as none, and the upright default stays.
        if (ny != 0.0f)
            *normal = FPoint3(nx, ny, nz);
    }
    return true;
}

FPoint2 koTiledGeom::SpacingAtEarthPoint(const DPoint2& p) const
{
    FPoint2 spacing(0.0f, 0.0f);
    if (!_pager)
        return spacing;
    float x = 0.0f, z = 0.0f;
    _converter.EarthToGround(p, x, z);
    float sx = 0.0f, sz = 0.0f, edge = 0.0f;
    // Coordinates that did not convert to finite numbers are not passed to the kit; they give (0,
    // 0), as a place without a tile does.
    if (std::isfinite(x) && std::isfinite(z) && _pager->grid_spacing_at(x, z, &sx, &sz, &edge))
        spacing = FPoint2(sx, sz);
    return spacing;
}

bool koTiledGeom::IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const
{
    if (!_pager || !Finite(origin) || !Finite(direction))
        return false;
    float ground = 0.0f;
    const bool hasGround = HeightAtWorldPoint(origin, ground);
    const float L = std::sqrt(direction.x * direction.x + direction.z * direction.z);
    // A ray this close to vertical has no horizontal step to march by, so it is decided at the
    // origin's own ground: from 500 above ground at 300 it hits when pointing down and misses when
    // pointing up. Here hit is written even when the result is false.
    if (L < 1e-6f)
    {
        hit = FPoint3(origin.x, ground, origin.z);
        return hasGround && ((direction.y > 0.0f && origin.y < ground) || (direction.y < 0.0f && origin.y > ground));
    }
    // A slanted ray has to come from above, so one that starts under the ground ends here.
    if (hasGround && origin.y < ground)
        return false;
    const float s = std::min(_tileSizeX, _tileSizeZ) / 1024.0f;
    if (!(s > 0.0f))
        return false;
    // Scaled by the horizontal length, so each step covers s over the ground whatever the slope:
    // direction (3, -1, 4) has L = 5, and with s = 1 the step is (0.6, -0.2, 0.8).
    const FPoint3 step(direction.x * s / L, direction.y * s / L, direction.z * s / L);
    const FRect2& w = _worldExtents;
    // Enough steps to cross the extents from the origin's side; a march that needs more is one
    // from too far away to be meant.
    const double reach = std::fabs((double)origin.x - w.left) + std::fabs((double)origin.x - w.right) +
                         std::fabs((double)origin.z - w.top) + std::fabs((double)origin.z - w.bottom);
    // From inside extents of 4000 x 4000 the reach is 8000, more than the diagonal of about 5657;
    // with s = 1 that allows 8002 steps.
    const double maxSteps = reach / s + 2.0;
    if (!(maxSteps < 1e8))
        return false;
    FPoint3 p = origin, above = origin, below = origin;
    // Stays false where the origin has no ground under it, until some step is found above a loaded
    // tile.
    bool wasAbove = hasGround && origin.y > ground;
    bool crossed = false;
    for (long long n = 0; n < (long long)maxSteps && !crossed; ++n)
    {
        p = FPoint3(p.x + step.x, p.y + step.y, p.z + step.z);
        // Gives up only when the ray is outside and moving further away, so an origin beyond the
        // extents can still march in.
        if ((p.x < w.left && step.x < 0.0f) || (p.x > w.right && step.x > 0.0f) || (p.z < w.top && step.z < 0.0f) ||
            (p.z > w.bottom && step.z > 0.0f))
            return false;
        float g = 0.0f;
        // Gaps without a tile are stepped over and leave the last point above the ground in place.
        if (!HeightAtWorldPoint(p, g))
            continue;
        if (p.y > g)
        {
            wasAbove = true;
            above = p;
        }
        else
        {
            below = p;
            crossed = true;
        }
    }
    // A ray whose first known ground is already overhead never crossed the surface from above, so
    // it is no hit.
    if (!crossed || !wasAbove)
        return false;
    // Each pass halves the stretch between above and below; ten make it 1024 times shorter, so a
    // gap of one unit shrinks to about 0.001. A midpoint whose side is neither 1 nor 0 moves no
    // end.
    for (int k = 0; k < kBisections; ++k)
    {
        const FPoint3 mid((above.x + below.x) * 0.5f, (above.y + below.y) * 0.5f, (above.z + below.z) * 0.5f);
        const int side = SideOfGround(mid);
        if (side == 1)
            above = mid;
        else if (side == 0)
            below = mid;
    }
    // Only x and z come from the bisection. The height is looked up afresh so that the hit lies on
    // the surface, at the lower end if the middle has no height.
    FPoint3 middle((above.x + below.x) * 0.5f, 0.0f, (above.z + below.z) * 0.5f);
    float g = 0.0f;
    if (!HeightAtWorldPoint(middle, g))
        HeightAtWorldPoint(below, g);
    middle.y = g;
    hit = middle;
    return true;
}
