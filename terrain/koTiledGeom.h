#pragma once
// SPDX-License-Identifier: MIT
// The paged tile surface: a terrain too large for one elevation grid, drawn from an elevation
// tileset and a texture tileset of ".db" tiles (each described by a TilesetDescription beside its
// folder). The surface hosts the terrain kit's pager (miniload), whose tile grid (minitile) it
// draws through the kit's render cache (minicache); with threading the kit's data cache
// (datacloud) loads the tiles on one worker thread. The surface answers the kit's callbacks (file
// loading and checking, height ranges, texture sizes, threads and locks, errors), hands it the
// camera every frame, steers the kit's resolution so that the vertices drawn stay within 10% of
// the vertex target, and answers height and ray queries from the loaded tiles.
//
// World frame: the surface draws in world coordinates (no transform above it): the kit's grid is
// centred so that it covers x from 0 to the tileset's width and z from 0 to minus its depth; tile
// row 0 is the northern one (smallest z), tile (c, r) is "tile.c-r.db" in the folder of its
// description, level k of it "tile.c-r.dbk".
//
// Threads: every operation runs on the drawing thread; the worker runs only the kit's loading loop
// and the two load callbacks, which touch nothing of the surface but its atomic tile-load counter
// and its record of unreadable files (under the I/O lock). The progress callback is called on the
// drawing thread only. The worker of a surface is joined before the surface goes.
#include "geodata/koHeightField.h"
#include "geodata/koProjection.h"
#include "geodata/ProgressCallback.h"
#include "scene/koDynGeom.h"
#include "terrain/TilesetDescription.h"
#include "terrain/koBudgetSteer.h"
#include "terrain/koDynView.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <OpenThreads/Mutex>
#include <OpenThreads/Thread>

class datacloud;
class minicache;
class miniload;
class minitile;
struct database;
struct worker_arg;

// The process-wide locks the kit is given: the data cache's list lock and its file lock.
extern OpenThreads::Mutex TileCacheMutex;
extern OpenThreads::Mutex TileIOMutex;

// One worker thread of the kit's data cache: run() calls the stored worker function with the
// stored job.
class MyThread : public OpenThreads::Thread
{
public:
    typedef int (*Worker)(worker_arg* job);

    MyThread() = default;
    void run() override;

    Worker worker = nullptr;
    worker_arg* job = nullptr;
    // Kept by the host on the drawing thread: a thread is joined once, and only when started.
    bool started = false;
    bool joined = false;
};

class koTiledGeom : public koDynGeom, public koHeightField3d
{
public:
    static constexpr float kMaxExaggeration = 10.0f;
    // The resolution's range.
    static constexpr float kMinResolution = 8000.0f;
    // The first guess of d ln(vertices) / d ln(resolution), before the frames teach it.
    static constexpr double kStartSlope = 1.0;
    static constexpr float kMaxResolution = 8e6f;
    // Tiles a tileset may have: the kit keeps a record per tile, the surface a name per tile and
    // kind while it sets up.
    static constexpr long long kMaxTiles = 1 << 20;
    // The slot of the thread table the one worker uses.
    static constexpr int kWorkerSlot = 1;

    koTiledGeom();

    // Exaggeration e, lowered to the maximum; a value at or below 0 (or not a number) is raised
    // to a thousandth, which keeps the kit's relative scale positive.
    void SetVerticalExag(float exaggeration);
    float GetVerticalExag() const { return _exaggeration; }
    // Vertices wanted per frame; the next frame adjusts the resolution.
    void SetVertexTarget(int count);
    // Called with percents while tiles load, on the drawing thread; dropped after the first frame.
    void SetProgressCallback(ProgressCallback callback) { _progress = callback; }

    // Reads both descriptions (paths of ".ini"-like description files whose names without the
    // extension are the tile folders), sets the height-field part up from the elevation one,
    // builds the tile name tables and the kit objects; with threading a data cache with one
    // worker, with gradual as well the tiles at the centre loaded at once. False (and nothing
    // built) when a description cannot be read, describes no tiles or more than kMaxTiles, or
    // when the kit objects exist already.
    bool LoadTileList(const char* elevationPath, const char* texturePath, bool threading, bool gradual);

    // Node side.
    void RenderDynamic() override;
    // The grid's box, heights -8000 .. 8000.
    void ComputeDynamicBounds(FBox3& box) override;
    // Eye, directions, field of view, aspect and clip distances from the camera, as the dynamic
    // surfaces take them.
    void CullDynamic(koCamera* camera) override;
    // The camera hand-over without a camera (world frame).
    void SetView(const koDynView& view) { _view = view; }
    const koDynView& GetView() const { return _view; }

    // Height-field side. Heights come from the loaded tiles (a tile under the point that is not
    // loaded is loaded first); where there is no tile, false with height 0. A requested normal
    // is the kit's surface normal there ((0, 1, 0) where it has none).
    bool HeightAtEarthPoint(const DPoint2& p, float& altitude, bool trueElevation = false) const override;
    bool HeightAtWorldPoint(const FPoint3& p, float& altitude, bool trueElevation = false, int cultureFlags = 0,
                            FPoint3* normal = nullptr) const override;
    // A march of steps of a 1024th of a tile from the origin, then 10 bisections.
    bool IntersectRay(const FPoint3& origin, const FPoint3& direction, FPoint3& hit) const override;
    // The post spacing of the tile under the earth point; (0, 0) where there is no tile.
    FPoint2 SpacingAtEarthPoint(const DPoint2& p) const;

    // One step of the vertex-target search for a frame that drew the given vertices (the first
    // frame of a new count, or any frame after SetVertexTarget).
    void AdaptResolution(int vertices);
    // Sets the resolution and forgets what the frames before taught the steering.
    void SetResolution(float resolution);
    float GetResolution() const { return _resolution; }
    const koBudgetSteer& GetSteer() const { return _steer; }
    int GetVertexTarget() const { return _vertexTarget; }
    int GetVerticesDrawn() const { return _verticesDrawn; }
    float GetRelativeScale() const { return _relativeScale; }

    // True when at least one height tile of the loaded tile list reads as a usable tile (each
    // tile tried from its coarsest level on, stopping at the first that reads): a surface
    // without one would draw nothing.
    bool AnyHeightTileReads();

    // Whether a tile file of the kind is available: by the level table of its description when
    // it has one (level k of tile (i, j) exists when k <= first - second), else by opening it.
    bool TileFileAvailable(const char* file, bool isTexture) const;

    int GetTileLoads() const { return _tileLoads.load(); }
    // Tile files loaded on the worker thread (slot kWorkerSlot).
    int GetWorkerLoads() const { return _workerLoads.load(); }
    // Times a worker thread was started.
    int GetThreadStarts() const { return _threadStarts; }
    bool IsFirstRender() const { return _firstRender; }
    int GetColumns() const { return _columns; }
    int GetRows() const { return _rows; }
    float GetTileSizeX() const { return _tileSizeX; }
    float GetTileSizeZ() const { return _tileSizeZ; }
    const koProjection& GetProjection() const { return _projection; }
    const TilesetDescription& GetElevationDescription() const { return _elevationDesc; }
    const TilesetDescription& GetTextureDescription() const { return _textureDesc; }
    miniload* GetPager() const { return _pager.get(); }
    minicache* GetRenderCache() const { return _renderCache.get(); }
    datacloud* GetDataCache() const { return _dataCache.get(); }

    // ---- the kit's callbacks; data is the surface ----
    static int RequestTileFiles(int col, int row, const char* heightFile, int heightLevel, const char* textureFile,
                                int textureLevel, const char* fogFile, void* data, database* height,
                                database* texture, database* fog);
    static int LoadTileFile(const char* file, database* buffer, int isTexture, int worker, void* data);
    static int CheckTileFile(const char* file, int isTexture, void* data);
    static int TileElevationRange(int col, int row, const char* file, int level, void* data, float* minimum,
                                  float* maximum);
    static void TileTextureSize(int col, int row, const char* file, int level, void* data, int* width,
                                int* height);
    static void StartTileThread(int (*worker)(worker_arg*), worker_arg* job, void* data);
    static void JoinTileThread(worker_arg* job, void* data);
    static void LockTileCache(void* data);
    static void UnlockTileCache(void* data);
    static void LockTileIO(void* data);
    static void UnlockTileIO(void* data);
    static void LodKitErrorHandler(const char* file, int line, int fatal);

protected:
    ~koTiledGeom() override;

private:
    // After the kit's own OpenGL calls: the scene's record of the modes the kit may touch is set
    // to what OpenGL has, and its attributes and arrays are applied afresh when next needed.
    static void ResyncDrawState(osg::State& state);
    void SetUpKit(bool threading, bool gradual, const std::vector<const char*>& elevationNames,
                  const std::vector<const char*>& textureNames);
    // Reads a ".db" file into the buffer; false (the file recorded and warned once) when it
    // does not read or is not a usable tile of its kind.
    bool ReadTile(const char* file, database* buffer, bool isTexture);
    bool IsUnreadable(const char* file) const;
    void ReportProgress();
    void CreateTileThread();
    // Joins the slot's thread when it was started and not joined yet.
    void JoinSlot(int slot);

    koProjection _projection;
    float _resolution = 8001.0f;
    // Steers the resolution towards the vertex target in logarithms, with a learnt exponent and
    // at most a factor of 8 a frame; within 4% it holds.
    koBudgetSteer _steer{kStartSlope, 0.05, 4.0, 8.0, 0.04, 0.1, 0.0};
    int _vertexTarget = 30000;
    int _verticesDrawn = 0;
    std::atomic<int> _tileLoads{0};
    std::atomic<int> _workerLoads{0};
    int _reportedLoads = 0;
    int _textureLod0Size = 0;
    int _columns = 0, _rows = 0;
    float _tileSizeX = 0.0f, _tileSizeZ = 0.0f;
    float _centerX = 0.0f, _centerY = 0.0f, _centerZ = 0.0f;
    float _pagingDistance = 0.0f;
    std::string _elevationFolder, _textureFolder;
    TilesetDescription _elevationDesc, _textureDesc;
    ProgressCallback _progress = nullptr;
    std::unique_ptr<koMaterial> _material;
    koDynView _view;
    bool _readjust = false;
    float _exaggeration = 1.0f;
    float _relativeScale = 0.1f;
    // The previous frame's resolution and vertex count, and the first-frame flag, of this surface.
    float _previousResolution = 0.0f;
    int _previousVertices = 0;
    bool _firstRender = true;
    std::unique_ptr<miniload> _pager;
    minitile* _tileGrid = nullptr;
    std::unique_ptr<minicache> _renderCache;
    std::unique_ptr<datacloud> _dataCache;
    // The thread table: slot kWorkerSlot holds the worker.
    std::unique_ptr<MyThread> _threads[kWorkerSlot + 1];
    int _threadStarts = 0;
    // Tile files that did not read (worker and drawing thread, under its mutex).
    mutable OpenThreads::Mutex _unreadableMutex;
    std::set<std::string> _unreadable;
};
