#include "Device/Streaming/Ks/StreamingCore.h"

namespace core
{
namespace
{
// Loans are made and ended by one test thread, before and after the driver's threads run.
StreamingCoreFactory* gLent;
} // namespace

StreamingCoreLoan::StreamingCoreLoan(StreamingCoreFactory* core) : mPrevious(gLent)
{
    gLent = core;
}

StreamingCoreLoan::~StreamingCoreLoan()
{
    gLent = mPrevious;
}

StreamingCoreFactory* StreamingCoreLoan::Lent()
{
    return gLent;
}
} // namespace core
