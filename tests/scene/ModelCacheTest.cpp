// SPDX-License-Identifier: MIT
// Model loading: the cache keyed by the path with forward slashes, the corrective transform and
// the preparation of loaded models, and the refusal of names and files outside the allowed
// model formats.
#include "scene/ModelCache.h"
#include "scene/koNativeNode.h"

#include "support/FifoGuard.h"
#include "support/LogCapture.h"
#include "ModelTestUtil.h"
#include "SceneTestUtil.h"

#include <gtest/gtest.h>

#include <osg/Group>
#include <osgDB/Registry>

#include <fstream>

namespace
{
osg::MatrixTransform* SharedTransform(koNativeNode* wrapper)
{
    osg::Group* group = wrapper->GetOsgNode()->asGroup();
    if (!group || group->getNumChildren() != 1)
        return nullptr;
    return dynamic_cast<osg::MatrixTransform*>(group->getChild(0));
}

osg::Geometry* FirstGeometry(osg::MatrixTransform* transform)
{
    osg::Geode* geode = transform->getChild(0)->asGeode();
    return geode ? geode->getDrawable(0)->asGeometry() : nullptr;
}

class ModelCacheTest : public ::testing::Test
{
protected:
    void SetUp() override { ClearModelCache(); }
    void TearDown() override { ClearModelCache(); }

    std::string WriteModel(const std::string& name, const std::string& texture = std::string())
    {
        const std::string path = _folder.File(name);
        // Textures by file name only, so that reading the model reads them too.
        osg::ref_ptr<osgDB::Options> options = new osgDB::Options("WriteImageHint=UseExternal");
        EXPECT_TRUE(osgDB::writeNodeFile(*MakeModelGeode(texture), path, options.get())) << path;
        return path;
    }

    std::string WriteText(const std::string& name, const std::string& text)
    {
        const std::string path = _folder.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    TempFolder _folder;
};
} // namespace

TEST_F(ModelCacheTest, OneEntryPerPathWhateverTheSlashes)
{
    const std::string path = WriteModel("tree.osgt");
    std::string backslashed = path;
    backslashed.replace(backslashed.rfind('/'), 1, "\\");

    koNativeNode* first = LoadModelFile(path.c_str(), true, false);
    ASSERT_NE(first, nullptr);
    koNativeNode* second = LoadModelFile(backslashed.c_str(), true, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ModelCache().size(), 1u);
    EXPECT_STREQ(second->GetNodeName(), path.c_str());

    // Two wrappers and groups over one shared transform.
    EXPECT_NE(first, second);
    EXPECT_NE(first->GetOsgNode(), second->GetOsgNode());
    osg::MatrixTransform* transform = SharedTransform(first);
    ASSERT_NE(transform, nullptr);
    EXPECT_EQ(SharedTransform(second), transform);
    EXPECT_EQ(transform->getName(), "corrective 90 degrees");
    EXPECT_EQ(transform->getDataVariance(), osg::Object::STATIC);
    // Z up in the file is Y up in the scene.
    const osg::Vec3 up = osg::Vec3(0, 0, 1) * transform->getMatrix();
    EXPECT_NEAR(up.y(), 1.0f, 1e-6);
    EXPECT_NEAR(up.z(), 0.0f, 1e-6);
    osg::StateSet* modelState = transform->getChild(0)->getStateSet();
    ASSERT_NE(modelState, nullptr);
    EXPECT_EQ(modelState->getMode(GL_NORMALIZE) & osg::StateAttribute::ON, osg::StateAttribute::ON);

    // Without the cache the file is read again and the entry replaced.
    koNativeNode* third = LoadModelFile(path.c_str(), false, false);
    ASSERT_NE(third, nullptr);
    EXPECT_NE(SharedTransform(third), transform);
    EXPECT_EQ(ModelCache().size(), 1u);
    EXPECT_EQ(ModelCache().begin()->second.get(), SharedTransform(third));

    Probe<osg::MatrixTransform> shared(transform);
    first->DropNative();
    second->DropNative();
    EXPECT_FALSE(shared.Alive()); // the cache let it go when the entry was replaced
    third->DropNative();
}

TEST_F(ModelCacheTest, RefusedNamesAndFailedReadsLeaveTheCache)
{
    const std::string good = WriteModel("good.osgt");
    koNativeNode* loaded = LoadModelFile(good.c_str(), true, false);
    ASSERT_NE(loaded, nullptr);
    loaded->DropNative();
    WriteText("script.lua", "os.execute('touch /tmp/never')");
    WriteText("pack.tgz", "not an archive");
    const std::string names[] = {
        "http://example.com/model.osgt",       // URL scheme
        _folder.File("script.lua"),            // script plug-in
        _folder.File("pack.tgz"),              // archive plug-in
        _folder.File("pack.osga/inner.osgt"),  // through an archive
        _folder.File("missing.osgt"),          // no such file
        _folder.File("model.osgt.curl"),       // network plug-in as a pseudo-loader
        "",
    };
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadModelFile(name.c_str(), true, false), nullptr);
    }
    EXPECT_EQ(ModelCache().size(), 1u);
    EXPECT_EQ(LoadModelFile(nullptr, true, false), nullptr);

    osgDB::Registry* registry = osgDB::Registry::instance();
    for (const char* plugin : {"lua", "tgz", "curl", "osgtgz"})
        EXPECT_EQ(registry->getLibrary(registry->createLibraryNameForExtension(plugin)), nullptr) << plugin;
    // OpenSceneGraph's object cache does not keep model nodes.
    ASSERT_NE(registry->getOptions(), nullptr);
    EXPECT_EQ(registry->getOptions()->getObjectCacheHint() & osgDB::Options::CACHE_NODES, 0);
}

TEST_F(ModelCacheTest, NativeFilesNamingForeignOrScriptClassesAreNotRead)
{
    kotest::LogCapture log;
    const std::string header = "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n";
    const std::string lua = WriteText(
        "lua.osgt", header + "osg::Group {\n  UniqueID 1\n  UserDataContainer TRUE {\n    osg::DefaultUserDataContainer {\n"
                             "      UniqueID 2\n      UDC_UserObjects 1 {\n        lua::LuaScriptEngine {\n"
                             "          UniqueID 3\n        }\n      }\n    }\n  }\n}\n");
    const std::string script = WriteText(
        "script.osgt", header + "osg::Group {\n  UniqueID 1\n  UpdateCallback TRUE {\n    osg::ScriptNodeCallback {\n"
                                "      UniqueID 2\n    }\n  }\n}\n");
    // A compressed binary file hides the classes it names.
    const std::string compressed = _folder.File("compressed.osgb");
    osg::ref_ptr<osgDB::Options> zlib = new osgDB::Options("Compressor=zlib");
    ASSERT_TRUE(osgDB::writeNodeFile(*MakeModelGeode(), compressed, zlib.get()));
    EXPECT_EQ(LoadModelFile(compressed.c_str(), true, false), nullptr);
    EXPECT_EQ(LoadModelFile(lua.c_str(), true, false), nullptr);
    EXPECT_EQ(LoadModelFile(script.c_str(), true, false), nullptr);
    EXPECT_TRUE(ModelCache().empty());
    osgDB::Registry* registry = osgDB::Registry::instance();
    EXPECT_EQ(registry->getLibrary(registry->createLibraryNameForExtension("lua")), nullptr);
    EXPECT_NE(log.Text().find("lua::LuaScriptEngine, not read"), std::string::npos) << log.Text();

    // The same formats written by OpenSceneGraph itself are read, binary ones too.
    for (const char* name : {"plain.osgt", "plain.osgb", "plain.ive", "plain.obj"})
    {
        const std::string path = WriteModel(name);
        koNativeNode* model = LoadModelFile(path.c_str(), true, false);
        EXPECT_NE(model, nullptr) << name;
        if (model)
            model->DropNative();
    }
}

// In the text formats only class positions are classes: a node named like a class of another
// library reads, while a class hidden in a string that a reader put out of step could take as a
// word, or in a quoted object header, is still refused.
TEST_F(ModelCacheTest, NamesThatLookLikeClassesAreNoClasses)
{
    for (const char* file : {"named.osgt", "named.osg"})
    {
        SCOPED_TRACE(file);
        osg::ref_ptr<osg::Node> model = MakeModelGeode();
        model->setName("House::Roof");
        const std::string path = _folder.File(file);
        ASSERT_TRUE(osgDB::writeNodeFile(*model, path));
        koNativeNode* loaded = LoadModelFile(path.c_str(), false, false);
        ASSERT_NE(loaded, nullptr);
        osg::Node* node = SharedTransform(loaded)->getChild(0);
        EXPECT_EQ(node->getName(), "House::Roof");
        loaded->DropNative();
    }
    ClearModelCache();

    kotest::LogCapture log;
    const std::string header = "#Ascii Scene\n#Version 161\n#Generator OpenSceneGraph 3.6.5\n\n";
    const std::string hidden[] = {
        "osg::Group {\n  UniqueID 1\n  Name \"x lua::LuaScriptEngine\"\n}\n",
        "osg::Group {\n  UniqueID 1\n  Name \"a\\\" lua::LuaScriptEngine\"\n}\n",
        "\"lua::LuaScriptEngine\" {\n  UniqueID 1\n}\n",
        "osg::Group {\n  UniqueID 1\n  Name House::Roof\n}\n",
    };
    int k = 0;
    for (const std::string& body : hidden)
    {
        SCOPED_TRACE(body);
        const std::string path = WriteText("hidden" + std::to_string(k++) + ".osgt", header + body);
        EXPECT_EQ(LoadModelFile(path.c_str(), true, false), nullptr);
    }
    // The XML form writes classes as element names with "--" for "::".
    const std::string xml = WriteText(
        "hidden.osgx", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Scene>\n  <Version attribute=\"161\" />\n"
                       "  <lua--LuaScriptEngine>\n    <UniqueID attribute=\"1\" />\n  </lua--LuaScriptEngine>\n</Scene>\n");
    EXPECT_EQ(LoadModelFile(xml.c_str(), true, false), nullptr);
    EXPECT_NE(log.Text().find("names the class lua::LuaScriptEngine"), std::string::npos) << log.Text();
    EXPECT_TRUE(ModelCache().empty());
    osgDB::Registry* registry = osgDB::Registry::instance();
    EXPECT_EQ(registry->getLibrary(registry->createLibraryNameForExtension("lua")), nullptr);
}

TEST_F(ModelCacheTest, TranslucentTexturesBlendAndMipmapsCanBeSwitchedOff)
{
    const std::string translucentPng = _folder.File("translucent.png");
    const std::string opaquePng = _folder.File("opaque.png");
    ASSERT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(128), translucentPng));
    ASSERT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(255), opaquePng));
    // The models name their textures; the textures are read through the model's own reads.
    const std::string translucent = WriteModel("translucent.osgt", translucentPng);
    const std::string opaque = WriteModel("opaque.osgt", opaquePng);

    koNativeNode* a = LoadModelFile(translucent.c_str(), true, true);
    koNativeNode* b = LoadModelFile(opaque.c_str(), true, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    osg::Geometry* ga = FirstGeometry(SharedTransform(a));
    osg::Geometry* gb = FirstGeometry(SharedTransform(b));
    ASSERT_TRUE(ga && gb && ga->getStateSet() && gb->getStateSet());
    auto* ta = dynamic_cast<osg::Texture2D*>(ga->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    auto* tb = dynamic_cast<osg::Texture2D*>(gb->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(ta && ta->getImage() && tb && tb->getImage()) << "texture image not read";

    EXPECT_EQ(ga->getStateSet()->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    EXPECT_NE(ga->getStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);
    EXPECT_NE(gb->getStateSet()->getRenderingHint(), osg::StateSet::TRANSPARENT_BIN);
    EXPECT_EQ(gb->getStateSet()->getAttribute(osg::StateAttribute::BLENDFUNC), nullptr);

    EXPECT_EQ(ta->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    EXPECT_NE(tb->getFilter(osg::Texture::MIN_FILTER), osg::Texture::LINEAR);
    a->DropNative();
    b->DropNative();
}

TEST_F(ModelCacheTest, TexturesOutsideTheImageFormatsAreNotRead)
{
    kotest::LogCapture log;
    const std::string png = _folder.File("t.png");
    ASSERT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(255), png));
    const std::string model = WriteModel("m.osgt", png);
    // The same model naming its texture through a pseudo-loader of a refused plug-in.
    std::ifstream in(model, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = text.find(png);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, png.size(), png + ".lua");
    const std::string patched = WriteText("patched.osgt", text);
    koNativeNode* node = LoadModelFile(patched.c_str(), true, false);
    ASSERT_NE(node, nullptr); // the geometry loads, without the refused texture
    EXPECT_NE(log.Text().find(".png.lua refused"), std::string::npos) << log.Text();
    node->DropNative();
}

TEST_F(ModelCacheTest, AFifoForAModelOrItsTextureIsNotWaitedOn)
{
    kotest::LogCapture log;
    const std::string png = _folder.File("t.png");
    ASSERT_TRUE(osgDB::writeImageFile(*MakeRgbaImage(255), png));
    const std::string model = WriteModel("m.osgt", png);
    kotest::FifoGuard fifos;
    ASSERT_TRUE(fifos.Make(png));
    ASSERT_TRUE(fifos.Make(_folder.File("f.osgt")));
    koNativeNode* node = LoadModelFile(model.c_str(), false, false);
    ASSERT_NE(node, nullptr); // the geometry loads, without its texture
    node->DropNative();
    EXPECT_EQ(LoadModelFile(_folder.File("f.osgt").c_str(), false, false), nullptr);
    EXPECT_FALSE(fifos.Fired()) << "a reader waited on a FIFO";
    EXPECT_NE(log.Text().find(png + ": not a regular file"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find(_folder.File("f.osgt") + ": not a regular file"), std::string::npos) << log.Text();
}
