/*
 * Keeps the message, origin and file position of an XML error and turns them into text for the
 * user. The string getters return references to the members, so such a reference lasts no longer
 * than its object and shows later assignments. DisplayText is virtual: the base gives the bare
 * message, while xh_io_exception builds its text from message and location on each call, so a
 * place assigned after construction still appears.
 */
#include "geodata/xh_throwable.h"

xh_location::xh_location() : _line(-1), _column(-1), _spare(-1) {}

xh_location::xh_location(const std::string& file, int line, int column)
    : _file(file), _line(line), _column(column), _spare(-1)
{
}

xh_location::~xh_location() = default;

const std::string& xh_location::FileName() const { return _file; }
void xh_location::AssignFileName(const std::string& file) { _file = file; }
int xh_location::LineNumber() const { return _line; }
void xh_location::AssignLineNumber(int line) { _line = line; }
int xh_location::ColumnNumber() const { return _column; }
void xh_location::AssignColumnNumber(int column) { _column = column; }
int xh_location::Spare() const { return _spare; }
void xh_location::AssignSpare(int spare) { _spare = spare; }

// A separator is added only when another part follows, so none is left dangling: "a.xml" with line
// -1 and column 7 gives "a.xml,\ncolumn 7". Only -1 counts as unknown; a line of 0 is printed.
std::string xh_location::Describe() const
{
    std::string text;
    if (!_file.empty())
    {
        text += _file;
        if (_line != -1 || _column != -1)
            text += ",\n";
    }
    if (_line != -1)
    {
        text += "line " + std::to_string(_line);
        if (_column != -1)
            text += ", ";
    }
    if (_column != -1)
        text += "column " + std::to_string(_column);
    return text;
}

xh_throwable::xh_throwable() = default;

xh_throwable::xh_throwable(const std::string& message, const std::string& origin)
    : _message(message), _origin(origin)
{
}

xh_throwable::~xh_throwable() = default;

const std::string& xh_throwable::Text() const { return _message; }
std::string xh_throwable::DisplayText() const { return _message; }
void xh_throwable::AssignText(const std::string& message) { _message = message; }
const std::string& xh_throwable::Source() const { return _origin; }
void xh_throwable::AssignSource(const std::string& origin) { _origin = origin; }

xh_exception::xh_exception() = default;
xh_exception::xh_exception(const std::string& message, const std::string& origin)
    : xh_throwable(message, origin)
{
}
xh_exception::~xh_exception() = default;

xh_io_exception::xh_io_exception() = default;

xh_io_exception::xh_io_exception(const std::string& message, const std::string& origin)
    : xh_exception(message, origin)
{
}

xh_io_exception::xh_io_exception(const std::string& message, const xh_location& location,
                                 const std::string& origin)
    : xh_exception(message, origin), _location(location)
{
}

xh_io_exception::~xh_io_exception() = default;

std::string xh_io_exception::DisplayText() const
{
    // The " at " is added even for an empty location, and the text then ends with it.
    return Text() + "\n at " + _location.Describe();
}

const xh_location& xh_io_exception::Place() const { return _location; }
void xh_io_exception::AssignPlace(const xh_location& location) { _location = location; }
