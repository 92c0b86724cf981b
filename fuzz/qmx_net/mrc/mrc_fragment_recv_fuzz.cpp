// The fragment assembler on any sequence of fragment bodies: the input is cut at each 0xFF 0xFE
// pair into fragment bodies, fed in order; a completed push must be exactly as long as its
// fragments say and no longer than five fragments.
#include "fuzz/fuzz_check.h"
#include "qmx_net/src/mrc/mrc_fragments.h"
#include "tests/qmx_net/fabric/manual_clock.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fabric::ManualClock clock;
    static jxq::_details::MrcFragmentAssembler assembler(clock, 4);
    size_t begin = 0;
    for(size_t i = 0; i <= size; i++)
    {
        if(i < size && !(i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE))
            continue;
        // Each body in a copy of its own length.
        std::vector<uint8_t> body(data + begin, data + i);
        if(auto whole = assembler.Recv(body.data(), uint32_t(body.size())))
        {
            fuzz::Check(whole->Total >= 1 && whole->Total <= jxq::_details::FRAGMENTS_MAX);
            fuzz::Check(whole->GetLength() <= whole->Total * jxq::_details::FRAGMENT_DATA);
            volatile uint8_t last = whole->Data()[whole->GetLength() - 1];
            (void)last;
        }
        begin = i + 2;
        i++;
        clock.Advance(1);
    }
    assembler.Recycle();
    fuzz::Check(assembler.GetOpenSlots() <= 4);
    return 0;
}
