// The kit's data buffer: the ".db" format, cell access and conversions, and the loaders of
// other formats.
#include "lodkit/database.h"

#include "lodkit/miniOGL.h"
#include "lodkit/pnmbase.h"
#include "lodkit/pnmsample.h"

#include "GLTestContext.h"
#include "GdalPgm.h"
#include "KitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Fixture that gives a test its own scratch directory for files, made in SetUp and deleted with
// its contents in TearDown. Tests address files by bare name through Path, Write and Read, so the
// same name can recur in several tests without clashing.
class DbFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A random number in the directory name keeps test processes that run at the same time out
        // of each other's files.
        std::random_device rd;
        m_dir = fs::temp_directory_path() / ("kodb" + std::to_string(rd()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The error_code overload reports a failed removal in ec instead of throwing, so a
        // directory that can't be deleted doesn't fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        // The stream is a temporary that is destroyed at the end of this statement. The bytes are
        // therefore flushed and the file closed before the path goes to a loader.
        std::ofstream(Path(name), std::ios::binary) << bytes;
        return Path(name);
    }
    // Returns the raw bytes, zero bytes included. A file that can't be opened gives an empty
    // string, so comparing two missing files would succeed.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path m_dir;
};

// A version-13269 header with the given lines replaced.
std::string Header(int xsize, int ysize, int type, unsigned bytes, const std::string& magic = "13269")
{
    // The text ends after the bytes line, without the zero byte that separates header and block.
    // Callers append that byte themselves, which lets a test leave it out.
    std::string h = "MAGIC=" + magic + "\nxsize=" + std::to_string(xsize) +
                    "\nysize=" + std::to_string(ysize) + "\nzsize=1\ntsteps=1\ntype=" +
                    std::to_string(type) +
                    "\nswx=0\nswy=0\nnwx=0\nnwy=10\nnex=10\nney=10\nsex=10\nsey=0\nh0=0\ndh=0\nt0=0\n"
                    "dt=0\nscaling=1\nbias=0\n";
    // The sign is dropped before the version comparison, so "-13269" gets the same lines as
    // "13269". The MAGIC line itself keeps the sign.
    const int m = std::stoi(magic[0] == '-' ? magic.substr(1) : magic);
    if (m >= 13048)
        h += "extformat=0\n";
    if (m >= 13091)
        h += "implformat=0\n";
    // The eight corner values are all different, so a value read into the wrong field shows:
    // LLWGS84_sey must come back as 8.
    if (m >= 13269)
        h += "LLWGS84_swx=1\nLLWGS84_swy=2\nLLWGS84_nwx=3\nLLWGS84_nwy=4\nLLWGS84_nex=5\n"
             "LLWGS84_ney=6\nLLWGS84_sex=7\nLLWGS84_sey=8\n";
    h += "bytes=" + std::to_string(bytes) + "\n";
    return h;
}

// Returns what write_header_value prints for one name and value, by letting it write to a memory
// stream instead of a file.
std::string HeaderText(const char* name, float v)
{
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    database::write_header_value(name, v, f, 8);
    // open_memstream brings buf and size up to date only on a flush or close, so the stream has to
    // be closed before the string is built.
    std::fclose(f);
    std::string s(buf, size);
    // The buffer was allocated by open_memstream and belongs to the caller.
    std::free(buf);
    return s;
}
} // namespace

TEST(database, HeaderNumbersAreWrittenWithEightDigits)
{
    struct Case
    {
        float value;
        const char* text;
    };
    // Exact values stop at their last digit, while 123.456 has no exact float and is carried to
    // eight digits, 123.45600. Above 2^24 a float holds only even integers, so 20000001 is already
    // 20000000 before it is printed. 1e20f shows that the integer part is written out in full,
    // even past eight digits.
    const Case cases[] = {
        {13269, "v=13269\n"},  {1, "v=1\n"},           {-2.25f, "v=-2.25\n"},
        {0.5f, "v=0.5\n"},     {0, "v=0\n"},           {20000001.0f, "v=20000000\n"},
        {123.456f, "v=123.45600\n"}, {-0.125f, "v=-0.125\n"}, {1e20f, "v=100000002004087734272\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderText("v", c.value), c.text) << c.value;
    // NaN has no digits to print and is written as 0, so the line still parses as a number.
    EXPECT_EQ(HeaderText("v", NAN), "v=0\n");
}

TEST_F(DbFiles, HeaderLinesAreReadLeniently)
{
    const std::string px(4, '\x07');
    struct Case
    {
        const char* name;
        std::string bytes;
        int loaded;
    };
    std::string header = Header(2, 2, 0, 4);
    // Shortens one name to "xs", which must still be taken for xsize.
    std::string shortName = header;
    shortName.replace(shortName.find("xsize=2"), 7, "xs=2");
    // Gives the ysize line a CR line end, an empty line before it, and spaces around both the name
    // and the value.
    std::string spaced = header;
    spaced.replace(spaced.find("\nysize=2\n"), 9, "\r\n\n  ysize = 2 \r\n");
    // Numbers may carry a minus sign or an exponent but no plus sign. "+2" and "1e+2" make the
    // load fail, while "25e-1" is read as 2.5.
    std::string plus = header;
    plus.replace(plus.find("scaling=1"), 9, "scaling=+2");
    std::string plusExp = header;
    plusExp.replace(plusExp.find("scaling=1"), 9, "scaling=1e+2");
    std::string exp = header;
    exp.replace(exp.find("scaling=1"), 9, "scaling=25e-1");
    const Case cases[] = {
        {"plain", header + '\0' + px, 1},
        {"short name", shortName + '\0' + px, 1},
        {"blank lines, CR, spaces", spaced + '\0' + px, 1},
        {"exponent", exp + '\0' + px, 1},
        {"negative magic", Header(2, 2, 0, 4, "-13269") + '\0' + px, 1},
        {"plus sign", plus + '\0' + px, 0},
        {"plus in exponent", plusExp + '\0' + px, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        database db;
        ::testing::internal::CaptureStderr();
        // Standard error is captured around the read alone. A successful load must print nothing
        // and a refused one must print the warning.
        const int r = db.read_db_file(Write("t.db", c.bytes).c_str());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.loaded);
        if (r)
        {
            EXPECT_EQ(db.xsize, 2);
            EXPECT_EQ(db.ysize, 2);
            // The last of the four cells is checked, so a block start that is off by one byte
            // shows as well.
            EXPECT_EQ(db.data[3], 7);
            EXPECT_TRUE(err.empty());
        }
        else
            EXPECT_NE(err.find("unable to load"), std::string::npos);
        db.release_data();
    }
    database db;
    // The comma operator runs the read first and then yields the scaling it stored. The loop above
    // only checked that the exponent form loads, not its value.
    EXPECT_FLOAT_EQ((db.read_db_file(Write("e.db", exp + '\0' + px).c_str()), db.scaling), 2.5f);
    db.release_data();
}

TEST_F(DbFiles, FilesOfOtherFormatsAreRefusedSilently)
{
    // A PNM file, a magic one above the newest version used here, and an empty file all count as
    // another format. They return 0 without a warning, unlike a damaged ".db" file.
    for (const std::string& bytes : {std::string("P5\n2 2\n255\nabcd"), Header(2, 2, 0, 4, "13270") + '\0' + "abcd",
                                     std::string()})
    {
        database db;
        // A marker value: it must still be there after the refusal, which shows that the record
        // wasn't touched.
        db.xsize = 99;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(db.read_db_file(Write("o.db", bytes).c_str()), 0);
        EXPECT_TRUE(::testing::internal::GetCapturedStderr().empty());
        EXPECT_EQ(db.xsize, 99);
    }
    database db;
    ::testing::internal::CaptureStderr();
    // A file that can't be opened does warn, in contrast to one that opens but holds another
    // format.
    EXPECT_EQ(db.read_db_file(Path("missing.db").c_str()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unable to load"), std::string::npos);
}

TEST_F(DbFiles, VersionsLoadWithTheirDefaults)
{
    // Each version adds lines to the header: 13048 the external format, 13091 the implicit format,
    // 13269 the LLWGS84 corners. Fields an older file lacks must come out as 0.
    for (const char* magic : {"12640", "13048", "13091", "13269"})
    {
        SCOPED_TRACE(magic);
        database db;
        db.extformat = 5; // replaced by the file's
        // The block is built with an explicit length because it ends in a zero byte, which a plain
        // C string would lose.
        ASSERT_EQ(db.read_db_file(Write("v.db", Header(1, 2, 1, 4, magic) + '\0' + std::string("\x01\x02\x80\x00", 4)).c_str()), 1);
        EXPECT_EQ(db.extformat, 0);
        EXPECT_EQ(db.implformat, 0);
        EXPECT_FLOAT_EQ(db.LLWGS84_sey, std::string(magic) == "13269" ? 8.0f : 0.0f);
        // The cells are signed and stored high byte first: 01 02 is 1 x 256 + 2 = 258, and 80 00
        // is -32768.
        EXPECT_EQ(db.get_value(0, 0, 0), 258);
        EXPECT_EQ(db.get_value(0, 1, 0), -32768);
        db.release_data();
    }
}

TEST_F(DbFiles, SixteenBitCellsAreBigEndianOnDiskAndRewriteIdentically)
{
    const std::string file = Header(1, 1, 1, 2) + '\0' + "\x01\x02";
    database db;
    ASSERT_EQ(db.read_db_file(Write("a.db", file).c_str()), 1);
    EXPECT_EQ(db.get_value(0, 0, 0), 258);
    db.write_db_file(Path("b.db").c_str());
    EXPECT_EQ(db.get_value(0, 0, 0), 258); // the record is unchanged by the write
    // The comparison covers the header too, so Header() has to match the writer's names, line
    // order and number format byte for byte. A change to either one needs the same change in the
    // other.
    EXPECT_EQ(Read(Path("b.db")), file);
    db.release_data();
}

TEST_F(DbFiles, BigEndianCellsReadTheSameAtEverySize)
{
    // Sizes below one swap run, with a remainder after whole runs, and across the pieces in which
    // a block is read (the 257 x 257 float tile is over 256 KiB).
    const struct
    {
        int type, w, h;
    } cases[] = {{1, 1, 1}, {1, 33, 1}, {1, 31, 3}, {1, 1025, 129}, {2, 1, 1}, {2, 17, 1}, {2, 15, 3}, {2, 257, 257}};
    // The fixed seed gives the same cells on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.w) + " x " + std::to_string(c.h));
        const size_t cell = c.type == 1 ? 2 : 4;
        const size_t cells = size_t(c.w) * size_t(c.h);
        std::string block(cells * cell, '\0');
        std::vector<float> expected(cells);
        for (size_t i = 0; i < cells; ++i)
        {
            unsigned char* b = reinterpret_cast<unsigned char*>(&block[i * cell]);
            if (c.type == 1)
            {
                const uint16_t v = static_cast<uint16_t>(rng());
                b[0] = static_cast<unsigned char>(v >> 8);
                b[1] = static_cast<unsigned char>(v);
                // A float represents any 16-bit integer exactly, so the cells can be compared with
                // != and no tolerance.
                expected[i] = static_cast<float>(static_cast<int16_t>(v));
            }
            else
            {
                // An integer from -50000 to 49999 times a power of two from 2^-10 to 2^9 is an
                // exact, finite float. NaN can't occur, which would differ from itself in the
                // comparison below.
                const float f = std::ldexp(float(rng() % 100000) - 50000.0f, int(rng() % 20) - 10);
                uint32_t v = 0;
                std::memcpy(&v, &f, 4);
                // Writes the float's bits with the highest byte first, whatever the byte order of
                // the host.
                for (int k = 0; k < 4; ++k)
                    b[k] = static_cast<unsigned char>(v >> (24 - 8 * k));
                expected[i] = f;
            }
        }
        const std::string file = Header(c.w, c.h, c.type, unsigned(block.size())) + '\0' + block;
        database db;
        ASSERT_EQ(db.read_db_file(Write("cells.db", file).c_str()), 1);
        // Mismatches are counted and checked once, since a check per cell would print up to 132225
        // failures for the largest grid.
        size_t wrong = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                wrong += db.get_value(x, y, 0) != expected[size_t(x) + size_t(y) * size_t(c.w)];
        EXPECT_EQ(wrong, 0u);
        db.write_db_file(Path("again.db").c_str());
        // Comparing the whole file shows that the write turned the cells back to big-endian at
        // this size too, including any remainder after whole swap runs.
        EXPECT_EQ(Read(Path("again.db")), file);
        db.release_data();
    }
}

TEST_F(DbFiles, EveryCellTypeRoundTrips)
{
    std::mt19937 rng(11);
    for (int type = 0; type <= 6; ++type)
    {
        SCOPED_TRACE(type);
        database db;
        const int w = 8, h = 4;
        // alloc_data serves types 0 to 4. Types 5 and 6 store 4 x 4 texel blocks of 8 bytes, so
        // their block is built by hand and passed to set_data.
        if (type <= 4)
            db.alloc_data(w, h, 1, 1, type);
        else
        {
            // For 8 x 4 texels this is 2 x 1 blocks of 8 bytes, 16 bytes in all.
            const unsigned n = (w / 4) * (h / 4) * 8;
            db.set_data(static_cast<unsigned char*>(std::malloc(n)), n, w, h, 1, 1, type);
        }
        for (unsigned i = 0; i < db.bytes; ++i)
            db.data[i] = static_cast<unsigned char>(rng());
        // On a little-endian host byte 3 holds the sign and the upper exponent bits. Clearing its
        // top two bits keeps the exponent field at 127 or less, so no cell is an infinity or NaN.
        if (type == 2)
            for (unsigned i = 0; i < db.bytes; i += 4)
                db.data[i + 3] &= 0x3f; // finite floats
        // These numbers are exact in binary and need few digits, so the decimal header text loses
        // nothing.
        db.swx = -1.5f;
        db.ney = 123.25f;
        db.scaling = 0.5f;
        db.bias = -3;
        db.LLWGS84_nex = 9.75f;
        db.write_db_file(Path("r.db").c_str());
        database back;
        ASSERT_EQ(back.read_db_file(Path("r.db").c_str()), 1);
        EXPECT_EQ(back.type, type);
        EXPECT_EQ(back.bytes, db.bytes);
        EXPECT_EQ(std::memcmp(back.data, db.data, db.bytes), 0);
        EXPECT_FLOAT_EQ(back.swx, -1.5f);
        EXPECT_FLOAT_EQ(back.ney, 123.25f);
        EXPECT_FLOAT_EQ(back.scaling, 0.5f);
        EXPECT_FLOAT_EQ(back.bias, -3);
        EXPECT_FLOAT_EQ(back.LLWGS84_nex, 9.75f);
        // Writing the record that was read back must give the same bytes, so repeated loading and
        // saving doesn't drift.
        back.write_db_file(Path("r2.db").c_str());
        EXPECT_EQ(Read(Path("r.db")), Read(Path("r2.db")));
        db.release_data();
        back.release_data();
    }

    // Large sizes are carried at float precision.
    database big;
    big.set_data(static_cast<unsigned char*>(std::malloc(8)), 8, 2, 2, 1, 1, 5);
    // The size is changed only after set_data, so the block no longer fits it. That doesn't matter
    // here, because only the header text is examined.
    big.xsize = 20000001;
    big.write_db_file(Path("big.db").c_str());
    // The newlines on both sides make the search match the whole line and not a part of a longer
    // name or number.
    EXPECT_NE(Read(Path("big.db")).find("\nxsize=20000000\n"), std::string::npos);
    big.release_data();

    // No data: no file. Data but a byte count of 0: a fatal report.
    database empty;
    empty.write_db_file(Path("none.db").c_str());
    EXPECT_FALSE(fs::exists(Path("none.db")));
    unsigned char one = 0;
    // The record now points at a local variable, so release_data must not be called on it. Its
    // byte count is still 0, which is the state the writer rejects.
    empty.data = &one;
    EXPECT_TRUE(RaisesFatal("database", [&] { empty.write_db_file(Path("zero.db").c_str()); }));
}

TEST_F(DbFiles, ByteCountZeroTakesTheRestOfTheFileAfterTheSeparator)
{
    database db;
    // Appending "abc" doesn't add its terminating zero, so exactly three bytes follow the
    // separator, which is also what a 3 x 1 byte grid needs.
    ASSERT_EQ(db.read_db_file(Write("z.db", Header(3, 1, 0, 0) + '\0' + "abc").c_str()), 1);
    EXPECT_EQ(db.bytes, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db.data), 3), "abc");
    db.release_data();
}

TEST_F(DbFiles, BadFilesFailAndLeaveTheRecordAlone)
{
    const std::string px(4, 'x');
    std::string noBytes = Header(2, 2, 0, 4);
    noBytes.erase(noBytes.find("bytes="));
    std::string hugeNumber = Header(2, 2, 0, 4);
    // Four hundred nines exceed any integer type and the range of a double as well.
    hugeNumber.replace(hugeNumber.find("xsize=2"), 7, "xsize=" + std::string(400, '9'));
    std::string extFormat = Header(2, 2, 0, 4);
    extFormat.replace(extFormat.find("extformat=0"), 11, "extformat=3");
    std::string implFormat = Header(2, 2, 0, 4);
    implFormat.replace(implFormat.find("implformat=0"), 12, "implformat=1");
    // Each entry breaks one rule. In "block smaller than the sizes" the byte count agrees with the
    // file, but 2 x 2 byte cells need 4 and not 3. 60000 x 60000 is 3.6 billion cells, more than a
    // signed 32-bit integer holds. The compressed 8 x 8 image needs four blocks of 8 bytes, 32 in
    // all, and has 4.
    const std::pair<const char*, std::string> cases[] = {
        {"header cut short", noBytes},
        {"no separator", Header(2, 2, 0, 4) + px},
        {"short block", Header(2, 2, 0, 4) + '\0' + "xy"},
        {"block smaller than the sizes", Header(2, 2, 0, 3) + '\0' + "xyz"},
        {"sizes far beyond the file", Header(60000, 60000, 4, 4) + '\0' + px},
        {"bytes beyond the file", Header(2, 2, 0, 4000000) + '\0' + px},
        {"unknown cell type", Header(2, 2, 9, 4) + '\0' + px},
        {"zero width", Header(0, 2, 0, 4) + '\0' + px},
        {"size digits past any integer", hugeNumber + '\0' + px},
        {"external format without a hook", extFormat + '\0' + px},
        {"implicit format without a hook", implFormat + '\0' + px},
        {"empty rest with bytes 0", Header(2, 2, 0, 0) + '\0'},
        {"compressed block too small", Header(8, 8, 5, 4) + '\0' + px},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        database db;
        // Marks the record, so that a header copied into it before the block was checked would
        // show.
        db.xsize = 77;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(db.read_db_file(Write("bad.db", c.second).c_str()), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("unable to load"), std::string::npos) << err;
        // A damaged file has to end in a warning and a return of 0. A fatal report would throw
        // kit_fatal out of the loader.
        EXPECT_EQ(err.find("fatal"), std::string::npos) << err;
        EXPECT_EQ(db.xsize, 77);
        // The loader must not leave a block behind on failure, so there is nothing to release
        // here.
        EXPECT_EQ(db.data, nullptr);
    }
}

TEST(database, CellAccessAndConversions)
{
    database db;
    db.alloc_data(2, 2, 2, 1, 0);
    // A cell stores (value - bias) / scaling: 200 / 2 = 100 here, and (200 - 10) / 2 = 95 once the
    // bias is 10. Reading reverses it, 95 x 2 + 10 = 200.
    db.scaling = 2;
    db.set_value(0, 0, 0, 200.0f);
    EXPECT_EQ(db.data[0], 100);
    EXPECT_FLOAT_EQ(db.get_value(0, 0, 0), 200.0f);
    db.bias = 10;
    db.set_value(1, 0, 0, 200.0f);
    EXPECT_EQ(db.data[1], 95);
    EXPECT_FLOAT_EQ(db.get_value(1, 0, 0), 200.0f);
    db.scaling = 1;
    db.bias = 0;
    db.set_value(0, 1, 0, 300.0f);
    // 300 - 256 = 44: a value that is too large wraps and isn't limited to 255.
    EXPECT_EQ(db.data[2], 44); // the low 8 bits
    db.set_value(1, 1, 0, NAN);
    EXPECT_EQ(db.data[3], 0);

    // Edits invalidate the cached range.
    db.value_range(nullptr, nullptr);
    EXPECT_LE(db.value_min, db.value_max);
    db.set_value(0, 0, 1, 250);
    // A minimum above the maximum marks the cached range as out of date, so that the next query
    // recomputes it.
    EXPECT_GT(db.value_min, db.value_max);
    db.release_data();

    // 16-bit -100 and 100 to bytes.
    database s;
    s.alloc_data(2, 1, 1, 1, 1);
    s.set_value(0, 0, 0, -100);
    s.set_value(1, 0, 0, 100);
    // The smallest value becomes the bias and the range is spread over 255 steps: bias -100,
    // scaling 200 / 255, so -100 is stored as 0 and 100 as 255.
    s.convert_type(0);
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.data[0], 0);
    EXPECT_EQ(s.data[1], 255);
    EXPECT_FLOAT_EQ(s.bias, -100);
    EXPECT_FLOAT_EQ(s.scaling, 200.0f / 255.0f);
    // The conversions are chained, so this one starts from the byte cells. 255 x 200 / 255 - 100
    // gives 100 again, now in two 4-byte floats.
    s.convert_type(2);
    EXPECT_FLOAT_EQ(s.get_value(1, 0, 0), 100);
    EXPECT_EQ(s.bytes, 8u);
    s.convert_type(1);
    // Going to 16-bit cells rounds to the nearest step, so the values are compared with a
    // tolerance.
    EXPECT_NEAR(s.get_value(0, 0, 0), -100, 0.01);
    EXPECT_NEAR(s.get_value(1, 0, 0), 100, 0.01);
    s.release_data();

    // A constant float grid converts to all zeros with bias 7 and scaling 1/255.
    database c;
    c.alloc_data(3, 1, 1, 1, 2);
    for (int i = 0; i < 3; ++i)
        c.set_value(i, 0, 0, 7.0f);
    // The range is 0 here, which would give a scaling of 0 and a division by it. The converter
    // uses 1 as the range instead.
    c.convert_type(0);
    EXPECT_EQ(c.data[0] + c.data[1] + c.data[2], 0);
    EXPECT_FLOAT_EQ(c.bias, 7);
    EXPECT_FLOAT_EQ(c.scaling, 1.0f / 255.0f);
    c.release_data();

    // Colour cells.
    database rgb;
    rgb.alloc_data(1, 1, 1, 1, 3);
    rgb.scaling = 1.0f / 255.0f;
    const float colour[3] = {1.0f, 0.25f, 0.0f};
    rgb.set_rgb(0, 0, 0, colour);
    EXPECT_EQ(rgb.data[0], 255);
    // 0.25 x 255 = 63.75 is rounded to 64 and not cut off to 63.
    EXPECT_EQ(rgb.data[1], 64);
    EXPECT_EQ(rgb.data[2], 0);
    // A colour cell has no single value: get_value returns 0 even though the red byte is 255.
    EXPECT_EQ(rgb.get_value(0, 0, 0), 0.0f);
    rgb.release_data();
}

TEST(database, SamplingResamplingAndThePlaneVolume)
{
    database db;
    db.alloc_data(3, 2, 2, 1, 2);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                db.set_value(x, y, z, float(x + 10 * y + 100 * z));
    // Sample coordinates run from 0 to 1 over the grid, so 1 is column 2.
    EXPECT_FLOAT_EQ(db.sample(1.0f, 0, 0, 0), 2.0f); // the last column with weight 1
    // Each cell holds x + 10y + 100z, so the result tells the three axes apart. 0.25 of the 2
    // steps in x is 0.5, half of the single step in y adds 5, and half of the one in z adds 50.
    EXPECT_FLOAT_EQ(db.sample(0.25f, 0.5f, 0.5f, 0), 0.5f + 5 + 50);
    db.resample(5, 3, 2);
    EXPECT_EQ(db.xsize, 5);
    EXPECT_EQ(db.bytes, 5u * 3 * 2 * 4);
    // Post 1 of 5 lies a quarter of the way along, at the old x of 0.5. Post 1 of 3 lies at the
    // old y of 0.5, and layer 1 of 2 is still the old layer 1, so the value is 105.5.
    EXPECT_FLOAT_EQ(db.get_value(1, 1, 1), 0.5f + 5 + 100);
    // An axis with a single post has no interval to interpolate in, so a size of 1 is a fatal
    // report.
    EXPECT_TRUE(RaisesFatal("database", [&] { db.resample(1, 3, 3); }));
    db.release_data();

    database plane;
    plane.make_plane_volume(3, 10, 20, 30, 0, 0, 1, 4, 4, 8);
    EXPECT_EQ(plane.xsize, 3);
    // The box is centred on the given point (10, 20, 30): its base is 30 - 8 / 2 = 26 and its west
    // edge 10 - 4 / 2 = 8.
    EXPECT_FLOAT_EQ(plane.h0, 26);
    EXPECT_FLOAT_EQ(plane.swx, 8);
    // Cells hold the signed distance from the plane through the centre with normal (0, 0, 1). The
    // three layers are therefore -4, 0 and 4, whatever x and y are.
    EXPECT_FLOAT_EQ(plane.get_value(1, 1, 0), -4);
    EXPECT_FLOAT_EQ(plane.get_value(1, 1, 1), 0);
    EXPECT_FLOAT_EQ(plane.get_value(0, 2, 2), 4);
    plane.release_data();

    // Ranges: all cells, and only the cells inside a band.
    database r;
    r.alloc_data(4, 1, 1, 1, 1);
    const float v[4] = {-9999, 5, 12, 300};
    for (int i = 0; i < 4; ++i)
        r.set_value(i, 0, 0, v[i]);
    float lo = 0, hi = 0;
    r.value_range(&lo, &hi);
    EXPECT_EQ(lo, -9999);
    EXPECT_EQ(hi, 300);
    // -9999 and 300 lie outside the band from 0 to 100, so the range comes from 5 and 12 alone.
    // This keeps missing-value markers out of a height range.
    r.value_range_in_band(0, 100, &lo, &hi);
    EXPECT_EQ(lo, 5);
    EXPECT_EQ(hi, 12);
    r.replace_outside_band(100, 0, 0);
    EXPECT_EQ(r.get_value(0, 0, 0), 0);
    EXPECT_EQ(r.get_value(3, 0, 0), 0);
    r.set_value(1, 0, 0, -5);
    r.make_absolute();
    EXPECT_EQ(r.get_value(1, 0, 0), 5);
    r.release_data();
}

TEST_F(DbFiles, UnsignedSixteenBitPgmKeepsItsHeightsThroughTheKit)
{
    // GDAL writes 16-bit PGM with maxval 65535: samples above 32767 are heights, not negatives.
    const std::vector<uint16_t> samples = {0, 12, 32767, 32768, 40000, 65535};
    pnm_comment ll;
    put_geo_comment(&ll, "gdal", 0, 0, 0, PNM_UNIT_ARCSEC, 36000, 180000, 36000, 180010, 36050, 180010, 36050,
                    180000, 10, 10, PNM_UNIT_METERS, 0.5f, 0);
    // Both rows hold the same samples, so the checks on the second row also cover the offset from
    // one row to the next.
    std::vector<uint16_t> rows = samples;
    rows.insert(rows.end(), samples.begin(), samples.end());
    const std::string file = kotest::WriteGdalPgm16(Path("gdal.pgm"), 6, 2, rows, ll);
    ASSERT_FALSE(file.empty());
    database db;
    ASSERT_EQ(db.load_pnm(file.c_str()), 1);
    for (int x = 0; x < 6; ++x)
        EXPECT_FLOAT_EQ(db.get_value(x, 1, 0), samples[size_t(x)] * 0.5f) << samples[size_t(x)];
    // Written back, GDAL reads the same samples.
    db.save_pnm(Path("back.pgm").c_str());
    db.release_data();
    std::vector<uint16_t> back = kotest::ReadWithGdal(Path("back.pgm"));
    ASSERT_EQ(back.size(), 12u);
    // Index 6 + x is the second row of the file that was saved, the row read through get_value
    // above.
    for (int x = 0; x < 6; ++x)
        EXPECT_EQ(back[size_t(6 + x)], samples[size_t(x)]);

    // All samples within 32767: the signed cells of before, and the kit's own file that GDAL reads
    // alike.
    const std::string low = kotest::WriteGdalPgm16(Path("low.pgm"), 2, 2, {0, 7, 300, 32767}, ll);
    ASSERT_EQ(db.load_pnm(low.c_str()), 1);
    EXPECT_EQ(db.type, 1);
    EXPECT_FLOAT_EQ(db.get_value(1, 1, 0), 32767 * 0.5f);
    db.save_pnm(Path("low-back.pgm").c_str());
    db.release_data();
    EXPECT_EQ(kotest::ReadWithGdal(Path("low-back.pgm")), (std::vector<uint16_t>{0, 7, 300, 32767}));
}

TEST_F(DbFiles, PnmTilesTakeTheirPlaceFromTheGeoBlock)
{
    // A 3 x 3 16-bit grid with an LL block and the same with a UTM block.
    unsigned char px[18];
    for (int i = 0; i < 9; ++i)
    {
        // The index goes into the high byte and a constant 1 into the low byte, giving samples of
        // 256 x i + 1. Swapped bytes would give quite different heights.
        px[2 * i] = static_cast<unsigned char>(i);
        px[2 * i + 1] = 1;
    }
    pnm_comment ll;
    put_geo_comment(&ll, "ll", 0, 0, 0, PNM_UNIT_ARCSEC, 36000, 180000, 36000, 180020, 36020,
                    180020, 36020, 180000, 10, 10, PNM_UNIT_DECIMETERS, 1, -32768);
    write_pnm_file(Path("ll.pgm").c_str(), px, 3, 3, 2, &ll);
    database db;
    ASSERT_EQ(db.load_pnm(Path("ll.pgm").c_str()), 1);
    EXPECT_EQ(db.type, 1);
    // Sample 2 is 513, and heights in decimetres scale it by 0.1 to 51.3 metres.
    EXPECT_FLOAT_EQ(db.get_value(2, 0, 0), (2 * 256 + 1) * 0.1f);
    EXPECT_FLOAT_EQ(db.nex, 36020);
    // The corners are kept twice: in arc seconds in nex, and in degrees in the LLWGS84 fields.
    EXPECT_FLOAT_EQ(db.LLWGS84_nex, 36020 / 3600.0f);
    EXPECT_FLOAT_EQ(db.scaling, 0.1f);
    db.release_data();

    pnm_comment utm;
    put_geo_comment(&utm, "utm", 1, 32, 3, PNM_UNIT_METERS, 500000, 5000000, 500000, 5000020,
                    500020, 5000020, 500020, 5000000, 10, 10, PNM_UNIT_METERS, 1, -32768);
    write_pnm_file(Path("utm.pgm").c_str(), px, 3, 3, 2, &utm);
    ASSERT_EQ(db.load_pnm(Path("utm.pgm").c_str()), 1);
    // An easting of 500000 m is the central meridian by definition, and zone 32 has it at 32 x 6 -
    // 183 = 9 degrees. The UTM corners are thus converted to arc seconds on loading.
    EXPECT_NEAR(db.swx, 9 * 3600, 1e-2);          // zone 32's central meridian
    EXPECT_NEAR(db.swy, 45.15 * 3600, 0.01 * 3600); // about 45 degrees north
    db.release_data();

    // No geo block, a file that is missing: refused with the warning, record unchanged.
    write_pnm_file(Path("plain.pgm").c_str(), px, 3, 3, 2);
    db.xsize = 5;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(db.load_pnm(Path("plain.pgm").c_str()), 0);
    EXPECT_EQ(db.load_pnm(Path("none.pgm").c_str()), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unable to load"), std::string::npos);
    EXPECT_EQ(err.find("fatal"), std::string::npos);
    EXPECT_EQ(db.xsize, 5);

    // save_pnm writes big-endian 16-bit samples and leaves the record as it was.
    ASSERT_EQ(db.load_pnm(Path("ll.pgm").c_str()), 1);
    db.save_pnm(Path("saved.pgm").c_str());
    // The samples are big-endian in the file but in host order in memory. The cell must read the
    // same after the save as before it.
    EXPECT_FLOAT_EQ(db.get_value(2, 0, 0), (2 * 256 + 1) * 0.1f);
    int w, h, c;
    unsigned char* back = read_pnm_file(Path("saved.pgm").c_str(), &w, &h, &c);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::memcmp(back, px, 18), 0);
    std::free(back);
    db.release_data();
}

TEST_F(DbFiles, PvmVolumesAndSeries)
{
    std::vector<unsigned char> v(2 * 2 * 2, 9);
    // Step 3 is written with a leading zero and step 4 without, and the series loader must find
    // both forms.
    write_pvm_file(Path("vol-t03").c_str(), v.data(), 2, 2, 2, 1);
    v.assign(8, 4);
    write_pvm_file(Path("vol-t4").c_str(), v.data(), 2, 2, 2, 1);
    database db;
    ASSERT_EQ(db.load_pvm_series(Path("vol").c_str(), 3, 2, 100, 5, 0, 0, 0, 2, 2, 1), 1);
    EXPECT_EQ(db.tsteps, 2);
    EXPECT_EQ(db.data[0], 9);
    // The steps lie one after the other in a single block. A step takes 2 x 2 x 2 = 8 bytes, so
    // byte 8 is the first cell of the second step.
    EXPECT_EQ(db.data[8], 4);
    EXPECT_FLOAT_EQ(db.t0, 100);
    db.release_data();

    ::testing::internal::CaptureStderr();
    // Steps 3 and 4 exist, but the missing step 5 makes the whole series fail. Nothing is kept of
    // the steps already read, as the null data pointer below shows.
    EXPECT_EQ(db.load_pvm_series(Path("vol").c_str(), 3, 3, 0, 0, 0, 0, 0, 1, 1, 1), 0); // no 5
    write_pvm_file(Path("flat").c_str(), v.data(), 2, 4, 1, 1);
    EXPECT_EQ(db.load_pvm_volume(Path("flat").c_str(), 0, 0, 0, 1, 1, 1), 0); // depth 1
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("fatal"), std::string::npos);
    EXPECT_EQ(db.data, nullptr);

    ASSERT_EQ(db.load_pvm_volume(Path("vol-t4").c_str(), 10, 20, 5, 4, 6, 2), 1);
    // The place is given as centre and extent: 10 - 4 / 2 = 8 for the west edge and 20 + 6 / 2 =
    // 23 for the north edge.
    EXPECT_FLOAT_EQ(db.swx, 8);
    EXPECT_FLOAT_EQ(db.ney, 23);
    EXPECT_FLOAT_EQ(db.scaling, 1.0f / 255.0f);
    db.release_data();
}

TEST_F(DbFiles, MoeVarVolumes)
{
    // Builds a small file with a comment line, an empty line, a trailing "#" remark and a CR line
    // end, which the header reader has to skip. The eight float cells 0.5 to 7.5 follow in the
    // requested byte order.
    auto file = [](const char* order, bool bigEndian) {
        std::string s = std::string("MOEVar\n; comment\n\n") + order +
                        "  # order\r\n2, 2, 2\n0, 0, 0\n1, 1, 1\n1, 30, 2\n3.5, 4.5\n1\n";
        for (int i = 0; i < 8; ++i)
        {
            const float f = float(i) + 0.5f;
            unsigned char b[4];
            std::memcpy(b, &f, 4);
            if (bigEndian)
                std::swap(b[0], b[3]), std::swap(b[1], b[2]);
            s.append(reinterpret_cast<char*>(b), 4);
        }
        return s;
    };
    for (bool msb : {false, true})
    {
        database db;
        float a = 0, b = 0;
        ASSERT_EQ(db.load_moe_var(Write("m.moe", file(msb ? "MSB" : "LSB", msb)).c_str(), &a, &b), 1);
        // The last of the eight cells, which is right only if the block start, the cell order and
        // the byte order are.
        EXPECT_FLOAT_EQ(db.get_value(1, 1, 1), 7.5f);
        EXPECT_FLOAT_EQ(a, 3.5f);
        // The line "1, 30, 2" starts with a day and a second, so the time is 1 x 86400 + 30.
        EXPECT_FLOAT_EQ(db.t0, 86400 + 30);
        EXPECT_FLOAT_EQ(db.dh, 1);
        db.release_data();
    }
    database db;
    EXPECT_EQ(db.load_moe_var(Write("n.moe", "NotMOE\n").c_str()), 0);
    ::testing::internal::CaptureStderr();
    // Three damaged files: an unknown byte order, a block cut short, and sizes whose product is
    // about 7.3e14 cells. They return 0 without a fatal report.
    EXPECT_EQ(db.load_moe_var(Write("x.moe", "MOEVar\nXSB\n").c_str()), 0);
    EXPECT_EQ(db.load_moe_var(Write("y.moe", "MOEVar\nLSB\n2, 2, 2\n0, 0, 0\n1, 1, 1\n1, 30, 2\n3.5, 4.5\n1\nshort").c_str()), 0);
    EXPECT_EQ(db.load_moe_var(Write("z.moe", "MOEVar\nLSB\n90000, 90000, 90000\n0, 0, 0\n1, 1, 1\n1, 30, 2\n3.5, 4.5\n1000\n").c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("fatal"), std::string::npos);

    // The last header line ends at the end of the file.
    FILE* f = std::fopen(Write("l.txt", "a\nlast line  ").c_str(), "rb");
    EXPECT_STREQ(read_text_line(f), "a");
    // The last line has no newline, but it is still returned and its trailing blanks are removed.
    // Only the call after it gives null.
    EXPECT_STREQ(read_text_line(f), "last line");
    EXPECT_EQ(read_text_line(f), nullptr);
    std::fclose(f);
}

TEST(pnmsample, MergeNormalMap)
{
    unsigned char colour[2 * 2 * 3];
    std::memset(colour, 255, sizeof colour);
    const unsigned char normals[2 * 2 * 3] = {0, 10, 0, 100, 10, 0, 0, 210, 0, 100, 210, 0};
    merge_normal_map(colour, 2, 2, normals, 2, 2);
    // The merged texel takes red and green from the normal map and keeps the colour's grey value
    // in blue. Byte 3 is the red of texel 1, byte 10 the green of texel 3.
    EXPECT_EQ(colour[2], 255); // white's grey value
    EXPECT_EQ(colour[3], 100);
    EXPECT_EQ(colour[10], 210);
    // The colour image has to be at least 2 x 2; a width of 1 is a fatal report.
    EXPECT_TRUE(RaisesFatal("pnmsample", [&] { merge_normal_map(colour, 1, 2, normals, 2, 2); }));
}

// Adds a current OpenGL context to the scratch directory, for loaders that may compress a colour
// tile. Without a context its tests are skipped and don't fail.
class DbCopies : public DbFiles
{
protected:
    void SetUp() override
    {
        // The directory is made before the context is tried, so TearDown, which also runs after a
        // skip, has its usual directory to remove.
        DbFiles::SetUp();
        if (!m_gl.MakeCurrent())
            GTEST_SKIP() << "no OpenGL context";
    }
    GLTestContext m_gl;
};

TEST_F(DbCopies, ColourTilesKeepADbCopyBesideThem)
{
    std::vector<unsigned char> rgb(8 * 8 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 5);
    pnm_comment ll;
    put_geo_comment(&ll, "tex", 0, 0, 0, PNM_UNIT_ARCSEC, 0, 0, 0, 70, 70, 70, 70, 0, 10, 10,
                    PNM_UNIT_METERS, 1, 0);
    write_pnm_file(Path("tile3").c_str(), rgb.data(), 8, 8, 3, &ll);
    database db;
    ASSERT_EQ(db.load_db_or_pnm(Path("tile3").c_str()), 1);
    // Whether the tile is stored as plain RGB or compressed depends on the context, so both types
    // are accepted. The copy must keep the type that was chosen.
    EXPECT_TRUE(db.type == 3 || db.type == 5);
    ASSERT_TRUE(fs::exists(Path("tile3.db")));
    const int type = db.type;
    db.release_data();
    ASSERT_EQ(db.load_db_or_pnm(Path("tile3").c_str()), 1); // now from the copy
    EXPECT_EQ(db.type, type);
    db.release_data();

    // The ".dbn" copy merges the normal map named after the tile without its number.
    fs::create_directories(Path("normals"));
    std::vector<unsigned char> n(4 * 4 * 3, 128);
    // The map for "tile3" is looked up as "tile", so numbered tiles can share one normal map. It
    // is 4 x 4 and the tile 8 x 8, so the two sizes may differ.
    write_pnm_file(Path("normals/tile").c_str(), n.data(), 4, 4, 3);
    ASSERT_EQ(db.load_dbn_or_pnm(Path("tile3").c_str(), Path("normals").c_str()), 1);
    EXPECT_TRUE(fs::exists(Path("tile3.dbn")));
    // The bytes can be compared only when the tile is stored uncompressed. Red then comes from the
    // normal map, which is 128 everywhere.
    if (db.type == 3)
    {
        EXPECT_EQ(db.data[0], 128);
    }
    db.release_data();

    // A missing normal map, a grey image: refused.
    ::testing::internal::CaptureStderr();
    // The existing ".dbn" copy is used before the normal map is looked for, so the missing
    // directory does no harm until the copy is deleted.
    EXPECT_EQ(db.load_dbn_or_pnm(Path("tile3").c_str(), Path("nowhere").c_str()), 1); // the copy exists
    fs::remove(Path("tile3.dbn"));
    EXPECT_EQ(db.load_dbn_or_pnm(Path("tile3").c_str(), Path("nowhere").c_str()), 0);
    write_pnm_file(Path("grey").c_str(), rgb.data(), 8, 8, 1, &ll);
    EXPECT_EQ(db.load_db_or_pnm(Path("grey").c_str()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("fatal"), std::string::npos);
    // The two refused loads left the record alone, so this releases the block loaded from the copy
    // above.
    db.release_data();
}

TEST(pnmsample, NormalMaps)
{
    // A flat grid: (128, 128, 255) everywhere with borders kept; border texels empty without.
    std::vector<unsigned char> flat(5 * 4, 40);
    unsigned char* n = make_normal_map(flat.data(), 5, 4, 1, 100, 80, 1, -9999, 1);
    for (int k = 0; k < 20; ++k)
    {
        // A component from -1 to 1 is stored as (n + 1) / 2 x 255, rounded. The upright normal (0,
        // 0, 1) thus gives 127.5, rounded to 128, twice and then 255.
        ASSERT_EQ(n[3 * k], 128) << k;
        ASSERT_EQ(n[3 * k + 1], 128);
        ASSERT_EQ(n[3 * k + 2], 255);
    }
    std::free(n);
    n = make_normal_map(flat.data(), 5, 4, 1, 100, 80, 1, 40, 0);
    EXPECT_EQ(n[0] + n[1] + n[2], 0); // the missing value 40 is everywhere
    std::free(n);
    // No byte can equal -1, so no post counts as missing, and the empty texels come from the
    // border setting alone.
    n = make_normal_map(flat.data(), 5, 4, 1, 100, 80, 1, -1, 0);
    EXPECT_EQ(n[0] + n[1] + n[2], 0);          // border: no normal
    // Texel 6 of a 5-wide grid is column 1, row 1, the first one with neighbours on all sides.
    EXPECT_EQ(n[3 * 6 + 2], 255);              // inside: a normal
    std::free(n);

    // A 16-bit grid rising eastward by 10 per post over 12.5 m posts: sx = -20 / 25 inside, and the
    // same slope at the borders from one-sided differences over half the step.
    std::vector<unsigned char> ramp(4 * 3 * 2);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
        {
            const int v = 1000 + 10 * i;
            ramp[2 * (i + 4 * j)] = static_cast<unsigned char>(v >> 8);
            ramp[2 * (i + 4 * j) + 1] = static_cast<unsigned char>(v & 0xFF);
        }
    n = make_normal_map(ramp.data(), 4, 3, 2, 37.5f, 25, 1, -32768, 1);
    // A central difference spans two posts, 37.5 / 3 x 2 = 25 m, over which the ramp rises 20.
    // That gives sx = -0.8, a normalized x of about -0.62 and a red byte of 48.
    const double sx = -20.0 / 25.0, k = 1.0 / std::sqrt(sx * sx + 1.0);
    const int red = static_cast<int>(std::floor((k * sx + 1) / 2 * 255 + 0.5));
    EXPECT_EQ(n[3 * 5], red);       // inside
    EXPECT_EQ(n[0], red);           // west border
    EXPECT_EQ(n[3 * 3], red);       // east border
    EXPECT_EQ(n[3 * 5 + 1], 128);
    std::free(n);

    // A texel beside a missing post has no normal.
    std::vector<unsigned char> holes(5 * 5, 7);
    // Post 12 is the centre of the 5 x 5 grid. Texels 7 and 11 touch it directly and lose their
    // normal, while texel 6 touches it only at a corner and keeps one.
    holes[12] = 0;
    n = make_normal_map(holes.data(), 5, 5, 1, 10, 10, 1, 0, 1);
    EXPECT_EQ(n[3 * 7 + 2], 0);
    EXPECT_EQ(n[3 * 11 + 2], 0);
    EXPECT_EQ(n[3 * 6 + 2], 255);
    std::free(n);
    // The tests above pass one or two bytes per post, as grey grids have. Three mean a colour
    // image, which has no heights and is a fatal report.
    EXPECT_TRUE(RaisesFatal("pnmsample", [] {
        unsigned char rgb[12] = {};
        make_normal_map(rgb, 2, 2, 3, 1, 1, 1, 0, 1);
    }));
}

namespace
{
float g_lastRelative = -1;
float g_lastNz = 0;
// The shader is passed as a plain function without a data pointer, so it leaves its last arguments
// in globals for the test. It paints the north component of the normal as grey, which lets the
// test read the slope from the image.
void GreyShade(float, float ny, float nz, float relative, float colour[3])
{
    g_lastRelative = relative;
    g_lastNz = nz;
    colour[0] = colour[1] = colour[2] = ny;
}
} // namespace

TEST_F(DbFiles, ShadedTexturesAndNormalMapBatches)
{
    // A 5 x 5 grid in UTM, rising northward (towards row 0 of the image).
    std::vector<unsigned char> grid(5 * 5 * 2);
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i)
        {
            // The grid rises 100 m per row towards row 0, and the posts below are 100 m apart, so
            // the slope is exactly 45 degrees.
            const int v = 100 * (4 - j);
            grid[2 * (i + 5 * j)] = static_cast<unsigned char>(v >> 8);
            grid[2 * (i + 5 * j) + 1] = static_cast<unsigned char>(v & 0xFF);
        }
    pnm_comment utm;
    put_geo_comment(&utm, "grid", 1, 32, 3, PNM_UNIT_METERS, 500000, 5000000, 500000, 5000400, 500400,
                    5000400, 500400, 5000000, 100, 100, PNM_UNIT_METERS, 1, -32768);
    write_pnm_file(Path("grid.pgm").c_str(), grid.data(), 5, 5, 2, &utm);
    // The last two arguments match the lowest and highest post, 0 and 400, so the relative height
    // handed to the shader stays between 0 and 1.
    ASSERT_TRUE(shade_grid(Path("grid.pgm").c_str(), Path("shaded.ppm").c_str(), 8, 8, GreyShade, 0, 400));
    int w = 0, h = 0, c = 0;
    pnm_comment comment;
    unsigned char* shaded = read_pnm_file(Path("shaded.ppm").c_str(), &w, &h, &c, &comment);
    ASSERT_NE(shaded, nullptr);
    // Checks three numbers at once: 8 x 100 + 8 x 10 + 3 channels = 883.
    EXPECT_EQ(w * 100 + h * 10 + c, 883);
    EXPECT_NE(std::string(comment.text()).find("coordinate zone=32"), std::string::npos);
    EXPECT_GE(g_lastRelative, 0.0f);
    EXPECT_LE(g_lastRelative, 1.0f);
    // A slope of 45 degrees: ny about 0.71 everywhere, so a mid grey.
    EXPECT_NEAR(shaded[3 * 27], 0.707 * 255, 12);
    std::free(shaded);
    // An output of the asked size is kept; one of another size is refused.
    EXPECT_TRUE(shade_grid(Path("grid.pgm").c_str(), Path("shaded.ppm").c_str(), 8, 8, GreyShade, 0, 400));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(shade_grid(Path("grid.pgm").c_str(), Path("shaded.ppm").c_str(), 16, 16, GreyShade, 0, 400));
    EXPECT_FALSE(shade_grid(Path("missing.pgm").c_str(), Path("x.ppm").c_str(), 8, 8, GreyShade, 0, 400));
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("fatal"), std::string::npos);

    // The batch writes beside each grid, skips what exists, and reports an unreadable grid.
    fs::create_directories(Path("a"));
    fs::create_directories(Path("b"));
    write_pnm_file(Path("a/tile.pgm").c_str(), grid.data(), 5, 5, 2, &utm);
    write_pnm_file(Path("b/tile.pgm").c_str(), grid.data(), 5, 5, 2, &utm);
    // The strings must outlive the calls below, because names only holds pointers into them.
    const std::string a = Path("a/tile.pgm"), b = Path("b/tile.pgm"), none = Path("none.pgm");
    const char* names[] = {a.c_str(), b.c_str(), none.c_str()};
    ::testing::internal::CaptureStderr();
    // The unreadable third grid makes the batch return false, but the outputs of the first two
    // must still exist.
    EXPECT_FALSE(normalize_grids(3, names, nullptr, 0, nullptr, nullptr, nullptr, nullptr, -32768, 0));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("unable to load"), std::string::npos);
    EXPECT_TRUE(fs::exists(Path("a/normalized.tile.pgm")));
    EXPECT_TRUE(fs::exists(Path("b/normalized.tile.pgm")));
    unsigned char* normals = read_pnm_file(Path("a/normalized.tile.pgm").c_str(), &w, &h, &c, &comment);
    ASSERT_NE(normals, nullptr);
    EXPECT_EQ(c, 3);
    // Texel 12 is the centre of the 5 x 5 grid, with neighbours on all sides.
    EXPECT_EQ(normals[3 * 12], 128);   // no slope east-west
    EXPECT_LT(normals[3 * 12 + 1], 128); // rising towards row 0: down - up, so sz, is negative
    std::free(normals);
    // Both outputs exist by now and are skipped, which counts as success.
    EXPECT_TRUE(normalize_grids(2, names, nullptr, 0, nullptr, nullptr, nullptr, nullptr, -32768, 0));
}
