#pragma once
// The exceptions of the XML reader and its visitors: a message, an origin (the component that
// raised it) and, for input/output errors, the place in the file where it happened.
#include <string>

// A place in a file. Line and column are -1 when not known; the spare value is always -1.
class xh_location
{
public:
    xh_location();
    xh_location(const std::string& file, int line, int column);
    xh_location(const xh_location&) = default;
    xh_location& operator=(const xh_location&) = default;
    virtual ~xh_location();

    virtual const std::string& FileName() const;
    virtual void AssignFileName(const std::string& file);
    virtual int LineNumber() const;
    virtual void AssignLineNumber(int line);
    virtual int ColumnNumber() const;
    virtual void AssignColumnNumber(int column);
    virtual int Spare() const;
    virtual void AssignSpare(int spare);
    // "file,\nline L, column C", leaving out what is not known ("" for an empty location).
    virtual std::string Describe() const;

private:
    std::string _file;
    int _line;
    int _column;
    int _spare;
};

// Base of every exception thrown by the XML reader and its visitors.
class xh_throwable
{
public:
    xh_throwable();
    xh_throwable(const std::string& message, const std::string& origin);
    xh_throwable(const xh_throwable&) = default;
    xh_throwable& operator=(const xh_throwable&) = default;
    virtual ~xh_throwable();

    virtual const std::string& Text() const;
    // The text to show the user: the message (with its location for input/output errors).
    virtual std::string DisplayText() const;
    virtual void AssignText(const std::string& message);
    virtual const std::string& Source() const;
    virtual void AssignSource(const std::string& origin);

private:
    std::string _message;
    std::string _origin;
};

class xh_exception : public xh_throwable
{
public:
    xh_exception();
    xh_exception(const std::string& message, const std::string& origin);
    xh_exception(const xh_exception&) = default;
    xh_exception& operator=(const xh_exception&) = default;
    ~xh_exception() override;
};

// An input/output or parse error, with the place where it happened.
class xh_io_exception : public xh_exception
{
public:
    xh_io_exception();
    // An empty location: used by visitors that reject a document.
    xh_io_exception(const std::string& message, const std::string& origin);
    xh_io_exception(const std::string& message, const xh_location& location, const std::string& origin);
    xh_io_exception(const xh_io_exception&) = default;
    xh_io_exception& operator=(const xh_io_exception&) = default;
    ~xh_io_exception() override;

    // The message, then "\n at " and the location's description.
    std::string DisplayText() const override;
    virtual const xh_location& Place() const;
    virtual void AssignPlace(const xh_location& location);

private:
    xh_location _location;
};
