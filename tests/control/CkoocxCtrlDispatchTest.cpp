// The control's dispatch interface, events, persistence, SRC data path, full screen and
// property pages.
#include "ControlTestSupport.h"

#include "support/CommaLocale.h"

#include "control/CkoocxPropNavigation.h"
#include "control/CkoocxPropPage.h"
#include "control/CkoocxPropScreen.h"
#include "control/koocxDispIds.h"

#include "platform/koDataPathProperty.h"
#include "platform/koPropertyBag.h"
#include "platform/koProfile.h"

#include <clocale>
#include <map>

using VT = koVariant::Type;

namespace
{
// Sets a property the way a script host would: the name is turned into an id and the value goes in
// as text, so the control has to convert it. A failed name lookup is returned unchanged.
koHRESULT Put(CkoocxCtrl* c, const char* name, const std::string& value)
{
    int id = 0;
    koHRESULT hr = c->GetIDOfName(name, id);
    return koFailed(hr) ? hr : c->PutProperty(id, koVariant::FromString(value));
}

// Reads a property back as text. Either failure gives a marker string, so a broken lookup shows up
// as a mismatch in the comparison instead of passing as an empty value.
std::string Get(CkoocxCtrl* c, const char* name)
{
    int id = 0;
    koVariant v;
    if (koFailed(c->GetIDOfName(name, id)) || koFailed(c->GetProperty(id, v)))
        return "<error>";
    return v.ToText();
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        ++n;
    return n;
}

// Records each event with its first argument, then changes an 'a' in place. The arguments come by
// reference, so the change is visible to whoever fired the event.
struct Events : koEventSink
{
    std::vector<std::pair<std::string, int>> seen;
    void OnEvent(int, const char* name, std::vector<koVariant>& args) override
    {
        // Stored before the change below, so seen holds the character as it was sent. An event
        // without arguments is stored with 0.
        seen.emplace_back(name, args.empty() ? 0 : args[0].intValue);
        if (!args.empty() && args[0].intValue == 'a')
            args[0].intValue = 'A';
    }
};
} // namespace

TEST_F(TempHome, MembersNumbersTypesAndAccess)
{
    CkoocxCtrl* c = new CkoocxCtrl;
    const struct
    {
        const char* name;
        int dispid;
        VT type;
        bool method;
        bool readOnly;
    } members[] = {
        {"ClearColor", 1, VT::Int, false, false},     {"Stereo", 2, VT::Bool, false, false},
        {"TerrainFile", 12, VT::String, false, false}, {"TerrainPaths", 13, VT::String, false, false},
        {"Src", 14, VT::String, false, false},         {"LocalSrc", 15, VT::String, false, false},
        {"Fullscreen", 16, VT::Bool, false, false},    {"PositionX", 18, VT::Double, false, false},
        {"PositionY", 19, VT::Double, false, false},   {"PositionZ", 20, VT::Double, false, false},
        {"NavSpeed", 21, VT::Float, false, false},     {"ContextMenu", 22, VT::Bool, false, false},
        {"JumpToNo", 30, VT::Empty, true, false},      {"ResetView", 31, VT::Empty, true, false},
        {"AboutBox", -552, VT::Empty, true, false},    {"ReadyState", -525, VT::Int, false, true},
    };
    // Comparing the size first makes the table complete in both directions: a member added to the
    // control fails here, and a row without a member fails in the loop.
    ASSERT_EQ(c->GetDispatch()->Members().size(), std::size(members));
    for (const auto& m : members)
    {
        int id = 0;
        ASSERT_EQ(c->GetIDOfName(m.name, id), KO_S_OK) << m.name;
        EXPECT_EQ(id, m.dispid) << m.name;
        const koDispMember* d = c->GetDispatch()->Find(id);
        EXPECT_EQ(d->type, m.type) << m.name;
        EXPECT_EQ(d->kind == koDispMember::Kind::Method, m.method) << m.name;
        EXPECT_EQ(d->IsReadOnly(), m.readOnly) << m.name;
        EXPECT_EQ(d->help, std::string(m.method ? "method " : "property ") + m.name);
    }
    c->Release();
}

// The rows run in order on one control, so later ones lean on earlier ones. The refused NavSpeed
// "fast" must leave 250 from its earlier row, and the refused Stereo "maybe" must leave true.
TEST_F(TempHome, SetsGetsAndTheModifiedFlag)
{
    CkoocxCtrl* c = new CkoocxCtrl;
    // The column after holds the text read back, which may differ from the text put in: 0x102030
    // returns as decimal 1056816, and "1" returns as "true" for a Bool property.
    const struct
    {
        const char* name;
        const char* value;
        koHRESULT hr;
        const char* after;
        bool marksModified;
    } sets[] = {
        {"ClearColor", "0x102030", KO_S_OK, "1056816", true},
        {"Stereo", "true", KO_S_OK, "true", true},
        {"LocalSrc", "local.dat", KO_S_OK, "local.dat", true},
        {"PositionX", "12.5", KO_S_OK, "12.5", true},
        {"PositionZ", "-3", KO_S_OK, "-3", true},
        {"ContextMenu", "1", KO_S_OK, "true", true},
        {"NavSpeed", "250", KO_S_OK, "250", true},
        {"TerrainPaths", "p1/;p2/", KO_S_OK, "p1/;p2/", false},
        {"TerrainFile", "t.xml", KO_S_OK, "t.xml", false},
        {"ReadyState", "4", KO_CTL_E_SETNOTSUPPORTED, "1", false},
        {"NavSpeed", "fast", KO_DISP_E_TYPEMISMATCH, "250", false},
        {"Stereo", "maybe", KO_DISP_E_TYPEMISMATCH, "true", false},
    };
    for (const auto& s : sets)
    {
        koPropertyBag bag;
        c->Save(bag, true); // clears the modified flag
        EXPECT_FALSE(c->IsDirty());
        EXPECT_EQ(Put(c, s.name, s.value), s.hr) << s.name << "=" << s.value;
        EXPECT_EQ(Get(c, s.name), s.after) << s.name;
        // TerrainPaths and TerrainFile take their new value without marking the control modified.
        // A refused value does not mark it either.
        EXPECT_EQ(c->IsDirty(), s.marksModified) << s.name;
    }

    // Methods: JumpToNo logs (without a terrain the camera stays); a method read as a property is
    // not found.
    koVariant r;
    // JumpToNo needs exactly its one number here; the same call with an empty argument list is
    // refused on the next line with the parameter count error.
    EXPECT_EQ(c->Invoke(DISPID_JUMPTONO, KO_DISPATCH_METHOD, {koVariant::FromInt(7)}, r), KO_S_OK);
    EXPECT_EQ(c->Invoke(DISPID_JUMPTONO, KO_DISPATCH_METHOD, {}, r), KO_DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(c->Invoke(DISPID_RESETVIEW, KO_DISPATCH_METHOD, {}, r), KO_S_OK);
    EXPECT_EQ(c->GetProperty(DISPID_RESETVIEW, r), KO_DISP_E_MEMBERNOTFOUND);
    koClearMessageBoxJournal();
    EXPECT_EQ(c->Invoke(DISPID_ABOUTBOX, KO_DISPATCH_METHOD, {}, r), KO_S_OK);
    EXPECT_EQ(koMessageBoxJournal(), std::vector<std::string>{"koocx Control, Version 1.0"});
    // The same name again loads nothing; a name differing in letter case loads.
    EXPECT_EQ(Put(c, "TerrainFile", "t.xml"), KO_S_OK);
    EXPECT_EQ(Put(c, "TerrainFile", "T.xml"), KO_S_OK);
    const std::string log = ReadFile(dir + "/debug_ocx.txt");
    // t.xml was put twice, once in the table and once just above, yet is logged once. T.xml gets
    // its own line because the names are compared with regard to case.
    EXPECT_EQ(Count(log, "LoadTerrain(t.xml)\n"), 1);
    EXPECT_EQ(Count(log, "LoadTerrain(T.xml)\n"), 1);
    EXPECT_EQ(Count(log, "JumpToNo(7)\n"), 1);
    EXPECT_EQ(Count(log, "ResetView()\n"), 1);
    // NavSpeed was put twice, as 250 and as "fast". One line shows that the refused text never
    // reached the change handler.
    EXPECT_EQ(Count(log, "OnNavSpeedChanged: 250.000000\n"), 1);
    c->Release();
}

TEST_F(TempHome, NewControlDefaultsAndASaveLoadRoundTrip)
{
    // Has to be in the profile before the control is created, because a new control takes its
    // NavSpeed from there; 40 is expected below.
    ASSERT_TRUE(koWriteProfileString("koocx", "Navigation", "NavSpeed", "40"));
    // The temporary stream closes at the end of this statement, so the whole 1200000 bytes are on
    // disk before anything reads them.
    std::ofstream(dir + "/src.bin") << std::string(1200000, 'x');

    CkoocxCtrl* c = new CkoocxCtrl;
    ASSERT_EQ(c->InitNew(), KO_S_OK);
    EXPECT_EQ(Get(c, "ClearColor"), std::to_string(0x663333));
    EXPECT_EQ(Get(c, "Stereo"), "false");
    EXPECT_EQ(Get(c, "TerrainFile"), "");
    EXPECT_EQ(Get(c, "Src"), "");
    EXPECT_EQ(Get(c, "NavSpeed"), "40");
    EXPECT_EQ(Get(c, "ContextMenu"), "false");

    // Chosen to strain the saved form: a space in a file name, a line break and an equals sign in
    // LocalSrc, and 0.125, which a binary float holds exactly and so returns as the same text.
    const std::pair<const char*, std::string> values[] = {
        {"ClearColor", "0x00FF8000"}, {"Stereo", "true"},        {"TerrainFile", "Terrains/a b.xml"},
        {"TerrainPaths", "d1/;d2/"},  {"LocalSrc", "x\ny=z"},     {"NavSpeed", "0.125"},
        {"ContextMenu", "true"},      {"Src", dir + "/src.bin"}, {"Fullscreen", "false"},
    };
    for (const auto& v : values)
        ASSERT_EQ(Put(c, v.first, v.second), KO_S_OK) << v.first;
    koPropertyBag bag;
    ASSERT_EQ(c->Save(bag, true), KO_S_OK);
    ASSERT_TRUE(bag.Save((dir + "/props.txt").c_str()));
    std::vector<std::string> names;
    for (const auto& e : bag.Entries())
        names.push_back(e.first);
    // Checks the order of the entries as well as their names. Fullscreen was set above but is not
    // among them, and neither are the position properties. Src is stored under the name SRC.
    EXPECT_EQ(names, (std::vector<std::string>{"_Version", "ClearColor", "Stereo", "TerrainFile", "TerrainPaths",
                                               "LocalSrc", "NavSpeed", "ContextMenu", "SRC"}));
    std::string version;
    bag.Read("_Version", version);
    EXPECT_EQ(version, "0x10000");
    const char* persisted[] = {"ClearColor", "Stereo",   "TerrainFile", "TerrainPaths",
                               "LocalSrc",   "NavSpeed", "ContextMenu", "Src"};
    // The values are copied out here because c is released before the second control is compared
    // with them.
    std::map<std::string, std::string> saved;
    for (const char* name : persisted)
        saved[name] = Get(c, name);
    c->Release();

    // A second control is filled from the file, not from the bag in memory, so the values must
    // survive being written out and read in again.
    CkoocxCtrl* d = new CkoocxCtrl;
    koPropertyBag back;
    ASSERT_TRUE(back.Load((dir + "/props.txt").c_str()));
    ASSERT_EQ(d->Load(back), KO_S_OK);
    for (const char* name : persisted)
        EXPECT_EQ(Get(d, name), saved[name]) << name;
    EXPECT_EQ(Get(d, "ClearColor"), std::to_string(0xFF8000));
    EXPECT_EQ(Get(d, "LocalSrc"), "x\ny=z");
    EXPECT_EQ(Get(d, "NavSpeed"), "0.125");
    EXPECT_EQ(Get(d, "Src"), dir + "/src.bin");
    // Loading wrote the members: TerrainFile waits for the first paint, SRC started reading.
    EXPECT_EQ(Count(ReadFile(dir + "/debug_ocx.txt"), "LoadTerrain("), 0);
    // Each round moves the pending transfers on, and the loop ends once PumpAll returns 0. The
    // limit of 10 turns a stuck transfer into a failed expectation below instead of an endless
    // test.
    for (int i = 0; i < 10 && koDataPathProperty::PumpAll() > 0; ++i)
    {
    }
    EXPECT_EQ(d->SrcProperty().CompletedTransfers(), 1);
    EXPECT_EQ(d->SrcProperty().LastTransferBytes(), 1200000u);
    EXPECT_EQ(d->SrcProperty().Cache().GetLength(), 0u); // the data is dropped
    d->Release();
}

// A file URL for a local path is accepted, while http, https, ftp and a file URL naming another
// host are refused. Direct sets and loading from a bag are both covered, since a document could
// supply the address either way.
TEST_F(TempHome, SrcReadsOnlyLocalData)
{
    std::ofstream(dir + "/a.bin") << "abc";
    CkoocxCtrl* c = new CkoocxCtrl;
    EXPECT_EQ(Put(c, "Src", "file://" + dir + "/a.bin"), KO_S_OK);
    for (const char* remote : {"http://example.com/x.bin", "https://example.com/x", "ftp://h/x",
                               "file://otherhost/etc/passwd"})
    {
        EXPECT_EQ(Put(c, "Src", remote), KO_E_ACCESSDENIED) << remote;
        // The refusal must come before anything is stored: the property still shows the local file
        // set first.
        EXPECT_EQ(Get(c, "Src"), "file://" + dir + "/a.bin");
    }
    // A property bag that names a remote SRC loads everything else and reads nothing.
    koPropertyBag bag;
    bag.Write("NavSpeed", "5");
    bag.Write("SRC", "http://example.com/tracker.gif");
    CkoocxCtrl* d = new CkoocxCtrl;
    // The load reports success although SRC was refused. The refusal shows in the empty property,
    // the absence of a transfer and the log line checked below.
    EXPECT_EQ(d->Load(bag), KO_S_OK);
    EXPECT_EQ(Get(d, "NavSpeed"), "5");
    EXPECT_EQ(Get(d, "Src"), "");
    EXPECT_FALSE(d->SrcProperty().IsTransferring());
    EXPECT_NE(ReadFile(dir + "/debug_ocx.txt").find("Property bag: SRC: http://example.com/tracker.gif"),
              std::string::npos);
    d->Release();
    c->Release();
}

TEST_F(ControlOnDisplay, FullscreenAndBackRestoresParentAndGeometry)
{
    CkoocxCtrl* c = NewControl(200, 100);
    koHWND w = c->ControlWindow();
    // Moved away from the origin so that a restored position differs from the full-screen one at
    // 0, 0.
    koMoveWindow(w, 10, 20, 200, 100);
    const unsigned long style = koGetWindowStyle(w);
    koRect before;
    koGetWindowRect(w, before);
    ASSERT_EQ(Put(c, "Fullscreen", "true"), KO_S_OK);
    koRect r;
    koGetWindowRect(w, r);
    // In full screen the window loses its parent and changes from a child to a popup. Parent,
    // style and rectangle all have to be remembered for the way back.
    EXPECT_EQ(koGetParent(w), nullptr);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.Width(), 1600);
    EXPECT_EQ(r.Height(), 1000);
    EXPECT_TRUE(koGetWindowStyle(w) & KO_WS_POPUP);
    EXPECT_FALSE(koGetWindowStyle(w) & KO_WS_CHILD);
    // Setting it again changes nothing; leaving puts everything back.
    ASSERT_EQ(Put(c, "Fullscreen", "true"), KO_S_OK);
    // If the repeated "true" above had saved the geometry again, this would restore 1600 x 1000 at
    // the origin instead of 200 x 100 at its old place.
    ASSERT_EQ(Put(c, "Fullscreen", "false"), KO_S_OK);
    koGetWindowRect(w, r);
    EXPECT_EQ(koGetParent(w), host);
    EXPECT_EQ(koGetWindowStyle(w), style);
    EXPECT_EQ(r.left, before.left);
    EXPECT_EQ(r.top, before.top);
    EXPECT_EQ(r.Width(), 200);
    EXPECT_EQ(r.Height(), 100);
    PumpFrames(c, 2); // still drawing
    c->Release();
}

TEST_F(ControlOnDisplay, KeyPressEventCanChangeTheCharacter)
{
    CkoocxCtrl* c = NewControl();
    Events events;
    // The cookie identifies this connection and is needed to end it. After UnadviseEvents the 'q'
    // must not arrive, so the count stays at 2.
    unsigned cookie = c->AdviseEvents(&events);
    koSendMessage(c->ControlWindow(), KO_WM_CHAR, 'a', 1);
    koSendMessage(c->ControlWindow(), KO_WM_CHAR, 'z', 1);
    EXPECT_EQ(events.seen, (std::vector<std::pair<std::string, int>>{{"KeyPress", 'a'}, {"KeyPress", 'z'}}));
    EXPECT_TRUE(c->UnadviseEvents(cookie));
    koSendMessage(c->ControlWindow(), KO_WM_CHAR, 'q', 1);
    EXPECT_EQ(events.seen.size(), 2u);
    c->Release();
}

TEST_F(TempHome, PropertyPages)
{
    CkoocxCtrl* c = new CkoocxCtrl;
    std::vector<std::string> ids;
    ASSERT_EQ(c->GetPages(ids), 3);
    EXPECT_EQ(ids, (std::vector<std::string>{KOOCX_CLSID_PROPPAGE, KOOCX_CLSID_PROPSCREEN, KOOCX_CLSID_PROPNAVIGATION}));
    ASSERT_EQ(Put(c, "NavSpeed", "250"), KO_S_OK);

    auto* nav = new CkoocxPropNavigation;
    // The page is given its control before Activate, because activation fills the edits from the
    // control's properties.
    nav->SetObjectControl(c);
    EXPECT_EQ(nav->Caption(), "Navigation");
    EXPECT_EQ(nav->Dialog().font, "MS Shell Dlg");
    nav->Activate();
    EXPECT_EQ(nav->GetItemText(201), "250");
    // The rows mark the limits: 0 is refused and 0.001 accepted, 1000 is accepted and 1000.5
    // refused. After a refused Apply the control keeps the last accepted speed, so "abc" still
    // leaves 1000.
    const struct
    {
        const char* text;
        bool applied;
        const char* speed;
    } cases[] = {
        {"0", false, "250"}, {"1000", true, "1000"}, {"1000.5", false, "1000"}, {"abc", false, "1000"},
        {"0.001", true, "0.001"},
    };
    for (const auto& k : cases)
    {
        ASSERT_TRUE(nav->SetItemText(201, k.text));
        EXPECT_EQ(nav->Apply(), k.applied) << k.text;
        EXPECT_EQ(Get(c, "NavSpeed"), k.speed) << k.text;
    }
    // The trackbars and the other edits are bound to nothing.
    ASSERT_TRUE(nav->SetItemText(234, "80"));
    ASSERT_TRUE(nav->SetItemText(202, "9"));
    EXPECT_TRUE(nav->Apply());
    EXPECT_EQ(Get(c, "NavSpeed"), "0.001");

    // Snapshots of the saved properties taken before and after applying the other two pages. Equal
    // entries show that neither page changes anything the control stores.
    koPropertyBag before, after;
    c->Save(before, false);
    auto* view = new CkoocxPropScreen;
    view->SetObjectControl(c);
    view->Activate();
    EXPECT_TRUE(view->SetItemText(209, "LOCK_TO_VERTICAL"));
    // Refused when the text is set, not later by Apply, so a bad entry for this item does not get
    // as far as the page's validation.
    EXPECT_FALSE(view->SetItemText(211, "-5"));
    EXPECT_TRUE(view->SetItemText(211, "5"));
    EXPECT_TRUE(view->Apply());
    EXPECT_EQ(view->Caption(), "View");
    auto* general = new CkoocxPropPage;
    general->SetObjectControl(c);
    general->Activate();
    EXPECT_TRUE(general->Apply());
    EXPECT_EQ(general->Caption(), "General");
    c->Save(after, false);
    EXPECT_EQ(before.Entries(), after.Entries());

    // The pages hold the control until they go.
    c->Release();
    // Each page keeps a reference to the control, so the control is still there while the pages
    // let go of it. Its own creator's reference is already gone by now.
    nav->Release();
    view->Release();
    general->Release();
}

TEST_F(TempHome, NavigationPageInADecimalCommaHostAndWithANewControl)
{
    CkoocxCtrl* c = new CkoocxCtrl; // a new control: NavSpeed 0, below what the page accepts
    auto* nav = new CkoocxPropNavigation;
    nav->SetObjectControl(c);
    nav->Activate();
    EXPECT_EQ(nav->GetItemText(201), "0");
    // The user changes another field only: the page applies, NavSpeed stays.
    ASSERT_TRUE(nav->SetItemText(202, "9"));
    // NavSpeed still shows the untouched 0, which is outside the accepted range. Apply must check
    // just what the user changed, or a new control's page could not be applied at all.
    EXPECT_TRUE(nav->Apply()) << nav->ValidationMessage();
    EXPECT_EQ(Get(c, "NavSpeed"), "0");
    // A changed NavSpeed is still checked.
    ASSERT_TRUE(nav->SetItemText(201, "0"));
    ASSERT_TRUE(nav->SetItemText(201, "5000"));
    EXPECT_FALSE(nav->Apply());
    EXPECT_EQ(Get(c, "NavSpeed"), "0");

    ASSERT_EQ(Put(c, "NavSpeed", "12.5"), KO_S_OK);
    // The results are kept outside the block so that they are checked after the comma locale has
    // gone out of scope.
    std::string shown;
    bool appliedOther = false, appliedSpeed = false;
    {
        kotest::CommaLocale comma;
        ASSERT_TRUE(comma.Ok());
        // Activating again discards the refused 5000 and shows the control's 12.5. Formatting that
        // follows the C locale would write "12,5" here, and parsing that follows it would stop at
        // the dot of "20.25" and yield 20.
        nav->Activate();
        shown = nav->GetItemText(201);
        EXPECT_TRUE(nav->SetItemText(202, "3"));
        appliedOther = nav->Apply();
        EXPECT_TRUE(nav->SetItemText(201, "20.25"));
        appliedSpeed = nav->Apply();
    }
    EXPECT_EQ(shown, "12.5");
    EXPECT_TRUE(appliedOther) << nav->ValidationMessage();
    EXPECT_TRUE(appliedSpeed) << nav->ValidationMessage();
    EXPECT_EQ(Get(c, "NavSpeed"), "20.25");
    nav->Release();
    c->Release();
}
