// Entry points of the driver object run every call through these: whatever goes wrong inside
// stays inside, and the host gets the given failure.
#pragma once

namespace asiolink
{
template <class Result, class Body> Result Guarded(Result failed, Body&& body) noexcept
{
    try
    {
        return body();
    }
    catch (...)
    {
        return failed;
    }
}

template <class Body> void Guarded(Body&& body) noexcept
{
    try
    {
        body();
    }
    catch (...)
    {
    }
}
} // namespace asiolink
