// Feature loaders beside GDAL/OGR on the same generated files: 500,000 points with a DBF of five
// fields and 100,000 multi-part polylines through LoadFromSHP and through OGR's Shapefile driver
// (every geometry and field read with GetNextFeature), a 50 MB DXF drawing through LoadFromDXF
// and through OGR's DXF driver; and the ear-clipping triangulation of 20-, 100- and 1000-vertex
// outlines beside osgUtil::Tessellator. The files are made once, in a temporary folder removed at
// exit.
#include "geodata/GdalSetup.h"
#include "geodata/PolygonTriangulator.h"
#include "geodata/koFeatureGeom.h"
#include "geodata/koFeatureLoader.h"

#include <benchmark/benchmark.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <osg/Geometry>
#include <osgUtil/Tessellator>
#include <shapefil.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace
{
// Generates large point, polyline and DXF files on demand, then times koFeatureLoader and OGR
// reading them. The path functions write their file on the first call and hand back the stored
// path afterwards; they share one temporary folder that lives until exit. Each benchmark fetches
// its path before its timed loop, so writing the file is not measured. The triangulation pair
// works in memory on outlines that depend on the vertex count alone, so both sides get identical
// input.
struct Folder
{
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ko-feature-bench-XXXXXX").string();
        // mkdtemp overwrites the trailing XXXXXX in place, hence the writable buffer. It returns
        // null when no folder could be made, and the run stops there.
        if (!mkdtemp(pattern.data()))
            std::abort();
        path = pattern;
    }
    ~Folder()
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal through its argument rather than
        // throwing a filesystem error out of a destructor.
        std::filesystem::remove_all(path, ignored);
    }
    std::string File(const char* name) const { return path + "/" + name; }
    std::string path;
};

const Folder& TempFolder()
{
    // Constructed on the first call, and so before any path string whose initialiser asks for it.
    // Statics are destroyed in reverse order, so the folder outlives those strings.
    static Folder folder;
    return folder;
}

constexpr int kPoints = 500000;
constexpr int kPolylines = 100000;

// 500,000 points with the fields name, count, height, flag and weight.
const std::string& PointFile()
{
    // The lambda is called at once to initialise the static, so its body runs a single time
    // however many benchmarks ask for the path.
    static const std::string path = [] {
        const std::string shp = TempFolder().File("points.shp");
        koFeatureSetPoint2D set;
        set.ReserveEntities(kPoints);
        std::mt19937 random(1);
        std::uniform_real_distribution<double> c(0, 100000);
        for (int i = 0; i < kPoints; ++i)
            set.AddPoint(DPoint2(c(random), c(random)));
        // The order of these calls fixes the indices used below: name is field 0 and weight is
        // field 4. The points are added first, so the set already has its kPoints entities when
        // the columns are filled by index.
        set.AppendField("name", FieldString, 12);
        set.AppendField("count", FieldInt);
        set.AppendField("height", FieldDouble);
        set.AppendField("flag", FieldBool);
        set.AppendField("weight", FieldDouble);
        for (int i = 0; i < kPoints; ++i)
        {
            set.GetField(0)->strings[static_cast<size_t>(i)] = (i % 2 ? "oak" : "birch");
            set.GetField(1)->ints[i] = i;
            // Cycles through 0 to 249.75 in steps of 0.25; record 1001 gets 0.25 again.
            set.GetField(2)->doubles[i] = 0.25 * (i % 1000);
            set.GetField(3)->bools[i] = i % 3 == 0;
            set.GetField(4)->doubles[i] = i * 1.5;
        }
        set.SaveToSHP(shp.c_str());
        return shp;
    }();
    return path;
}

// 100,000 polylines of three parts of four vertices each, with two fields.
const std::string& PolylineFile()
{
    static const std::string path = [] {
        const std::string shp = TempFolder().File("roads.shp");
        SHPHandle h = SHPCreate(shp.c_str(), SHPT_ARC);
        DBFHandle d = DBFCreate(TempFolder().File("roads.dbf").c_str());
        DBFAddField(d, "ID", FTInteger, 9, 0);
        DBFAddField(d, "KIND", FTString, 10, 0);
        std::mt19937 random(2);
        std::uniform_real_distribution<double> c(0, 100000);
        for (int i = 0; i < kPolylines; ++i)
        {
            double x[12], y[12];
            for (int k = 0; k < 12; ++k)
            {
                x[k] = c(random);
                y[k] = c(random);
            }
            // Start index of each part in the vertex arrays: vertices 0-3, 4-7 and 8-11.
            int parts[3] = {0, 4, 8};
            SHPObject* o = SHPCreateObject(SHPT_ARC, -1, 3, parts, nullptr, 12, x, y, nullptr, nullptr);
            // A shape number of -1 appends, so shape i lands at record i, the same number used for
            // its DBF row below.
            SHPWriteObject(h, -1, o);
            SHPDestroyObject(o);
            DBFWriteIntegerAttribute(d, i, 0, i);
            DBFWriteStringAttribute(d, i, 1, i % 2 ? "road" : "track");
        }
        // Closing writes out the final headers, so both handles must be closed before the path is
        // handed to a reader.
        SHPClose(h);
        DBFClose(d);
        return shp;
    }();
    return path;
}

// About 50 MB of LWPOLYLINE, LINE and POLYLINE entities on a few layers.
const std::string& DxfFile()
{
    static const std::string path = [] {
        const std::string dxf = TempFolder().File("drawing.dxf");
        FILE* f = std::fopen(dxf.c_str(), "w");
        // DXF text is a run of pairs, a group code on one line and its value on the next; every
        // string written here has to keep that pairing.
        std::fputs("0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1015\n0\nENDSEC\n", f);
        std::fputs("0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n3\n", f);
        for (int l = 0; l < 3; ++l)
            std::fprintf(f, "0\nLAYER\n2\nL%d\n70\n0\n62\n%d\n6\nCONTINUOUS\n", l, l + 1);
        std::fputs("0\nENDTAB\n0\nENDSEC\n0\nSECTION\n2\nENTITIES\n", f);
        std::mt19937 random(3);
        std::uniform_real_distribution<double> c(0, 100000);
        long size = 0;
        // The size is taken after each whole entity, so the file ends slightly above 50,000,000
        // bytes and no entity is cut short.
        for (int i = 0; size < 50L * 1000 * 1000; ++i)
        {
            switch (i % 3)
            {
            case 0:
                // Group 90 announces six vertices and must match the count of the loop below.
                std::fprintf(f, "0\nLWPOLYLINE\n8\nL0\n90\n6\n70\n0\n");
                for (int k = 0; k < 6; ++k)
                    std::fprintf(f, "10\n%.6f\n20\n%.6f\n", c(random), c(random));
                break;
            case 1:
                std::fprintf(f, "0\nLINE\n8\nL1\n10\n%.6f\n20\n%.6f\n30\n0.0\n11\n%.6f\n21\n%.6f\n31\n0.0\n", c(random),
                             c(random), c(random), c(random));
                break;
            default:
                // Group 66 says that vertices follow, and flag 8 in group 70 marks a 3D polyline;
                // its vertices carry the matching flag 32. SEQEND closes the list.
                std::fprintf(f, "0\nPOLYLINE\n8\nL2\n66\n1\n70\n8\n");
                for (int k = 0; k < 4; ++k)
                    std::fprintf(f, "0\nVERTEX\n8\nL2\n10\n%.6f\n20\n%.6f\n30\n%.3f\n70\n32\n", c(random), c(random),
                                 c(random) / 100);
                std::fputs("0\nSEQEND\n8\nL2\n", f);
                break;
            }
            size = std::ftell(f);
        }
        std::fputs("0\nENDSEC\n0\nEOF\n", f);
        std::fclose(f);
        return dxf;
    }();
    return path;
}

// GetNextFeature gives ownership to the caller, and DestroyFeature releases the feature on GDAL's
// side, where it was allocated.
struct FeatureDeleter
{
    void operator()(OGRFeature* f) const { OGRFeature::DestroyFeature(f); }
};

// Reads every feature of layer 0 with OGR: each field by its type, and the geometry's points.
int64_t ReadWithOgr(const std::string& path)
{
    // Open can choose only among registered drivers, so this has to come first.
    GdalSetup::EnsureVectorDrivers();
    GDALDatasetUniquePtr ds(GDALDataset::Open(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    // A file that cannot be opened gives -1 instead of a sum.
    if (!ds)
        return -1;
    // The layer and its definition belong to the dataset, so ds must stay alive for the whole
    // loop.
    OGRLayer* layer = ds->GetLayer(0);
    const OGRFeatureDefn* definition = layer->GetLayerDefn();
    int64_t sum = 0;
    // reset receives the next feature before it deletes the current one; a null feature ends the
    // loop.
    for (std::unique_ptr<OGRFeature, FeatureDeleter> f(layer->GetNextFeature()); f; f.reset(layer->GetNextFeature()))
    {
        for (int j = 0; j < definition->GetFieldCount(); ++j)
        {
            // Each value is folded into the sum so that the reads have a used result. Strings, and
            // types without a case of their own, count by the length of their text.
            switch (definition->GetFieldDefn(j)->GetType())
            {
            case OFTInteger:
            case OFTInteger64: sum += f->GetFieldAsInteger64(j); break;
            case OFTReal: sum += static_cast<int64_t>(f->GetFieldAsDouble(j)); break;
            default: sum += static_cast<int64_t>(std::char_traits<char>::length(f->GetFieldAsString(j))); break;
            }
        }
        // The geometry stays owned by the feature and is null when the feature has none. Computing
        // the envelope visits its coordinates.
        if (const OGRGeometry* g = f->GetGeometryRef())
        {
            OGREnvelope e;
            g->getEnvelope(&e);
            sum += static_cast<int64_t>(e.MaxX);
        }
    }
    return sum;
}

void BM_PointsLoadFromSHP(benchmark::State& state)
{
    const std::string& path = PointFile();
    for (auto _ : state)
    {
        // Loader and set are created and destroyed inside the loop, so the time covers freeing the
        // loaded data as well as reading it.
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> set(loader.LoadFromSHP(path.c_str()));
        benchmark::DoNotOptimize(set->GetEntityCount());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_PointsOgrShapefile(benchmark::State& state)
{
    const std::string& path = PointFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWithOgr(path));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_PolylinesLoadFromSHP(benchmark::State& state)
{
    const std::string& path = PolylineFile();
    for (auto _ : state)
    {
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> set(loader.LoadFromSHP(path.c_str()));
        benchmark::DoNotOptimize(set->GetEntityCount());
    }
    state.SetItemsProcessed(state.iterations() * kPolylines);
}

void BM_PolylinesOgrShapefile(benchmark::State& state)
{
    const std::string& path = PolylineFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWithOgr(path));
    state.SetItemsProcessed(state.iterations() * kPolylines);
}

void BM_DxfLoadFromDXF(benchmark::State& state)
{
    const std::string& path = DxfFile();
    for (auto _ : state)
    {
        koFeatureLoader loader;
        std::unique_ptr<koFeatureSet> set(loader.LoadFromDXF(path.c_str()));
        benchmark::DoNotOptimize(set->GetEntityCount());
    }
    // The file size is looked up after the loop, outside the timing, and turns the result into
    // bytes per second.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_DxfOgr(benchmark::State& state)
{
    const std::string& path = DxfFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadWithOgr(path));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

// A star-shaped simple outline of n vertices.
FLine2 Outline(int n)
{
    // Seeding with n gives the same outline on every call for that size, so both triangulators
    // work on the same shape.
    std::mt19937 random(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> radius(50.0f, 100.0f);
    FLine2 line;
    for (int i = 0; i < n; ++i)
    {
        // The angle grows steadily through one turn and the radius stays at 50 or more, so edges
        // cannot cross however much the radius jumps. With n = 20 the step is 18 degrees. The
        // first vertex is not repeated at the end.
        const double a = 2.0 * M_PI * i / n;
        const float r = radius(random);
        line.PushBack(FPoint2(static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a))));
    }
    return line;
}

void BM_Triangulate2D(benchmark::State& state)
{
    const FLine2 outline = Outline(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // A fresh output line per iteration, so no result or capacity carries over from the
        // previous one.
        FLine2 triangles;
        PolygonTriangulator::Triangulate2D(outline, triangles);
        benchmark::DoNotOptimize(triangles.GetSize());
    }
}

void BM_OsgTessellator(benchmark::State& state)
{
    const FLine2 outline = Outline(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        // retessellatePolygons replaces the geometry's primitive sets, so each iteration needs a
        // new polygon. Building it and copying the vertices is therefore part of the measured
        // time.
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        for (const FPoint2& p : outline)
            vertices->push_back(osg::Vec3(p.x, p.y, 0.0f));
        geometry->setVertexArray(vertices.get());
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_POLYGON, 0, static_cast<GLsizei>(vertices->size())));
        osg::ref_ptr<osgUtil::Tessellator> tessellator = new osgUtil::Tessellator;
        tessellator->setTessellationType(osgUtil::Tessellator::TESS_TYPE_GEOMETRY);
        // Under the odd rule a region is filled when its winding number is odd; the inside of a
        // simple outline has winding 1 and is filled.
        tessellator->setWindingType(osgUtil::Tessellator::TESS_WINDING_ODD);
        tessellator->retessellatePolygons(*geometry);
        benchmark::DoNotOptimize(geometry->getNumPrimitiveSets());
    }
}
} // namespace

// A fixed iteration count keeps the library from choosing its own, which bounds the run time on
// these large files.
BENCHMARK(BM_PointsLoadFromSHP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PointsOgrShapefile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PolylinesLoadFromSHP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PolylinesOgrShapefile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DxfLoadFromDXF)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DxfOgr)->Unit(benchmark::kMillisecond)->Iterations(2);
// Each Arg registers a separate run, and its value reaches the function as state.range(0), the
// vertex count.
BENCHMARK(BM_Triangulate2D)->Arg(20)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OsgTessellator)->Arg(20)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
