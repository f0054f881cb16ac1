// SPDX-License-Identifier: MIT
#pragma once
// koString: a reference-counted, copy-on-write byte string (UTF-8 for file names, the local code
// page for shown text). The one member is a pointer to the characters; a small header (refs,
// length, capacity) lies just in front of them in the same heap block, and every empty string
// points at one shared static header. Fresh buffers are exactly as long as their text.
// Beside it: the UTF-16 koWideString, UTF-8/local/UTF-16 conversions, XML escaping and a tokenizer.
//
// Reference counts are plain integers: a string and every string sharing its buffer belong to one
// thread at a time.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define KO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KO_PRINTF_FORMAT(fmt, args)
#endif

class koString
{
public:
    koString();                      // the shared empty string
    koString(const char* text);      // copy of the text; null or "" gives the shared empty string
    koString(const koString& other); // shares the buffer (copies when its count is negative)
    ~koString();

    koString& operator=(const koString& other);
    koString& operator=(const char* text);

    // Reading. The characters are always zero-terminated.
    int GetLength() const { return Header()->length; }
    bool IsEmpty() const { return Header()->length == 0; }
    char GetAt(int i) const { return _chars[i]; }
    const char* c_str() const { return _chars; }
    operator const char*() const { return _chars; }

    // Byte-wise, exact case.
    bool operator==(const char* text) const;
    bool operator==(const koString& other) const;
    bool operator!=(const koString& other) const;
    bool operator!=(const char* text) const;

    int FindLastChar(char c) const;           // index of the last c, or -1
    koString FirstChars(int n) const;         // n < 0 counts as 0; n >= length shares the buffer
    koString LastChars(int n) const;          // same clamping
    bool IsIntegerText() const;               // optional sign then digits only ("" and "+" too)

    // Appending.
    void AppendRange(int count, const char* bytes);
    void SetConcatenation(int count1, const char* bytes1, int count2, const char* bytes2);
    koString& operator+=(const char* text);
    koString& operator+=(const koString& other);

    // Changing in place (each first takes a private copy of a shared buffer).
    void ReplaceCharAt(int i, char c);
    void StripTrailingSpace();
    void StripLeadingSpace();
    int ReplaceText(const char* pattern, const char* replacement, bool all);

    // printf-style formatting that replaces the contents. The arguments may be, or point into,
    // this string: the text is formatted completely before the buffer changes.
    void VSprintf(const char* format, va_list args);
    void Sprintf(const char* format, ...) KO_PRINTF_FORMAT(2, 3);

    // UTF-8 text of this string converted to the local code page ("" for malformed UTF-8).
    koString LocalFromUtf8() const;

    // Copy-on-write primitives.
    void ResetToEmpty();                 // drop the buffer, point at the shared empty string
    void MakeUnique();                   // private copy when the buffer is shared
    void PrepareOverwrite(int n);        // private buffer of capacity >= n, contents not kept
    char* WritableBuffer(int n);         // private buffer of capacity >= n, contents kept
    void UpdateLength();                 // after writing into WritableBuffer: length := strlen

    // Inspection of the buffer (for diagnostics and tests).
    int GetCapacity() const { return Header()->capacity; }
    int GetRefCount() const { return Header()->refs; }
    bool IsSharedEmpty() const;

    // The header in front of the characters.
    struct BufferHeader
    {
        int32_t refs;     // strings pointing here; negative: never shared (the shared empty one)
        int32_t length;   // characters, without the terminating zero
        int32_t capacity; // characters the buffer holds without growing, without the terminator
    };

private:
    BufferHeader* Header() const { return reinterpret_cast<BufferHeader*>(_chars) - 1; }
    void AllocBuffer(int n); // fresh buffer of n characters, refs 1, length n, terminated at n
    void CopyFrom(int count, const char* bytes); // PrepareOverwrite(count) + copy + terminate
    void SetLength(int n);

    char* _chars;
};

bool operator==(const char* text, const koString& s);
bool operator!=(const char* text, const koString& s);
// Byte-wise order (for sorted containers; without it the pointer conversion would compare
// addresses).
bool operator<(const koString& a, const koString& b);
koString operator+(const koString& a, const koString& b);
koString operator+(const koString& a, const char* b);
koString operator+(const char* a, const koString& b);

// UTF-16 text (values above U+FFFF as surrogate pairs). Linux's wchar_t is 32 bits, so the unit is
// char16_t.
class koWideString : public std::u16string
{
public:
    using std::u16string::u16string;
    koWideString() = default;
    koWideString(const std::u16string& s) : std::u16string(s) {}
    // UTF-16 from text in the local code page (UTF-8 on this system); malformed text gives "".
    explicit koWideString(const char* localText);
};

// Strict UTF-8 decoder: fills wide from zero-terminated UTF-8 and returns the number of 16-bit units,
// or -1 for malformed input (wide is then left as it was).
int Utf8ToWide(koWideString& wide, const char* text);

// UTF-8 to the local code page; null gives "".
koString LocalStringFromUtf8(const char* text);

// XML text with the five special characters replaced by their entities, and a carriage return
// by "&#13;" (a reader would turn a raw one into a line feed).
koString XmlEscape(const char* text);
// True when an XML document can hold the text as character data, so that it reads back
// unchanged once escaped: UTF-8 without control characters other than tab, line feed and
// carriage return, and without U+FFFE and U+FFFF.
bool XmlCanHoldText(const char* text);

// Splits the writable text in place on any of the delimiters (runs count as one, empty tokens never
// appear) and appends each token to out. The delimiters in text are overwritten by zero bytes.
void SplitTokens(char* text, const char* delimiters, std::vector<koString>& out);
