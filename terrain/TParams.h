#pragma once
// SPDX-License-Identifier: MIT
// The terrain parameter set: a tag array of 77 named text values with their defaults, plus the
// layers, animation paths and scenarios that the plain tag form cannot hold. Read from a terrain
// parameter file (XML, plain or gzip) with the keys of older file versions converted.
#include "geodata/koString.h"
#include "geodata/koTagArray.h"
#include "geodata/TagVisitor.h"

#include <cstdio>
#include <string>
#include <vector>

// One scenario: its own tags ("Scenario_Name" first) and the names of the layers it shows.
class ScenarioParams : public koTagArray
{
public:
    ScenarioParams();
    ScenarioParams(const ScenarioParams&) = default;
    ScenarioParams& operator=(const ScenarioParams&) = default;
    ~ScenarioParams() override;

    // Writes one "ActiveLayer" element per active layer, after the scenario's tags.
    void WriteExtraXML(FILE* fp) override;
    bool CanWriteXML() const override;

    std::vector<koString> _activeLayers;
};

// The surface a terrain is built from ("Surface_Type").
enum class koSurfaceType
{
    Grid = 0,
    Tin = 1,
    Tileset = 2,
};

// The ground texture ("Texture"): none, the one image "Texture_Filename", tiles from
// "Texture_4by4", or an image derived from the heights and the colour map.
enum class koTextureMode
{
    None = 0,
    Single = 1,
    Tiled = 2,
    Derived = 3,
};

// The level-of-detail surface of a grid ("LOD_Method").
enum class koLodMethod
{
    Lorvan = 0,
    Kw = 1,
    Bensil = 2,
    Custom = 4,
};

class TParams : public koTagArray
{
public:
    // The 77 keys with their defaults, in their fixed order; no layers, paths or scenarios.
    TParams();
    TParams(const TParams&) = default;
    TParams(TParams&&) = default;
    // Replaces the tags and the three lists by copies of the other set's.
    TParams& operator=(const TParams&) = default;
    TParams& operator=(TParams&&) = default;
    ~TParams() override;

    // Same as ReadXML.
    bool Read(const char* path);
    // Reads a parameter file over the current values and converts keys of older versions.
    // False when the file cannot be opened or parsed; this object is then left exactly as it
    // was before the call (nothing of the partly read file is kept).
    bool ReadXML(const char* path);
    // Why the last failed read failed (the XML reader's text, on one line); kept beside the
    // values, which a failed read leaves as they were.
    const std::string& ReadProblem() const { return _readProblem; }

    // An "Init_Time" of a single number is an hour of the current UTC day: it becomes the
    // six-number time text of today at that hour.
    void ConvertLegacyInitTime();

    // "LOD_Method" (a value outside the known ones is kept: the terrain refuses it).
    koLodMethod GetLodMethod() const;
    // "Texture"; a value outside 0 to 3 counts as none.
    koTextureMode GetTextureMode() const;
    // "Surface_Type" (a value outside the known ones is kept).
    koSurfaceType GetSurfaceType() const;

    // "HUD_Overlay" as "file,x,y" (runs of commas count as one). False when it is empty or
    // has fewer than three parts; the out-parameters are then untouched.
    bool GetHudOverlay(koString& file, int& x, int& y) const;

    // Writes the layers, animation paths and scenarios after the plain tags.
    void WriteExtraXML(FILE* fp) override;
    // The tags, and the layers, animation paths and scenarios too.
    bool CanWriteXML() const override;

    // Number of keys the constructor declares.
    static constexpr int NumDefaultKeys = 77;
    // The name and default of constructor key i (0 <= i < NumDefaultKeys).
    static const char* DefaultKeyName(int i);
    static const char* DefaultKeyValue(int i);

    // One tag array per "Layer" (or older "Structure_File") element, in file order.
    std::vector<koTagArray> _layers;
    // One file name per "AnimPath" element, in file order.
    std::vector<koString> _animPaths;
    // One entry per "Scenario" element, in file order.
    std::vector<ScenarioParams> _scenarios;

private:
    std::string _readProblem;
};

// Reads a terrain parameter file into a TParams.
class TParamsVisitor : public TagVisitor
{
public:
    explicit TParamsVisitor(TParams* params);

    void StartElement(const char* name, const XmlAttributeList& atts) override;
    void EndElement(const char* name) override;
    // Text directly inside a "Layer" or "Scenario" element is no value and is not kept.
    void CharacterData(const char* s, int length) override;

private:
    TParams* _params;
    koTagArray _pendingLayer;
    ScenarioParams _pendingScenario;
    bool _structureFileVisible;
    bool _inLayer;
    bool _inScenario;
};
