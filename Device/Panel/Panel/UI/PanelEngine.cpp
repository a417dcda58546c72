/*
 * Holds the installed engine pointer in one function-local static, null until the first install,
 * which getter and setter both reach by reference.
 */
#include "Device/Panel/Panel/UI/PanelEngine.h"

namespace QV
{
namespace
{
LRootModuleEngine*& CurrentEngine()
{
    static LRootModuleEngine* engine = nullptr;
    return engine;
}
} // namespace

LRootModuleEngine* GetPanelEngine()
{
    return CurrentEngine();
}

LRootModuleEngine* SetPanelEngine(LRootModuleEngine* engine)
{
    LRootModuleEngine* previous = CurrentEngine();
    CurrentEngine() = engine;
    return previous;
}
} // namespace QV
