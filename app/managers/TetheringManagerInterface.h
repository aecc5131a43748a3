#pragma once
#include <memory>

#include "app/web/EventBridge.h"

namespace app {

// What the web plug-in asks of the tag-link manager: its `bridge`. The manager installs itself
// as the process's one when it is made; until then the plug-in has no tag-link manager to connect.
class TetheringManagerInterface : public BridgedManager {
public:
    static std::shared_ptr<TetheringManagerInterface> shared();
    static void install(std::shared_ptr<TetheringManagerInterface> manager);
};

}  // namespace app
