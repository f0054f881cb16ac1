#pragma once
// One run of a property page's data exchange, in one direction: loading (controls from the
// values) or saving and validating (values from the controls). The first refused value stops
// the run: every later DDX_, DDV_ and DDP_ call does nothing, and no property is written.
#include <string>
#include <vector>

class koPropertyPage;

class koDataExchange
{
public:
    koDataExchange(koPropertyPage* page, bool saveAndValidate);

    bool m_bSaveAndValidate;
    koPropertyPage* Page() const { return _page; }

    bool Failed() const { return _failed; }
    const std::string& Message() const { return _message; }
    // Refuses the run with the message the user is shown.
    void Fail(const std::string& message);

    std::string GetText(int id) const;
    void SetText(int id, const std::string& text);

    // A property link noted by DDP_ while saving, written by DDP_PostProcessing.
    struct PendingProperty
    {
        std::string name;
        const float* member; // the value DDX_ left after validation
        int id;              // its control
    };
    std::vector<PendingProperty> pending;
    // Saving: the last DDX_ control was left as shown, so the DDV_ calls after it do nothing.
    bool lastControlUnchanged = false;

private:
    koPropertyPage* _page;
    bool _failed = false;
    std::string _message;
};

// Edit text <-> float value; saving refuses a text that is not a number ("Enter a number.").
// Saving leaves the value alone when the user did not change the control's text.
void DDX_Text(koDataExchange* dx, int id, float& value);
// Saving refuses a value outside min..max (both included):
// "Enter a number between <min> and <max>."
void DDV_MinMaxFloat(koDataExchange* dx, float value, float minValue, float maxValue);
// Links an edit to a property of the page's object: loading puts the property's value into the
// member (and the DDX_ call after it the edit); saving notes the member, whose validated value
// DDP_PostProcessing writes to the property.
void DDP_Text(koDataExchange* dx, int id, float& member, const char* propertyName);
// Saving (when nothing was refused): writes the noted properties of changed controls through the
// object's dispatch interface; a property the object refuses fails the run with its result code.
void DDP_PostProcessing(koDataExchange* dx);

// The float text of the exchange ("%.6g" style: 250, 0.001, 1000.5), always with a decimal point
// whatever the host's locale, as the reading side expects.
std::string koFormatDialogFloat(float value);
