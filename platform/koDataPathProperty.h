#pragma once
// A property whose value is a path to data that is read in the background: setting the path
// starts the transfer, and the data arrives in deliveries (OnDataAvailable with the first,
// intermediate and last flags) from the host's loop (PumpAll). Only data on this machine is
// read: a plain path (relative ones against the base folder), or a "file:" URL
// ("file:///dir/name", "file://localhost/dir/name", "file:/dir/name", with %XX escapes).
// Every other scheme, and a "file:" URL naming another host, is refused: an embedding page
// must not make the object fetch anything from the network. Only regular files are read (a
// device or pipe would never end).
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class koDataPathProperty
{
public:
    // Notification flags of OnDataAvailable.
    enum : unsigned
    {
        FirstData = 1,
        IntermediateData = 2,
        LastData = 4,
    };
    // Bytes handed over per delivery.
    static constexpr size_t DeliveryBytes = 524288;

    koDataPathProperty();
    virtual ~koDataPathProperty();
    koDataPathProperty(const koDataPathProperty&) = delete;
    koDataPathProperty& operator=(const koDataPathProperty&) = delete;

    // Stops a running transfer, then takes the path and starts reading it. An empty path only
    // stops (and clears the path). A refused path (another scheme, another host) is not taken:
    // the old path stays and false is returned. A local file that cannot be opened is taken as
    // the path but nothing arrives; false is returned. The reason is kept (LastError).
    bool Open(const std::string& path);
    const std::string& GetPath() const { return _path; }
    // Stops a running transfer and forgets the path.
    void ResetData();
    bool IsTransferring() const { return _file != nullptr; }
    const std::string& LastError() const { return _error; }

    // Folder against which relative paths are read ("" = the current folder).
    void SetBaseFolder(const std::string& folder) { _base = folder; }

    // The local file a path names, or false when the path is refused.
    static bool ResolveLocalPath(const std::string& path, const std::string& base, std::string& file,
                                 std::string& error);

    // Reads the delivered data that was not read yet; 0 when there is none.
    size_t Read(void* buffer, size_t count);

    // One delivery step of every transferring property; returns how many still transfer.
    static int PumpAll();
    // One delivery step of this one; false when it has nothing more to do.
    bool Pump();

protected:
    // Delivered data is waiting; size is the total delivered so far. The base reads nothing.
    virtual void OnDataAvailable(size_t size, unsigned flags);
    virtual void OnProgress(size_t progress, size_t progressMax);
    // The transfer ended (after the last delivery or on a read error).
    virtual void Close();

private:
    void Stop();

    std::string _path;
    std::string _base;
    std::string _error;
    FILE* _file = nullptr;
    size_t _expected = 0;  // size of the file when it was opened
    size_t _delivered = 0; // bytes handed over so far
    bool _first = true;
    std::vector<unsigned char> _stream; // delivered, not read yet
    size_t _streamPos = 0;
};
