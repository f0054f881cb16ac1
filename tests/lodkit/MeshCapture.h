#pragma once
// Collects what the level-of-detail core emits through its callbacks: fans of grid-unit
// vertices, notified nodes and fog prisms, with helpers to turn fans into triangles and to
// evaluate the mesh.
#include <array>
#include <cmath>
#include <vector>

struct MeshVertex
{
    float x, y, z;
};

struct MeshTriangle
{
    MeshVertex v[3];
    // Signed area in grid units, positive when counter-clockwise seen from above in the world
    // frame (world z runs against the grid row).
    double Area() const
    {
        return 0.5 * ((double(v[1].x) - v[0].x) * (double(v[2].z) - v[0].z) -
                      (double(v[1].z) - v[0].z) * (double(v[2].x) - v[0].x));
    }
};

class MeshCapture
{
public:
    static MeshCapture& Current()
    {
        static MeshCapture capture;
        return capture;
    }

    static void BeginFan() { Current().fans.emplace_back(); }
    static void FanVertex(float x, float y, float z)
    {
        auto& fans = Current().fans;
        if (fans.empty())
            fans.emplace_back();   // a vertex without a fan: kept so that tests see it
        fans.back().push_back({x, y, z});
    }
    static void Notify(int i, int j, int s) { Current().nodes.push_back({i, j, s}); }
    static void Prism(float x, float yg, float yt, float z) { Current().prisms.push_back({x, yg, yt, z}); }

    void Clear()
    {
        fans.clear();
        nodes.clear();
        prisms.clear();
    }

    std::vector<MeshTriangle> Triangles() const
    {
        std::vector<MeshTriangle> out;
        for (const auto& fan : fans)
            for (size_t k = 2; k < fan.size(); k++)
                out.push_back({{fan[0], fan[k - 1], fan[k]}});
        return out;
    }

    size_t TriangleCount() const
    {
        size_t n = 0;
        for (const auto& fan : fans)
            n += fan.size() >= 2 ? fan.size() - 2 : 0;
        return n;
    }

    std::vector<std::vector<MeshVertex>> fans;
    std::vector<std::array<int, 3>> nodes;
    std::vector<std::array<float, 4>> prisms;
};

// Height of the triangle's plane at (x, z) when the point lies in the triangle's closed xz
// projection (within eps); false otherwise.
inline bool HeightInTriangle(const MeshTriangle& t, double x, double z, double eps, double* y)
{
    const double x0 = t.v[0].x, z0 = t.v[0].z;
    const double ax = t.v[1].x - x0, az = t.v[1].z - z0;
    const double bx = t.v[2].x - x0, bz = t.v[2].z - z0;
    const double det = ax * bz - az * bx;
    if (std::fabs(det) < 1e-12)
        return false;
    const double px = x - x0, pz = z - z0;
    const double u = (px * bz - pz * bx) / det;
    const double v = (ax * pz - az * px) / det;
    if (u < -eps || v < -eps || u + v > 1 + eps)
        return false;
    *y = t.v[0].y + u * (t.v[1].y - t.v[0].y) + v * (t.v[2].y - t.v[0].y);
    return true;
}
