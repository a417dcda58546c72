/*
 * Checks how names become IDs and how notification objects are reused. An ID is the address of a
 * table's own copy of a name, so IDs can be compared as pointers, while HasName compares text. The
 * pooling tests switch the process-wide pool on, let notifications go and look at the pool's
 * count, at object addresses and at a counter of living parameters. Each of them switches pooling
 * off at the end, which also empties the pool.
 */
#include "Device/ZEDidivuriv/Notification/Notification.h"

#include "Device/ZEDidivuriv/Notification/NotificationNames.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace QV;

// Two names and whether interning them must give the same address.
struct InternCase
{
    const char* name;
    std::u16string first;
    std::u16string second;
    bool same;
};

class Interning : public ::testing::TestWithParam<InternCase>
{
};

TEST_P(Interning, GivesOneAddressPerExactName)
{
    const auto& c = GetParam();
    // Separate buffers, so that only the text can make the IDs equal.
    const std::u16string a = c.first, b = c.second;
    const NotificationID first = InternID(a.c_str());
    const NotificationID second = InternID(b.c_str());
    // Checked first because two null IDs would compare equal and let a "same" case pass for
    // nothing.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first == second, c.same);
    EXPECT_NE(first, a.c_str()) << "the ID is the table's copy";
    EXPECT_EQ(InternID(first), first) << "an ID interns to itself";
}

// The cases cover equal text, a difference in case only, a name that begins with the whole of
// another, and text that is not in the form of the built-in names.
INSTANTIATE_TEST_SUITE_P(
    Table, Interning,
    ::testing::Values(InternCase{"SameText", u"NID_IDLE", u"NID_IDLE", true},
                      InternCase{"OtherCase", u"NID_IDLE", u"nid_idle", false},
                      InternCase{"LongerName", u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE_CAPTURE", false},
                      InternCase{"AnyTextIsAName", u"Menu entry 3", u"Menu entry 3", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interning, NullAndEmptyNamesGiveNoID)
{
    EXPECT_EQ(InternID(nullptr), nullptr);
    EXPECT_EQ(InternID(u""), nullptr);
}

TEST(Interning, TheTextOfAnIDIsItsNameAndOfAnyOtherAddressEmpty)
{
    const NotificationID id = InternID(NID_SAMPLE_RATE_CHANGE);
    EXPECT_TRUE(GetIDText(id) == WideString(NID_SAMPLE_RATE_CHANGE));
    const std::u16string copy = u"NID_SAMPLE_RATE_CHANGE";
    // The lookup goes by address and not by text: the copy spells a known name, but its buffer is
    // not an ID.
    EXPECT_EQ(GetIDText(copy.c_str()).GetLength(), 0);
}

TEST(NotificationName, IsComparedExactlyAndByText)
{
    RCPtr<LNotification> n = LNotification::CreateNew(NID_SET_STATUS_TEXT);
    const std::u16string same = u"NID_SET_STATUS_TEXT", other = u"nid_set_status_text",
                         longer = u"NID_SET_STATUS_TEXT_X";
    EXPECT_TRUE(n->HasName(same.c_str()));
    EXPECT_FALSE(n->HasName(other.c_str()));
    EXPECT_FALSE(n->HasName(longer.c_str()));
    // A shorter name must fail as well as a longer one, so a comparison that stops at the end of
    // either text would be caught.
    EXPECT_FALSE(n->HasName(u"NID_SET_STATUS"));
    EXPECT_FALSE(n->HasName(nullptr));
}

// Pooling is process-wide; each test leaves it off and empty.
class Pooling : public ::testing::Test
{
protected:
    void SetUp() override { LNotification::SetPoolingEnabled(true); }
    void TearDown() override { LNotification::SetPoolingEnabled(false); }
};

// A parameter that counts its living instances in the test's own variable, so a test can see when
// a notification lets go of it. The variable must outlive every instance.
class Counted : public LHolder<int>
{
public:
    explicit Counted(int* alive) : mAlive(alive) { ++*mAlive; }
    ~Counted() override { --*mAlive; }

private:
    int* mAlive;
};

TEST_F(Pooling, TheLastReleaseLeavesTheObjectInThePoolWithoutItsParameter)
{
    int alive = 0;
    // Keeps only the address, without a reference, so that the release at the end of the block is
    // the last one.
    LNotification* first = nullptr;
    {
        RCPtr<LNotification> n = LNotification::Create(NID_VALUE_CHANGE, RCPtr<Counted>(new Counted(&alive)));
        first = n.Get();
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);
    EXPECT_EQ(alive, 0) << "a pooled notification lets go of its parameter";

    RCPtr<LHolder<double>> rate(new LHolder<double>());
    RCPtr<LNotification> again = LNotification::Create(NID_SAMPLE_RATE_CHANGE, rate);
    // The pooled object is handed out again with the new ID and parameter and a reference count of
    // 1, and the pool is empty.
    EXPECT_EQ(again.Get(), first);
    EXPECT_EQ(again->GetID(), InternID(NID_SAMPLE_RATE_CHANGE));
    EXPECT_EQ(again->GetParameter().Get(), rate.Get());
    EXPECT_EQ(again->GetRefCount(), 1);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
}

TEST_F(Pooling, AReleaseThatLeavesAnotherHolderDoesNotPool)
{
    RCPtr<LNotification> n = LNotification::Create(NID_IDLE);
    {
        // A second reference comes and goes while the first stays, so the count falls from 2 to 1
        // and the object must not reach the pool.
        RCPtr<LNotification> second = n;
    }
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
    EXPECT_EQ(n->GetRefCount(), 1);
}

TEST_F(Pooling, AnEmptyNameGivesNothingAndLeavesThePoolAlone)
{
    // The result is not kept, so the object goes to the pool at once.
    LNotification::Create(NID_IDLE);
    ASSERT_EQ(LNotification::GetPooledCount(), 1u);
    // The name must be refused before an object is taken from the pool, or the count below would
    // fall to 0.
    EXPECT_FALSE(LNotification::Create(u""));
    EXPECT_FALSE(LNotification::Create(nullptr));
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);
    LNotification::SetPoolingEnabled(false);
    // The same refusal is checked for the path that does not use the pool.
    EXPECT_FALSE(LNotification::Create(u""));
}

TEST_F(Pooling, SwitchingPoolingOffDestroysEveryPooledObject)
{
    int alive = 0;
    // Objects counted by a parameter that the test hands them only after they are pooled cannot
    // tell their own end; count the pool instead, and let LeakSanitizer see that none is left.
    RCPtr<LNotification> a = LNotification::Create(NID_LEFT_CLICK);
    // Both are held at the same time, so the second cannot reuse the first and two objects reach
    // the pool.
    RCPtr<LNotification> b = LNotification::Create(NID_RIGHT_CLICK);
    a = nullptr;
    b = nullptr;
    EXPECT_EQ(LNotification::GetPooledCount(), 2u);
    LNotification::SetPoolingEnabled(false);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u);
    // With pooling off, the release must still free the parameter, and the pool must stay empty.
    RCPtr<LNotification> fresh = LNotification::Create(NID_LEFT_CLICK, RCPtr<Counted>(new Counted(&alive)));
    fresh = nullptr;
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(LNotification::GetPooledCount(), 0u) << "with pooling off nothing is pooled";
}

TEST(Notification, CreateNewAlwaysAllocatesEvenWithPooling)
{
    LNotification::SetPoolingEnabled(true);
    // The temporary reference ends with this statement, so the address is that of an object now
    // waiting in the pool.
    LNotification* pooled = LNotification::Create(NID_IDLE).Get();
    RCPtr<LNotification> fresh = LNotification::CreateNew(NID_IDLE);
    EXPECT_NE(fresh.Get(), pooled);
    // Still 1: CreateNew left the pooled object where it was.
    EXPECT_EQ(LNotification::GetPooledCount(), 1u);
    // Switched off before the new object is released, so that one is not pooled and later tests
    // find the pool empty.
    LNotification::SetPoolingEnabled(false);
}
} // namespace
