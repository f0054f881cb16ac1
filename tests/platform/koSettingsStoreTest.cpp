// SPDX-License-Identifier: MIT
// The INI store, the class registry, the module profile and the component categories, each over
// files in a temporary folder.
#include "platform/koComponentCategories.h"
#include "platform/koIniFile.h"
#include "platform/koProfile.h"
#include "platform/koRegistry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
std::string TempDir()
{
    return kotest::NewTempDir("kosettings");
}

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends and can be read at once. The folder must already exist.
void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace

TEST(koIniFile, ReadsSectionsIgnoringCaseAndSkipsJunk)
{
    const std::string dir = TempDir();
    // Mixes good entries with lines to skip: an entry before any section, a line without an equals
    // sign, an entry without a name and an unclosed header. The second header differs from the
    // first only in case and continues the same section.
    Write(dir + "/a.ini", "; comment\nstray=1\n[Navigation]\nNavSpeed = 2.5\r\nnot a line\n=x\n"
                          "[navigation]\nOther=b\n[broken\nk=v\n");
    koIniFile ini;
    ASSERT_TRUE(ini.Load(dir + "/a.ini"));
    std::string v;
    EXPECT_TRUE(ini.Get("NAVIGATION", "navspeed", v));
    // The spaces around the equals sign and the carriage return are gone from the name and the
    // value.
    EXPECT_EQ(v, "2.5");
    EXPECT_TRUE(ini.Get("Navigation", "Other", v));
    EXPECT_FALSE(ini.Get("Navigation", "stray", v));
    EXPECT_FALSE(ini.Get("Navigation", "k", v)); // after a broken header, until the next section
    EXPECT_EQ(ini.Sections().size(), 1u);

    // A backslash in a section name marks a level below. "AB" begins with the same letter but is
    // no part of that tree.
    ini.Set("A\\B", "x", "1");
    ini.Set("A\\B\\C", "y", "2");
    ini.Set("AB", "z", "3");
    // Neither sub nor dir exists yet; Save creates the folders on the way.
    ASSERT_TRUE(ini.Save(dir + "/sub/dir/b.ini"));
    koIniFile back;
    ASSERT_TRUE(back.Load(dir + "/sub/dir/b.ini"));
    EXPECT_TRUE(back.Get("a\\b\\c", "Y", v));
    // With true the sections below go as well, and the result counts what was removed: A\B and
    // A\B\C make 2.
    EXPECT_EQ(back.RemoveSection("A\\B", true), 2);
    EXPECT_TRUE(back.HasSection("AB"));

    koIniFile missing;
    // A missing file is an empty store and no error, so a first start needs no special case.
    EXPECT_TRUE(missing.Load(dir + "/none.ini"));
    EXPECT_TRUE(missing.Sections().empty());
    EXPECT_FALSE(missing.Load(dir)); // a folder is not a file
}

TEST(koRegistry, KeysValuesAndSubtreeRemoval)
{
    const std::string dir = TempDir();
    koSetRegistryFile(dir + "/koocx/registry.ini");
    const std::string key = "CLSID\\{1234}\\InprocServer32";
    EXPECT_FALSE(koRegKeyExists("CLSID"));
    ASSERT_TRUE(koRegSetValue(key, "", "/opt/lib/libkoocx.so"));
    ASSERT_TRUE(koRegSetValue(key, "ThreadingModel", "Apartment"));
    ASSERT_TRUE(koRegCreateKey("CLSID\\{1234}\\Control"));
    std::string v;
    ASSERT_TRUE(koRegGetValue("clsid\\{1234}\\inprocserver32", "", v));
    EXPECT_EQ(v, "/opt/lib/libkoocx.so");
    // No call created this key itself. It exists because keys lie below it.
    EXPECT_TRUE(koRegKeyExists("CLSID\\{1234}"));
    EXPECT_TRUE(koRegKeyExists("CLSID\\{1234}\\Control"));
    // Lists the direct children in the order they were made, with the spelling they were given.
    EXPECT_EQ(koRegSubKeys("CLSID\\{1234}"), (std::vector<std::string>{"InprocServer32", "Control"}));
    EXPECT_TRUE(koRegDeleteValue(key, "ThreadingModel"));
    EXPECT_FALSE(koRegGetValue(key, "ThreadingModel", v));
    EXPECT_TRUE(koRegDeleteKey("CLSID\\{1234}"));
    EXPECT_FALSE(koRegKeyExists("CLSID\\{1234}\\Control"));
    // The key went with its whole subtree, so a second delete finds nothing and reports false.
    EXPECT_FALSE(koRegDeleteKey("CLSID\\{1234}"));

    // An unwritable place makes every change fail.
    Write(dir + "/file", "x");
    // A regular file stands where a folder would be needed, so the path cannot be created. This
    // fails for root too, which a test based on permissions would not.
    koSetRegistryFile(dir + "/file/registry.ini");
    EXPECT_FALSE(koRegSetValue("K", "", "v"));
    koSetRegistryFile("");
}

TEST(koRegistry, DefaultFileFollowsXdgDataHome)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may make the text behind the pointer from getenv invalid.
    // Afterwards old is used only to tell whether the variable was set.
    const std::string keep = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdgdata", 1);
    EXPECT_EQ(koRegistryFile(), "/tmp/xdgdata/koocx/registry.ini");
    // An unset variable is removed again, not set to an empty text, so later tests find the
    // environment as it was.
    if (old)
        setenv("XDG_DATA_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(koProfile, EntriesWithDefaults)
{
    const std::string dir = TempDir();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(koProfileFile("koocx"), dir + "/koocx/koocx.ini");
    // Nothing has been written yet, so the default comes back even without a file. The write below
    // then has to create the koocx folder.
    EXPECT_EQ(koGetProfileString("koocx", "Navigation", "NavSpeed", "0"), "0");
    ASSERT_TRUE(koWriteProfileString("koocx", "Navigation", "NavSpeed", "12.5"));
    EXPECT_EQ(koGetProfileString("koocx", "navigation", "navspeed", "0"), "12.5");
    EXPECT_EQ(koGetProfileString("koocx", "Navigation", "Other", "d"), "d");
    if (old)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(koComponentCategories, ListingsComeAndGoCategoriesStay)
{
    const std::string dir = TempDir();
    koSetRegistryFile(dir + "/registry.ini");
    auto manager = koComponentCategories::Create();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->RegisterCategory("CAT-1", 0x409, "Safe"));
    EXPECT_TRUE(manager->AddClass("CLS-1", "CAT-1"));
    // Asked through the class and not the manager, so the answer comes from the registry file set
    // above.
    EXPECT_TRUE(koComponentCategories::ClassImplements("CLS-1", "CAT-1"));
    EXPECT_TRUE(manager->RemoveClass("CLS-1", "CAT-1"));
    // Removing a class that is not listed succeeds, so clean-up can be repeated.
    EXPECT_TRUE(manager->RemoveClass("CLS-1", "CAT-1")); // already gone: still fine
    EXPECT_FALSE(koComponentCategories::ClassImplements("CLS-1", "CAT-1"));
    std::string d;
    // The category outlives its last class: RemoveClass drops the listing and leaves the
    // description.
    EXPECT_TRUE(koComponentCategories::Description("CAT-1", 0x409, d));
    EXPECT_EQ(d, "Safe");

    Write(dir + "/file", "x");
    koSetRegistryFile(dir + "/file/registry.ini");
    // Create gives no manager when the registry cannot be written, so the failure shows before
    // anything is registered.
    EXPECT_FALSE(koComponentCategories::Create());
    koSetRegistryFile("");
}
