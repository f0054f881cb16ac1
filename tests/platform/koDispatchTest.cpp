/*
 * Checks a table that reaches properties and methods by name or number, and an event source that
 * calls its sinks. Object registers handlers over its own fields, so an Invoke by number ends in
 * speed or calls once the arguments have been checked and converted to the declared types. Sink
 * receives what Fire sends, may change the arguments for the caller and may leave the source
 * during the call.
 */
#include "platform/koDispatch.h"
#include "platform/koEventSink.h"

#include <gtest/gtest.h>

using T = koVariant::Type;

namespace
{
// The handlers capture this, so an Object must stay where it was built: those in a copy would
// still read and write the first one.
struct Object
{
    float speed = 1.0f;
    long state = 1;
    std::vector<int> calls;
    koDispatch dispatch;

    Object()
    {
        dispatch.AddProperty(
            "NavSpeed", 21, T::Float,
            [this](koVariant& v) {
                v = koVariant::FromFloat(speed);
                return KO_S_OK;
            },
            [this](const koVariant& v) {
                speed = v.floatValue;
                return KO_S_OK;
            });
        // With nullptr in place of a setter the property is read-only, and a put answers
        // KO_CTL_E_SETNOTSUPPORTED.
        dispatch.AddProperty("ReadyState", -525, T::Int,
                             [this](koVariant& v) {
                                 v = koVariant::FromInt(int(state));
                                 return KO_S_OK;
                             },
                             nullptr);
        // Reads a[0] without a size check because Invoke refuses a wrong argument count with
        // KO_DISP_E_BADPARAMCOUNT before the handler runs.
        dispatch.AddMethod("JumpToNo", 30, {T::Int}, [this](const std::vector<koVariant>& a, koVariant&) {
            calls.push_back(a[0].intValue);
            return KO_S_OK;
        });
    }
};
} // namespace

TEST(koDispatch, NamesIgnoreCaseAndUnknownNamesFail)
{
    Object o;
    int id = 0;
    EXPECT_EQ(o.dispatch.GetIDOfName("navspeed", id), KO_S_OK);
    EXPECT_EQ(id, 21);
    EXPECT_EQ(o.dispatch.GetIDOfName("NoSuch", id), KO_DISP_E_UNKNOWNNAME);
    EXPECT_EQ(o.dispatch.Find(30)->help, "method JumpToNo");
    EXPECT_EQ(o.dispatch.Find(21)->help, "property NavSpeed");
}

TEST(koDispatch, InvokeResults)
{
    Object o;
    koVariant r;
    struct Case
    {
        int dispid;
        unsigned flags;
        std::vector<koVariant> args;
        koHRESULT hr;
    };
    // The rows run in order on one object, so their effects add up. The text "250" is converted
    // and sets speed to 250; "fast" cannot be converted and fails before the setter, so speed is
    // still 250 after the loop.
    const Case cases[] = {
        {21, KO_DISPATCH_PROPERTYPUT, {koVariant::FromString("250")}, KO_S_OK},
        {21, KO_DISPATCH_PROPERTYPUT, {koVariant::FromString("fast")}, KO_DISP_E_TYPEMISMATCH},
        {21, KO_DISPATCH_PROPERTYPUT, {}, KO_DISP_E_BADPARAMCOUNT},
        {-525, KO_DISPATCH_PROPERTYPUT, {koVariant::FromInt(4)}, KO_CTL_E_SETNOTSUPPORTED},
        {-525, KO_DISPATCH_PROPERTYGET, {}, KO_S_OK},
        {30, KO_DISPATCH_METHOD, {koVariant::FromString("2")}, KO_S_OK},
        {30, KO_DISPATCH_METHOD, {}, KO_DISP_E_BADPARAMCOUNT},
        {30, KO_DISPATCH_PROPERTYGET, {}, KO_DISP_E_MEMBERNOTFOUND},
        {30, KO_DISPATCH_PROPERTYPUT, {koVariant::FromInt(1)}, KO_DISP_E_MEMBERNOTFOUND},
        {99, KO_DISPATCH_PROPERTYGET, {}, KO_DISP_E_MEMBERNOTFOUND},
        {21, KO_DISPATCH_METHOD | KO_DISPATCH_PROPERTYGET, {}, KO_S_OK},
    };
    for (const Case& c : cases)
        EXPECT_EQ(o.dispatch.Invoke(c.dispid, c.flags, c.args, r), c.hr)
            << c.dispid << " flags " << c.flags;
    EXPECT_EQ(o.speed, 250.0f);
    EXPECT_EQ(o.state, 1);
    // The text "2" arrived as the int 2. The row without arguments never reached the handler, or a
    // second entry would be here.
    EXPECT_EQ(o.calls, std::vector<int>({2}));
    ASSERT_EQ(o.dispatch.GetProperty(21, r), KO_S_OK);
    EXPECT_EQ(r.type, T::Float);
    EXPECT_EQ(r.floatValue, 250.0f);
}

namespace
{
// Notes the event name, overwrites a leading int argument with 'B' and, if source is set, removes
// itself while the source is still firing. Both source and self must be filled in before the event
// for that removal to work.
struct Sink : koEventSink
{
    koEventSource* source = nullptr;
    unsigned self = 0;
    std::vector<std::string> seen;
    void OnEvent(int, const char* name, std::vector<koVariant>& args) override
    {
        seen.push_back(name);
        if (!args.empty() && args[0].type == T::Int)
            args[0].intValue = 'B';
        if (source)
            source->Unadvise(self);
    }
};
} // namespace

TEST(koEventSource, SinksSeeEventsAndMayChangeArguments)
{
    koEventSource events;
    events.AddEvent("KeyPress", -603, {T::Int});
    events.AddEvent("ReadyStateChange", -609, {T::Int});
    Sink a, b;
    unsigned ca = events.Advise(&a);
    b.source = &events;
    // Unadvise takes the number that Advise returned, so b keeps its own for use inside OnEvent.
    b.self = events.Advise(&b);
    EXPECT_NE(ca, 0u);
    // A null sink is refused with 0, so 0 can serve as the sign of failure.
    EXPECT_EQ(events.Advise(nullptr), 0u);

    std::vector<koVariant> args{koVariant::FromInt('a')};
    EXPECT_TRUE(events.Fire(-603, args));
    // The arguments go to the sinks by reference, so the caller sees the change from 'a' to 'B'.
    EXPECT_EQ(args[0].intValue, 'B');
    EXPECT_EQ(events.SinkCount(), 1); // b left during its call
    EXPECT_FALSE(events.Fire(-1, args));
    EXPECT_EQ(a.seen, std::vector<std::string>({"KeyPress"}));
    EXPECT_TRUE(events.Unadvise(ca));
    // A number works once; after the removal it is unknown.
    EXPECT_FALSE(events.Unadvise(ca));
    EXPECT_STREQ(events.EventName(-609), "ReadyStateChange");
}
