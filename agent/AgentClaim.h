#ifndef AGENTCLAIM_H
#define AGENTCLAIM_H

// Which agent of the process listens. Two copies of the agent (the plugin
// loaded from two folders is two modules) would listen at the same path, and
// the later would remove the earlier's socket to make its own. The claim is
// kept where every copy finds it, on the application object, so that the
// later copy refuses instead. Used in the host's thread.
class AgentClaim
{
public:
    // False when another agent holds the claim; true when owner does now.
    static bool take(const void *owner);
    // Only when owner holds it.
    static void give(const void *owner);

private:
    AgentClaim() = delete;
};

#endif // AGENTCLAIM_H
