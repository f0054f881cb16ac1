// PNM images with geo-reference comment blocks, read from a file and from memory, then the block
// parsed both ways (corners kept in UTM metres, and converted to geographic) and loaded as a
// height or texture tile, and through the copy loaders that keep a ".db"/".dbn" copy of a colour
// image (the image is its own normal map for the second). A bad file is a refusal; nothing may
// end the process.
#include "fuzz/FuzzSupport.h"
#include "lodkit/database.h"
#include "lodkit/pnmbase.h"

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput("tile.pgm", data, size);
    int w = 0, h = 0, c = 0;
    pnm_comment comment;
    if (unsigned char* pixels = read_pnm_file(path.c_str(), &w, &h, &c, &comment))
    {
        float corners[8], cell[2], scaling = 0;
        int missing = 0, zone = 0, datum = 0;
        get_geo_comment(&comment, corners, cell, &scaling, &missing, &zone, &datum);
        get_geo_comment(&comment, corners, cell, &scaling, &missing);
        std::free(pixels);
    }
    const unsigned char* end = nullptr;
    pnm_comment memoryComment;
    if (read_pnm(data, size, &w, &h, &c, &end, &memoryComment))
    {
        float corners[8], cell[2], scaling = 0;
        int missing = 0;
        get_geo_comment(&memoryComment, corners, cell, &scaling, &missing);
        // A second image may follow the first.
        read_pnm(end, size - static_cast<size_t>(end - data), &w, &h, &c);
    }
    database db;
    if (db.load_pnm(path.c_str()))
        db.release_data();
    fuzz::RemoveInput("tile.pgm.db");
    fuzz::RemoveInput("tile.pgm.dbn");
    if (db.load_db_or_pnm(path.c_str()))
        db.release_data();
    if (db.load_dbn_or_pnm(path.c_str(), fuzz::TempFolder().string().c_str()))
        db.release_data();
    return 0;
}
