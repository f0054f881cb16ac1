/*
 * Checks a property page that shows a property of a dispatch object in an edit control and writes
 * it back once the text passes validation. SetObject comes first; Activate, or
 * koShowPropertyFrame, then reads the property into the control. SetItemText plays the part of the
 * user, and Apply runs DoDataExchange to convert and check the text before the setter of the
 * object is called.
 */
#include "platform/koDataExchange.h"
#include "platform/koDispatch.h"
#include "platform/koPropertyPage.h"

#include <gtest/gtest.h>

namespace
{
koDialogTemplate MakeDialog()
{
    koDialogTemplate d;
    d.id = 1;
    koDialogItem edit;
    edit.id = 201;
    edit.kind = koDialogItem::Kind::Edit;
    d.items.push_back(edit);
    // Copied from edit, so it stays an edit control and differs only in its id and in taking
    // digits alone.
    koDialogItem digits = edit;
    digits.id = 211;
    digits.digitsOnly = true;
    d.items.push_back(digits);
    koDialogItem list;
    list.id = 209;
    list.kind = koDialogItem::Kind::DropDownList;
    list.items = {"FREE", "LOCK_TO_HORIZONTAL"};
    d.items.push_back(list);
    // The kind is left at its default, which is not editable: SetItemText refuses item 5 below.
    koDialogItem label;
    label.id = 5;
    label.text = "Velocity";
    d.items.push_back(label);
    return d;
}

struct Page : koPropertyPage
{
    float speed = 0;
    Page() : koPropertyPage(MakeDialog(), "Test") {}
    // Runs in both directions, from property to control and back. The range check works on the
    // value DDX_Text has just put into speed, so it must follow that line. The bounds are
    // inclusive: 0.001 and 1000 pass.
    void DoDataExchange(koDataExchange* dx) override
    {
        DDP_Text(dx, 201, speed, "Speed");
        DDX_Text(dx, 201, speed);
        DDV_MinMaxFloat(dx, speed, 0.001f, 1000.0f);
        DDP_PostProcessing(dx);
    }
};
} // namespace

TEST(koPropertyPage, ValidatedFloatLinkedToAProperty)
{
    float property = 250.0f;
    int puts = 0;
    koDispatch object;
    object.AddProperty(
        "Speed", 7, koVariant::Type::Float,
        [&](koVariant& v) {
            v = koVariant::FromFloat(property);
            return KO_S_OK;
        },
        [&](const koVariant& v) {
            property = v.floatValue;
            ++puts;
            return KO_S_OK;
        });
    Page page;
    // The page keeps working with this object through the pointer, so object is declared before
    // page and outlives it.
    page.SetObject(&object);
    page.Activate();
    EXPECT_EQ(page.GetItemText(201), "250");

    struct Case
    {
        const char* text;
        bool ok;
        float after;
        const char* message;
    };
    // The rows depend on their order, as after is the property left by all rows so far. "0" is
    // refused and leaves the 250 from the start; "1000.5" leaves the 1000 set by the row before.
    // Spaces around a number are accepted, an empty text is not.
    const Case cases[] = {
        {"0", false, 250.0f, "Enter a number between 0.001 and 1000."},
        {"0.001", true, 0.001f, ""},
        {"1000", true, 1000.0f, ""},
        {"1000.5", false, 1000.0f, "Enter a number between 0.001 and 1000."},
        {"abc", false, 1000.0f, "Enter a number."},
        {"", false, 1000.0f, "Enter a number."},
        {" 50 ", true, 50.0f, ""},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(page.SetItemText(201, c.text));
        EXPECT_EQ(page.Apply(), c.ok) << c.text;
        EXPECT_EQ(property, c.after) << c.text;
        EXPECT_EQ(page.ValidationMessage(), c.message) << c.text;
    }
    // Only the three accepted texts reached the setter, so a refused one does not even write the
    // old value again.
    EXPECT_EQ(puts, 3);

    // Editable controls only, and within what each accepts.
    EXPECT_FALSE(page.SetItemText(211, "12a"));
    EXPECT_TRUE(page.SetItemText(211, "12"));
    // A list takes one of its entries in full; "LOCK" is merely the beginning of one.
    EXPECT_FALSE(page.SetItemText(209, "LOCK"));
    EXPECT_TRUE(page.SetItemText(209, "FREE"));
    EXPECT_FALSE(page.SetItemText(5, "x"));
    EXPECT_FALSE(page.SetItemText(999, "x"));
    EXPECT_EQ(page.GetItemText(5), "Velocity");
}

#include "platform/koPropertyFrame.h"

TEST(koPropertyFrame, PagesAreReadBeforeTheHostShowsThem)
{
    float property = 42.0f;
    koDispatch object;
    object.AddProperty(
        "Speed", 7, koVariant::Type::Float,
        [&](koVariant& v) {
            v = koVariant::FromFloat(property);
            return KO_S_OK;
        },
        [&](const koVariant& v) {
            property = v.floatValue;
            return KO_S_OK;
        });
    Page page;
    page.SetObject(&object);
    std::vector<koPropertyPage*> pages{&page};
    EXPECT_FALSE(koShowPropertyFrame(nullptr, "Frame", pages)); // no host handler
    // The call failed for want of a handler, but the page had already been filled from the
    // property.
    EXPECT_EQ(page.GetItemText(201), "42");

    // Static, so that the handler below can reach it without a capture.
    static std::string seen;
    koSetPropertyFrameHandler(
        [](koHWND, const char* caption, const std::vector<koPropertyPage*>& p, void*) {
            seen = std::string(caption) + ":" + p[0]->GetItemText(201);
            // The user types a value and closes with OK.
            return p[0]->SetItemText(201, "7") && p[0]->Apply();
        },
        nullptr);
    // Changed between the two calls: the handler must see 5, which proves that the page is read
    // again each time and does not keep the 42.
    property = 5.0f;
    EXPECT_TRUE(koShowPropertyFrame(nullptr, "Frame", pages));
    koSetPropertyFrameHandler(nullptr, nullptr);
    EXPECT_EQ(seen, "Frame:5");
    EXPECT_EQ(property, 7.0f);
}
