/*
 * Turns a date text into a timestamp by way of calendar fields that start out zeroed.
 */
#include "qmx_vyra/src/base/source_timestamp.h"

os::Timestamp __osn_source_timestamp(const char* date_time)
{
    os::Timestamp::Fields fields = {};
    os::Timestamp stamp;
    fields.FromString(rt::String_Ref(date_time ? date_time : ""), true);
    stamp.SetDateTime(fields);
    return stamp;
}
