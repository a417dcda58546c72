#include "Device/Streaming/Ks/StreamingCore.h"

namespace core
{
namespace
{
StreamingCoreFactory* gFactory;
}

void SetStreamingCoreFactory(StreamingCoreFactory* factory)
{
    gFactory = factory;
}

StreamingCoreFactory* GetStreamingCoreFactory()
{
    return gFactory;
}
} // namespace core
