/*
 * Runs a line-based command language against an embedded control, prints the results and counts
 * what held and what failed. RunStream cuts a stream into lines for RunLine, which splits off the
 * verb, deals with expect-error itself and leaves the other verbs to Execute. Execute works on the
 * control directly or through the koScriptHost, and reports a failure by returning false with a
 * text. After a command, RunLine moves the new message boxes into _boxes, where expect-msgbox uses
 * them up and LoadFailures reads what is left. The failure count is raised in RunLine alone, so a
 * refusal that expect-error wanted is not counted as one.
 */
#include "host/koScriptRunner.h"

#include "control/koControlInterface.h"
#include "host/koScriptSession.h"

#include "platform/koDispatch.h"
#include "platform/koFile.h"
#include "platform/koPropertyBag.h"
#include "platform/koPropertyPage.h"
#include "platform/koVariant.h"
#include "platform/koWinMsg.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <strings.h>

namespace
{
// Splits off the first word; rest is what follows it (leading blanks dropped).
std::string FirstWord(const std::string& text, std::string& rest)
{
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
    {
        rest.clear();
        return std::string();
    }
    size_t e = text.find_first_of(" \t", b);
    // Without a blank after the word, e is npos and the word runs to the end of the text.
    std::string word = text.substr(b, e == std::string::npos ? std::string::npos : e - b);
    size_t r = e == std::string::npos ? std::string::npos : text.find_first_not_of(" \t", e);
    rest = r == std::string::npos ? std::string() : text.substr(r);
    // Trims the end of rest as well, including a carriage return, so a value cannot end in blanks.
    // Blanks inside it stay as written.
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r'))
        rest.pop_back();
    return word;
}

// Stops at the first empty word, which FirstWord gives when nothing but blanks is left. Quotes
// have no meaning here: "a b" in quotes still makes two words.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string rest = text, next;
    for (std::string w = FirstWord(rest, next); !w.empty(); w = FirstWord(rest, next))
    {
        words.push_back(w);
        rest = next;
    }
    return words;
}

// Accepts 0 to 1,000,000. The upper bound also keeps the turn limit in Session::RunFrames, 2000 +
// 100 * count, within an int.
bool ParseCount(const std::string& text, int& n)
{
    return koParseInt32(text, n) && n >= 0 && n <= 1000000;
}

// Equal as texts, or as numbers when both read as numbers.
bool SameValue(const std::string& got, const std::string& want)
{
    if (got == want)
        return true;
    double a = 0, b = 0;
    // The tolerance is relative above 1 and absolute below it: 1000 and 1000.0005 are equal (limit
    // about 0.001), 1000 and 1000.002 are not, and 0 equals 0.0000005.
    if (koParseDouble(got, a) && koParseDouble(want, b))
        return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
    bool x = false, y = false;
    // Applies only when the property itself reads "true" or "false". The expected text may then be
    // any spelling koParseBool takes.
    if (koParseBool(got, x) && koParseBool(want, y) && (got == "true" || got == "false"))
        return x == y;
    return false;
}

void PrintPage(FILE* out, koPropertyPage& page)
{
    const koDialogTemplate& d = page.Dialog();
    std::fprintf(out, "page \"%s\" (dialog %d, %d x %d, font \"%s\" %d)\n", page.Caption().c_str(), d.id, d.cx, d.cy,
                 d.font.c_str(), d.fontSize);
    for (const koDialogItem& item : d.items)
    {
        // An item with a negative id cannot be asked for by id, so its text comes from the dialog
        // template and its id is printed as "-".
        std::string text = item.id >= 0 ? page.GetItemText(item.id) : item.text;
        std::fprintf(out, "  %4s %-14s \"%s\"", item.id >= 0 ? std::to_string(item.id).c_str() : "-",
                     koDialogItem::KindName(item.kind), text.c_str());
        // The first entry opens the bracket and later ones add a comma; the closing bracket below
        // is printed under the same condition, a non-empty list.
        for (size_t i = 0; i < item.items.size(); ++i)
            std::fprintf(out, "%s%s", i ? ", " : " [", item.items[i].c_str());
        std::fprintf(out, "%s at %d, %d (%d x %d)\n", item.items.empty() ? "" : "]", item.x, item.y, item.cx, item.cy);
    }
}
} // namespace

koScriptRunner::koScriptRunner(koScriptHost& host, FILE* out) : _host(host), _out(out) {}

// Tries the named keys first, then a single letter or digit, then F1 to F12. Case is ignored
// throughout.
unsigned koScriptRunner::KeyCode(const std::string& name)
{
    static const struct
    {
        const char* name;
        unsigned code;
    } keys[] = {
        {"Up", KO_VK_UP},         {"Down", KO_VK_DOWN},       {"Left", KO_VK_LEFT},   {"Right", KO_VK_RIGHT},
        {"PageUp", KO_VK_PRIOR},  {"PageDown", KO_VK_NEXT},   {"Home", KO_VK_HOME},   {"End", KO_VK_END},
        {"Shift", KO_VK_SHIFT},   {"Control", KO_VK_CONTROL}, {"Ctrl", KO_VK_CONTROL}, {"Alt", KO_VK_MENU},
        {"Space", KO_VK_SPACE},   {"Escape", KO_VK_ESCAPE},
        {"Return", KO_VK_RETURN}, {"Insert", KO_VK_INSERT},   {"Delete", KO_VK_DELETE},
    };
    for (const auto& k : keys)
        if (strcasecmp(k.name, name.c_str()) == 0)
            return k.code;
    // The virtual-key code of a letter or digit is its upper-case ASCII code: "a" gives 65. A lone
    // "F" is taken here as the letter, since the function keys need two characters.
    if (name.size() == 1 && std::isalnum((unsigned char)name[0]))
        return unsigned(std::toupper((unsigned char)name[0]));
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f'))
    {
        // "F5" gives KO_VK_F1 + 4. "F0", "F13" and "Fx" drop through to 0.
        int n = 0;
        if (koParseInt32(name.substr(1), n) && n >= 1 && n <= 12)
            return unsigned(KO_VK_F1 + n - 1);
    }
    // 0 marks an unknown name; the key command refuses the whole combination when one part gives
    // it.
    return 0;
}

// Looks the name up, reads the property and turns it into text; text is left untouched on failure.
// The control must exist: both Execute and CollectMessageBoxes test for it before calling.
bool koScriptRunner::Get(const std::string& name, std::string& text, std::string& error)
{
    koIControl* c = _host.Control();
    int id = 0;
    koVariant v;
    koHRESULT hr = c->GetIDOfName(name.c_str(), id);
    // Both steps share hr, so the message below tells of whichever failed first.
    if (koSucceeded(hr))
        hr = c->GetProperty(id, v);
    if (koFailed(hr))
    {
        error = "get " + name + ": " + koDispatch::ResultText(hr);
        return false;
    }
    text = v.ToText();
    return true;
}

// Hands the value over as a string, whatever the type of the property. Needs an existing control,
// as Get does.
bool koScriptRunner::Put(const std::string& name, const std::string& value, std::string& error)
{
    koIControl* c = _host.Control();
    int id = 0;
    koHRESULT hr = c->GetIDOfName(name.c_str(), id);
    if (koSucceeded(hr))
        hr = c->PutProperty(id, koVariant::FromString(value));
    if (koFailed(hr))
    {
        error = "set " + name + ": " + koDispatch::ResultText(hr);
        return false;
    }
    return true;
}

void koScriptRunner::CollectMessageBoxes()
{
    for (const std::string& text : _host.TakeMessageBoxes())
    {
        // The terrain is read now because a later command may name another one. If the property
        // cannot be read, the name stays empty and the box is still kept.
        std::string terrain, ignored;
        if (_host.Control())
            Get("TerrainFile", terrain, ignored);
        _boxes.push_back(Box{text, terrain, koIsTerrainLoadFailure(text)});
    }
}

// Joins the failures that expect-msgbox passed over with those still waiting in _boxes. The
// passed-over ones are older, so the result is in order of appearance. Nothing is used up, so a
// second call gives the same failures again, plus new ones.
std::vector<std::string> koScriptRunner::LoadFailures()
{
    CollectMessageBoxes();
    std::vector<std::string> failures = _loadFailures;
    for (const Box& b : _boxes)
        if (b.loadFailure)
            failures.push_back("the terrain " + b.terrain + " did not load: " + b.text);
    return failures;
}

// The words hold the whole command with the verb first and must not be empty; rest is the text
// after the verb with its inner blanks kept. Each verb is tested together with its word count, so
// a known verb with wrong arguments falls through to the error at the end.
bool koScriptRunner::Execute(const std::vector<std::string>& words, const std::string& rest, std::string& error)
{
    const std::string& verb = words[0];
    // Fetched again for each command because restart replaces the control. Without one, every verb
    // is refused, even echo.
    koIControl* c = _host.Control();
    if (!c)
    {
        error = "no control";
        return false;
    }
    // The text after the first argument, blanks included: for "set Title two  words" it is "two
    // words". It stays empty when nothing follows the name.
    std::string afterName;
    if (words.size() > 1)
        FirstWord(rest, afterName);

    if (verb == "echo")
    {
        std::fprintf(_out, "%s\n", rest.c_str());
        return true;
    }
    if (verb == "set" && words.size() >= 2)
    {
        // An empty TerrainFile is put like any other property and leaves TerrainPaths alone.
        if (strcasecmp(words[1].c_str(), "TerrainFile") != 0 || afterName.empty())
            return Put(words[1], afterName, error);
        // The terrain's data folder joins the paths the script has set, as on the command line.
        std::vector<std::pair<std::string, std::string>> sets;
        // The sets come with TerrainPaths before TerrainFile, so the folder is already in the
        // paths when the file is named.
        koAddTerrainSets(afterName, sets);
        for (const auto& s : sets)
        {
            std::string value = s.second;
            if (s.first == "TerrainPaths")
            {
                std::string paths;
                if (!Get("TerrainPaths", paths, error))
                    return false;
                // The added semicolons make whole entries match: in "/a/data/;/b/" the entry "/b/"
                // is found, but "/data/" is not. The folder is then skipped, and the loop goes on
                // to TerrainFile.
                if (!paths.empty() && (";" + paths + ";").find(";" + value + ";") != std::string::npos)
                    continue;
                // Appended at the end, so the paths the script set earlier keep their place before
                // it.
                if (!paths.empty())
                    value = paths + ";" + value;
            }
            if (!Put(s.first, value, error))
                return false;
        }
        return true;
    }
    if (verb == "get" && words.size() == 2)
    {
        std::string text;
        if (!Get(words[1], text, error))
            return false;
        std::fprintf(_out, "%s = %s\n", words[1].c_str(), text.c_str());
        return true;
    }
    if (verb == "expect" && words.size() >= 2)
    {
        std::string text;
        if (!Get(words[1], text, error))
            return false;
        // Without a value in the command afterName is empty, and the property must then read as an
        // empty text.
        if (!SameValue(text, afterName))
        {
            error = words[1] + " is \"" + text + "\", expected \"" + afterName + "\"";
            return false;
        }
        ++_passed;
        return true;
    }
    if (verb == "call" && words.size() >= 2)
    {
        int id = 0;
        koHRESULT hr = c->GetIDOfName(words[1].c_str(), id);
        std::vector<koVariant> args;
        // Each argument is one word, so none can hold a blank. All are passed as strings.
        for (size_t i = 2; i < words.size(); ++i)
            args.push_back(koVariant::FromString(words[i]));
        koVariant result;
        if (koSucceeded(hr))
            hr = c->Invoke(id, KO_DISPATCH_METHOD, args, result);
        if (koFailed(hr))
        {
            error = "call " + words[1] + ": " + koDispatch::ResultText(hr);
            return false;
        }
        // A method that returns nothing prints nothing.
        if (result.type != koVariant::Type::Empty)
            std::fprintf(_out, "%s -> %s\n", words[1].c_str(), result.ToText().c_str());
        return true;
    }
    if (verb == "members" && words.size() == 1)
    {
        koDispatch* d = c->GetDispatch();
        for (const koDispMember& m : d->Members())
            std::fprintf(_out, "%5d %-13s %-8s %-10s %s\n", m.dispid, m.name.c_str(), koVariant::TypeName(m.type),
                         m.kind == koDispMember::Kind::Method ? "method" : m.IsReadOnly() ? "read-only" : "read-write",
                         m.help.c_str());
        return true;
    }
    if (verb == "path" && (words.size() == 2 || words.size() == 3))
    {
        // path N [START]: plays the current terrain's animation path N on the camera.
        int n = 0;
        // -1 tells StartAnimPath that no start time was given; a time from the script cannot be
        // negative, so the two do not mix.
        double start = -1.0;
        if (!ParseCount(words[1], n))
        {
            error = "path needs a path number";
            return false;
        }
        if (words.size() == 3)
        {
            // The finite test keeps out infinity and not-a-number, should the text parse as one of
            // them.
            if (!koParseDouble(words[2], start) || !std::isfinite(start) || start < 0.0)
            {
                error = "path needs a start time of 0 seconds or more";
                return false;
            }
        }
        if (!c->StartAnimPath(n, start))
        {
            error = "no animation path " + words[1] + " in the current terrain";
            return false;
        }
        return true;
    }
    if (verb == "frames" && words.size() == 2)
    {
        int n = 0;
        if (!ParseCount(words[1], n))
        {
            error = "frames needs a count";
            return false;
        }
        // 0 frames is a valid count: the host makes the control's window if needed and draws
        // nothing.
        return _host.RunFrames(n, error);
    }
    if (verb == "key" && (words.size() == 2 || words.size() == 3))
    {
        // Keys held together are joined with "+" (Control+Up): pressed in order, released in
        // the reverse order.
        std::vector<unsigned> codes;
        size_t start = 0;
        for (;;)
        {
            const size_t plus = words[1].find('+', start);
            // "Control+Up" gives two codes. An empty part, as in "Control+", gives 0 and is
            // refused below.
            codes.push_back(KeyCode(words[1].substr(start, plus == std::string::npos ? plus : plus - start)));
            if (plus == std::string::npos)
                break;
            start = plus + 1;
        }
        int n = 1;
        // All names and the count are checked before the first key goes down, so a misspelt name
        // leaves no key held.
        if (std::count(codes.begin(), codes.end(), 0u) > 0 || (words.size() == 3 && !ParseCount(words[2], n)))
        {
            error = "key needs key names (joined with +) and a frame count";
            return false;
        }
        for (unsigned code : codes)
            if (!_host.PostKey(code, true, error))
                return false;
        // The keys stay down while these frames are drawn; the releases are posted only
        // afterwards.
        if (!_host.RunFrames(n, error))
            return false;
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            if (!_host.PostKey(*it, false, error))
                return false;
        // One more frame lets the message loop run, so the control gets the releases before the
        // next command.
        return _host.RunFrames(1, error);
    }
    // Takes exactly one byte, so a character of several UTF-8 bytes is refused. The cast keeps
    // codes above 127 positive.
    if (verb == "char" && words.size() == 2 && words[1].size() == 1)
        return _host.PostChar((unsigned char)words[1][0], error) && _host.RunFrames(1, error);
    if (verb == "snapshot" && words.size() == 2)
        return _host.Snapshot(words[1], error);
    if (verb == "save" && words.size() == 2)
    {
        koPropertyBag bag;
        koHRESULT hr = c->Save(bag, true);
        // The file is written only when the control has filled the bag; the message takes its
        // reason from the step that failed.
        if (koFailed(hr) || !bag.Save(words[1].c_str()))
        {
            error = "save " + words[1] + ": " + (koFailed(hr) ? koDispatch::ResultText(hr) : std::string(koPlatformLastError()));
            return false;
        }
        return true;
    }
    if (verb == "load" && words.size() == 2)
    {
        koPropertyBag bag;
        // The file is read in full before the control is touched, so an unreadable one leaves its
        // properties as they were.
        if (!bag.Load(words[1].c_str()))
        {
            error = "load: " + std::string(koPlatformLastError());
            return false;
        }
        koHRESULT hr = c->Load(bag);
        if (koFailed(hr))
        {
            error = "load " + words[1] + ": " + koDispatch::ResultText(hr);
            return false;
        }
        return true;
    }
    if (verb == "restart" && words.size() == 1)
        return _host.RestartControl(error);
    // "page NAME set ID" without a text is accepted and sets an empty one. NAME is a single word,
    // since the line is split at blanks.
    if (verb == "page" && (words.size() == 2 || (words.size() >= 4 && words[2] == "set")))
    {
        koIPropertyPage* p = _host.Page(words[1], error);
        if (!p)
            return false;
        koPropertyPage& page = *p->Page();
        if (words.size() == 2)
        {
            page.Activate();
            PrintPage(_out, page);
            return true;
        }
        int id = 0;
        if (!koParseInt32(words[3], id))
        {
            error = "page set needs a control id";
            return false;
        }
        // The text is what follows the id.
        std::string text = rest;
        // Drops NAME, "set" and ID from rest: "General set 12 two  words" leaves "two  words" with
        // its blanks.
        for (int i = 0; i < 3; ++i)
        {
            std::string r;
            FirstWord(text, r);
            text = r;
        }
        if (!page.SetItemText(id, text))
        {
            error = "page " + words[1] + ": control " + words[3] + " does not take \"" + text + "\"";
            return false;
        }
        // SetItemText changes the page; Apply has to follow to carry the change over, and may
        // still refuse it with a validation message.
        if (!page.Apply())
        {
            error = "page " + words[1] + ": " + page.ValidationMessage();
            page.Activate();
            return false;
        }
        page.Activate();
        return true;
    }
    if (verb == "contextmenu" && words.size() <= 2)
    {
        int item = 0;
        if (words.size() == 2 && !koParseInt32(words[1], item))
        {
            error = "contextmenu needs a menu item number";
            return false;
        }
        // The menu message is only posted, so a frame is run to have it handled within this
        // command. Item 0 means that nothing is chosen.
        return _host.ContextMenu(unsigned(item), error) && _host.RunFrames(1, error);
    }
    if (verb == "expect-frame" && words.size() == 1)
    {
        // Taking the count resets it: two frames opened since the last check satisfy one
        // expect-frame, and a second one then fails.
        if (_host.TakePropertyFrames() == 0)
        {
            error = "the property frame was not opened";
            return false;
        }
        ++_passed;
        return true;
    }
    if (verb == "expect-msgbox" && words.size() >= 2)
    {
        // Fetches boxes shown since the last command, so that they can match too.
        CollectMessageBoxes();
        for (size_t i = 0; i < _boxes.size(); ++i)
            if (_boxes[i].text.find(rest) != std::string::npos)
            {
                // The boxes before it were not expected: a terrain that failed among them stays
                // a failure.
                for (size_t k = 0; k < i; ++k)
                    if (_boxes[k].loadFailure)
                        _loadFailures.push_back("the terrain " + _boxes[k].terrain + " did not load: " + _boxes[k].text);
                // Drops the match and all boxes before it: with A, B and C waiting, expecting B
                // leaves C. A later expect-msgbox therefore cannot go back to an earlier box.
                _boxes.erase(_boxes.begin(), _boxes.begin() + long(i) + 1);
                ++_passed;
                return true;
            }
        error = "no message box with \"" + rest + "\"";
        return false;
    }
    error = "unknown command or wrong arguments: " + verb;
    return false;
}

bool koScriptRunner::RunLine(const std::string& line, const std::string& where)
{
    std::string rest;
    std::string verb = FirstWord(line, rest);
    // Blank lines and comments count neither as passed nor as failed.
    if (verb.empty() || verb[0] == '#')
        return true;
    std::string error;
    bool ok;
    if (verb == "expect-error")
    {
        // expect-error [TEXT] CMD ...: TEXT is given when the next word is not a command.
        static const char* commands[] = {"set", "get", "expect", "call", "frames", "key", "char", "snapshot",
                                         "save", "load", "restart", "page", "members", "echo",
                                         "contextmenu", "expect-frame", "expect-msgbox", "path"};
        std::string r2;
        std::string first = FirstWord(rest, r2);
        // Left empty when no TEXT is given. Every error contains the empty text, so any failure
        // then satisfies the command.
        std::string want;
        std::string command = rest;
        bool isCommand = false;
        // The list has to hold every verb Execute knows: a verb missing from it would be taken for
        // TEXT, and the word after it for the command.
        for (const char* cmd : commands)
            isCommand = isCommand || first == cmd;
        // Quotes settle the question before the list is asked, so a TEXT that equals a verb can be
        // given as well.
        if (!rest.empty() && rest[0] == '"')
        {
            // A quoted text may hold blanks.
            size_t close = rest.find('"', 1);
            // From "no page" page Foo, with the first two words quoted, want becomes no page and
            // the command page Foo. Without a closing quote no command is left, which is reported
            // below.
            want = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            command = close == std::string::npos ? std::string() : rest.substr(close + 1);
            size_t b = command.find_first_not_of(" \t");
            command = b == std::string::npos ? std::string() : command.substr(b);
        }
        else if (!isCommand)
        {
            want = first;
            command = r2;
        }
        std::string cmdRest;
        std::vector<std::string> words = Words(command);
        FirstWord(command, cmdRest);
        if (words.empty())
        {
            error = "expect-error needs a command";
            ok = false;
        }
        else
        {
            std::string inner;
            // The command's own error goes into inner, apart from error, because it is the
            // hoped-for result here and not a failure of the line.
            bool ran = Execute(words, cmdRest, inner);
            ok = !ran && inner.find(want) != std::string::npos;
            if (ok)
            {
                ++_passed;
                std::fprintf(_out, "%s: refused as expected: %s\n", where.c_str(), inner.c_str());
            }
            else
                error = ran ? "\"" + command + "\" did not fail" : "failed with \"" + inner + "\", not \"" + want + "\"";
        }
    }
    else
        ok = Execute(Words(line), rest, error);
    // Done after a failed command too, and before the next line runs, so that each box is stored
    // with the TerrainFile of the command that raised it.
    CollectMessageBoxes();
    if (!ok)
    {
        ++_failed;
        std::fprintf(_out, "%s: FAILED: %s\n", where.c_str(), error.c_str());
    }
    return ok;
}

// Returns the runner's total, so after a second stream the number includes the failures of the
// first.
int koScriptRunner::RunStream(FILE* in, const std::string& name)
{
    std::string line;
    int lineNo = 0;
    // An int, not a char, so that EOF stays distinct from a byte of value 255.
    int c;
    bool more = true;
    while (more)
    {
        line.clear();
        while ((c = std::fgetc(in)) != EOF && c != '\n')
            line += char(c);
        more = c != EOF;
        ++lineNo;
        // A last line without a newline still runs. After a final newline an empty remainder is
        // left, which ends the loop here.
        if (!more && line.empty())
            break;
        RunLine(line, name + ":" + std::to_string(lineNo));
        // Flushed line by line, so that the output so far is out even if a later command ends the
        // process.
        std::fflush(_out);
    }
    return _failed;
}
