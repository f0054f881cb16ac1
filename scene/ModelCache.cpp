// SPDX-License-Identifier: MIT
// Model loading through allow-listed readers, the model cache and the preparing visitors.
#include "scene/ModelCache.h"

#include "geodata/DebugLog.h"
#include "geodata/LocaleGuard.h"
#include "platform/koFile.h"
#include "scene/koNativeNode.h"

#include <osg/BlendFunc>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>
#include <osgDB/Callbacks>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Options>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

const char* const kModelExtensions[] = {"osg", "osgt", "osgb", "osgx", "ive", "obj", "3ds", "flt", "ac",
                                        "dae", "lwo", "lws", "stl", "ply", "x", nullptr};

const char* const kModelImageExtensions[] = {"png", "jpg", "jpeg", "bmp", "gif", "tga", "rgb", "rgba", "sgi",
                                             "int", "inta", "bw", "dds", "tif", "tiff", nullptr};

namespace
{
// The libraries whose classes a native file may name.
const char* const kNativeNamespaces[] = {"osg", "osgText", "osgSim", "osgFX", "osgParticle", "osgAnimation",
                                         "osgShadow", "osgTerrain", "osgVolume", nullptr};

bool InList(const char* const* list, const std::string& value)
{
    for (const char* const* e = list; *e; e++)
        if (value == *e)
            return true;
    return false;
}

bool IsIdentChar(unsigned char c)
{
    return std::isalnum(c) || c == '_';
}

// A name with a URL scheme, or one whose path leads through an archive ("x.osga/inner.osgt").
bool IsRemoteOrArchivePath(const std::string& name)
{
    if (name.find("://") != std::string::npos)
        return true;
    const std::string lower = osgDB::convertToLowerCase(name);
    for (const std::string& ext : osgDB::Registry::instance()->getArchiveExtensions())
    {
        const std::string dotted = "." + osgDB::convertToLowerCase(ext);
        if (lower.find(dotted + "/") != std::string::npos || lower.find(dotted + "\\") != std::string::npos)
            return true;
    }
    return false;
}

bool IsAllowedName(const std::string& name, const char* const* extensions)
{
    if (name.empty() || IsRemoteOrArchivePath(name))
        return false;
    return InList(extensions, osgDB::getLowerCaseFileExtension(name));
}

bool IsNativeExtension(const std::string& ext)
{
    return ext == "osg" || ext == "osgt" || ext == "osgb" || ext == "osgx";
}

// A class named "ns::Class" must be of an OpenSceneGraph library and no script class.
bool ClassIsAllowed(const std::string& file, const std::string& ns, const std::string& cls)
{
    if (InList(kNativeNamespaces, ns) && cls.compare(0, 6, "Script") != 0)
        return true;
    GlobalLog.Logf("Model file %s names the class %s::%s, not read.\n", file.c_str(), ns.c_str(), cls.c_str());
    return false;
}

// Binary and XML files: every "ns::Class" anywhere in the bytes.
bool AllNamedClassesAllowed(const std::string& file, const std::string& bytes, bool& namedClass)
{
    for (size_t pos = bytes.find("::"); pos != std::string::npos; pos = bytes.find("::", pos + 2))
    {
        size_t begin = pos;
        while (begin > 0 && IsIdentChar(static_cast<unsigned char>(bytes[begin - 1])))
            begin--;
        if (begin == pos)
            continue;
        size_t end = pos + 2;
        while (end < bytes.size() && IsIdentChar(static_cast<unsigned char>(bytes[end])))
            end++;
        if (!ClassIsAllowed(file, bytes.substr(begin, pos - begin), bytes.substr(pos + 2, end - pos - 2)))
            return false;
        namedClass = true;
    }
    return true;
}

// XML files (.osgx) write a class "ns::Class" as the element name "ns--Class".
bool XmlElementClassesAllowed(const std::string& file, const std::string& bytes)
{
    for (size_t pos = bytes.find('<'); pos != std::string::npos; pos = bytes.find('<', pos + 1))
    {
        size_t begin = pos + 1;
        if (begin < bytes.size() && bytes[begin] == '/')
            begin++;
        size_t end = begin;
        while (end < bytes.size() && (IsIdentChar(static_cast<unsigned char>(bytes[end])) || bytes[end] == '-'))
            end++;
        const std::string name = bytes.substr(begin, end - begin);
        const size_t dashes = name.rfind("--");
        if (dashes != std::string::npos && !ClassIsAllowed(file, name.substr(0, dashes), name.substr(dashes + 2)))
            return false;
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A word that OpenSceneGraph's text reader could take as a class name: the part before its last
// "::" is the library it would load. A word that starts with a quote can name no library.
bool WordIsAllowed(const std::string& file, const std::string& word)
{
    const size_t pos = word.rfind("::");
    if (pos == std::string::npos || word[0] == '"')
        return true;
    return ClassIsAllowed(file, word.substr(0, pos), word.substr(pos + 2));
}

// Text files (.osg, .osgt): classes stand where the syntax puts them, as words of the text;
// names, file names and other strings are quoted and are no classes. The reader splits its
// input at blanks, so each blank-separated word outside quotes is checked, and inside a quoted
// string every word after the first (the reader, put out of step by a malformed file, could
// read one as a class); a quoted string followed by "{" opens an object and is a class too.
bool TextClassesAllowed(const std::string& file, const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    while (i < n)
    {
        if (IsBlank(text[i]))
        {
            i++;
            continue;
        }
        if (text[i] != '"')
        {
            const size_t start = i;
            while (i < n && !IsBlank(text[i]))
                i++;
            if (!WordIsAllowed(file, text.substr(start, i - start)))
                return false;
            continue;
        }
        // A quoted string, with backslash escapes, to its closing quote.
        std::string content;
        for (i++; i < n && text[i] != '"'; i++)
        {
            if (text[i] == '\\' && i + 1 < n)
                i++;
            content += text[i];
        }
        i++;
        size_t next = i;
        while (next < n && IsBlank(text[next]))
            next++;
        if (next < n && text[next] == '{' && content.find("::") != std::string::npos)
        {
            const size_t pos = content.rfind("::");
            if (!ClassIsAllowed(file, content.substr(0, pos), content.substr(pos + 2)))
                return false;
        }
        size_t w = 0;
        while (w < content.size() && !IsBlank(content[w]))
            w++; // the first word of the string
        while (w < content.size())
        {
            while (w < content.size() && IsBlank(content[w]))
                w++;
            const size_t start = w;
            while (w < content.size() && !IsBlank(content[w]))
                w++;
            if (w > start && !WordIsAllowed(file, content.substr(start, w - start)))
                return false;
        }
    }
    return true;
}

// Every class the file names must be of an OpenSceneGraph library and no script class; a
// binary file that names no class at all is compressed and cannot be checked.
bool NativeFileIsSafe(const std::string& file, const std::string& ext)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ext == "osg" || ext == "osgt")
        return TextClassesAllowed(file, bytes);
    bool namedClass = false;
    if (!AllNamedClassesAllowed(file, bytes, namedClass))
        return false;
    if (ext == "osgx" && !XmlElementClassesAllowed(file, bytes))
        return false;
    if (ext == "osgb" && !namedClass)
    {
        GlobalLog.Logf("Model file %s is compressed or names no class, not read.\n", file.c_str());
        return false;
    }
    return true;
}

osgDB::ReaderWriter* ReaderFor(const std::string& name)
{
    return osgDB::Registry::instance()->getReaderWriterForExtension(osgDB::getLowerCaseFileExtension(name));
}

osgDB::ReaderWriter::ReadResult Refused(const std::string& name)
{
    GlobalLog.Logf("File %s refused: not an allowed model or image format.\n", name.c_str());
    return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
}

// False (logged) when the file the readers would open exists but is no regular file: a plug-in
// would wait on a FIFO or a device for ever. A file that is not found is the reader's to report.
bool NoRegularFileRefusal(const std::string& name, const osgDB::Options* options)
{
    const std::string found = osgDB::findDataFile(name, options);
    if (found.empty() || koKindOfPath(found.c_str()) != koPathKind::NotRegular)
        return true;
    GlobalLog.Logf("\t%s: %s\n", found.c_str(), koNotRegularFileText);
    return false;
}

osgDB::ReaderWriter::ReadResult ReadAllowedNode(const std::string& name, const osgDB::Options* options)
{
    if (!IsAllowedName(name, kModelExtensions))
        return Refused(name);
    if (!NoRegularFileRefusal(name, options))
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
    const std::string ext = osgDB::getLowerCaseFileExtension(name);
    if (IsNativeExtension(ext))
    {
        const std::string found = osgDB::findDataFile(name, options);
        if (found.empty())
            return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_FOUND);
        if (!NativeFileIsSafe(found, ext))
            return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
    }
    osgDB::ReaderWriter* reader = ReaderFor(name);
    if (!reader)
        return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
    return reader->readNode(name, options);
}

// Every file a model refers to is read through here.
class AllowListReadCallback : public osgDB::ReadFileCallback
{
public:
    osgDB::ReaderWriter::ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus,
                                                unsigned int, const osgDB::Options*) override
    {
        return Refused(name);
    }
    osgDB::ReaderWriter::ReadResult readObject(const std::string& name, const osgDB::Options* options) override
    {
        if (IsAllowedName(name, kModelImageExtensions))
            return readImage(name, options);
        return readNode(name, options);
    }
    osgDB::ReaderWriter::ReadResult readImage(const std::string& name, const osgDB::Options* options) override
    {
        if (!IsAllowedName(name, kModelImageExtensions))
            return Refused(name);
        if (!NoRegularFileRefusal(name, options))
            return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::ERROR_IN_READING_FILE);
        osgDB::ReaderWriter* reader = ReaderFor(name);
        if (!reader)
            return osgDB::ReaderWriter::ReadResult(osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED);
        return reader->readImage(name, options);
    }
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& name, const osgDB::Options*) override
    {
        return Refused(name);
    }
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override
    {
        return ReadAllowedNode(name, options);
    }
    osgDB::ReaderWriter::ReadResult readShader(const std::string& name, const osgDB::Options*) override
    {
        return Refused(name);
    }
    osgDB::ReaderWriter::ReadResult readScript(const std::string& name, const osgDB::Options*) override
    {
        return Refused(name);
    }
};

osg::Texture2D* TextureOnUnit0(osg::Drawable* drawable)
{
    osg::Geometry* geometry = drawable ? drawable->asGeometry() : nullptr;
    osg::StateSet* stateSet = geometry ? geometry->getStateSet() : nullptr;
    if (!stateSet)
        return nullptr;
    return dynamic_cast<osg::Texture2D*>(stateSet->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
}
} // namespace

bool koStringLess::operator()(const koString& a, const koString& b) const
{
    return std::strcmp(a.c_str(), b.c_str()) < 0;
}

ModelCacheMap& ModelCache()
{
    static ModelCacheMap cache;
    return cache;
}

bool IsAllowedModelName(const char* path)
{
    return path && IsAllowedName(path, kModelExtensions);
}

void AlphaVisitor::apply(osg::Geode& geode)
{
    for (unsigned i = 0; i < geode.getNumDrawables(); i++)
    {
        osg::Texture2D* texture = TextureOnUnit0(geode.getDrawable(i));
        const osg::Image* image = texture ? texture->getImage() : nullptr;
        if (image && image->isImageTranslucent())
        {
            osg::StateSet* stateSet = geode.getDrawable(i)->getStateSet();
            stateSet->setAttributeAndModes(new osg::BlendFunc, osg::StateAttribute::ON);
            stateSet->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
        }
    }
    traverse(geode);
}

void MipmapVisitor::apply(osg::Geode& geode)
{
    for (unsigned i = 0; i < geode.getNumDrawables(); i++)
    {
        if (osg::Texture2D* texture = TextureOnUnit0(geode.getDrawable(i)))
            texture->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR);
    }
    traverse(geode);
}

koNativeNode* LoadModelFile(const char* path, bool useCache, bool noMipmap)
{
    if (!path)
        return nullptr;
    LocaleGuard locale;
    koString key(path);
    for (int i = 0; i < key.GetLength(); i++)
        if (key.GetAt(i) == '\\')
            key.ReplaceCharAt(i, '/');

    osg::ref_ptr<osg::MatrixTransform> transform;
    ModelCacheMap& cache = ModelCache();
    auto cached = cache.find(key);
    if (cached != cache.end() && useCache)
        transform = cached->second;

    if (!transform)
    {
        if (!IsAllowedModelName(key))
        {
            GlobalLog.Logf("Model file %s refused: not an allowed model format.\n", key.c_str());
            return nullptr;
        }
        osgDB::Registry* registry = osgDB::Registry::instance();
        osg::ref_ptr<osgDB::Options> options = registry->getOptions();
        if (!options)
            options = new osgDB::Options;
        // OpenSceneGraph's own object cache must not keep the node: the model cache does.
        options->setObjectCacheHint(static_cast<osgDB::Options::CacheHintOptions>(
            options->getObjectCacheHint() & ~osgDB::Options::CACHE_NODES));
        registry->setOptions(options.get());

        osg::ref_ptr<osgDB::Options> readOptions = options->cloneOptions();
        readOptions->setReadFileCallback(new AllowListReadCallback);
        osgDB::ReaderWriter::ReadResult result = ReadAllowedNode(key.c_str(), readOptions.get());
        osg::ref_ptr<osg::Node> model = result.getNode();
        if (!model)
            return nullptr;

        // Scaled models light correctly only with renormalised normals.
        model->getOrCreateStateSet()->setMode(GL_NORMALIZE, osg::StateAttribute::ON);
        AlphaVisitor alpha;
        model->accept(alpha);
        if (noMipmap)
        {
            MipmapVisitor mipmap;
            model->accept(mipmap);
        }
        transform = new osg::MatrixTransform;
        transform->setName("corrective 90 degrees");
        transform->setMatrix(osg::Matrix::rotate(-1.5707964f, osg::Vec3(1, 0, 0)));
        transform->addChild(model.get());
        transform->setDataVariance(osg::Object::STATIC);
        cache[key] = transform;
    }

    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(transform.get());
    koNativeNode* wrapper = new koNativeNode(group.get());
    wrapper->SetNodeName(key.c_str());
    return wrapper;
}

void ClearModelCache()
{
    ModelCache().clear();
}
