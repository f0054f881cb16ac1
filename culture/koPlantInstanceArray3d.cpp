// SPDX-License-Identifier: MIT
#include "culture/koPlantInstanceArray3d.h"

#include "culture/CultureDataNames.h"
#include "geodata/DebugLog.h"
#include "geodata/XMLReader.h"
#include "geodata/koHeightField.h"
#include "geodata/koMatrix.h"
#include "scene/ModelCache.h"
#include "scene/koGeom.h"
#include "scene/koMaterialArray.h"
#include "scene/koMesh.h"
#include "scene/koNativeNode.h"
#include "scene/koTransform.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

// Turns plant placements into scene nodes, one transform per plant built. A species file is read
// into species, each owning its appearances; when a plant is built, the appearance nearest to its
// size is picked, loaded on first use and shared by later plants that pick it. The billboard or
// model then hangs under a transform that is set on the height field and scaled. Species list and
// height field must be there before building, or nothing is built. A rebuild keeps transforms and
// replaces their children.
float PlantBillboardScale = 1.0f;
bool PlantShadows = false;

PlantAppearance::PlantAppearance(int kind, const char* file, float width, float height)
    : m_kind(kind), m_file(file ? file : ""), m_width(width), m_height(height)
{
}

PlantAppearance::~PlantAppearance()
{
    if (m_mesh)
        m_mesh->Release();
    if (m_materials)
        m_materials->Release();
    m_modelHold = nullptr;
    if (m_model)
        m_model->DropNative();
}

koString LocatePlantFile(const char* file)
{
    // Without this test an empty name would look up the directory "PlantModels/" itself. A name
    // such as "oak.png" is looked up as "PlantModels/oak.png".
    if (!file || !*file)
        return koString();
    return LocateDataName((koString("PlantModels/") + file).c_str());
}

void PlantAppearance::Load()
{
    if (m_loaded || m_attempted)
        return;
    // Set before any work, so that the early return for a missing model also counts as an attempt
    // and many plants of one kind log the failure once.
    m_attempted = true;
    if (m_kind == kBillboard)
    {
        GlobalLog.Logf("\tLoading plant texture '%s' ", m_file.c_str());
        const koString path = LocatePlantFile(m_file.c_str());
        m_materials = new koMaterialArray;
        m_materialIndex = m_materials->AddTextureMaterialFromFile(path.c_str(), false, true, true, false, 0.8f,
                                                                  0.0f, 1.0f, 0.2f, false, false, false);
        if (m_materialIndex == -1)
            GlobalLog.Print(" Failed.\n");
        else
        {
            GlobalLog.Print(" OK.\n");
            m_loaded = true;
        }
        if (PlantShadows)
            m_materials->AddShadowMaterial(m_shadowDarkness);
        // Made even when the texture failed. PlantBillboardScale is read here once, so a later
        // change does not reach an appearance that is already loaded.
        m_mesh = CreateBillboardMesh(PlantBillboardScale, PlantShadows);
    }
    else if (m_kind == kModel)
    {
        const char* file = m_file.c_str();
        koString path = LocatePlantFile(file);
        if (path.IsEmpty() || !IsAllowedModelName(path.c_str()))
        {
            GlobalLog.Logf("\tPlant model '%s' not found.\n", file);
            return;
        }
        m_model = LoadModelFile(path.c_str(), true, true);
        if (m_model)
        {
            m_modelHold = m_model->GetOsgNode(); // plants come and go, the model stays
            m_loaded = true;
        }
    }
}

koMesh* PlantAppearance::CreateBillboardMesh(float factor, bool shadows) const
{
    (void)shadows; // plant shadows are drawn by no one: the mesh stays the two quads
    // The first quad lies in the plane z = 0, the second in x = 0. Width 4, height 6 and factor 1
    // give w = 2 and h = 6, so the first runs from x = -2 to 2 and from y = 0 to 6. Load keeps the
    // new mesh in m_mesh until the destructor releases it.
    koMesh* mesh = new koMesh(koMeshBase::TriangleFan, koMeshBase::TexCoords, 8);
    const float w = factor * m_width / 2.0f, h = factor * m_height;
    const FPoint3 corners[8] = {{-w, 0, 0}, {w, 0, 0}, {-w, h, 0}, {w, h, 0},
                                {0, 0, -w}, {0, 0, w}, {0, h, -w}, {0, h, w}};
    const FPoint2 uv[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    // Both quads list their corners in the same order, so i % 4 gives each the whole texture, with
    // v = 0 at the ground.
    for (int i = 0; i < 8; i++)
        mesh->AddVertexWithUV(corners[i], uv[i % 4]);
    // The corners are stored bottom pair, then top pair; a fan must go round the edge, hence 3
    // before 2.
    mesh->AddShortFan(0, 1, 3, 2);
    mesh->AddShortFan(4, 5, 7, 6);
    return mesh;
}

bool PlantAppearance::AddToTransform(koTransform* transform) const
{
    if (!transform)
        return false;
    if (m_kind == kBillboard && m_mesh)
    {
        koGeom* geom = new koGeom;
        geom->SetMaterials(m_materials);
        geom->AddMesh(m_mesh, m_materialIndex);
        transform->AddChild(geom);
        return true;
    }
    if (m_kind == kModel && m_model)
    {
        transform->AddChild(m_model);
        return true;
    }
    return false;
}

PlantSpecies3d::~PlantSpecies3d() = default;

PlantAppearance* PlantSpecies3d::AddAppearance(int kind, const char* file, float width, float height)
{
    _appearances.push_back(std::make_unique<PlantAppearance>(kind, file, width, height));
    return _appearances.back().get();
}

// Heights are compared by absolute distance. For size 3, heights 2 and 4 are both 1 away; the
// strict comparison keeps the one added first, so chance decides only between appearances of
// exactly the same height.
PlantAppearance* PlantSpecies3d::NearestAppearance(float size) const
{
    // Only appearances of a positive height can be scaled to a plant's size.
    std::vector<PlantAppearance*> usable;
    for (const auto& a : _appearances)
        if (std::isfinite(a->m_height) && a->m_height > 0.0f)
            usable.push_back(a.get());
    if (usable.empty())
        return nullptr;
    if (usable.size() == 1)
        return usable[0];
    // Starting from a usable height keeps best valid even when no distance compares as smaller, as
    // with a NaN size. The list of nearest ones is then never empty, and the modulo below never
    // divides by zero.
    float bestDistance = 1e9f, best = usable[0]->m_height;
    for (PlantAppearance* a : usable)
    {
        const float d = std::fabs(a->m_height - size);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = a->m_height;
        }
    }
    std::vector<PlantAppearance*> nearest;
    for (PlantAppearance* a : usable)
        if (a->m_height == best)
            nearest.push_back(a);
    if (nearest.size() == 1)
        return nearest[0];
    return nearest[static_cast<size_t>(koRandom15()) % nearest.size()];
}

namespace
{
// The whole text must be a number: "1.5m" fails because parsing stops before the end, and "inf"
// parses but is not finite.
bool ParseFloat(const char* text, float& value)
{
    if (!text)
        return false;
    const char* end = text + std::strlen(text);
    auto result = std::from_chars(text, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// <plant-species> holding <species name="..."> elements, each holding <appearance type="billboard"
// or "model" file="..." width="..." height="..."/> elements.
class SpeciesVisitor : public XMLVisitor
{
public:
    void StartElement(const char* name, const XmlAttributeList& atts) override
    {
        if (!std::strcmp(name, "species"))
        {
            const char* species = atts.ValueOf("name");
            if (!species || !*species)
                throw xh_io_exception("species without a name", "Plant species");
            list.push_back(std::make_unique<PlantSpecies3d>(species));
        }
        else if (!std::strcmp(name, "appearance"))
        {
            // An appearance goes to the last species in the list, so the order of elements alone
            // decides where it belongs.
            if (list.empty())
                throw xh_io_exception("appearance outside a species", "Plant species");
            const char* type = atts.ValueOf("type");
            const char* file = atts.ValueOf("file");
            int kind = 0;
            if (type && !strcasecmp(type, "billboard"))
                kind = PlantAppearance::kBillboard;
            else if (type && !strcasecmp(type, "model"))
                kind = PlantAppearance::kModel;
            float width = 0.0f, height = 0.0f;
            const char* widthText = atts.ValueOf("width");
            // The height later divides the plant's size, so it must be above zero. A model may
            // leave out its width, which then stays 0; a billboard needs a positive one for its
            // quads.
            if (!kind || !file || !*file || !ParseFloat(atts.ValueOf("height"), height) || height <= 0.0f ||
                (widthText && !ParseFloat(widthText, width)) ||
                (kind == PlantAppearance::kBillboard && !(width > 0.0f)))
                throw xh_io_exception(std::string("bad appearance of species '") + list.back()->GetName().c_str() +
                                          "'",
                                      "Plant species");
            list.back()->AddAppearance(kind, file, width, height);
        }
    }

    std::vector<std::unique_ptr<PlantSpecies3d>> list;
};
} // namespace

bool ReadPlantSpeciesFile(const char* path, PlantSpeciesList& list)
{
    // Species gather in the visitor and move to the caller's list only after the whole file has
    // been read, so an error at the last element adds nothing. A second successful read appends
    // and does not replace.
    SpeciesVisitor visitor;
    try
    {
        ReadXmlFile(path, visitor);
    }
    catch (const xh_exception& e)
    {
        GlobalLog.Logf("Couldn't read plant species from '%s': %s\n", path ? path : "",
                       e.DisplayText().c_str());
        return false;
    }
    for (auto& species : visitor.list)
        list.AppendSpecies(std::move(species));
    return true;
}

koString LocatePlantSpeciesFile()
{
    return LocateDataName("PlantData/species.xml");
}

void koPlantInstance3d::Clear()
{
    if (!m_transform)
        return;
    // Takes child 0 until none is left. A failed removal ends the loop, which would otherwise meet
    // the same child forever.
    while (m_transform->ChildCount() > 0)
    {
        koNode* child = m_transform->ChildAt(0);
        if (!child || !m_transform->RemoveChild(child))
            break;
        // Dropped only after it has left the transform. A model shared with other plants survives
        // this through m_modelHold.
        child->DropNative();
    }
    m_transform->ResetMatrix();
}

koPlantInstanceArray3d::koPlantInstanceArray3d() = default;

koPlantInstanceArray3d::~koPlantInstanceArray3d()
{
    // The transforms belong to the groups that hold them (the vegetation grid).
    for (koPlantInstance3d* record : _records)
        delete record;
}

void koPlantInstanceArray3d::DropRecordsFrom(int n)
{
    // The array holds plain pointers, so each record must be deleted here before Resize forgets
    // it.
    for (int i = n; i < _records.GetSize(); i++)
    {
        koPlantInstance3d* record = _records[i];
        if (!record)
            continue;
        if (koTransform* transform = record->m_transform)
        {
            record->Clear();
            while (koGroup* parent = transform->ParentAt(0))
                if (!parent->RemoveChild(transform))
                    break;
            transform->DropNative();
        }
        delete record;
    }
    if (n < _records.GetSize())
        _records.Resize(n);
}

int koPlantInstanceArray3d::BuildAllPlantNodes(ProgressCallback progress)
{
    const int n = GetEntityCount();
    _offTerrain = 0;
    DropRecordsFrom(n);
    _records.Resize(n); // new entries are null; records of an earlier build are kept and cleared
    int built = 0;
    for (int i = 0; i < n; i++)
    {
        if (BuildPlantNode(static_cast<unsigned int>(i)))
            built++;
        // Widened because i * 100 overflows an int beyond some 21 million plants. With 200 plants
        // the last call reports 99.
        if (progress)
            progress(static_cast<int>(static_cast<long long>(i) * 100 / n));
    }
    return built;
}

bool koPlantInstanceArray3d::BuildPlantNode(unsigned int i)
{
    const int index = static_cast<int>(i);
    if (index < 0 || index >= GetEntityCount())
        return false;
    // Cleared before any test can fail, so a plant that can no longer be built keeps an empty
    // transform and shows nothing old.
    koPlantInstance3d* record = index < _records.GetSize() ? _records[index] : nullptr;
    if (record)
        record->Clear();
    PlantSpeciesList* list = GetSpeciesList();
    if (!list || !_heightField)
        return false;
    const DPoint2& p = GetPoint(index);
    float size = 0.0f;
    short species = 0;
    PlantAt(index, size, species);
    const DRect2& e = _heightField->GetEarthExtents();
    // Both bounds are strict, so a point exactly on the border counts as off the terrain. So does
    // one with a NaN coordinate, which fails every comparison.
    if (!(e.left < p.x && p.x < e.right && e.bottom < p.y && p.y < e.top))
    {
        _offTerrain++;
        return false;
    }
    if (!record)
    {
        record = new koPlantInstance3d;
        // The array owns the record once SetAt succeeds; until then it must be deleted here.
        if (!_records.SetAt(index, record))
        {
            delete record;
            return false;
        }
    }
    if (species < 0 || species >= list->NumSpecies())
        return false;
    auto* species3d = dynamic_cast<PlantSpecies3d*>(list->GetSpecies(species));
    if (!species3d)
        return false;
    PlantAppearance* appearance = species3d->NearestAppearance(size);
    if (!appearance)
        return false;
    appearance->Load();
    if (!record->m_transform)
        record->m_transform = new koTransform;
    appearance->AddToTransform(record->m_transform);
    PlaceInstance(i);
    // A plant of size 6 with an appearance 4 high is scaled by 1.5 along all axes.
    // NearestAppearance admits only positive heights, which keeps the division valid.
    const float scale = size / appearance->m_height;
    record->m_transform->ScalePre(scale, scale, scale);
    if (appearance->m_kind == PlantAppearance::kBillboard)
        record->m_transform->RotatePre(FPoint3(0, 1, 0), RandomUpTo(6.2831855f));
    return true;
}

koTransform* koPlantInstanceArray3d::GetInstanceTransform(unsigned int i) const
{
    const int index = static_cast<int>(i);
    if (index < 0 || index >= _records.GetSize() || !_records[index])
        return nullptr;
    return _records[index]->m_transform;
}

void koPlantInstanceArray3d::PlaceInstance(unsigned int i)
{
    // Null for a plant that was never built, for instance one off the terrain; there is then
    // nothing to place.
    koTransform* transform = GetInstanceTransform(i);
    if (!transform || !_heightField)
        return;
    FPoint3 world;
    _heightField->EarthToGroundPoint(GetPoint(static_cast<int>(i)), world, 0, false);
    transform->SetTranslation(world);
}
