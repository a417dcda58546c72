// One page of several, chosen by a row of tab buttons. The children of the part "buttonHolder"
// are the tabs, those of "pageHolder" the pages; a tab's page is the page that bears the tab
// button's name. Tab indices are positions in the button holder's stored order, except in
// SelectTabAt, which counts in its tab order. Listeners hear of a change before it happens and
// may refuse or redirect it. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/Controls/Framework/Panel.h"

namespace QV
{
// "NID_TAB_BECOMING_UNSELECTED": a listener that writes another new index refuses the change
// (the current index keeps the tab) or redirects it; both in stored order.
class LTabBecomingUnselectedParams : public virtual LRefCountedObject
{
public:
    LTabBecomingUnselectedParams(LONG current, LONG next) : mCurrentIndex(current), mNewIndex(next) {}

    LONG mCurrentIndex;
    LONG mNewIndex;
};

class LTabControl : public LPanel
{
    QV_DECLARE_CONTROL_HANDLER(LTabControl);

public:
    LTabControl(const ControlRCPtr& parent, const WideString& name);

    // A shown tab control focuses its selected page.
    void OnConditionsChanged(const LConditionsParam& conditions) override;
    // Once initialized, the pages follow the selection again.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    // Selects the first tab in tab order, then listens to the tab buttons' clicks. E_FAIL when
    // the panel fails; the selection's failure (no holders, no first button) is answered before
    // any click is listened to.
    HRESULT Initialize() override;

    // 0 without a button holder.
    virtual ULONG GetTabCount();
    // The last tab bearing the name; -1 for none.
    virtual LONG GetTabIndex(const WideString& name);
    // Empty without a button holder; an index outside the tabs raises a runtime error.
    virtual WideString GetTabName(ULONG index);
    virtual LONG GetSelectedIndex();
    // The page holder's child at the selected index in stored order; null without a selection
    // or with fewer pages.
    virtual ControlRCPtr GetSelectedPage();
    virtual WideString GetSelectedTabName();
    // The page bearing the name of a tab, created when its creation was deferred; null for a
    // name no tab bears, or when there is no such page.
    virtual ControlRCPtr GetPage(const WideString& name);
    virtual ControlRCPtr GetPageAt(ULONG index);
    virtual ControlRCPtr GetButton(const WideString& name);
    // Null for an index outside the tabs.
    virtual ControlRCPtr GetButtonAt(ULONG index);
    // 0, or E_FAIL without both holders. A name no tab bears shows no page and is announced
    // with a null page. A refused change answers what selecting the tab kept answers.
    virtual HRESULT SelectTab(const WideString& name);
    // The tab at that position of the tab order, which must be a button; else E_FAIL.
    virtual HRESULT SelectTabAt(ULONG index);
    virtual void OnTabSelected(LONG index) {} // hook

    const ControlRCPtr& GetButtonHolder() const { return mButtonHolder; }
    const ControlRCPtr& GetPageHolder() const { return mPageHolder; }

protected:
    ~LTabControl() override;

private:
    // The tab a listener wrote, in stored order; E_FAIL for an index outside the tabs.
    HRESULT SelectRedirected(LONG index);
    NHRESULT OnTabButtonClick(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);

    ControlRCPtr mButtonHolder;
    ControlRCPtr mPageHolder;
    WideString mSelectedName;
    // Set while listeners are asked and while the tab they chose is selected: neither that tab
    // nor one a listener selects itself is put to them again.
    bool mAsking = false;
};

using TabControlRCPtr = RCPtr<LTabControl>;
} // namespace QV
