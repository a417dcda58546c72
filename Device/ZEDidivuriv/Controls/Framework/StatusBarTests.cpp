/*
 * Checks when a status text reaches the label and what gets repainted for it. The bar is built
 * with a label that records each text set on it, so the tests can tell a text that was skipped
 * from one that was shown and then replaced. IdlePass plays the idle moment at which posted texts
 * are delivered.
 */
#include "Device/ZEDidivuriv/Controls/Framework/ScrollViewTestSupport.h"
#include "Device/ZEDidivuriv/Controls/Framework/StatusBar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace QV::Testing
{
namespace
{
// A label that keeps every text set on it.
class CountingLabel : public LLabel
{
public:
    CountingLabel(const ControlRCPtr& parent, const WideString& name) : LLabel(parent, name) {}

    HRESULT SetText(const WideString& text) override
    {
        texts.push_back(Narrow(text));
        return LLabel::SetText(text);
    }

    std::vector<std::string> texts;

protected:
    ~CountingLabel() override = default;
};

SkinSpec StatusSpec(const char16_t* name)
{
    SkinSpec bar = Spec(name, u"Framework.StatusBar", 0, 180, 200, 20, {LColor(0.9f, 0.9f, 0.9f, 1)});
    SkinSpec label = Spec(u"label1", u"Test.CountingLabel", 0, 0, 200, 20);
    label.strings = {{u"LABEL", u"Ready"}};
    bar.children.push_back(label);
    // The tab stop and the parameter below both ask for focus, which the bar has to refuse.
    bar.tabStop = 1;
    bar.params = {{u"NOT_FOCUSABLE", u"false"}};
    return bar;
}

class StatusBarTest : public FrameworkFixture
{
protected:
    StatusBarTest()
    {
        // StatusSpec names this class, so it has to be registered before the bar is created.
        mFactory.mFactory->RegisterControlClass(u"Test.CountingLabel", &LControl::Create<CountingLabel>);
        Host();
        mBar = CreateAs<LStatusBar>(StatusSpec(u"status"), mTop);
        mLabel = RCPtr<CountingLabel>(dynamic_cast<CountingLabel*>(mBar->GetChild(u"label1").Get()));
        // Drops whatever was set during creation, so that the tests count only their own texts.
        mLabel->texts.clear();
    }
    ~StatusBarTest() override
    {
        mLabel = nullptr;
        mBar = nullptr;
    }

    void IdlePass() { mWindow->Idle(true); }

    StatusBarRCPtr mBar;
    RCPtr<CountingLabel> mLabel;
};

TEST_F(StatusBarTest, PostsBetweenIdlePassesShowOnlyTheLast)
{
    ASSERT_TRUE(mBar);
    ASSERT_TRUE(mLabel);
    for (const char16_t* text : {u"one", u"two", u"three"})
        EXPECT_GT(mBar->PostStatusText(text), 0);
    EXPECT_TRUE(mLabel->texts.empty()) << "nothing shows before the idle pass";
    IdlePass();
    EXPECT_EQ(mLabel->texts, std::vector<std::string>{"three"});
    // The queue is empty by now, so a second pass must not set the text again.
    IdlePass();
    EXPECT_EQ(mLabel->texts.size(), 1u);
}

TEST_F(StatusBarTest, ATextSetDirectlyWinsOverOnePostedBefore)
{
    // SetStatusText delivers this one first and then overwrites it, so the idle pass finds nothing
    // that could replace the direct text.
    mBar->PostStatusText(u"posted");
    EXPECT_EQ(mBar->SetStatusText(u"direct"), S_OK);
    IdlePass();
    EXPECT_EQ(Narrow(mLabel->GetText()), "direct");
    EXPECT_EQ(mLabel->texts.back(), "direct");
    mBar->PostStatusText(u"later");
    IdlePass();
    EXPECT_EQ(Narrow(mLabel->GetText()), "later") << "a text posted afterwards wins";
}

TEST_F(StatusBarTest, ADirectTextRepaintsTheWholeWindowOnlyWhenThereIsOne)
{
    std::vector<std::string> log;
    mServices.log = &log;
    RectList dirty;
    // Takes away the dirty area left by the setup, so that the later call sees only what
    // SetStatusText added.
    mWindow->TakeDirtyArea(dirty);
    EXPECT_EQ(mBar->SetStatusText(u"busy"), S_OK);
    mServices.log = nullptr;
    EXPECT_EQ(std::count(log.begin(), log.end(), "RedrawNow"), 1) << "painted before the call returns";
    mWindow->TakeDirtyArea(dirty);
    ASSERT_NE(dirty.GetHead(), nullptr);
    // Starts inside out, so that the first rectangle sets the edges. The union is compared because
    // the area may come in several pieces.
    LONG left = 200, top = 200, right = 0, bottom = 0;
    for (const RectNode* node = dirty.GetHead(); node != nullptr; node = node->next)
    {
        left = std::min(left, node->left);
        top = std::min(top, node->top);
        right = std::max(right, node->right);
        bottom = std::max(bottom, node->bottom);
    }
    EXPECT_EQ(RectL({left, top, right - left, bottom - top}), (RectL{0, 0, 200, 200}));

    // No parent, so no root window: the label takes the text and the test window gets nothing to
    // repaint.
    const StatusBarRCPtr loose = CreateAs<LStatusBar>(StatusSpec(u"loose"), nullptr);
    ASSERT_TRUE(loose);
    ASSERT_FALSE(loose->GetRootWindowRef());
    EXPECT_EQ(loose->SetStatusText(u"alone"), S_OK);
    EXPECT_EQ(Narrow(loose->GetChild(u"label1")->GetText()), "alone");
    RectList none;
    mWindow->TakeDirtyArea(none);
    EXPECT_EQ(none.GetHead(), nullptr);
    loose->Close();
}

TEST_F(StatusBarTest, NeverTakesTheFocusWhateverItsParametersSay)
{
    EXPECT_TRUE(mBar->IsNotFocusable());
    EXPECT_FALSE(mBar->CanFocus());
}

TEST_F(StatusBarTest, StatusTextIsTheLabelsDesignedText)
{
    // Neither text changes the answer, which Initialize read once from the label's string table.
    mBar->SetStatusText(u"other");
    mBar->PostStatusText(u"more");
    IdlePass();
    EXPECT_EQ(Narrow(mBar->GetStatusText()), "Ready");
}
} // namespace
} // namespace QV::Testing
