/*
 * Turns a path or file: URL into an open local file and hands its content over in blocks, driven
 * by repeated pump calls. Open checks the path, opens the file and enters the object in a shared
 * list. PumpAll walks that list, and each Pump appends a block to the object's buffer, then calls
 * the progress and data hooks, and Close after the last block. A derived class takes the bytes out
 * with Read; what it leaves stays buffered until it is read or the transfer is stopped or
 * replaced.
 */
#include "platform/koDataPathProperty.h"
#include "platform/koHexDigit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Every property that is transferring, for PumpAll. The host's user-interface thread only.
std::vector<koDataPathProperty*>& Active()
{
    static std::vector<koDataPathProperty*> active;
    return active;
}

void Unlist(koDataPathProperty* p)
{
    auto& a = Active();
    a.erase(std::remove(a.begin(), a.end(), p), a.end());
}

bool PercentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] != '%')
        {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size())
            return false;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. "%00" is refused, since a NUL would end the
        // path early.
        int h = koHexDigit(in[i + 1]), l = koHexDigit(in[i + 2]);
        if (h < 0 || l < 0 || (h == 0 && l == 0))
            return false;
        out += char(h * 16 + l);
        i += 2;
    }
    return true;
}

// Length of the URL scheme at the start of the text ("http" in "http://x"), or 0 when the text
// does not start with one. A scheme is a letter followed by letters, digits, "+", "-" or ".".
size_t SchemeLength(const std::string& text)
{
    if (text.empty() || !std::isalpha((unsigned char)text[0]))
        return 0;
    size_t i = 1;
    while (i < text.size() && (std::isalnum((unsigned char)text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    // The colon must directly follow the scheme characters: "c:/x" gives 1, so ResolveLocalPath
    // refuses it as scheme "c", while "a/b:c" stops at the slash and gives 0.
    return i < text.size() && text[i] == ':' ? i : 0;
}
} // namespace

koDataPathProperty::koDataPathProperty() = default;

koDataPathProperty::~koDataPathProperty()
{
    if (_file)
        std::fclose(_file);
    Unlist(this);
}

bool koDataPathProperty::ResolveLocalPath(const std::string& path, const std::string& base, std::string& file,
                                          std::string& error)
{
    std::string local;
    size_t scheme = SchemeLength(path);
    if (scheme > 0)
    {
        std::string name = path.substr(0, scheme);
        if (strcasecmp(name.c_str(), "file") != 0)
        {
            error = "\"" + name + ":\" is not read: only local files and file: URLs are";
            return false;
        }
        std::string rest = path.substr(scheme + 1);
        if (rest.compare(0, 2, "//") == 0)
        {
            size_t slash = rest.find('/', 2);
            std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
            if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0)
            {
                error = "file: URL of another host (" + host + ") is not read";
                return false;
            }
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        }
        if (rest.empty() || rest[0] != '/')
        {
            error = "file: URL without an absolute path";
            return false;
        }
        // Query and fragment are cut before decoding, so an escaped %3F or %23 stays part of the
        // file name.
        size_t cut = rest.find_first_of("?#");
        if (cut != std::string::npos)
            rest.resize(cut);
        if (!PercentDecode(rest, local))
        {
            error = "file: URL with a bad %-escape";
            return false;
        }
    }
    else
    {
        if (path.compare(0, 2, "//") == 0 || path.compare(0, 2, "\\\\") == 0)
        {
            error = "network path is not read";
            return false;
        }
        local = path;
    }
    if (local.find('\0') != std::string::npos)
    {
        error = "path holds a NUL byte";
        return false;
    }
    // Only a plain path can be relative here, as a URL's path starts with a slash. Base "/data"
    // and "a.txt" give "/data/a.txt".
    if (!local.empty() && local[0] != '/' && !base.empty())
        local = base + (base.back() == '/' ? "" : "/") + local;
    file = local;
    return true;
}

bool koDataPathProperty::Open(const std::string& path)
{
    std::string file;
    std::string error;
    // Checked before Stop, so a refused path leaves a running transfer and its unread data
    // untouched.
    if (!path.empty() && !ResolveLocalPath(path, _base, file, error))
    {
        _error = path + ": " + error;
        return false;
    }
    Stop();
    _path = path;
    _error.clear();
    if (path.empty())
        return true;

    // Non-blocking, so that naming a pipe does not hang; then only regular files are read.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        _error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // The open descriptor is examined rather than the name, so the check holds for the very file
    // that is read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        _error = path + ": not a regular file";
        return false;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    _file = fdopen(fd, "rb");
    if (!_file)
    {
        ::close(fd);
        _error = path + ": " + std::strerror(errno);
        return false;
    }
    _expected = size_t(st.st_size);
    _delivered = 0;
    _first = true;
    Active().push_back(this);
    return true;
}

// Also drops delivered bytes that were not read yet. Close is not called for a transfer ended this
// way.
void koDataPathProperty::Stop()
{
    if (_file)
        std::fclose(_file);
    _file = nullptr;
    _stream.clear();
    _streamPos = 0;
    Unlist(this);
}

void koDataPathProperty::ResetData()
{
    Stop();
    _path.clear();
    _error.clear();
}

size_t koDataPathProperty::Read(void* buffer, size_t count)
{
    size_t left = _stream.size() - _streamPos;
    size_t n = std::min(left, count);
    if (n > 0)
    {
        std::memcpy(buffer, _stream.data() + _streamPos, n);
        _streamPos += n;
    }
    if (_streamPos == _stream.size())
    {
        _stream.clear();
        _streamPos = 0;
    }
    return n;
}

bool koDataPathProperty::Pump()
{
    if (!_file)
        return false;
    // Read no further than the length the file had when it was opened: a file that keeps
    // growing must not keep the transfer going for ever.
    size_t want = std::min(DeliveryBytes, _expected - _delivered);
    size_t old = _stream.size();
    _stream.resize(old + want);
    size_t got = want > 0 ? std::fread(_stream.data() + old, 1, want, _file) : 0;
    _stream.resize(old + got);
    bool readError = got < want && std::ferror(_file);
    _delivered += got;
    // A short read also ends the transfer, so a file shortened since Open finishes early without
    // an error text. After a read error the bytes that did arrive are still delivered, and
    // LastError tells the difference.
    bool last = readError || got < want || _delivered >= _expected;
    if (readError)
        _error = _path + ": read error";
    // A file of 1200000 bytes arrives as 524288, 524288 and 151424 bytes with flags 1, 2 and 6. An
    // empty file gives one delivery of size 0 with flags 5.
    unsigned flags = (_first ? unsigned(FirstData) : unsigned(IntermediateData)) | (last ? unsigned(LastData) : 0u);
    _first = false;
    // The file is closed and the object unlisted before the hooks run, so a hook may open a new
    // path without its new file being closed here.
    if (last)
    {
        std::fclose(_file);
        _file = nullptr;
        Unlist(this);
    }
    OnProgress(_delivered, _expected);
    OnDataAvailable(_delivered, flags);
    if (last)
        Close();
    return !last;
}

int koDataPathProperty::PumpAll()
{
    // A notification may stop or start transfers: step over a copy and skip the ones that left.
    std::vector<koDataPathProperty*> now = Active();
    for (koDataPathProperty* p : now)
    {
        // Only pointer values are compared, so an object destroyed by an earlier hook is skipped
        // without being touched.
        auto& a = Active();
        if (std::find(a.begin(), a.end(), p) != a.end())
            p->Pump();
    }
    return int(Active().size());
}

void koDataPathProperty::OnDataAvailable(size_t, unsigned)
{
}

void koDataPathProperty::OnProgress(size_t, size_t)
{
}

void koDataPathProperty::Close()
{
}
