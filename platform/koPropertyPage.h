#pragma once
// A property page: a dialog shown in the host's property frame for one object, whose controls
// are exchanged with the object's properties by DoDataExchange. Activate fills the controls
// from the object; Apply validates them and, when all is valid, writes the linked properties to
// the object through its dispatch interface. A refused value leaves the property as it was and
// keeps the validation message (the text the user is shown). Controls the user did not change
// are neither validated nor written.
#include "platform/koDialogTemplate.h"

#include <map>
#include <string>

class koDataExchange;
class koDispatch;

class koPropertyPage
{
public:
    koPropertyPage(koDialogTemplate dialog, std::string caption);
    virtual ~koPropertyPage();

    const std::string& Caption() const { return _caption; }
    const koDialogTemplate& Dialog() const { return _dialog; }

    // The object the page edits (not owned); null detaches.
    void SetObject(koDispatch* object) { _object = object; }
    koDispatch* Object() const { return _object; }

    // Text of a control: an edit's text, a list's chosen item, a trackbar's position ("0" at
    // first), a static's label.
    std::string GetItemText(int id) const;
    // What the user would type or choose. False when the page has no such editable control,
    // when an edit that takes digits only gets other characters, when a list lacks the item,
    // or a trackbar gets no whole number in 0..100.
    bool SetItemText(int id, const std::string& text);

    // The page is shown: controls := the object's values.
    void Activate();
    // The user applies or closes with OK. False when a value is refused; nothing is written.
    bool Apply();
    bool IsDirty() const { return _dirty; }
    // The control's text differs from what the page last showed or applied: only such controls
    // are validated and written by Apply, so a value the user left alone never stops the page.
    bool IsItemChanged(int id) const;
    const std::string& ValidationMessage() const { return _message; }

    virtual void DoDataExchange(koDataExchange* dx) = 0;

private:
    friend class koDataExchange;
    koDialogTemplate _dialog;
    std::string _caption;
    koDispatch* _object = nullptr;
    std::map<int, std::string> _texts;
    std::map<int, std::string> _shown; // the texts as last shown or applied
    bool _dirty = false;
    std::string _message;
};
