// Members of the book that communities complete: the two built-in communities and the keep-alive
// of community keys. Until then the book lists neither and keeps no community key alive.
#include "qmx_vyra/src/base/contacts.h"

namespace osn
{
void Contacts::_AddSystemCommunityAccountOnCreation() {}
void Contacts::_AddPelmixoCommunityAccountOnCreation() {}
void Contacts::TraceCommunityKey(bool, const jxq::PublicKey*) {}
} // namespace osn
