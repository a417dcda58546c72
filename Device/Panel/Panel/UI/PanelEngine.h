// The device-control engine the views talk to. The application makes it at start-up and installs
// it here for its lifetime, so that the views reach it without knowing the application; tests
// install one of their own. User-interface thread only.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"

namespace QV
{
// Null before the application has an engine and after it is gone. Not owned.
LRootModuleEngine* GetPanelEngine();
// Answers the engine installed before.
LRootModuleEngine* SetPanelEngine(LRootModuleEngine* engine);
} // namespace QV
