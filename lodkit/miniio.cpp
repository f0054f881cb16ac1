// Small utilities of the terrain kit.
#include "lodkit/miniio.h"

#include "lodkit/minierror.h"
#include "platform/koClock.h"
#include "platform/koFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
const char kSource[] = "miniio";
const size_t kChunk = 1048576; // read step: large files need few reallocations
// Piece of a block read and handed on while it is in the cache: well within a core's L2.
const size_t kPiece = 131072;
} // namespace

namespace miniio
{
// Both tests must pass: the name has to open, and with the handle closed again it has to be a
// regular file. A null name counts as missing.
bool file_exists(const char* name)
{
    if (!name)
        return false;
    FILE* file = koOpenRegularFile(name, "rb");
    if (!file)
        return false;
    std::fclose(file);
    return koIsRegularFile(name);
}

unsigned char* read_file_block(std::FILE* file, unsigned long long bytes)
{
    return read_file_block(file, bytes, nullptr, nullptr);
}

unsigned char* read_file_block(std::FILE* file, unsigned long long bytes,
                               void (*piece)(unsigned char* data, size_t bytes, void* context), void* context)
{
    // The count must fit in 32 bits, so a request for exactly 4 GiB is already refused.
    if (!file || bytes == 0 || bytes > 0xFFFFFFFFull)
        return nullptr;
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return nullptr;
    const long end = std::ftell(file);
    // The position goes back before the sizes are compared, so a refusal leaves the file where the
    // caller had it. With 100 bytes and the position at 40, 60 remain and a request for 61 returns
    // null. Testing end < here first keeps the cast from turning a negative rest into a huge one.
    if (std::fseek(file, here, SEEK_SET) != 0 || end < here ||
        static_cast<unsigned long long>(end - here) < bytes)
        return nullptr;
    unsigned char* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bytes)));
    if (!block)
        return nullptr;
    const size_t total = static_cast<size_t>(bytes);
    // Without a piece function the block is read in one call.
    const size_t step = piece ? kPiece : total;
    for (size_t done = 0; done < total;)
    {
        // With a piece function, 300000 bytes are read as 131072, 131072 and 37856.
        const size_t n = total - done < step ? total - done : step;
        if (std::fread(block + done, 1, n, file) != n)
        {
            // Earlier pieces may already have been handed over, so a piece function must not keep
            // pointers into the block.
            std::free(block);
            return nullptr;
        }
        if (piece)
            piece(block + done, n, context);
        done += n;
    }
    return block;
}

void write_whole_file(const char* name, const unsigned char* data, unsigned int bytes)
{
    // Tested before the open, so a zero count does not truncate an existing file.
    if (bytes == 0)
        report_error(kSource, __LINE__);
    FILE* file = name ? koOpenFile(name, "wb") : nullptr;
    if (!file)
        report_error(kSource, __LINE__);
    size_t written = std::fwrite(data, 1, bytes, file);
    // A small write fails only when the buffer is flushed: the close counts too.
    const bool closed = std::fclose(file) == 0;
    if (written != bytes || !closed)
        report_error(kSource, __LINE__);
}

unsigned char* read_whole_file(const char* name, unsigned int* bytes)
{
    FILE* file = name ? koOpenRegularFile(name, "rb") : nullptr;
    if (!file)
        return nullptr;

    unsigned char* block = static_cast<unsigned char*>(std::malloc(kChunk));
    if (!block)
    {
        std::fclose(file);
        report_error(kSource, __LINE__);
    }
    size_t total = 0;
    size_t count = std::fread(block, 1, kChunk, file);
    total += count;
    // A full chunk means that more may follow. A file of exactly 1048576 bytes takes a second
    // read, which returns 0 and ends the loop.
    while (count == kChunk)
    {
        // The next chunk must still fit a 32-bit total: after 4095 full chunks the file is given
        // up, even if it ends there.
        if (total > UINT32_MAX - kChunk)
        {
            std::free(block);
            std::fclose(file);
            report_load_warning(name, kSource, __LINE__);
            return nullptr;
        }
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(block, total + kChunk));
        // A failed realloc leaves the old block allocated, and report_error throws, so both block
        // and file are let go first.
        if (!grown)
        {
            std::free(block);
            std::fclose(file);
            report_error(kSource, __LINE__);
        }
        block = grown;
        count = std::fread(block + total, 1, kChunk, file);
        total += count;
    }
    std::fclose(file);

    // Handled before the shrink below, which must not ask realloc for 0 bytes.
    if (total == 0)
    {
        std::free(block);
        return nullptr;
    }
    unsigned char* exact = static_cast<unsigned char*>(std::realloc(block, total));
    if (!exact)
    {
        std::free(block);
        report_error(kSource, __LINE__);
    }
    if (bytes)
        *bytes = static_cast<unsigned int>(total);
    return exact;
}

double current_seconds()
{
    return koMonotonicSeconds();
}

void wait_seconds(double seconds)
{
    // Written as a negation so that NaN also returns at once.
    if (!(seconds > 0))
        return;
    const double target = current_seconds() + seconds;
    while (current_seconds() < target)
        koSleepMs(1);
}
} // namespace miniio
