#pragma once
// koview's scripted run: the control is created from the registry as in a normal run, the
// script's commands drive it (koScriptRunner), and the exit status tells whether every command
// and expectation held. The control's window is made when a command first needs it, so a
// script may load saved properties first, as a host restoring its state does.
#include <string>
#include <utility>
#include <vector>

struct koScriptOptions
{
    // What to run, in order: a script file ("-" for standard input), or one command line.
    struct Item
    {
        bool isFile = false;
        std::string text;
    };
    std::vector<Item> items;
    bool headless = false;
    int width = 800;
    int height = 600;
    // Properties set on the new control before anything else (TerrainFile, --set ...).
    std::vector<std::pair<std::string, std::string>> sets;
    // The start view of every new control (koIControl::SetStartView), when view is set.
    bool view = false;
    float heading = 0.0f, pitch = 0.0f, viewHeight = 0.0f;
    // The point looked at (koIControl::SetStartTarget), when viewTarget is set.
    bool viewTarget = false;
    double viewEast = 0.0, viewNorth = 0.0;
};

// The properties that open a terrain parameter file: TerrainFile, after TerrainPaths with the
// folder above the file's "Terrains" folder when it is in one (its data lives there).
void koAddTerrainSets(const std::string& terrainFile, std::vector<std::pair<std::string, std::string>>& sets);

// The texts of the control's message boxes for a terrain that did not load.
bool koIsTerrainLoadFailure(const std::string& messageBoxText);

// Runs the items; 0 when all held, 1 when a command or expectation failed, 7 when a terrain the
// script named did not load (its message box not expected), 2 or 3 when the control could not be
// made.
int koRunScript(const koScriptOptions& options);
