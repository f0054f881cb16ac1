/*
 * Checks how a variant converts between text, numbers and booleans, first through a table of
 * ChangeType calls, then with the number parser and formatter under a comma-decimal locale. A row
 * pairs an input and a target type with the expected result code and text. Successful results are
 * compared through ToText, so one text column serves every target type.
 */
#include "platform/koVariant.h"

#include "support/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>

using T = koVariant::Type;

TEST(koVariant, ConversionTable)
{
    struct Case
    {
        koVariant in;
        T target;
        koHRESULT hr;
        std::string text; // the converted value as text
    };
    // Hex text keeps its 32 bits, so 0xFFFFFFFF reads as -1, while decimal 4294967296 (2 to the
    // 32nd) overflows. Fractions round, 2.6 giving 3, and true becomes -1 as a number.
    const Case cases[] = {
        {koVariant::FromString("250"), T::Float, KO_S_OK, "250"},
        {koVariant::FromString(" 0.001 "), T::Float, KO_S_OK, "0.001"},
        {koVariant::FromString("1e40"), T::Float, KO_DISP_E_OVERFLOW, ""},
        {koVariant::FromString("12abc"), T::Float, KO_DISP_E_TYPEMISMATCH, ""},
        {koVariant::FromString("nan"), T::Double, KO_DISP_E_TYPEMISMATCH, ""},
        {koVariant::FromString(""), T::Double, KO_DISP_E_TYPEMISMATCH, ""},
        {koVariant::FromString("0x663333"), T::Int, KO_S_OK, "6697779"},
        {koVariant::FromString("0xFFFFFFFF"), T::Int, KO_S_OK, "-1"},
        {koVariant::FromString("4294967296"), T::Int, KO_DISP_E_OVERFLOW, ""},
        {koVariant::FromString("2.6"), T::Int, KO_S_OK, "3"},
        {koVariant::FromString("TRUE"), T::Bool, KO_S_OK, "true"},
        {koVariant::FromString("-1"), T::Bool, KO_S_OK, "true"},
        {koVariant::FromString("0"), T::Bool, KO_S_OK, "false"},
        {koVariant::FromString("yes"), T::Bool, KO_DISP_E_TYPEMISMATCH, ""},
        {koVariant::FromBool(true), T::Int, KO_S_OK, "-1"},
        {koVariant::FromDouble(3e9), T::Int, KO_DISP_E_OVERFLOW, ""},
        {koVariant::FromDouble(0.1), T::String, KO_S_OK, "0.1"},
        {koVariant::FromFloat(0.1f), T::String, KO_S_OK, "0.1"},
        {koVariant(), T::Int, KO_DISP_E_TYPEMISMATCH, ""},
    };
    for (const Case& c : cases)
    {
        // The preset text shows that a failed conversion leaves the output untouched.
        koVariant out = koVariant::FromString("unchanged");
        koHRESULT hr = c.in.ChangeType(c.target, out);
        EXPECT_EQ(hr, c.hr) << c.in.ToText() << " -> " << koVariant::TypeName(c.target);
        if (koSucceeded(hr))
        {
            EXPECT_EQ(out.type, c.target);
            EXPECT_EQ(out.ToText(), c.text);
        }
        else
            EXPECT_EQ(out.stringValue, "unchanged");
    }
}

TEST(koVariant, NumbersIgnoreTheProcessLocale)
{
    kotest::CommaLocale comma;
    // Without a comma locale in force, the checks below would pass without proving anything.
    ASSERT_TRUE(comma.Ok());
    double d = 0;
    EXPECT_TRUE(koParseDouble("1.5", d));
    EXPECT_EQ(d, 1.5);
    EXPECT_FALSE(koParseDouble("1,5", d));
    EXPECT_EQ(koFormatDouble(1.5), "1.5");
}
