// SPDX-License-Identifier: MIT
#include "scene/koMeshBase.h"

#include <vector>

// These are the mesh operations that need nothing but the virtual ones, so any implementation gets
// them by supplying vertex access and a 32-bit AddStrip. Appending means writing at index
// VertexCount(), which requires SetVertex to extend the mesh when given the index just past its
// end. The strip helpers build a temporary list of 32-bit indices and pass it to AddStrip, one
// call per strip.
void koMeshBase::GetBounds(FBox3& box)
{
    const int count = VertexCount();
    if (count == 0)
        return;
    box.min.Set(1e8f, 1e8f, 1e8f);
    box.max.Set(-1e8f, -1e8f, -1e8f);
    for (int i = 0; i < count; i++)
    {
        const FPoint3 p = GetVertex(i);
        if (p.x < box.min.x) box.min.x = p.x;
        if (p.y < box.min.y) box.min.y = p.y;
        if (p.z < box.min.z) box.min.z = p.z;
        if (p.x > box.max.x) box.max.x = p.x;
        if (p.y > box.max.y) box.max.y = p.y;
        if (p.z > box.max.z) box.max.z = p.z;
    }
}

void koMeshBase::AddStrip(int count, const unsigned short* indices)
{
    if (count <= 0 || !indices)
    {
        // The cast picks the 32-bit overload; a bare nullptr would fit both AddStrip versions and
        // not compile.
        AddStrip(count, static_cast<const unsigned int*>(nullptr));
        return;
    }
    std::vector<unsigned int> wide(indices, indices + count);
    AddStrip(count, wide.data());
}

int koMeshBase::AddVertex(const FPoint3& p)
{
    const int i = VertexCount();
    SetVertex(i, p);
    return i;
}

int koMeshBase::AddVertexWithUV(const FPoint3& p, const FPoint2& uv)
{
    const int i = VertexCount();
    SetVertex(i, p);
    SetTexCoord(i, uv);
    return i;
}

int koMeshBase::AddVertexWithNormalUV(const FPoint3& p, const FPoint3& normal, const FPoint2& uv)
{
    // Read before the writes: once SetVertex has appended, VertexCount() no longer gives the new
    // vertex's index.
    const int i = VertexCount();
    SetVertex(i, p);
    SetNormal(i, normal);
    SetTexCoord(i, uv);
    return i;
}

void koMeshBase::AddConsecutiveStrip(int count, int first)
{
    if (count <= 0)
    {
        AddStrip(count, static_cast<const unsigned int*>(nullptr));
        return;
    }
    std::vector<unsigned int> strip(static_cast<size_t>(count));
    for (int i = 0; i < count; i++)
        strip[static_cast<size_t>(i)] = static_cast<unsigned int>(first + i);
    AddStrip(count, strip.data());
}

void koMeshBase::AddGridStrips(int rowLength, int rowCount, bool reverse)
{
    if (rowLength <= 0)
        return;
    std::vector<unsigned int> strip(2 * static_cast<size_t>(rowLength));
    // Each pass joins row r to row r + 1, so fewer than two rows give no strip. With rowLength 3
    // the first strip is 0, 3, 1, 4, 2, 5, or 3, 0, 4, 1, 5, 2 with reverse, which flips the
    // winding.
    for (int r = 0; r + 1 < rowCount; r++)
    {
        const unsigned int upper = static_cast<unsigned int>(r) * static_cast<unsigned int>(rowLength);
        const unsigned int lower = upper + static_cast<unsigned int>(rowLength);
        for (int c = 0; c < rowLength; c++)
        {
            strip[2 * static_cast<size_t>(c)] = reverse ? lower + c : upper + c;
            strip[2 * static_cast<size_t>(c) + 1] = reverse ? upper + c : lower + c;
        }
        AddStrip(2 * rowLength, strip.data());
    }
}
