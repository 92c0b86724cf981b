/*
 * Checks the text rt::EnumStringify holds for event and device-model values: the enumerator's own
 * name for some, the decimal number for others, down to values such as -1 and 200 cast into the
 * enum type.
 */
#include "qmx_vyra/src/nodes/lib_api.h"

#include <gtest/gtest.h>

TEST(EnumStringify, NamesOrNumbers)
{
    struct Case
    {
        rt::EnumStringify text;
        const char* expected;
    } cases[] = {
        {rt::EnumStringify(osne_event_user_login), "osne_event_user_login"},
        {rt::EnumStringify(osne_event_null), "osne_event_null"},
        {rt::EnumStringify(osne_event_global_swarm_changed), "osne_event_global_swarm_changed"},
        {rt::EnumStringify(osne_event_version_changed), "8"},
        {rt::EnumStringify(osne_event_prepare_progress_notify), "21"},
        {rt::EnumStringify(osn_event(-1)), "-1"},
        {rt::EnumStringify(osne_device_unknown), "osne_device_unknown"},
        {rt::EnumStringify(osne_device_android_tablet), "osne_device_android_tablet"},
        {rt::EnumStringify(osn_device_model(200)), "200"},
        {rt::EnumStringify(osn_device_model(1)), "1"},
    };
    for(auto& c : cases)
    {
        EXPECT_EQ(c.text, c.expected);
        // The character just past the text must be zero, so that Begin() also works as a C string.
        EXPECT_EQ(c.text.Begin()[c.text.GetLength()], '\0') << c.expected;
    }
}

TEST(EnumStringify, DeviceReportDropsThePrefix)
{
    rt::EnumStringify name(osne_device_macbook);
    // "osne_device_" is 12 characters, so the cut starts at the "m".
    EXPECT_EQ(name.SubStr(12), "macbook");
}

TEST(EnumStringify, CopyViewsItsOwnBuffer)
{
    rt::EnumStringify original(osne_event_user_logout);
    rt::EnumStringify copy(original);
    // Were the text shared, the copy would dangle once the original was destroyed.
    EXPECT_NE(copy.Begin(), original.Begin());
    EXPECT_EQ(copy, "osne_event_user_logout");
}
