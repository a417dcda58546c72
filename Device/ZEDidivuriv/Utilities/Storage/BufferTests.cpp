#include "Device/ZEDidivuriv/Utilities/Storage/Buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace QV;

namespace
{
// The system allocator, with failures that a test switches on.
class FailingAllocator final : public IAllocator
{
public:
    bool fail = false;

    void* Malloc(ULONG size) override { return fail ? nullptr : std::malloc(size); }
    void* Calloc(ULONG count, ULONG size) override { return fail ? nullptr : std::calloc(count, size); }
    void* Realloc(void* block, ULONG size) override { return fail ? nullptr : std::realloc(block, size); }
    void Free(void* block) override { std::free(block); }
};

FailingAllocator gFailingAllocator;

IAllocator* GetFailingAllocator()
{
    return &gFailingAllocator;
}

class AllocationFailures : public ::testing::Test
{
protected:
    void TearDown() override { gFailingAllocator.fail = false; }
};

// ---- Capacity trajectories ----------------------------------------------------------------------
enum class Op
{
    Allocate,
    Resize
};

struct Step
{
    Op op;
    ULONG size;
    ULONG capacity;
    bool keepsBlock; // the block may not move
};

struct Trajectory
{
    const char* name;
    std::function<std::shared_ptr<IBuffer>()> make;
    std::vector<Step> steps;
};

template <class Buffer> std::shared_ptr<IBuffer> Make()
{
    auto buffer = std::make_shared<Buffer>();
    return std::shared_ptr<IBuffer>(buffer, buffer.get());
}

template <ULONG G, ULONG S> using ByteBuffer = BufferT<G, S, 8, char*>;

class CapacityTrajectories : public ::testing::TestWithParam<Trajectory>
{
};

TEST_P(CapacityTrajectories, FollowTheGranuleAndGiveBackOnlyBeyondTheSlack)
{
    const auto buffer = GetParam().make();
    for (const Step& step : GetParam().steps)
    {
        const void* before = buffer->GetData();
        const ULONG answer =
            step.op == Op::Allocate ? buffer->Allocate(step.size) : buffer->Resize(step.size);
        const std::string what =
            std::string(step.op == Op::Allocate ? "Allocate(" : "Resize(") + std::to_string(step.size) + ")";
        EXPECT_EQ(answer, step.size) << what;
        EXPECT_EQ(buffer->GetSize(), step.size) << what;
        EXPECT_EQ(buffer->GetCapacity(), step.capacity) << what;
        EXPECT_EQ(buffer->GetData() == nullptr, step.capacity == 0) << what;
        if (step.keepsBlock)
        {
            EXPECT_EQ(buffer->GetData(), before) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CapacityTrajectories,
    ::testing::Values(
        Trajectory{"Queue1024",
                   &Make<ByteBuffer<1024, 1024>>,
                   {{Op::Resize, 1, 1024, false},
                    {Op::Resize, 1024, 1024, true},
                    {Op::Resize, 1025, 2048, false},
                    {Op::Resize, 1024, 2048, true},
                    {Op::Resize, 1023, 1024, false},
                    {Op::Resize, 0, 1024, true}}},
        Trajectory{"Granule4",
                   &Make<ByteBuffer<4, 0>>,
                   {{Op::Resize, 5, 8, false},
                    {Op::Resize, 5, 8, true},
                    {Op::Resize, 8, 8, true},
                    {Op::Resize, 4, 4, false},
                    {Op::Resize, 5, 8, false},
                    {Op::Resize, 0, 0, false}}},
        Trajectory{"Pool400",
                   &Make<ByteBuffer<400, 6400>>,
                   {{Op::Allocate, 1, 400, false}, {Op::Allocate, 401, 800, false}}},
        Trajectory{"String",
                   &Make<ByteBuffer<1, 128>>,
                   {{Op::Resize, 300, 300, false},
                    {Op::Resize, 200, 300, true},
                    {Op::Resize, 100, 100, false},
                    {Op::Resize, 228, 228, false}}},
        Trajectory{"Pool16",
                   &Make<ByteBuffer<16, 6400>>,
                   {{Op::Resize, 1, 16, false},
                    {Op::Resize, 17, 32, false},
                    {Op::Resize, 5, 32, true},
                    {Op::Resize, 0, 32, true},
                    {Op::Allocate, 0, 0, false}}},
        Trajectory{"Pool8192",
                   &Make<ByteBuffer<8192, 6400>>,
                   {{Op::Resize, 8192, 8192, false}, {Op::Resize, 1, 8192, true}, {Op::Resize, 0, 0, false}}},
        Trajectory{"Exact",
                   &Make<ByteBuffer<1, 0>>,
                   {{Op::Resize, 10, 10, false},
                    {Op::Resize, 10, 10, true},
                    {Op::Resize, 9, 9, false},
                    {Op::Allocate, 12, 12, false},
                    {Op::Allocate, 12, 12, true}}},
        Trajectory{"Doubles",
                   &Make<ByteBuffer<8, 0>>,
                   {{Op::Allocate, 3, 8, false}, {Op::Allocate, 8, 8, true}, {Op::Resize, 16, 16, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Allocate, ToTheSameRoundedCapacityKeepsTheBlockAndItsBytes)
{
    ByteBuffer<4, 0> buffer;
    buffer.Allocate(5);
    std::memcpy(buffer.GetData(), "abcde", 5);
    const void* block = buffer.GetData();
    buffer.Allocate(7);
    EXPECT_EQ(buffer.GetData(), block);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 5), "abcde");
}

TEST(Resize, KeepsTheContentsThroughAReallocation)
{
    ByteBuffer<4, 0> buffer;
    buffer.Resize(6);
    std::memcpy(buffer.GetData(), "abcdef", 6);
    buffer.Resize(4000);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 6), "abcdef");
    buffer.Resize(3);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 3), "abc");
}

// ---- Fill and Fill16 --------------------------------------------------------------------------
struct FillCase
{
    const char* name;
    ULONG size;
    bool sixteen;
    ULONG offset;
    LONG count;
    HRESULT result;
    const char* after; // '.' untouched, 'x' written
};

class Fills : public ::testing::TestWithParam<FillCase>
{
};

TEST_P(Fills, StayWithinTheSize)
{
    const FillCase& c = GetParam();
    ByteBuffer<1, 0> buffer(c.size);
    buffer.Fill('.', 0, -1);
    const HRESULT result =
        c.sixteen ? buffer.Fill16(0x7878, c.offset, c.count) : buffer.Fill('x', c.offset, c.count);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), c.size), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Fills,
    ::testing::Values(FillCase{"Range", 10, false, 3, 4, S_OK, "...xxxx..."},
                      FillCase{"ToTheEnd", 10, false, 7, -1, S_OK, ".......xxx"},
                      FillCase{"EmptyAtTheEnd", 10, false, 10, -1, S_OK, ".........."},
                      FillCase{"NothingAtTheEnd", 10, false, 10, 0, S_OK, ".........."},
                      FillCase{"OffsetPastTheEnd", 10, false, 11, -1, E_INVALIDARG, ".........."},
                      FillCase{"CountPastTheEnd", 10, false, 0, 11, E_INVALIDARG, ".........."},
                      FillCase{"WrappingOffset", 10, false, 0xFFFFFFF0u, 0x12, E_INVALIDARG, ".........."},
                      FillCase{"WrappingOffsetToTheEnd", 10, false, 0xFFFFFFF0u, -1, E_INVALIDARG,
                               ".........."},
                      FillCase{"HugeCount", 10, false, 2, 0x7FFFFFFF, E_INVALIDARG, ".........."},
                      FillCase{"Units", 10, true, 2, 4, S_OK, "..xxxxxxxx"},
                      FillCase{"UnitsPastTheEnd", 10, true, 2, 5, E_INVALIDARG, ".........."},
                      FillCase{"OddOffsetToTheEnd", 10, true, 1, -1, S_OK, ".xxxxxxxx."},
                      FillCase{"OddSizeToTheEnd", 9, true, 0, -1, S_OK, "xxxxxxxx."},
                      FillCase{"UnitsWrappingOffset", 10, true, 0xFFFFFFFEu, 2, E_INVALIDARG, ".........."},
                      FillCase{"UnitsWrappingCount", 10, true, 2, 0x7FFFFFFF, E_INVALIDARG, ".........."},
                      FillCase{"UnitsOffsetPastTheEnd", 10, true, 11, -1, E_INVALIDARG, ".........."}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Shared buffers ---------------------------------------------------------------------------
struct ConstructionCase
{
    const char* name;
    std::function<IBufferRCPtr()> make;
    ULONG size;
    ULONG capacity;
    bool zeroed;
};

template <ULONG G, ULONG S> std::function<IBufferRCPtr()> Shared(ULONG size, ULONG reserve, bool zeroFill)
{
    return [=]
    {
        IBufferRCPtr buffer;
        CreateLIBuffer<G, S>(buffer, size, reserve, zeroFill);
        return buffer;
    };
}

class SharedConstruction : public ::testing::TestWithParam<ConstructionCase>
{
};

TEST_P(SharedConstruction, KeepsAReserveOnlyWithinTheSlack)
{
    const IBufferRCPtr buffer = GetParam().make();
    EXPECT_EQ(buffer->GetSize(), GetParam().size);
    EXPECT_EQ(buffer->GetCapacity(), GetParam().capacity);
    EXPECT_EQ(buffer->GetRefCount(), 1);
    EXPECT_TRUE(buffer->IsShareable());
    if (GetParam().zeroed)
    {
        EXPECT_EQ(std::string(static_cast<const char*>(buffer->GetData()), GetParam().size),
                  std::string(GetParam().size, '\0'));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedConstruction,
    ::testing::Values(ConstructionCase{"ZeroFilled", Shared<1, 128>(10, 0, true), 10, 10, true},
                      ConstructionCase{"ReserveWithinSlack", Shared<1, 128>(10, 100, false), 10, 100, false},
                      ConstructionCase{"ReserveBeyondSlack", Shared<1, 128>(10, 300, false), 10, 10, false},
                      ConstructionCase{"LargeReserve", Shared<1, 128>(10, 1000, true), 10, 10, true},
                      ConstructionCase{"ReserveOnlyStays", Shared<1, 128>(0, 100, false), 0, 100, false},
                      ConstructionCase{"ExactIgnoresReserve", Shared<1, 0>(10, 100, true), 10, 10, true},
                      ConstructionCase{"Empty", Shared<1, 0>(0, 0, true), 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

IBufferRCPtr Digits()
{
    IBufferRCPtr buffer;
    CreateLIBuffer(buffer, 10, 0, false);
    for (int i = 0; i < 10; ++i)
        static_cast<char*>(buffer->GetData())[i] = static_cast<char>('0' + i);
    return buffer;
}

std::string Contents(const IBufferRCPtr& buffer)
{
    return std::string(static_cast<const char*>(buffer->GetData()), buffer->GetSize());
}

struct CloneCase
{
    ULONG size;
    ULONG offset;
    std::string expected;
};

class Clones : public ::testing::TestWithParam<CloneCase>
{
};

TEST_P(Clones, CopyTheBytesFromTheOffsetAndZeroTheRest)
{
    const IBufferRCPtr source = Digits();
    const IBufferRCPtr clone = source->CreateSizedCopy(GetParam().size, GetParam().offset);
    EXPECT_NE(clone.Get(), source.Get());
    EXPECT_EQ(clone->GetRefCount(), 1);
    EXPECT_EQ(Contents(clone), GetParam().expected);
    EXPECT_EQ(Contents(source), "0123456789");
}

INSTANTIATE_TEST_SUITE_P(Table, Clones,
                         ::testing::Values(CloneCase{4, 0, "0123"},
                                           CloneCase{20, 6, std::string("6789") + std::string(16, '\0')},
                                           CloneCase{8, 12, std::string(8, '\0')},
                                           CloneCase{3, 10, std::string(3, '\0')}, CloneCase{0, 0, ""}));

TEST(CreateCopy, IsADistinctShareableBufferWithTheSameBytes)
{
    const IBufferRCPtr source = Digits();
    source->SetUnshareable(true);
    const RCPtr<LRefCountedObject> copy = source->CreateCopy();
    const auto buffer = IBufferRCPtr::Downcast(copy);
    ASSERT_TRUE(buffer);
    EXPECT_NE(buffer.Get(), source.Get());
    EXPECT_EQ(copy->GetRefCount(), 2); // the result and the downcast pointer
    EXPECT_TRUE(buffer->IsShareable());
    EXPECT_EQ(Contents(buffer), "0123456789");
    source->SetUnshareable(false);
}

TEST(CreateCopy, OfAnEmptyBufferHoldsNoBlock)
{
    IBufferRCPtr empty;
    CreateLIBuffer(empty, 0, 0, true);
    const auto copy = IBufferRCPtr::Downcast(empty->CreateCopy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->GetSize(), 0u);
    EXPECT_EQ(copy->GetCapacity(), 0u);
    EXPECT_EQ(copy->GetData(), nullptr);
}

TEST(SharedBuffers, AreCopiedWhenAnUnshareableOneIsTakenASecondTime)
{
    const IBufferRCPtr first = Digits();
    first->SetUnshareable(true);
    const IBufferRCPtr second(first);
    EXPECT_NE(second.Get(), first.Get());
    EXPECT_EQ(Contents(second), "0123456789");
    EXPECT_EQ(first->GetRefCount(), 1);
    first->SetUnshareable(false);
}

// ---- Allocation failures ---------------------------------------------------------------------
using FailingBytes = BufferT<4, 0, 8, char*, &GetFailingAllocator>;
using FailingShared = LBufferT<1, 128, 8, char*, &GetFailingAllocator>;

bool IsFrameworkBadAlloc(const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::bad_alloc& e)
    {
        return dynamic_cast<const ExceptionBase*>(&e) != nullptr;
    }
    return false;
}

TEST_F(AllocationFailures, RaiseBadAllocAndLeaveTheBufferAsItWas)
{
    FailingBytes buffer;
    buffer.Resize(6);
    std::memcpy(buffer.GetData(), "abcdef", 6);
    const void* block = buffer.GetData();
    gFailingAllocator.fail = true;

    const std::vector<std::pair<const char*, std::function<void()>>> failing = {
        {"grow", [&] { buffer.Resize(100); }},
        {"shrink past the slack", [&] { buffer.Resize(1); }},
        {"allocate", [&] { buffer.Allocate(100); }},
        {"rounding past 32 bits", [&] { buffer.Resize(0xFFFFFFFFu); }},
    };
    for (const auto& [what, action] : failing)
    {
        EXPECT_TRUE(IsFrameworkBadAlloc(action)) << what;
        EXPECT_EQ(buffer.GetSize(), 6u) << what;
        EXPECT_EQ(buffer.GetCapacity(), 8u) << what;
        EXPECT_EQ(buffer.GetData(), block) << what;
        EXPECT_EQ(std::string(static_cast<const char*>(buffer.GetData()), 6), "abcdef") << what;
    }
    // Steps that need no new block still work.
    EXPECT_EQ(buffer.Resize(7), 7u);
    EXPECT_EQ(buffer.Allocate(0), 0u);
}

TEST_F(AllocationFailures, InConstructionLeaveNothingBehind)
{
    gFailingAllocator.fail = true;
    EXPECT_TRUE(IsFrameworkBadAlloc([] { FailingBytes buffer(10); }));
    EXPECT_TRUE(IsFrameworkBadAlloc([] { IBufferRCPtr buffer(new FailingShared(10, 0, true)); }));
}

TEST_F(AllocationFailures, OfACloneLeaveTheSourceIntact)
{
    IBufferRCPtr source(new FailingShared(4, 0, false));
    std::memcpy(source->GetData(), "wxyz", 4);
    gFailingAllocator.fail = true;
    IBufferRCPtr clone;
    EXPECT_TRUE(IsFrameworkBadAlloc([&] { source->Clone(clone, 8, 0); }));
    EXPECT_FALSE(clone);
    EXPECT_EQ(Contents(source), "wxyz");
}
} // namespace
