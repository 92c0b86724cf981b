// A stored post read back from any text: what is taken must form one kind and write itself back
// into a text that reads back as the same task.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/gdp/gdp_cloud_pre_task.h"

#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    jxq::CloudPreTaskPtr task =
        jxq::CloudPreTask::CreateByJson(std::string_view(reinterpret_cast<const char*>(data), size));
    if(!task)
        return 0;
    fuzz::Check(task->IsValidKind());
    jxq::CloudPreTaskPtr again = jxq::CloudPreTask::CreateByJson(task->ToJson());
    fuzz::Check(again && again->unique_key() == task->unique_key() && again->hint == task->hint &&
                std::memcmp(&again->opt, &task->opt, sizeof(task->opt)) == 0);
    return 0;
}
