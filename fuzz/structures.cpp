// Structure files of both forms, plain and gzip-compressed: ReadStructureFile, then the
// structures' own operations and the writer over what was read, which must read back.
#include "fuzz/FuzzSupport.h"
#include "geodata/koBuilding.h"
#include "geodata/koFence.h"
#include "geodata/koMaterialDescriptor.h"
#include "geodata/StructureFile.h"
#include "geodata/koStructure.h"

#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

namespace
{
void Exercise(koStructureArray& a)
{
    for (koStructure* s : a)
    {
        DRect2 r;
        s->GetBoundingRect(r);
        s->LiesInsideRect(DRect2(0, 1, 1, 0));
        if (s->GetKind() == ST_BUILDING)
        {
            auto* b = static_cast<koBuilding*>(s);
            b->DetermineLocalFootprints();
            for (int l = 0; l < b->NumLevels(); ++l)
                b->GetLevel(l)->IsRegular();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A fresh descriptor array per input: structure files add the materials they name.
    koMaterialDescriptorArray materials;
    materials.AddPlainDescriptor();
    SetGlobalMaterialDescriptors(&materials);
    // Odd sizes go in gzip-compressed, so both ways in are fuzzed from every input (a seed that
    // is itself compressed has an even size).
    const bool packed = (size & 1) != 0;
    const std::string path = packed ? fuzz::WriteGzipInput("in.kost", data, size)
                                    : fuzz::WriteInput("in.kost", data, size);
    {
        koStructureArray a;
        a.ReadStructureFile(path.c_str());
        Exercise(a);
        const std::string out = (fuzz::TempFolder() / "out.kost").string();
        if (a.WriteStructureFile(out.c_str(), false))
        {
            koStructureArray again;
            // What the writer makes is well-formed GML, whatever was read.
            if (!again.ReadStructureFile(out.c_str()) || again.GetSize() != a.GetSize())
                std::abort();
        }
    }
    {
        // The quick index for paging: a file it takes reads, structure by structure, into what the
        // whole read makes of it.
        StructureFileIndex index;
        if (IndexStructureFile(path.c_str(), index))
        {
            koStructureArray whole, head;
            const bool read = whole.ReadStructureFile(path.c_str());
            if (ReadStructureFileHead(&head, index))
            {
                for (size_t e = 0; e < index.entries.size(); ++e)
                {
                    std::unique_ptr<koStructure> s(ReadIndexedStructure(&head, index, e));
                    const int at = head.GetSize() + static_cast<int>(e);
                    if (read && (!s || at >= whole.GetSize() || s->GetKind() != whole[at]->GetKind()))
                        std::abort();
                    DRect2 r;
                    if (s && read && s->GetBoundingRect(r) != index.entries[e].hasExtent)
                        std::abort();
                }
            }
            if (read && head.GetSize() + static_cast<int>(index.entries.size()) != whole.GetSize())
                std::abort();
        }
    }
    SetGlobalMaterialDescriptors(nullptr);
    return 0;
}
