#pragma once
// A contact record owned by a test, freed with the records' own release at the end of the scope.
#include "qmx_vyra/src/base/contact.h"

#include <memory>

namespace vyra_testing
{
struct FreeRecord
{
    void operator()(osn::ContactBase* record) const { osn::Contact::Free(record); }
};
template <typename T> using RecordPtr = std::unique_ptr<T, FreeRecord>;
} // namespace vyra_testing
