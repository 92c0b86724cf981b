/*
 * Collects the swarms of the community recipients in their order and decides whether the default
 * swarm must be added at the end.
 */
#include "qmx_vyra/src/nodes/media_swarms.h"

namespace osn
{
std::vector<jxq::DhtAddress> ChooseMediaSwarms(const osn_contact* recipients, uint32_t count,
                                               const MediaSwarmQueries& queries)
{
    std::vector<jxq::DhtAddress> swarms;
    // Starts false without recipients, so that the default swarm is still added.
    bool communities_only = count > 0;
    for(uint32_t i = 0; i < count; i++)
    {
        jxq::DhtAddress swarm;
        if(queries.SwarmOf(recipients[i], swarm))
        {
            // The swarm is listed even if its community is silent or its swarm not yet mature;
            // those only bring in the default swarm as well. Once the flag is false, neither query
            // is asked again.
            swarms.push_back(swarm);
            communities_only =
                communities_only && !queries.IsSilent(recipients[i]) && queries.IsMature(swarm);
        }
        else
            communities_only = false;
    }
    if(!communities_only)
        swarms.push_back(jxq::DhtAddress{});
    return swarms;
}
} // namespace osn
