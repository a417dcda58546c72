#include "Device/ZEDidivuriv/Controls/Framework/Button.h"
#include "Device/ZEDidivuriv/Controls/Framework/FrameworkControlsTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/Label.h"

#include <gtest/gtest.h>

namespace QV
{
namespace
{
using namespace Testing;

template <class T> bool Is(const ControlRCPtr& control)
{
    return dynamic_cast<T*>(control.Get()) != nullptr;
}

TEST(FrameworkControls, EveryNameCreatesItsClass)
{
    struct Case
    {
        const char16_t* name;
        bool (*is)(const ControlRCPtr&);
    };
    const Case cases[] = {
        {u"Framework.Button",
         [](const ControlRCPtr& c) { return Is<LButton>(c) && !Is<LMultiStateButton>(c); }},
        {u"Framework.MultiStateButton", &Is<LMultiStateButton>},
        {u"Framework.Label", &Is<LLabel>},
        {u"Framework.ToolTip", &Is<LToolTip>},
    };
    ControlFactoryFixture kit;
    EXPECT_EQ(RegisterFrameworkControls(*kit.mFactory), S_OK);
    for (const Case& c : cases)
    {
        const ControlRCPtr made = kit.Create({.name = u"made", .className = c.name});
        ASSERT_TRUE(made) << WideString(c.name).ToNarrow().GetBuffer();
        EXPECT_TRUE(c.is(made)) << WideString(c.name).ToNarrow().GetBuffer();
        made->Close();
    }
}
} // namespace
} // namespace QV
