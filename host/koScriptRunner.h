#pragma once
// The host's script language: one command per line, run against the embedded control.
//
//   set NAME VALUE          put a property (the rest of the line is the value)
//   get NAME                print a property
//   expect NAME VALUE       the property must read VALUE (numbers compare as numbers)
//   call NAME [ARG ...]     call a method
//   frames N                let the control draw N frames
//   path N [START]          play the current terrain's animation path N (0 first) on the
//                           camera, from START seconds into it (default: where it stopped)
//   key NAME [FRAMES]       hold a key (Up, Down, Left, Right, PageUp, PageDown, Home, End,
//                           Shift, Control or Ctrl, Alt, A..Z, 0..9, F1..F12) for FRAMES frames
//                           (default 1); keys held together are joined with "+" (Control+Up)
//   char C                  type a character (the control fires KeyPress)
//   snapshot FILE           write the next frame as an image of the format the extension names
//                           (.png, .jpg, .bmp, .tga, .tif, .rgb); before any frame it first
//                           draws the control's first one, which loads the terrain
//   save FILE / load FILE   the persisted properties to or from a property file
//   restart                 release the control and create a new one (no saved state)
//   page NAME               show a property page (its controls and their texts)
//   page NAME set ID TEXT   type TEXT into control ID of the page and apply it
//   contextmenu [ITEM]      right-click menu of the control, answered with ITEM (9000 is
//                           "Properties...", which opens the property frame; default: none)
//   expect-frame            the property frame was opened since the last check
//   members                 list the dispatch interface
//   expect-error [TEXT] CMD the command must fail (with TEXT in its error, when given; a TEXT
//                           with blanks is written in double quotes)
//   expect-msgbox TEXT      a message box with TEXT was shown since the last check
//   echo TEXT               print TEXT
// Blank lines and lines starting with "#" are skipped. A command that fails, or an
// expectation that does not hold, counts as a failure; the run goes on with the next line.
// Setting TerrainFile to a file in a "Terrains" folder adds the folder above it to TerrainPaths,
// as naming the file on the command line does. A terrain that does not load (its message box
// not expected with expect-msgbox) is a load failure (LoadFailures).
#include <cstdio>
#include <string>
#include <vector>

class koIControl;
class koIPropertyPage;

// What the runner needs of the program that embeds the control.
class koScriptHost
{
public:
    virtual koIControl* Control() = 0;
    // Lets the control draw the frames; false (with the reason) when it cannot.
    virtual bool RunFrames(int count, std::string& error) = 0;
    virtual bool PostKey(unsigned virtualKey, bool down, std::string& error) = 0;
    virtual bool PostChar(unsigned code, std::string& error) = 0;
    virtual bool Snapshot(const std::string& path, std::string& error) = 0;
    virtual bool RestartControl(std::string& error) = 0;
    // The page of the control with the caption (created and shown on first use), or null.
    virtual koIPropertyPage* Page(const std::string& caption, std::string& error) = 0;
    // Texts of the message boxes shown since the last call.
    virtual std::vector<std::string> TakeMessageBoxes() = 0;
    // Sends the control its context-menu message; the menu, when shown, is answered with the item.
    virtual bool ContextMenu(unsigned answer, std::string& error) = 0;
    // How many times the property frame was opened since the last call.
    virtual int TakePropertyFrames() = 0;

protected:
    virtual ~koScriptHost() = default;
};

class koScriptRunner
{
public:
    koScriptRunner(koScriptHost& host, FILE* out);

    // Runs one line; false when it failed.
    bool RunLine(const std::string& line, const std::string& where);
    // Runs every line of the stream; returns the number of failures.
    int RunStream(FILE* in, const std::string& name);

    int Passed() const { return _passed; }
    int Failed() const { return _failed; }
    // The terrains that did not load, each as "the terrain NAME did not load: MESSAGE", except
    // those whose message box an expect-msgbox expected.
    std::vector<std::string> LoadFailures();

    // Virtual-key code of a key name, or 0.
    static unsigned KeyCode(const std::string& name);

private:
    bool Execute(const std::vector<std::string>& words, const std::string& rest, std::string& error);
    bool Get(const std::string& name, std::string& text, std::string& error);
    bool Put(const std::string& name, const std::string& value, std::string& error);
    // Takes the control's new message boxes, each with the terrain named at the time.
    void CollectMessageBoxes();

    struct Box
    {
        std::string text;
        std::string terrain;   // TerrainFile when the box was taken
        bool loadFailure;      // the box tells that a terrain did not load
    };

    koScriptHost& _host;
    FILE* _out;
    int _passed = 0;
    int _failed = 0;
    std::vector<Box> _boxes;
    std::vector<std::string> _loadFailures;
};
