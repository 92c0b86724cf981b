// A stored value of the "contact_data" family as the user store hands it back after any damage:
// the write's time, then a person's runtime data. Only data of exactly 18 bytes changes the record,
// and then exactly its times and the flag's high byte.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/contact_runtime_data.h"
#include "qmx_vyra/src/base/contact_user.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static osn::ContactUser* person = osn::ContactUser::Allocate("person", "", 0);
    person->SetLastSent(1);
    person->SetLastReceived(2);
    person->SetSocialFlag(0x1234);
    rt::String_Ref runtime;
    bool has_data = osn::ContactDataOf(fuzz::Text(data, size), runtime);
    fuzz::Check(has_data == (size >= osn::CONTACT_DATA_TIME_SIZE));
    bool applied = has_data && osn::ApplyRuntimeData(runtime, *person);
    fuzz::Check(applied == (size == osn::CONTACT_DATA_TIME_SIZE + osn::RUNTIME_DATA_SIZE));
    if(!applied)
    {
        fuzz::Check(person->GetLastSent() == 1 && person->GetLastReceived() == 2 &&
                    person->GetSocialFlag() == 0x1234);
        return 0;
    }
    int64_t sent, received;
    std::memcpy(&sent, data + 8, 8);
    std::memcpy(&received, data + 16, 8);
    fuzz::Check(person->GetLastSent() == sent && person->GetLastReceived() == received);
    fuzz::Check(person->GetSocialFlag() == ((data[8 + 17] << 8) | 0x34));
    uint8_t again[osn::RUNTIME_DATA_SIZE];
    osn::ComposeRuntimeData(*person, again);
    fuzz::Check(std::memcmp(again, data + 8, 16) == 0 && again[17] == data[8 + 17] && again[16] == 0);
    return 0;
}
