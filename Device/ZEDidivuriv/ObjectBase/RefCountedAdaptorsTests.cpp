/*
 * Checks the adaptors by what shows from outside: reference counts, texts and the order in which
 * parts are destroyed. That order is read from a log which the sample objects write to in their
 * destructors, so the log must outlive them and is declared first in each test. Where a tag or
 * wrapped object is handed over as a temporary, the adaptor is left as its sole holder, and
 * clearing the outside pointer destroys the whole group.
 */
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QV;

namespace Samples
{
// Records the order in which parts of an object go.
using Log = std::vector<std::string>;

struct Logged
{
    // Not owned; the destructor writes through it, and copies share the same log.
    Log* log;
    std::string name;
    Logged(Log& log, std::string name) : log(&log), name(std::move(name)) {}
    // A copy writes its own entry when it goes, so temporaries show up in the log too.
    Logged(const Logged&) = default;
    ~Logged() { log->push_back(name); }
};

class LoggedObject : public virtual LRefCountedObject
{
public:
    LoggedObject(Log& log, std::string name) : mLogged(log, std::move(name)) {}

private:
    Logged mLogged;
};

WideString LoggedKeyToString(const Logged& key)
{
    return WideString(key.name.c_str());
}

using LoggedPair = LPair<Logged, Logged, &LoggedKeyToString, LTaggableObject>;

WideString IndexToString(const int& index)
{
    const std::string digits = std::to_string(index);
    return WideString(digits.c_str());
}

using IndexPair = LPair<int, double, &IndexToString, LTaggableObject>;

// A class combining two framework bases, each with the counted header as a virtual base.
class HolderWithTag : public LHolder<int>, public LTaggableObject
{
};

using StringWrapper = LWrapperStringable<WideString, &StringToString, LTaggableObject>;

// Its implicit copy constructor copies the tag, while the root's copy constructor starts the count
// and the shareable flag afresh.
class Swatch : public LTaggableObject
{
};
} // namespace Samples

namespace
{
using namespace Samples;

TEST(Holders, HoldTheZeroValueUntilTheirCreatorSetsOne)
{
    RCPtr<LHolder<bool>> flag(new LHolder<bool>);
    RCPtr<LHolder<int>> number(new LHolder<int>);
    RCPtr<LHolder<LONG>> size(new LHolder<LONG>);
    RCPtr<LHolder<double>> rate(new LHolder<double>);
    EXPECT_FALSE(flag->GetValue());
    EXPECT_EQ(number->GetValue(), 0);
    EXPECT_EQ(size->GetValue(), 0);
    EXPECT_EQ(rate->GetValue(), 0.0);

    rate->SetValue(48000.0);
    EXPECT_EQ(rate->GetValue(), 48000.0);
}

TEST(Holders, CombinedWithAnotherFrameworkBaseShareOneCount)
{
    RCPtr<HolderWithTag> both(new HolderWithTag);
    RCPtr<LHolder<int>> asHolder(both);
    RCPtr<LTaggableObject> asTaggable(both);
    // Three pointers of different types raise one count because both bases share a single virtual
    // root.
    EXPECT_EQ(both->GetRefCount(), 3);
    EXPECT_TRUE(asHolder->IsSameObject(asTaggable.Get()));
}

TEST(Tags, CarryAnyObjectThatReadersFindByItsClass)
{
    RCPtr<LTaggableObject> box(new LTaggableObject);
    EXPECT_FALSE(box->GetTag());

    RCPtr<LHolder<int>> index(new LHolder<int>);
    index->SetValue(3);
    box->SetTag(index);
    // GetTag returns a temporary pointer that is gone after this statement; held stays valid
    // because box and index still hold the object.
    const auto* held = dynamic_cast<const LHolder<int>*>(box->GetTag().Get());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetValue(), 3);
    EXPECT_EQ(dynamic_cast<const LHolder<bool>*>(box->GetTag().Get()), nullptr);
}

TEST(Tags, ReplacingATagWithItselfChangesNoCountAndEmptyingItReleasesIt)
{
    Log log;
    RCPtr<LTaggableObject> box(new LTaggableObject);
    RCPtr<LoggedObject> tag(new LoggedObject(log, "tag"));
    box->SetTag(tag);
    EXPECT_EQ(tag->GetRefCount(), 2);
    // Assigning the object already held returns early, so only the argument's temporary reference
    // comes and goes.
    box->SetTag(tag);
    EXPECT_EQ(tag->GetRefCount(), 2);

    box->SetTag(nullptr);
    EXPECT_EQ(tag->GetRefCount(), 1);
    tag = nullptr;
    EXPECT_EQ(log, Log{"tag"});
}

TEST(Tags, GoWithTheirObject)
{
    Log log;
    RCPtr<LTaggableObject> box(new LTaggableObject);
    box->SetTag(RCPtr<LoggedObject>(new LoggedObject(log, "tag")));
    EXPECT_TRUE(log.empty());
    box = nullptr;
    EXPECT_EQ(log, Log{"tag"});
}

TEST(Tags, AreSharedByACopyOfTheirObjectWhichStartsUnreferencedAndShareable)
{
    RCPtr<Swatch> original(new Swatch);
    RCPtr<LHolder<int>> tag(new LHolder<int>);
    original->SetTag(tag);
    original->SetUnshareable(true);

    auto* copy = new Swatch(*original);
    EXPECT_EQ(copy->GetRefCount(), 0);
    // Held by tag, by the original and by the copy, whose own tag pointer took a reference.
    EXPECT_EQ(tag->GetRefCount(), 3);
    RCPtr<Swatch> first(copy);
    // Had the copy inherited the unshareable mark, this second holder would call CreateCopy, which
    // Swatch does not override, and throw.
    RCPtr<Swatch> second(first);
    EXPECT_EQ(second.Get(), copy);
    EXPECT_EQ(copy->GetRefCount(), 2);
}

TEST(ConstWrappers, ShowTheTextOfTheWrappedObjectOrNothing)
{
    RCPtr<LTaggableConstWrapper> empty = LTaggableConstWrapper::Create(nullptr);
    EXPECT_EQ(empty->ToString(), u"");
    EXPECT_FALSE(empty->GetTag());

    ConstRCPtr<LHolder<int>> holder(new LHolder<int>);
    RCPtr<LTaggableConstWrapper> wrapper = LTaggableConstWrapper::Create(holder);
    // LHolder has no ToString of its own, so the root's default text comes through the wrapper.
    EXPECT_EQ(wrapper->ToString(), u"LRefCountedObject::ToString() not overridden. Returning TypeName: "
                                   u"QV::LHolder<int>");
    EXPECT_EQ(holder->GetRefCount(), 2);
    EXPECT_EQ(wrapper->GetRefCount(), 1);
}

TEST(ConstWrappers, ReleaseTheWrappedObjectBeforeTheTag)
{
    Log log;
    RCPtr<LTaggableConstWrapper> wrapper =
        LTaggableConstWrapper::Create(RCPtr<LoggedObject>(new LoggedObject(log, "wrapped")));
    wrapper->SetTag(RCPtr<LoggedObject>(new LoggedObject(log, "tag")));
    wrapper = nullptr;
    // A derived class's members go before those of its base, so mWrapped is released ahead of
    // mTag.
    EXPECT_EQ(log, (Log{"wrapped", "tag"}));
}

TEST(StringWrappers, AnswerTheirOwnText)
{
    RCPtr<StringWrapper> text(new StringWrapper(u"Line 1/2"));
    EXPECT_EQ(text->ToString(), u"Line 1/2");
    EXPECT_EQ(*text, u"Line 1/2");
    text->SetTag(RCPtr<LHolder<int>>(new LHolder<int>));
    EXPECT_TRUE(text->GetTag());
}

TEST(Wrappers, MakeAPlainClassCountedAndDestroyItWithTheObject)
{
    Log log;
    RCPtr<LWrapper<Logged, LRefCountedObject>> wrapped(new LWrapper<Logged, LRefCountedObject>(log, "plain"));
    EXPECT_EQ(wrapped->name, "plain");
    ConstRCPtr<LRefCountedObject> other(wrapped);
    EXPECT_EQ(wrapped->GetRefCount(), 2);
    wrapped = nullptr;
    EXPECT_TRUE(log.empty());
    // The last holder knows only the root type; the root's virtual destructor still destroys the
    // Logged part.
    other = nullptr;
    EXPECT_EQ(log, Log{"plain"});
}

TEST(Pairs, TakeTheirTextFromTheKeyAlone)
{
    for (double value : {0.0, -1.5, 44100.0})
    {
        RCPtr<IndexPair> pair(new IndexPair(-12, value));
        EXPECT_EQ(pair->ToString(), u"-12") << value;
        EXPECT_EQ(pair->value, value);
    }
    RCPtr<IndexPair> pair(new IndexPair(7, 0.0));
    EXPECT_EQ(pair->ToString(), u"7");
    // The text is made anew on each call, so a changed key shows at once.
    pair->key = 8;
    EXPECT_EQ(pair->ToString(), u"8");
}

TEST(Pairs, DestroyTheValueThenTheKeyThenTheTag)
{
    Log log;
    RCPtr<LoggedPair> pair(new LoggedPair(Logged(log, "key"), Logged(log, "value")));
    log.clear(); // the arguments' temporaries
    pair->SetTag(RCPtr<LoggedObject>(new LoggedObject(log, "tag")));
    pair = nullptr;
    // The pair's members go in reverse order of declaration. The taggable base is a virtual base,
    // destroyed after them, so the tag comes last.
    EXPECT_EQ(log, (Log{"value", "key", "tag"}));
}

TEST(Pairs, MarkedUnshareableCannotBeTakenTwice)
{
    RCPtr<IndexPair> pair(new IndexPair(1, 1.0));
    pair->SetUnshareable(true);
    RCPtr<IndexPair> second;
    // Taking a second reference to an unshareable object asks for a copy. IndexPair inherits the
    // throwing CreateCopy, and the pointer gives its reference back before the exception leaves.
    EXPECT_THROW(second = pair, Exception<std::logic_error>);
    EXPECT_FALSE(second);
    EXPECT_EQ(pair->GetRefCount(), 1);
}
} // namespace
