#pragma once
#include <memory>

#include "app/web/EventBridge.h"

namespace app {

// What the shell asks of the tag-link manager: its `bridge`, and the operations the coordinator,
// the web UI's commands and the logout call. The manager installs itself as the process's one
// when it is made; until then the calls reach nobody.
class TetheringManagerInterface : public BridgedManager {
public:
    // Hands the settings to the tag link, then starts it.
    virtual void start() {}
    virtual void stop() {}
    // One scan phase, unless one is under way.
    virtual void startScan() {}
    virtual void pingJ6() {}
    // Ends the link and forgets the user on the tag-link side.
    virtual void onLogout() {}

    static std::shared_ptr<TetheringManagerInterface> shared();
    static void install(std::shared_ptr<TetheringManagerInterface> manager);
};

}  // namespace app
