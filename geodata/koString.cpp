// SPDX-License-Identifier: MIT
#include "geodata/koString.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string.h>

namespace
{
// The shared empty representation: a header that is never counted nor freed, and one zero byte.
struct EmptyRep
{
    // The header comes first because code that holds only the characters steps back one header to
    // reach it.
    koString::BufferHeader header;
    char chars[4];
};
static_assert(offsetof(EmptyRep, chars) == sizeof(koString::BufferHeader),
              "characters must follow the header directly");

// The negative reference count marks a buffer that is not shared by counting, and the zero
// capacity makes a write of one byte or more allocate a real buffer.
EmptyRep g_empty = {{-1, 0, 0}, {0, 0, 0, 0}};

inline char* EmptyChars()
{
    return g_empty.chars;
}

// Tests fixed ASCII values, independent of the locale. Bytes from 0x80 up do not match, so the
// bytes of a multi-byte UTF-8 character are not mistaken for spaces.
inline bool IsSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Takes a long long so that callers can add two int lengths before the test: 2,000,000,000 twice
// is refused here instead of overflowing. The largest length accepted is 2,147,483,583.
int CheckedLength(long long n)
{
    if (n < 0 || n > std::numeric_limits<int32_t>::max() - 64)
        throw std::length_error("koString too long");
    return static_cast<int>(n);
}

// Length of the formatted text as estimated from the format alone (see VSprintf). The argument list
// is walked with the type each conversion consumes, so that every C99 and common size prefix keeps
// the walk in step with the arguments. Returns -1 when the format uses positional arguments.
long long EstimateFormatLength(const char* format, va_list args)
{
    // The result is room to reserve and not the exact length: "ab%d" gives 2 + 32 = 34. VSprintf
    // takes the larger of this and the measured length, so a low estimate does no harm.
    long long total = 0;
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%')
        {
            ++total;
            continue;
        }
        ++p;
        if (*p == '%')
        {
            ++total;
            continue;
        }
        if (*p == 0)
            break;

        // "%1$d" forms cannot be walked in order.
        {
            // Looks ahead with a second pointer, because digits without a following '$' are a
            // width or a zero flag and must still be parsed below.
            const char* q = p;
            while (*q >= '0' && *q <= '9')
                ++q;
            if (*q == '$')
                return -1;
        }

        long long width = 0;
        long long precision = 0;
        for (;; ++p)
        {
            // The '#' flag may add a prefix such as 0x, hence two more characters. A leading zero
            // is used up here as a flag, so "%05d" goes on with width 5.
            if (*p == '#')
                total += 2;
            else if (*p != '-' && *p != '+' && *p != '0' && *p != ' ' && *p != '\'')
                break;
        }
        if (*p == '*')
        {
            width = va_arg(args, int);
            // C reads a negative star width as left alignment in a field of the positive size.
            if (width < 0)
                width = -width;
            ++p;
        }
        else
        {
            while (*p >= '0' && *p <= '9')
                width = width * 10 + (*p++ - '0');
        }
        if (*p == '.')
        {
            ++p;
            if (*p == '*')
            {
                precision = va_arg(args, int);
                // A negative star precision counts as omitted, and 0 stands for omitted in the
                // rest of this walk.
                if (precision < 0)
                    precision = 0;
                ++p;
            }
            else
            {
                while (*p >= '0' && *p <= '9')
                    precision = precision * 10 + (*p++ - '0');
            }
        }

        // Size prefix.
        enum class Size { Normal, Char, Short, Long, LongLong, IntMax, SizeT, PtrDiff, LongDouble };
        Size size = Size::Normal;
        // The longer prefixes are tested before the single letter 'I', which would otherwise match
        // first and leave the digits in place of the conversion. I32 keeps the normal size because
        // its argument is read as an int.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4')
        {
            size = Size::LongLong;
            p += 3;
        }
        else if (p[0] == 'I' && p[1] == '3' && p[2] == '2')
        {
            p += 3;
        }
        else if (*p == 'I')
        {
            size = Size::SizeT;
            ++p;
        }
        else if (p[0] == 'h' && p[1] == 'h')
        {
            size = Size::Char;
            p += 2;
        }
        else if (p[0] == 'l' && p[1] == 'l')
        {
            // Both letters are taken together. The switch below would take one 'l' and leave the
            // other as the conversion.
            size = Size::LongLong;
            p += 2;
        }
        else
        {
            switch (*p)
            {
            case 'h': size = Size::Short; ++p; break;
            case 'l': size = Size::Long; ++p; break;
            case 'q': size = Size::LongLong; ++p; break;
            case 'L': size = Size::LongDouble; ++p; break;
            case 'j': size = Size::IntMax; ++p; break;
            case 'z':
            case 'Z': size = Size::SizeT; ++p; break;
            case 't': size = Size::PtrDiff; ++p; break;
            case 'F':
            case 'N': ++p; break; // far/near pointer prefixes of old compilers
            default: break;
            }
        }

        // Precision cuts the text and width pads it: "%10.3s" with "hello" counts 3 characters and
        // then 10 for the field.
        auto clampLikeString = [&](long long amount) {
            if (precision != 0 && precision < amount)
                amount = precision;
            return amount < width ? width : amount;
        };
        // Arguments of type char and short are promoted to int when passed through an ellipsis, so
        // those sizes fall to the default.
        auto consumeInteger = [&]() {
            switch (size)
            {
            case Size::Long: (void)va_arg(args, long); break;
            case Size::LongLong: (void)va_arg(args, long long); break;
            case Size::IntMax: (void)va_arg(args, intmax_t); break;
            case Size::SizeT: (void)va_arg(args, size_t); break;
            case Size::PtrDiff: (void)va_arg(args, ptrdiff_t); break;
            default: (void)va_arg(args, int); break;
            }
        };

        const char conv = *p;
        if (conv == 0)
            break;
        switch (conv)
        {
        case 'c':
            if (size == Size::Long)
                (void)va_arg(args, wint_t);
            else
                (void)va_arg(args, int);
            total += clampLikeString(2);
            break;
        case 'C':
            (void)va_arg(args, wint_t);
            total += clampLikeString(2);
            break;
        case 's':
        case 'S':
        {
            long long len;
            if (conv == 'S' || size == Size::Long)
            {
                const wchar_t* w = va_arg(args, const wchar_t*);
                // With a precision the search for the end stops there, so a longer or unterminated
                // array is not read beyond it. A null pointer counts 6, the length of "(null)".
                len = w ? static_cast<long long>(precision > 0 ? wcsnlen(w, precision) : wcslen(w)) : 6;
            }
            else
            {
                const char* s = va_arg(args, const char*);
                len = s ? static_cast<long long>(precision > 0 ? strnlen(s, precision) : strlen(s)) : 6;
            }
            if (len < 1)
                len = 1;
            total += clampLikeString(len);
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            consumeInteger();
            // A plain "%d" counts 32 and "%40d" counts 40.
            total += std::max(width + precision, 32LL);
            break;
        case 'p':
            (void)va_arg(args, void*);
            total += std::max(width + precision, 32LL);
            break;
        case 'e':
        case 'g':
        case 'G':
        case 'E':
        case 'f':
        case 'F':
        case 'a':
        case 'A':
            if (size == Size::LongDouble)
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            // A double can have 309 digits before the point, so "%.2f" reserves 314 whatever its
            // value is. Conversions without a branch here add nothing and rely on the measured
            // length in VSprintf.
            if (conv == 'f')
                total += precision + 312;
            else if (conv == 'e' || conv == 'g' || conv == 'G')
                total += std::max(width + precision, 128LL);
            break;
        case 'n':
            (void)va_arg(args, void*);
            break;
        default:
            break;
        }
    }
    return total;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and buffer primitives

koString::koString() : _chars(EmptyChars()) {}

// Null and empty text both keep the shared empty buffer and allocate nothing.
koString::koString(const char* text) : _chars(EmptyChars())
{
    if (text && *text)
        CopyFrom(CheckedLength(static_cast<long long>(strlen(text))), text);
}

koString::koString(const koString& other) : _chars(EmptyChars())
{
    // A negative count means that the buffer may not be shared, so its text is copied. Otherwise
    // both strings use one buffer until one of them is changed.
    if (other.Header()->refs < 0)
    {
        if (other.GetLength() > 0)
            CopyFrom(other.GetLength(), other._chars);
    }
    else
    {
        _chars = other._chars;
        ++Header()->refs;
    }
}

koString::~koString()
{
    ResetToEmpty();
}

// Compares the address and not the length, because a string of length 0 can still own a buffer,
// for example after SetLength(0).
bool koString::IsSharedEmpty() const
{
    return _chars == EmptyChars();
}

// Replaces the pointer without releasing the old buffer, so callers release it first or keep a
// pointer to it. Apart from the final zero the characters are uninitialised. When memory runs out
// it throws before changing the string.
void koString::AllocBuffer(int n)
{
    if (n <= 0)
    {
        _chars = EmptyChars();
        return;
    }
    void* block = std::malloc(sizeof(BufferHeader) + static_cast<size_t>(n) + 1);
    if (!block)
        throw std::bad_alloc();
    BufferHeader* h = static_cast<BufferHeader*>(block);
    h->refs = 1;
    h->length = n;
    h->capacity = n;
    _chars = reinterpret_cast<char*>(h + 1);
    _chars[n] = 0;
}

// The caller must own the buffer alone and keep n within its capacity, as neither is checked. The
// shared empty buffer is skipped because other empty strings use it too.
void koString::SetLength(int n)
{
    if (IsSharedEmpty())
        return;
    Header()->length = n;
    _chars[n] = 0;
}

void koString::ResetToEmpty()
{
    if (!IsSharedEmpty())
    {
        BufferHeader* h = Header();
        // The last holder brings the count to 0 and frees the block. An owned buffer with a
        // negative count is freed as well, since it cannot have other holders.
        if (--h->refs <= 0)
            std::free(h);
    }
    _chars = EmptyChars();
}

// Must run before characters are changed in place, or the other strings on the same buffer would
// change too. The private copy has just the capacity for the text, so spare room is lost.
void koString::MakeUnique()
{
    BufferHeader* h = Header();
    if (h->refs <= 1)
        return;
    const char* old = _chars;
    const int n = h->length;
    AllocBuffer(n);
    std::memcpy(_chars, old, static_cast<size_t>(n));
    --h->refs; // still > 0: other strings hold it
}

// Makes room for text that replaces everything, so the old content may be gone afterwards and the
// caller has to write the text and set the length. A sole owner with enough capacity keeps its
// buffer.
void koString::PrepareOverwrite(int n)
{
    BufferHeader* h = Header();
    if (h->refs <= 1 && h->capacity >= n)
        return;
    ResetToEmpty();
    AllocBuffer(n);
}

// Unlike PrepareOverwrite this keeps the text. The caller may write up to n characters and then
// has to fix the length with SetLength or UpdateLength. With n of 0 the result can be the shared
// empty buffer, which must not be written.
char* koString::WritableBuffer(int n)
{
    BufferHeader* h = Header();
    if (h->refs > 1 || h->capacity < n)
    {
        const int length = h->length;
        char* old = _chars;
        // The larger of the two sizes is taken, so a request below the current length does not cut
        // the text.
        AllocBuffer(std::max(n, length));
        std::memcpy(_chars, old, static_cast<size_t>(length) + 1);
        SetLength(length);
        // The old buffer is given up only after its text was copied out of it.
        if (old != EmptyChars() && --h->refs <= 0)
            std::free(h);
    }
    return _chars;
}

void koString::UpdateLength()
{
    if (IsSharedEmpty())
        return;
    // For use after characters were written directly into the buffer. The search stops at the
    // capacity, and SetLength can still place its zero there because AllocBuffer adds one byte for
    // it.
    SetLength(static_cast<int>(strnlen(_chars, static_cast<size_t>(Header()->capacity))));
}

void koString::CopyFrom(int count, const char* bytes)
{
    // Only a shared buffer is ever dropped here, so bytes pointing into it stay valid.
    PrepareOverwrite(count);
    // The bytes may lie in this same buffer, as when a string is assigned its own tail, so the
    // ranges can overlap and memcpy would not do.
    if (count > 0)
        std::memmove(_chars, bytes, static_cast<size_t>(count));
    SetLength(count);
}

koString& koString::operator=(const koString& other)
{
    // Covers self-assignment, two strings that already share a buffer and two strings on the
    // shared empty buffer.
    if (_chars == other._chars)
        return *this;
    const bool ownNeverShared = Header()->refs < 0 && !IsSharedEmpty();
    if (ownNeverShared || other.Header()->refs < 0)
    {
        // Copying also serves an empty source: a sole owner then keeps its buffer and capacity and
        // takes length 0.
        CopyFrom(other.GetLength(), other._chars);
    }
    else
    {
        char* shared = other._chars;
        // Both strings hold the buffer from now on. MakeUnique or WritableBuffer separates them
        // before a later change in place.
        ++other.Header()->refs;
        ResetToEmpty();
        _chars = shared;
    }
    return *this;
}

koString& koString::operator=(const char* text)
{
    // Null gives a count of 0, and CopyFrom does not read the pointer in that case.
    const int n = text ? CheckedLength(static_cast<long long>(strlen(text))) : 0;
    CopyFrom(n, text);
    return *this;
}

// ---------------------------------------------------------------------------------------------
// Appending

void koString::SetConcatenation(int count1, const char* bytes1, int count2, const char* bytes2)
{
    if (count1 <= 0 && count2 <= 0)
        return;
    count1 = std::max(count1, 0);
    count2 = std::max(count2, 0);
    // The sum is formed as a long long, so that too long a result is refused before it can
    // overflow an int.
    const int total = CheckedLength(static_cast<long long>(count1) + count2);
    char* old = _chars;
    // If this throws, the string still holds its old text, because the pointer is replaced only
    // after a successful allocation.
    AllocBuffer(total);
    if (count1)
        std::memcpy(_chars, bytes1, static_cast<size_t>(count1));
    if (count2)
        std::memcpy(_chars + count1, bytes2, static_cast<size_t>(count2));
    // The old buffer is dropped only now: either range may have pointed into it.
    if (old != EmptyChars())
    {
        BufferHeader* h = reinterpret_cast<BufferHeader*>(old) - 1;
        if (--h->refs <= 0)
            std::free(h);
    }
}

void koString::AppendRange(int count, const char* bytes)
{
    if (count <= 0)
        return;
    BufferHeader* h = Header();
    // Appends in place when this string is the sole owner and has room. With length 4 and capacity
    // 10, six more characters fit, while seven go to a new buffer of exactly 11. Growth leaves no
    // spare room, so a long series of appends is cheaper after WritableBuffer has reserved the
    // space.
    if (h->refs <= 1 && static_cast<long long>(h->capacity) >= static_cast<long long>(h->length) + count)
    {
        std::memmove(_chars + h->length, bytes, static_cast<size_t>(count));
        SetLength(h->length + count);
        return;
    }
    SetConcatenation(h->length, _chars, count, bytes);
}

koString& koString::operator+=(const char* text)
{
    AppendRange(text ? CheckedLength(static_cast<long long>(strlen(text))) : 0, text);
    return *this;
}

koString& koString::operator+=(const koString& other)
{
    AppendRange(other.GetLength(), other._chars);
    return *this;
}

koString operator+(const koString& a, const koString& b)
{
    koString r;
    // The result starts empty and is allocated once at the combined length. Neither operand is
    // changed.
    r.SetConcatenation(a.GetLength(), a.c_str(), b.GetLength(), b.c_str());
    return r;
}

koString operator+(const koString& a, const char* b)
{
    koString r;
    r.SetConcatenation(a.GetLength(), a.c_str(), b ? CheckedLength(static_cast<long long>(strlen(b))) : 0, b);
    return r;
}

koString operator+(const char* a, const koString& b)
{
    koString r;
    r.SetConcatenation(a ? CheckedLength(static_cast<long long>(strlen(a))) : 0, a, b.GetLength(), b.c_str());
    return r;
}

// ---------------------------------------------------------------------------------------------
// Reading and comparing

bool koString::operator==(const char* text) const
{
    const char* t = text ? text : "";
    const size_t n = static_cast<size_t>(GetLength());
    // The lengths are compared first, which keeps memcmp inside both texts. A string with a zero
    // byte inside therefore does not equal the C string that ends at that byte. Null compares as
    // empty text.
    return std::strlen(t) == n && std::memcmp(_chars, t, n) == 0;
}

bool koString::operator==(const koString& other) const
{
    return GetLength() == other.GetLength() &&
           std::memcmp(_chars, other._chars, static_cast<size_t>(GetLength())) == 0;
}

bool koString::operator!=(const koString& other) const
{
    return !(*this == other);
}

bool koString::operator!=(const char* text) const
{
    return !(*this == text);
}

bool operator==(const char* text, const koString& s)
{
    return s == text;
}

bool operator!=(const char* text, const koString& s)
{
    return s != text;
}

// Orders by unsigned byte values and not by language rules, so "Z" comes before "a". When one text
// begins with the other, the shorter comes first: "ab" before "abc".
bool operator<(const koString& a, const koString& b)
{
    const int n = std::min(a.GetLength(), b.GetLength());
    const int c = std::memcmp(a.c_str(), b.c_str(), static_cast<size_t>(n));
    return c < 0 || (c == 0 && a.GetLength() < b.GetLength());
}

int koString::FindLastChar(char c) const
{
    for (int i = GetLength() - 1; i >= 0; --i)
        if (_chars[i] == c)
            return i;
    return -1;
}

// Counts bytes, so a cut can fall inside a multi-byte UTF-8 character. Asking for the full length
// or more returns a copy of the whole string, and zero or less gives an empty one.
koString koString::FirstChars(int n) const
{
    if (n >= GetLength())
        return *this;
    koString r;
    if (n > 0)
        r.CopyFrom(n, _chars);
    return r;
}

koString koString::LastChars(int n) const
{
    if (n >= GetLength())
        return *this;
    koString r;
    // For "road.rmf" and n of 4 the copy starts at 8 - 4 = 4 and gives ".rmf".
    if (n > 0)
        r.CopyFrom(n, _chars + GetLength() - n);
    return r;
}

// Allows one leading sign and refuses at the first byte that is not a digit. The size of the
// number is not tested, so digits beyond the range of an int pass.
bool koString::IsIntegerText() const
{
    const char* p = _chars;
    if (*p == '+' || *p == '-')
        ++p;
    for (; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Changing in place

void koString::ReplaceCharAt(int i, char c)
{
    // Without a private buffer the new character would also appear in every string that shares
    // this one.
    MakeUnique();
    if (i >= 0 && i < GetLength())
        _chars[i] = c;
}

void koString::StripTrailingSpace()
{
    // The scan goes forward and remembers where the current run of spaces began, forgetting it at
    // the next other character. In "ab  c  " the run at 2 is dropped at the 'c' and the run at 5
    // remains, so the length becomes 5.
    MakeUnique();
    int runStart = -1;
    const int n = GetLength();
    for (int i = 0; i < n; ++i)
    {
        if (IsSpaceByte(_chars[i]))
        {
            if (runStart < 0)
                runStart = i;
        }
        else
        {
            runStart = -1;
        }
    }
    if (runStart >= 0)
        SetLength(runStart);
}

void koString::StripLeadingSpace()
{
    MakeUnique();
    const int n = GetLength();
    int k = 0;
    while (k < n && IsSpaceByte(_chars[k]))
        ++k;
    if (k == 0)
        return;
    // One byte more than the text is moved, to bring the terminating zero along. For "  ab" k is 2
    // and three bytes move. Source and target overlap, hence memmove.
    std::memmove(_chars, _chars + k, static_cast<size_t>(n - k) + 1);
    SetLength(n - k);
}

int koString::ReplaceText(const char* pattern, const char* replacement, bool all)
{
    // Private copies: the pattern or the replacement may point into this string's buffer, which
    // the first replacement releases.
    const std::string pat = pattern ? pattern : "";
    const std::string rep = replacement ? replacement : "";
    // An empty pattern would match at every position, so it is refused and the text stays
    // unchanged.
    if (pat.empty())
        return 0;
    const int patLen = static_cast<int>(pat.size());
    const int repLen = static_cast<int>(rep.size());
    int count = 0;
    int offset = 0;
    while (offset < GetLength())
    {
        const void* hit = memmem(_chars + offset, static_cast<size_t>(GetLength() - offset), pat.data(), pat.size());
        if (!hit)
            break;
        // Kept as an offset because the assignment below may release the buffer that the hit
        // points into.
        const int m = static_cast<int>(static_cast<const char*>(hit) - _chars);
        koString replaced = FirstChars(m) + rep.c_str() + LastChars(GetLength() - m - patLen);
        *this = replaced;
        ++count;
        if (!all)
            break;
        // The search goes on behind the inserted text, so a replacement that contains the pattern
        // is not matched again. Replacing "a" by "aa" in "aba" gives "aabaa" with a count of 2.
        offset = m + repLen;
    }
    return count;
}

void koString::VSprintf(const char* format, va_list args)
{
    if (!format)
    {
        ResetToEmpty();
        return;
    }
    // The text is formatted completely into scratch memory first, so an argument that is (or
    // points into) this string is read before its buffer can change.
    char stackBuffer[512];
    std::unique_ptr<char[]> heapBuffer;
    const char* text = stackBuffer;

    va_list measure;
    // Each pass over the arguments uses up its list, so measuring, formatting and estimating each
    // work on a fresh copy.
    va_copy(measure, args);
    const int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, measure);
    va_end(measure);
    // A negative result reports a formatting error, which leaves this string empty.
    if (length < 0)
    {
        ResetToEmpty();
        return;
    }
    CheckedLength(length);
    // vsnprintf returns the full length without the zero, even when the text was cut. A length of
    // 511 fits the stack buffer, while 512 needs a second pass on the heap.
    if (static_cast<size_t>(length) >= sizeof stackBuffer)
    {
        heapBuffer.reset(new char[static_cast<size_t>(length) + 1]);
        va_list again;
        va_copy(again, args);
        std::vsnprintf(heapBuffer.get(), static_cast<size_t>(length) + 1, format, again);
        va_end(again);
        text = heapBuffer.get();
    }

    // The room reserved is the classic estimate from the format, or the measured length when
    // the estimate falls short of it.
    va_list walk;
    va_copy(walk, args);
    long long estimate = EstimateFormatLength(format, walk);
    va_end(walk);
    // An estimate above the length limit, such as one from a huge width, is replaced by the
    // measured length. The -1 for positional arguments needs no case of its own, since the maximum
    // below discards it.
    if (estimate > std::numeric_limits<int32_t>::max() - 64)
        estimate = length;
    const int room = static_cast<int>(std::max<long long>(estimate, length));

    // Formatting 7 with "%d" has length 1 but gets room for 32, so short appends afterwards can
    // stay in the same buffer.
    char* buffer = WritableBuffer(room);
    if (length > 0)
        std::memcpy(buffer, text, static_cast<size_t>(length));
    SetLength(length);
}

void koString::Sprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VSprintf(format, args);
    va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Conversions

int Utf8ToWide(koWideString& wide, const char* text)
{
    if (!text)
    {
        wide.clear();
        return 0;
    }
    // Decoding goes into a separate string, so malformed input returns -1 and leaves the output as
    // it was. On success the result is the number of UTF-16 units, which is larger than the number
    // of characters when there are surrogate pairs.
    std::u16string units;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
        {
            units.push_back(static_cast<char16_t>(lead));
            continue;
        }
        if (lead < 0xC0 || lead >= 0xF8)
            return -1; // a continuation byte as lead, or a form longer than four bytes
        const int k = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
        // k is the number of continuation bytes, and the mask keeps the payload of the lead: 0x1F,
        // 0x0F or 0x07. The bytes E2 82 AC give 2, then 130, then 8364, which is U+20AC.
        uint32_t value = lead & (0x3Fu >> k);
        for (int i = 0; i < k; ++i)
        {
            const unsigned c = *p;
            if (c < 0x80 || c > 0xBF)
                return -1; // the terminating zero included
            value = (value << 6) | (c & 0x3F);
            ++p;
        }
        static const uint32_t kShorterMax[4] = {0, 0x7F, 0x7FF, 0xFFFF};
        // A value that would fit in a shorter form is refused: C0 80 decodes to 0, which is not
        // above 0x7F. So is a value beyond the last Unicode code point.
        if (value <= kShorterMax[k] || value > 0x10FFFF)
            return -1;
        if (value > 0xFFFF)
        {
            // U+1F600 less 0x10000 is 0xF600. Its upper ten bits give D83D and its lower ten give
            // DE00. The second line can use the value unreduced, because subtracting 0x10000 does
            // not touch the lower ten bits.
            units.push_back(static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
        }
        else
        {
            units.push_back(static_cast<char16_t>(value));
        }
    }
    wide.assign(units);
    return static_cast<int>(wide.size());
}

// Malformed text gives an empty string. Callers that must tell it from empty input need the return
// value of Utf8ToWide.
koWideString::koWideString(const char* localText)
{
    // The local code page of this system is UTF-8.
    if (Utf8ToWide(*this, localText) < 0)
        clear();
}

namespace
{
// UTF-16 to the local code page (UTF-8). A unit that is half of a surrogate pair without its
// other half cannot be represented and becomes '?'.
koString WideToLocal(const koWideString& wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i)
    {
        uint32_t v = wide[i];
        if (v >= 0xD800 && v <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
        {
            // Reverses the split made in Utf8ToWide: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600. The index then also steps over the second half.
            v = 0x10000 + ((v - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        else if (v >= 0xD800 && v <= 0xDFFF)
        {
            out.push_back('?');
            continue;
        }
        if (v < 0x80)
        {
            out.push_back(static_cast<char>(v));
        }
        else if (v < 0x800)
        {
            // The lead byte takes the bits above the lowest six, and each further byte takes six.
            // U+00E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
        else if (v < 0x10000)
        {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
        else
        {
            out.push_back(static_cast<char>(0xF0 | (v >> 18)));
            out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
    koString r;
    r.AppendRange(static_cast<int>(out.size()), out.data());
    return r;
}
} // namespace

// The text passes through UTF-16 and back, which checks its form on the way. Null and malformed
// text both return an empty string.
koString LocalStringFromUtf8(const char* text)
{
    if (!text)
        return koString();
    koWideString wide;
    if (Utf8ToWide(wide, text) < 0)
        return koString();
    return WideToLocal(wide);
}

koString koString::LocalFromUtf8() const
{
    // The buffer is read as a C string, so the conversion ends at the first zero byte even when
    // the length goes further.
    return LocalStringFromUtf8(_chars);
}

koString XmlEscape(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p)
    {
        switch (*p)
        {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // An XML parser turns a raw carriage return into a line feed, so it is written as a
        // character reference to survive reading.
        case '\r': out += "&#13;"; break;
        default: out += *p; break;
        }
    }
    koString r;
    r.AppendRange(static_cast<int>(out.size()), out.data());
    return r;
}

bool XmlCanHoldText(const char* text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    while (*p)
    {
        const unsigned char c = *p;
        if (c < 0x80)
        {
            // XML 1.0 admits only tab, line feed and carriage return below 0x20, and escaping
            // cannot help the others.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                return false;
            ++p;
            continue;
        }
        // One strictly decoded UTF-8 sequence: no overlong form, no surrogate, at most U+10FFFF.
        int extra;
        unsigned long cp;
        // C0 and C1 could only begin overlong forms, and leads above F4 would exceed U+10FFFF, so
        // these ranges leave them out.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, cp = c & 0x07;
        else
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            // The terminating zero fails this test too, so a sequence cut off at the end of the
            // text is refused before anything behind the zero is read.
            if ((p[k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        const unsigned long lowest[4] = {0, 0x80, 0x800, 0x10000};
        // The table holds the smallest value that needs each length: E0 80 80 decodes to 0, below
        // 0x800, and is refused. U+FFFE and U+FFFF are not XML characters.
        if (cp < lowest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += 1 + extra;
    }
    return true;
}

// Writes zeros over delimiters in the text, so it must be modifiable and is not intact afterwards.
// Runs of delimiters give no empty tokens: "a,,b" split at commas adds "a" and "b". Tokens are
// appended as copies, and earlier entries of the vector stay.
void SplitTokens(char* text, const char* delimiters, std::vector<koString>& out)
{
    if (!text || !delimiters)
        return;
    char* save = nullptr;
    for (char* token = strtok_r(text, delimiters, &save); token; token = strtok_r(nullptr, delimiters, &save))
        out.push_back(koString(token));
}
