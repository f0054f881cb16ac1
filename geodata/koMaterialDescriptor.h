// SPDX-License-Identifier: MIT
#pragma once
// Building material descriptors: what a face's material name ("Plain", "Siding", ...) means for
// drawing (plain colour, colourable, texture, colourable texture), with texture scale and flags.
// One process-wide descriptor array is filled from "Culture/materials.xml" on the data paths.
// Edges of buildings keep the address of a descriptor's name string; those strings are interned
// in a pool that lives as long as the process, so an edge's material stays valid when the
// global array is replaced or deleted.
#include "geodata/RGBi.h"
#include "geodata/XMLVisitor.h"
#include "geodata/koArray.h"
#include "geodata/koString.h"

// Colour kinds of a descriptor.
enum
{
    MDC_PLAIN = 0,              // one material of the descriptor's colour
    MDC_COLORABLE = 1,          // one material per colour of the 3-D side's colour table
    MDC_TEXTURE = 2,            // one textured material from the source image
    MDC_COLORABLE_TEXTURE = 3   // one textured material per colour
};

class koMaterialDescriptor
{
public:
    // No name, type 0, colour kind 2, no source, UV scale (1, 1), black, flags false, index -1.
    koMaterialDescriptor();
    koMaterialDescriptor(const char* name, const char* source, int colorKind, float uvScaleX,
                         float uvScaleY, bool twoSided, bool blending, const RGBi& color);
    ~koMaterialDescriptor();
    koMaterialDescriptor(const koMaterialDescriptor&) = delete;
    koMaterialDescriptor& operator=(const koMaterialDescriptor&) = delete;

    // The shared name string, or null for a descriptor without a name. The string is never freed.
    const koString* GetName() const { return m_name; }
    void SetName(const char* name);

    int m_type = 0;
    int m_colorKind = MDC_TEXTURE;
    koString m_source;
    float m_uvScale[2] = {1.0f, 1.0f}; // repeats per metre across and up; -1: no texture
    RGBi m_color;
    bool m_twoSided = false;
    bool m_blending = false;
    int m_materialIndex = -1; // first scene material made for it (the 3-D side writes it)

private:
    const koString* m_name = nullptr;
};

// The owning list of descriptors.
class koMaterialDescriptorArray : public koOwningArray<koMaterialDescriptor>
{
public:
    koMaterialDescriptorArray() = default;
    ~koMaterialDescriptorArray() override;

    // Appends "Plain": no source, colour kind 1, UV scale (-1, -1), black, flags false.
    void AddPlainDescriptor();
    // Reads a descriptor file and appends its descriptors. False (logged) on an XML error; the
    // descriptors read before it stay.
    bool Load(const char* path);
    // "Plain", then "Culture/materials.xml" from the data paths. False when the file is not
    // found (logged) or cannot be read.
    bool LoadFromDataPaths();
    // The name string of the first named descriptor whose name equals the text ignoring ASCII
    // case; null when there is none. The same text always gives the same pointer.
    const koString* FindSharedName(const char* text) const;
};

// The visitor of "Culture/materials.xml": every "MaterialDescriptor" element inside the root
// "MaterialDescriptorArray" becomes one descriptor, in file order.
class MaterialDescriptorArrayVisitor : public XMLVisitor
{
public:
    explicit MaterialDescriptorArrayVisitor(koMaterialDescriptorArray* target) : m_target(target) {}
    void BeginDocument() override { m_state = 0; }
    void EndDocument() override { m_state = 0; }
    void StartElement(const char* name, const XmlAttributeList& atts) override;

private:
    int m_state = 0;
    koMaterialDescriptorArray* m_target;
};

// The global array is not copied or owned. Edges keep pointers only to interned name strings,
// so replacing it never leaves an edge with a dangling material.
void SetGlobalMaterialDescriptors(koMaterialDescriptorArray* array);
// The global array; the first call without one set makes an empty array (kept for the life of
// the process) the global one.
koMaterialDescriptorArray* GetGlobalMaterialDescriptors();

// The process-wide string for a name: equal texts (exact bytes) give the same pointer, never
// freed. Thread-safe.
const koString* InternMaterialName(const char* name);

// ASCII case-insensitive equality (the material lookup's "_stricmp"), whatever the locale.
bool SameTextIgnoringCase(const char* a, const char* b);
