// Sets a flag for the length of a scope and restores its earlier state however the scope ends;
// the controls use it to mute their own listeners while they change a part themselves.
#pragma once

namespace QV
{
class FlagScope
{
public:
    explicit FlagScope(bool& flag) : mFlag(flag), mPrevious(flag) { flag = true; }
    ~FlagScope() { mFlag = mPrevious; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& mFlag;
    bool mPrevious;
};
} // namespace QV
