#include "Device/ZEDidivuriv/Utilities/Storage/ClassInstanceRegistry.h"

#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"

#include <gtest/gtest.h>

namespace QV::Testing
{
namespace
{
// A registered class: every instance is in the registry from its creation.
class LRegistered;
ConstRCPtrArray<LRegistered, 1, 0> gRegistered;

class LRegistered : public virtual LRefCountedObject
{
public:
    static ConstRCPtr<LRegistered> Create(bool* destroyed)
    {
        ConstRCPtr<LRegistered> created(new LRegistered(destroyed));
        Register(gRegistered, gRegistered.GetCount(), created);
        return created;
    }

    HRESULT ReleaseInternalReferences() override { return mLastResult = ReleaseRegisteredInstance(gRegistered, *this); }

    mutable HRESULT mLastResult = S_FALSE;

private:
    explicit LRegistered(bool* destroyed) : mDestroyed(destroyed) {}
    ~LRegistered() override { *mDestroyed = true; }

    bool* mDestroyed;
};

TEST(ClassInstanceRegistry, TheOnlyOutsideReferenceTakesTheInstanceOutAndDestroysIt)
{
    bool destroyed = false;
    ConstRCPtr<LRegistered> instance = LRegistered::Create(&destroyed);
    EXPECT_EQ(gRegistered.GetCount(), 1u);
    EXPECT_EQ(instance->GetRefCount(), 2);
    EXPECT_EQ(instance->GetInternalRefCount(), 1);
    instance = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(gRegistered.GetCount(), 0u);
}

TEST(ClassInstanceRegistry, WithTwoOutsideReferencesTheSecondReleaseDestroys)
{
    bool destroyed = false;
    ConstRCPtr<LRegistered> first = LRegistered::Create(&destroyed);
    ConstRCPtr<LRegistered> second = first;
    first = nullptr;
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(gRegistered.GetCount(), 1u);
    second = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(gRegistered.GetCount(), 0u);
}

TEST(ClassInstanceRegistry, OnlyTheReleasedInstanceLeaves)
{
    bool destroyed[3] = {};
    ConstRCPtr<LRegistered> a = LRegistered::Create(&destroyed[0]);
    ConstRCPtr<LRegistered> b = LRegistered::Create(&destroyed[1]);
    ConstRCPtr<LRegistered> c = LRegistered::Create(&destroyed[2]);
    b = nullptr;
    ASSERT_EQ(gRegistered.GetCount(), 2u);
    EXPECT_EQ(gRegistered.GetData()[0].Get(), a.Get());
    EXPECT_EQ(gRegistered.GetData()[1].Get(), c.Get());
    a = nullptr;
    c = nullptr;
    EXPECT_EQ(gRegistered.GetCount(), 0u);
}

TEST(ClassInstanceRegistry, AnInstanceNoLongerRegisteredOnlyReportsWhetherItCanGo)
{
    bool destroyed = false;
    ConstRCPtr<LRegistered> instance = LRegistered::Create(&destroyed);
    ConstRCPtr<LRegistered> other = instance;
    EXPECT_TRUE(LeaveRegistry(gRegistered, *instance));
    EXPECT_EQ(instance->GetInternalRefCount(), 0);
    EXPECT_FALSE(LeaveRegistry(gRegistered, *instance));

    auto* object = const_cast<LRegistered*>(instance.Get());
    EXPECT_EQ(object->ReleaseInternalReferences(), E_FAIL) << "two references are held";
    other = nullptr;
    EXPECT_EQ(object->ReleaseInternalReferences(), S_OK);
    EXPECT_EQ(instance->GetRefCount(), 1);
    instance = nullptr;
    EXPECT_TRUE(destroyed);
}

// The control edit dialog's doubles: the dialog registers itself when opened and makes itself
// its look-name combo box's context-menu receiver, both counted as internal references.
class LComboBoxDouble : public virtual LRefCountedObject
{
public:
    ConstRCPtr<LRefCountedObject> GetContextMenuReceiver() const { return mReceiver; }
    HRESULT SetContextMenuReceiver(const ConstRCPtr<LRefCountedObject>& receiver)
    {
        if (receiver.Get() != mReceiver.Get())
            mReceiver = receiver;
        return S_OK;
    }

private:
    ConstRCPtr<LRefCountedObject> mReceiver;
};

class LEditDialogDouble;
RCPtrArray<LEditDialogDouble, 1, 0> gEditDialogs;

class LEditDialogDouble : public virtual LRefCountedObject
{
public:
    static RCPtr<LEditDialogDouble> Open(bool* destroyed)
    {
        RCPtr<LEditDialogDouble> dialog(new LEditDialogDouble(destroyed));
        Register(gEditDialogs, gEditDialogs.GetCount(), dialog);
        dialog->mComboBox->SetContextMenuReceiver(ConstRCPtr<LRefCountedObject>(dialog.Get()));
        dialog->IncrementInternalRefCount();
        return dialog;
    }

    void OnClosed() { LeaveRegistry(gEditDialogs, *this); }

    HRESULT ReleaseInternalReferences() override
    {
        ReleaseEditDialogReferences(gEditDialogs, *this, mComboBox.Get());
        mShutDown = true;
        return LRefCountedObject::ReleaseInternalReferences();
    }

    RCPtr<LComboBoxDouble> mComboBox{new LComboBoxDouble};
    bool mShutDown = false;

private:
    explicit LEditDialogDouble(bool* destroyed) : mDestroyed(destroyed) {}
    ~LEditDialogDouble() override { *mDestroyed = true; }

    bool* mDestroyed;
};

TEST(EditDialogRegistry, TheLastReleaseClearsTheComboBoxReceiverAndLeavesTheRegistry)
{
    bool destroyed = false;
    RCPtr<LEditDialogDouble> dialog = LEditDialogDouble::Open(&destroyed);
    RCPtr<LComboBoxDouble> comboBox = dialog->mComboBox;
    EXPECT_EQ(gEditDialogs.GetCount(), 1u);
    dialog = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(comboBox->GetContextMenuReceiver().Get(), nullptr);
    EXPECT_EQ(gEditDialogs.GetCount(), 0u);
}

TEST(EditDialogRegistry, AClosedDialogLeavesAtOnceAndKeepsItsReceiverWhileHeld)
{
    bool destroyed = false;
    RCPtr<LEditDialogDouble> dialog = LEditDialogDouble::Open(&destroyed);
    RCPtr<LComboBoxDouble> comboBox = dialog->mComboBox;

    dialog->OnClosed();
    EXPECT_EQ(gEditDialogs.GetCount(), 0u);
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(dialog->mShutDown) << "the caller still holds the dialog";
    EXPECT_EQ(comboBox->GetContextMenuReceiver().Get(), static_cast<const LRefCountedObject*>(dialog.Get()));
    EXPECT_EQ(dialog->GetInternalRefCount(), 1);

    dialog = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(comboBox->GetContextMenuReceiver().Get(), nullptr);
}

TEST(EditDialogRegistry, ADialogHeldTwiceWhenClosedGoesWithTheLastReference)
{
    bool destroyed = false;
    RCPtr<LEditDialogDouble> dialog = LEditDialogDouble::Open(&destroyed);
    RCPtr<LEditDialogDouble> other = dialog;
    dialog->OnClosed();
    dialog = nullptr;
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(other->mShutDown);
    other = nullptr;
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(gEditDialogs.GetCount(), 0u);
}
} // namespace
} // namespace QV::Testing
