// SPDX-License-Identifier: MIT
#include "terrain/koStructureLayer.h"

#include "culture/koStructure3d.h"
#include "geodata/DebugLog.h"
#include "geodata/StructureFile.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "scene/koGeom.h"
#include "scene/koTransform.h"

#include <new>

// Lets a structure file be opened without reading its structures: the file is indexed, and each
// entry gets a placeholder in the array. Requests for a structure or for building its node read
// the real one into its slot first, while extent and view distance are answered from the index as
// long as the entry is pending. _pending runs parallel to the index entries, and _firstIndexed
// converts between array slots and entries.
koStructureLayer::koStructureLayer() = default;
koStructureLayer::~koStructureLayer() = default;

bool koStructureLayer::ReadStructureFileForPaging(const char* path, ProgressCallback progress)
{
    auto index = std::make_unique<StructureFileIndex>();
    // Paging starts only in an empty layer; a layer that already has structures, or a file that
    // cannot be indexed, takes the full read.
    if (GetSize() != 0 || !IndexStructureFile(path, *index))
        return ReadStructureFile(path, progress);
    SetFileName(path);
    if (!ReadStructureFileHead(this, *index))
    {
        Empty();
        return ReadStructureFile(path, progress); // which reports the fault as it always has
    }
    const int first = GetSize();
    const size_t n = index->entries.size();
    if (!Reserve(first + static_cast<int>(n)))
    {
        Empty();
        return ReadStructureFile(path, progress);
    }
    try
    {
        for (const StructureFileIndex::Entry& e : index->entries)
        {
            // The placeholder already has the right class for its entry; any kind other than
            // building or fence becomes an instance.
            koStructure* placeholder = e.kind == ST_BUILDING ? static_cast<koStructure*>(CreateBuilding())
                                       : e.kind == ST_FENCE  ? static_cast<koStructure*>(CreateFence())
                                                             : static_cast<koStructure*>(CreateInstance());
            PushBack(placeholder);
        }
        _pending.assign(n, true);
    }
    catch (const std::bad_alloc&)
    {
        Empty();
        GlobalLog.Logf("XML Error: out of memory reading %s\n", path);
        return false;
    }
    _firstIndexed = first;
    _index = std::move(index);
    if (progress)
        progress(99);
    GlobalLog.Logf("\tIndexed %d structures for paging.\n", static_cast<int>(n));
    return true;
}

bool koStructureLayer::IsPending(int index) const
{
    // Widened before subtracting so that no index can overflow. With _firstIndexed 5, slot 7 is
    // entry 2, and slot 3 gives -2, which is not pending.
    const long long entry = static_cast<long long>(index) - _firstIndexed;
    return _index && entry >= 0 && entry < static_cast<long long>(_pending.size()) &&
           _pending[static_cast<size_t>(entry)];
}

// Replaces the placeholder object, so a pointer taken from this slot earlier is dangling after a
// successful read.
void koStructureLayer::ReadPending(int index) const
{
    if (!IsPending(index))
        return;
    const size_t entry = static_cast<size_t>(index - _firstIndexed);
    // Cleared before the read, so an entry that fails is not tried again on every request.
    _pending[entry] = false;
    // The array's factories are not const; the placeholder's slot takes the structure read.
    auto* self = const_cast<koStructureLayer*>(this);
    koStructure* read = ReadIndexedStructure(self, *_index, entry);
    if (!read)
        return; // logged; the placeholder stays, without an extent of its own
    koStructure* placeholder = GetAt(index);
    // The edited building must not go on pointing at the placeholder deleted below.
    if (m_editedBuilding && m_editedBuilding == placeholder)
        self->m_editedBuilding = nullptr;
    self->SetAt(index, read);
    delete placeholder;
}

void koStructureLayer::ReadPendingStructures() const
{
    for (int i = 0; i < GetSize(); ++i)
        ReadPending(i);
}

const koStructure* koStructureLayer::PagedStructure(int index) const
{
    if (index < 0 || index >= GetSize())
        return nullptr;
    ReadPending(index);
    return GetAt(index);
}

bool koStructureLayer::PagedExtent(int index, DRect2& extent) const
{
    if (IsPending(index))
    {
        const StructureFileIndex::Entry& e = _index->entries[static_cast<size_t>(index - _firstIndexed)];
        // Without an extent in the index the caller's rectangle is left untouched and false is
        // returned.
        if (e.hasExtent)
            extent = e.extent;
        return e.hasExtent;
    }
    return koPagedStructureSource::PagedExtent(index, extent);
}

bool koStructureLayer::PagedViewDistance(int index, const DPoint2& position, const DPoint2& direction,
                                         float& distance) const
{
    if (!IsPending(index))
        return koPagedStructureSource::PagedViewDistance(index, position, direction, distance);
    const StructureFileIndex::Entry& e = _index->entries[static_cast<size_t>(index - _firstIndexed)];
    // A fence is measured along its path, the other kinds from a single reference point.
    if (e.kind == ST_FENCE)
        return koPagedStructureLodGrid::ViewDistanceToPath(e.path, position, direction, distance);
    if (e.kind == ST_BUILDING && !e.hasLevel)
        return false;
    koPagedStructureLodGrid::ViewDistanceToPoint(e.reference, position, direction, distance);
    return true;
}

// Does not trigger a read, so asking about a pending structure leaves it pending.
bool koStructureLayer::HasPagedNode(int index) const
{
    const koStructure3d* s = Get3dInterface(index);
    return s && s->HasNode();
}

koNode* koStructureLayer::GridNode(const koStructure3d* structure)
{
    if (!structure)
        return nullptr;
    // The container comes first, with the bare geometry node used only when there is none.
    if (koTransform* container = structure->GetContainer())
        return container;
    return structure->GetGeometryNode();
}

koNode* koStructureLayer::BuildPagedNode(int index)
{
    // Has to come before the interface is fetched, since reading swaps the object in the slot.
    ReadPending(index);
    koStructure3d* s = Get3dInterface(index);
    if (!s || !BuildStructureNode(s))
        return nullptr;
    return GridNode(s);
}

// Returns only a node that already exists; unlike BuildPagedNode it neither reads nor builds.
koNode* koStructureLayer::PagedNode(int index) const
{
    const koStructure3d* s = Get3dInterface(index);
    return s && s->HasNode() ? GridNode(s) : nullptr;
}
