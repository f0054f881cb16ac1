// SPDX-License-Identifier: MIT
#include "terrain/koAnimPath.h"
#include "terrain/koLocationSaver.h"

#include "geodata/LocalCoordConverter.h"
#include "scene/koTransform.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <osg/Group>

#include <cmath>
#include <fstream>
#include <string>

namespace
{
// World coordinates equal to earth ones (metres, origin 0, 0; z = -y) while a test runs.
class MetreWorld
{
public:
    // The shared converter is copied before the body changes it. A test declares its MetreWorld
    // first, so it is destroyed last and the other objects of the test live wholly in the metre
    // world.
    MetreWorld() : _saved(WorldConverter)
    {
        WorldConverter.Configure(1, DRect2(0.0, 1000.0, 1000.0, 0.0));
        WorldConverter.PlaceOrigin(DPoint2(0.0, 0.0));
    }
    // Putting the converter back in the destructor also covers a test that a failed ASSERT leaves
    // early.
    ~MetreWorld() { WorldConverter = _saved; }

private:
    LocalCoordConverter _saved;
};

std::string WriteFile(const kotest::TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = dir.File(name);
    std::ofstream(path) << text;
    return path;
}

// One location element at (x, 0) and altitude 100. The default 1e9 marks a look point that was not
// given and becomes x + 100, a view to the east; passing lookX equal to x makes p1 and p2 the same
// point, which has no direction.
std::string Key(double x, double time, double lookX = 1e9)
{
    if (lookX == 1e9)
        lookX = x + 100.0;
    return "<location p1=\"" + std::to_string(x) + ",0,100\" p2=\"" + std::to_string(lookX) +
           ",0,100\" time=\"" + std::to_string(time) + "\"/>\n";
}

// False for NaN as well as for infinities, in whichever component it occurs.
bool Finite(const FQuaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
} // namespace

TEST(koAnimPath, KeysAreFoundAndBlendedAtEveryTime)
{
    const MetreWorld world;
    const kotest::TempDir dir("koanim");
    // Keys at 0, 10 and 20 s (nested under another element), the 10 s key given twice: the later
    // one wins.
    const std::string path = WriteFile(dir, "a.xml",
                                       "<animpath><group>" + Key(0, 0) + "</group>" + Key(999, 10) + Key(100, 10, 100) +
                                           Key(200, 20) + "</animpath>");
    koAnimPath anim;
    ASSERT_TRUE(anim.LoadFromXML(path.c_str()));
    // Four locations but three keys: the map is keyed by time, so the second location at 10 s
    // replaces the one at x = 999.
    ASSERT_EQ(anim.GetKeys().size(), 3u);
    EXPECT_EQ(anim.EndTime(), 20.0);
    EXPECT_EQ(anim.Duration(), 20.0);
    const PathKey k0 = anim.GetKeys().at(0.0), k1 = anim.GetKeys().at(10.0), k2 = anim.GetKeys().at(20.0);
    EXPECT_FLOAT_EQ(k1.position.x, 100.0f);
    EXPECT_FLOAT_EQ(k1.position.y, 100.0f);
    // The later 10 s key looks at its own position: it keeps the orientation before it, no NaN.
    EXPECT_TRUE(Finite(k1.rotation));
    EXPECT_FLOAT_EQ(k1.rotation.w, k0.rotation.w);

    struct Case
    {
        double t;
        float x;
    };
    // Times before the first or after the last key take that key's position, so -3 gives 0 and 25
    // gives 200. Between keys the position is linear: 15 s is halfway from 100 to 200, so 150.
    for (const Case& c : {Case{-3.0, 0.0f}, Case{0.0, 0.0f}, Case{5.0, 50.0f}, Case{15.0, 150.0f}, Case{25.0, 200.0f}})
    {
        PathKey out;
        ASSERT_TRUE(anim.PointAtTime(c.t, out)) << c.t;
        EXPECT_FLOAT_EQ(out.position.x, c.x) << c.t;
        EXPECT_TRUE(Finite(out.rotation)) << c.t;
    }
    PathKey half;
    anim.PointAtTime(5.0, half);
    // The rotation is blended between the same two keys as the position, by the fraction (5 - 0) /
    // (10 - 0) = 0.5.
    FQuaternion expected;
    expected.Slerp(k0.rotation, k1.rotation, 0.5f);
    EXPECT_FLOAT_EQ(half.rotation.w, expected.w);
    PathKey last;
    anim.PointAtTime(25.0, last);
    EXPECT_FLOAT_EQ(last.rotation.x, k2.rotation.x);
}

TEST(koAnimPath, SingleKeyEmptyAndBadFiles)
{
    const MetreWorld world;
    const kotest::TempDir dir("koanim");
    koAnimPath single;
    ASSERT_TRUE(single.LoadFromXML(WriteFile(dir, "one.xml", "<p>" + Key(7, 4) + "</p>").c_str()));
    // Before, on and after the one key: there is no second key to blend with, so the answer is
    // that key.
    for (double t : {-1.0, 4.0, 100.0})
    {
        PathKey out;
        ASSERT_TRUE(single.PointAtTime(t, out));
        EXPECT_FLOAT_EQ(out.position.x, 7.0f);
    }
    // The duration runs from the first key to the last, 4 - 4 = 0, whereas the end time is the
    // time of the last key itself.
    EXPECT_EQ(single.Duration(), 0.0);
    EXPECT_EQ(single.EndTime(), 4.0);

    koAnimPath empty;
    PathKey out;
    // Without keys there is no point to give, which the return value has to tell the caller.
    EXPECT_FALSE(empty.PointAtTime(0.0, out));
    EXPECT_EQ(empty.EndTime(), 0.0);

    // p1 = p2, and a key without attributes: no NaN orientation.
    koAnimPath same;
    // The bare location has no time either, yet loading succeeds; the loop then checks the
    // rotation of whatever keys came of it.
    ASSERT_TRUE(same.LoadFromXML(WriteFile(dir, "same.xml", "<p><location/>" + Key(5, 1, 5) + "</p>").c_str()));
    for (const auto& key : same.GetKeys())
        EXPECT_TRUE(Finite(key.second.rotation));

    // Capturing starts before the load, so that the parser's message ends up in the log text.
    kotest::LogCapture log;
    koAnimPath bad;
    // The file breaks off after a complete key; having read that key does not make the load a
    // success.
    EXPECT_FALSE(bad.LoadFromXML(WriteFile(dir, "bad.xml", "<p>" + Key(1, 1) + "<unclosed").c_str()));
    EXPECT_NE(log.Text().find("XML parsing error: "), std::string::npos);
    EXPECT_FALSE(bad.LoadFromXML(dir.File("missing.xml").c_str()));
}

TEST(koAnimPath, UseProjectionMapsLongitudeAndLatitudeIntoTheTerrainSystem)
{
    const MetreWorld world;
    const kotest::TempDir dir("koanim");
    koProjection utm;
    ASSERT_EQ(utm.SetWellKnownGeogCS("WGS84"), OGRERR_NONE);
    ASSERT_EQ(utm.SetUTM(33, TRUE), OGRERR_NONE);
    koAnimPath anim;
    // The projection has to be set before the file is loaded, since the positions are converted as
    // the keys are made.
    ASSERT_TRUE(anim.UseProjection(utm));
    // 15 degrees east is the central meridian of zone 33: easting 500000 m.
    ASSERT_TRUE(anim.LoadFromXML(
        WriteFile(dir, "geo.xml", "<p><location p1=\"15,0,250\" p2=\"15,0.01,250\" time=\"0\"/></p>").c_str()));
    const PathKey key = anim.GetKeys().at(0.0);
    // The position is held in floats, which are about 0.03 m apart near 500000, so the easting
    // gets a tolerance of a metre. Altitude goes to y, and the equator's northing of 0 to z.
    EXPECT_NEAR(key.position.x, 500000.0f, 1.0f);
    EXPECT_NEAR(key.position.y, 250.0f, 1e-3f);
    EXPECT_NEAR(key.position.z, 0.0f, 1.0f);
}

TEST(koAnimPathEngine, StopsSwitchedOffExactlyOnTheLastKey)
{
    auto* anim = new koAnimPath;
    // These keys are given straight in world coordinates, y up, so no MetreWorld is needed here.
    anim->AddKey(0.0, FPoint3(0, 10, 0), FPoint3(10, 10, 0));
    anim->AddKey(20.0, FPoint3(200, 10, -50), FPoint3(300, 10, -50));
    koAnimPathEngine engine(anim);
    auto* cameraNode = new koTransform;
    koTransform& camera = *cameraNode;
    engine.AddTarget(cameraNode);
    engine.SetEnabled(false);
    engine.SetEnabled(true);
    EXPECT_TRUE(engine.GetEnabled());
    // Half a second past the last key. The tick must bring the time back to 20, place the camera
    // on the last key and then switch the engine off; stopping without that last placement would
    // leave the camera short of the end.
    engine.SetPathTime(20.5);
    engine.Tick();
    EXPECT_FALSE(engine.GetEnabled());
    EXPECT_EQ(engine.GetPathTime(), 20.0);
    const FPoint3 at = camera.GetTranslation();
    EXPECT_FLOAT_EQ(at.x, 200.0f);
    EXPECT_FLOAT_EQ(at.y, 10.0f);
    EXPECT_FLOAT_EQ(at.z, -50.0f);
    // Part way, the camera is between the keys and the engine runs on.
    engine.SetEnabled(true);
    // Halfway through the 20 s, so x is half of 200.
    engine.SetPathTime(10.0);
    engine.Tick();
    EXPECT_TRUE(engine.GetEnabled());
    EXPECT_FLOAT_EQ(camera.GetTranslation().x, 100.0f);
    // The node is released through DropNative, not delete; camera refers to the same node and must
    // not be used after this.
    cameraNode->DropNative();
}

TEST(koAnimContainer, DroppingAnEntryTakesItsEngineOutOfTheParent)
{
    // The parent stands outside the inner block so that it outlives the container, whose
    // destruction has to reach it to take the child out.
    koEngine parent;
    {
        koAnimContainer container;
        container.SetParentEngine(&parent);
        auto* engine = new koAnimPathEngine(new koAnimPath);
        parent.AddChild(engine);
        auto* entry = new koAnimEntry;
        // The entry names the engine and the engine's own path, not a second copy of the path.
        entry->engine = engine;
        entry->path = engine->GetPath();
        entry->name = "a.xml";
        container.PushBack(entry);
        EXPECT_EQ(parent.NumChildren(), 1u);
    }
    // The parent must not keep a pointer to an engine whose entry went with the container: the
    // count falls from 1 to 0.
    EXPECT_EQ(parent.NumChildren(), 0u);
}

TEST(koLocationSaver, ReadsNestedPartialAndNonAsciiLocationsAndAppends)
{
    const kotest::TempDir dir("kolocations");
    // The name is spelt in UTF-8 bytes. Its literal is split before the letter e because a hex
    // escape takes in as many hex digits as follow it, so an e right after \x9f would become part
    // of that escape.
    const std::string first = WriteFile(dir, "l1.xml",
                                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<locations-file>\n"
                                        "<location><name>Peak</name><point1>10.5,20.25,300</point1>"
                                        "<point2>11,21,0</point2></location>\n"
                                        "<folder><location><point1>1,2,3</point1><name>Gr\xc3\xbc\xc3\x9f"
                                        "e \xe2\x82\xac</name></location></folder>\n"
                                        "</locations-file>\n");
    // point1 has two numbers here, so the altitude is left at 0.
    const std::string second = WriteFile(dir, "l2.xml",
                                         "<locations-file><location><name>Third</name><point1>5,6</point1>"
                                         "</location></locations-file>");
    // Breaks off inside the second location, after one that is complete.
    const std::string truncated = WriteFile(dir, "l3.xml",
                                            "<locations-file><location><name>Done</name></location>"
                                            "<location><name>Open</name><point1>1,1,1");
    // A location outside the file element is ignored.
    const std::string outside = WriteFile(dir, "l4.xml", "<other><location><name>X</name></location></other>");
    koLocationSaver saver;
    ASSERT_TRUE(saver.LoadFromXML(first.c_str()));
    // The second location sits inside a folder element, so the search goes below the top level of
    // the file.
    ASSERT_EQ(saver.NumLocations(), 2);
    const koLocation* peak = saver.GetLocation(0);
    EXPECT_EQ(peak->name, koWideString(u"Peak"));
    EXPECT_DOUBLE_EQ(peak->point1X, 10.5);
    EXPECT_DOUBLE_EQ(peak->point1Y, 20.25);
    EXPECT_FLOAT_EQ(peak->point1Altitude, 300.0f);
    EXPECT_DOUBLE_EQ(peak->point2X, 11.0);
    const koLocation* nested = saver.GetLocation(1);
    EXPECT_EQ(nested->name, koWideString(u"Gr\u00fc\u00dfe \u20ac"));
    // This location has no point2, so its three values must be 0 and not whatever the memory held.
    EXPECT_DOUBLE_EQ(nested->point2X, 0.0);
    EXPECT_DOUBLE_EQ(nested->point2Y, 0.0);
    EXPECT_FLOAT_EQ(nested->point2Altitude, 0.0f);
    EXPECT_STREQ(saver.GetFileName().c_str(), first.c_str());

    // Loading adds to what is there: 2 + 1 = 3, and the new location gets index 2.
    ASSERT_TRUE(saver.LoadFromXML(second.c_str()));
    ASSERT_EQ(saver.NumLocations(), 3);
    EXPECT_DOUBLE_EQ(saver.GetLocation(2)->point1Y, 6.0);
    EXPECT_FLOAT_EQ(saver.GetLocation(2)->point1Altitude, 0.0f);

    kotest::LogCapture log;
    EXPECT_FALSE(saver.LoadFromXML(truncated.c_str()));
    EXPECT_NE(log.Text().find("XML parsing error: "), std::string::npos);
    // The finished location stays; the open one is neither appended nor leaked.
    ASSERT_EQ(saver.NumLocations(), 4);
    EXPECT_EQ(saver.GetLocation(3)->name, koWideString(u"Done"));
    // A failed load leaves the file name as it was, that of the last file read in full.
    EXPECT_STREQ(saver.GetFileName().c_str(), second.c_str());
    // A well-formed file without usable locations still counts as read; it just adds nothing, so
    // the count stays at 4.
    ASSERT_TRUE(saver.LoadFromXML(outside.c_str()));
    EXPECT_EQ(saver.NumLocations(), 4);
    saver.DeleteAll();
    EXPECT_EQ(saver.NumLocations(), 0);
}

TEST(koLocationSaver, UseProjectionPairsTheSystemWithWgs84)
{
    koProjection utm;
    ASSERT_EQ(utm.SetWellKnownGeogCS("WGS84"), OGRERR_NONE);
    ASSERT_EQ(utm.SetUTM(33, TRUE), OGRERR_NONE);
    koLocationSaver saver;
    saver.UseProjection(utm);
    // Asserted, not merely expected, because the transform is used through this pointer below.
    ASSERT_NE(saver.GetToWgs84(), nullptr);
    ASSERT_NE(saver.GetFromWgs84(), nullptr);
    // Transform writes its result over the input: easting 500000 and northing 0 in zone 33 become
    // longitude 15 and latitude 0, with the longitude in x.
    double x = 500000.0, y = 0.0;
    ASSERT_TRUE(saver.GetToWgs84()->Transform(1, &x, &y));
    EXPECT_NEAR(x, 15.0, 1e-6);
    EXPECT_NEAR(y, 0.0, 1e-6);
}
