/*
 * Turns values reported for the device's standard-properties parameters into the state of a clock
 * combo, two choosers and a set of labels, and turns the user's picks into writes on the main
 * control. Initialize finds the parts and registers the handlers, and PostInitialize reads the
 * starting clock status. Reports then arrive through SetParamValueLocal, which parks a size or
 * clock index that comes before its range or list. Picks arrive as notifications, go out through
 * Write, and are undone on screen when it returns a negative result. The attached flag and the
 * clock type list decide together whether the rates can be chosen.
 */
#include "Device/Panel/Panel/UI/DriverStandardPropertiesPanel.h"

#include "Device/Panel/Panel/UI/MainControl.h"
#include "Device/Panel/Panel/UI/PanelEngine.h"
#include "Device/ZEDidivuriv/Controls/Framework/FlagScope.h"
#include "Device/ZEDidivuriv/Notification/NotificationNames.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

#include <cstring>
#include <stdexcept>

namespace QV
{
namespace
{
const char* const PropertiesPanelClassName = "LDriverStandardPropertiesPanel";
const WCHAR* const ClockComboPart = u"comboBoxClockSource";
const WCHAR* const BufferSizePart = u"panelBufferSize";
const WCHAR* const SampleRatePart = u"panelSampleRate";
const WCHAR* const BufferInfoPart = u"labelBufferInfo";
const WCHAR* const ExternalAbsentPart = u"labelClockExternalAbsent";
const WCHAR* const RateMismatchPart = u"labelClockRateMismatch";
const WCHAR* const LatencyParts[] = {u"labelInputLatencyLabel",      u"labelInputLatency",
                                     u"labelOutputLatencyLabel",     u"labelOutputLatency",
                                     u"labelRoundTripLatencyLabel",  u"labelRoundTripLatency"};
constexpr size_t InputLatency = 1;
constexpr size_t OutputLatency = 3;
constexpr size_t RoundTripLatency = 5;
const WCHAR* const LatencyFormat = u"%.0f";

// The writes' parameters, below the root's first ID.
constexpr LONG BufferSizeParam = LDriverStandardPropertiesPanel::ModuleOffset;
// The offsets step by two because each value is followed by its range or list: with ModuleOffset
// 2, size is 2, rate 4 and clock 6 below the root's first ID.
constexpr LONG SampleRateParam = LDriverStandardPropertiesPanel::ModuleOffset + 2;
constexpr LONG ClockSourceParam = LDriverStandardPropertiesPanel::ModuleOffset + 4;

// The rate list: [selected index, locked index, rate 0, rate 1, ...].
constexpr ULONG RateListHeader = 2;
constexpr ULONG LatencyBytes = 8;

// Packs four characters high byte first, so 's', 'p', 'd', 'f' gives 0x73706466. The casts to
// unsigned char keep a negative char from spreading its sign over the higher bytes.
constexpr ClockSourceType Code(char a, char b, char c, char d)
{
    return (ClockSourceType(static_cast<unsigned char>(a)) << 24) |
           (ClockSourceType(static_cast<unsigned char>(b)) << 16) |
           (ClockSourceType(static_cast<unsigned char>(c)) << 8) | ClockSourceType(static_cast<unsigned char>(d));
}

struct ClockSourceName
{
    ClockSourceType type;
    const WCHAR* key;
};

// Different codes may share one key, so a name cannot be turned back into a type; that is why the
// panel keeps the types beside the combo's items.
constexpr ClockSourceName ClockSourceNames[] = {
    {0, u"CLOCK_SOURCE_INTERNAL"},
    {Code('s', 'p', 'd', 'f'), u"CLOCK_SOURCE_SPDIF"},
    {Code('s', 'p', 'd', 'o'), u"CLOCK_SOURCE_SPDIF"},
    {Code('v', 'i', 'r', 't'), u"CLOCK_SOURCE_WORDCLOCK"},
    {Code('a', 'd', 't', 'o'), u"CLOCK_SOURCE_ADAT"},
    {Code('a', 'd', 't', '9'), u"CLOCK_SOURCE_ADAT"},
    {Code('a', 's', 'b', 'u'), u"CLOCK_SOURCE_AES"},
};

// Built by shifts, so the result does not depend on the host's byte order or the buffer's
// alignment. The bytes are joined unsigned and cast last: FF FF FF FF becomes -1.
LONG ReadLittleEndian32(const unsigned char* bytes)
{
    const ULONG value = ULONG(bytes[0]) | (ULONG(bytes[1]) << 8) | (ULONG(bytes[2]) << 16) | (ULONG(bytes[3]) << 24);
    return static_cast<LONG>(value);
}

// Accepts an empty pointer, because labels stay empty when FindParts stops early.
void Show(const RCPtr<LLabel>& label, bool shown)
{
    if (label)
        label->SetShown(shown);
}
} // namespace

// A linear search in which 0 is an ordinary entry, the internal clock. Null is the sole sign of an
// unknown type, and SetClockSources ends its list on it.
const WCHAR* ClockSourceKey(ClockSourceType type)
{
    for (const ClockSourceName& entry : ClockSourceNames)
        if (entry.type == type)
            return entry.key;
    return nullptr;
}

QV_IMPLEMENT_CONTROL_HANDLER(LDriverStandardPropertiesPanel, LPanel)

LDriverStandardPropertiesPanel::LDriverStandardPropertiesPanel(const ControlRCPtr& parent, const WideString& name)
    : LPanel(parent, name), IDriverStandardProperties(ParamCount)
{
}

LDriverStandardPropertiesPanel::~LDriverStandardPropertiesPanel()
{
    // The handler was built with a plain pointer to this panel, so it is let go here, while the
    // panel's own members still exist.
    mNotificationHandlerRCPtr = nullptr;
}

// RequirePart throws at the first missing part, so the order decides what survives. The combo and
// the two choosers come first: a skin without the buffer information label still gets working
// choosers, but no warning or latency labels.
void LDriverStandardPropertiesPanel::FindParts()
{
    mClockCombo = RequirePart<LComboBox>(ClockComboPart, PropertiesPanelClassName);
    mBufferSizePanel = RequirePart<LBufferSizePanel>(BufferSizePart, PropertiesPanelClassName);
    mSampleRatePanel = RequirePart<LSampleRatePanel>(SampleRatePart, PropertiesPanelClassName);
    mBufferInfoLabel = RequirePart<LLabel>(BufferInfoPart, PropertiesPanelClassName);
    mExternalAbsentLabel = RequirePart<LLabel>(ExternalAbsentPart, PropertiesPanelClassName);
    mRateMismatchLabel = RequirePart<LLabel>(RateMismatchPart, PropertiesPanelClassName);
    for (size_t i = 0; i < mLatencyLabels.size(); ++i)
        mLatencyLabels[i] = RequirePart<LLabel>(LatencyParts[i], PropertiesPanelClassName);
}

HRESULT LDriverStandardPropertiesPanel::Initialize()
{
    HRESULT result = LPanel::Initialize();
    if (result >= 0)
    {
        // Created before the parts are looked up, so it exists for the registrations below even
        // when the lookup is cut short.
        mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>>(
            new LNotificationHandler<LDriverStandardPropertiesPanel>(this));
        try
        {
            FindParts();
        }
        catch (const std::runtime_error&)
        {
            // A missing part: the parts found so far work, the others stay empty.
        }
        auto& handler = *mNotificationHandlerRCPtr;
        // Registration is per part: one that was not found is skipped without holding back the
        // others.
        if (mBufferSizePanel)
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LDriverStandardPropertiesPanel::OnBufferSizeChange,
                                                             NotificationDistributorRCPtr(mBufferSizePanel.Get()),
                                                             NID_BUFFER_SIZE_CHANGE));
        if (mSampleRatePanel)
            VERIFY_SUCCEEDED(handler.RegisterForNotification(&LDriverStandardPropertiesPanel::OnSampleRateChange,
                                                             NotificationDistributorRCPtr(mSampleRatePanel.Get()),
                                                             NID_SAMPLE_RATE_CHANGE));
        if (mClockCombo)
            VERIFY_SUCCEEDED(handler.RegisterForNotification(
                &LDriverStandardPropertiesPanel::OnClockSourceSelectionChange,
                NotificationDistributorRCPtr(mClockCombo.Get()), NID_SELECTION_CHANGE));
        // Any success code of the base class, and a lookup that was cut short, both end as plain
        // S_OK.
        result = S_OK;
    }
    // Runs after a failed base initialization too; the labels are then still empty and Show passes
    // over them.
    for (const RCPtr<LLabel>& label : mLatencyLabels)
        Show(label, false);
    return result;
}

// The status is read whatever the base class returned, and the base class's result is what the
// caller gets.
HRESULT LDriverStandardPropertiesPanel::PostInitialize()
{
    const HRESULT result = LPanel::PostInitialize();
    ReadClockStatus();
    return result;
}

void LDriverStandardPropertiesPanel::ReadClockStatus()
{
    VariantFast status;
    // Read by its place below the root: the module's own first ID is not given yet.
    if (LRootModuleEngine* engine = GetPanelEngine())
        engine->GetParamValue(ParamDescriptor{engine->GetRootFirstParamID() + ClockStatusParamOffset, VariantFast()},
                              status);
    SetExternalClockStatus(status.GetInt32());
    Show(mBufferInfoLabel, true);
}

LONG LDriverStandardPropertiesPanel::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value,
                                                        bool)
{
    // Holds a reference for the whole call, since showing a value or announcing a rate runs other
    // objects' code that might let go of the panel.
    const ControlRCPtr hold(this);
    // Subtracted as unsigned, so distant IDs wrap instead of overflowing a signed number. An ID
    // below the module's first turns negative and, like offset 7 and above, ends in the default
    // case.
    const LONG offset = static_cast<LONG>(static_cast<ULONG>(descriptor.ParamID) -
                                          static_cast<ULONG>(GetFirstParamID()));
    switch (offset)
    {
    case BufferSizeOffset:
        // Recorded even before the range is known, because OnBufferSizeChange returns to this
        // value after a refused write.
        mReportedBufferSize = value.GetInt32();
        // Until a range is accepted the chooser cannot place a size, so the latest one waits. A
        // later report replaces an earlier one: 512 followed by 0 leaves 0 waiting.
        if (mRangeKnown && mBufferSizePanel)
            mBufferSizePanel->SetBufferSize(static_cast<ULONG>(value.GetInt32()));
        else
            mPendingBufferSize = value.GetInt32();
        // Before a first rate is known the labels are left alone; the sample rate case below
        // refreshes them when it comes.
        if (mSampleRatePanel && mSampleRatePanel->GetCurrentRate() != 0.0)
            UpdateLatencyLabels();
        break;
    case BufferSizeRangeOffset:
    {
        if (!mBufferSizePanel)
            break;
        Array<LONG> range;
        for (ULONG i = 0; i < value.GetCount(); ++i)
            range.Add(value.GetAt(i).GetInt32());
        // A refused range leaves mRangeKnown as it was, so if none was accepted before, sizes keep
        // waiting for a usable one.
        if (mBufferSizePanel->SetRange(range) < 0)
            break;
        // The waiting size is used once, with the first accepted range; afterwards sizes go
        // straight to the chooser. A waiting 0, which is also the initial value, is not applied.
        if (!mRangeKnown && mPendingBufferSize > 0)
            mBufferSizePanel->SetBufferSize(static_cast<ULONG>(mPendingBufferSize));
        mRangeKnown = true;
        break;
    }
    case SampleRateOffset:
    {
        const double rate = value.GetDouble();
        if (mSampleRatePanel)
            mSampleRatePanel->SetCurrentRate(rate);
        UpdateLatencyLabels();
        // Comes last, so that listeners find the chooser and the latency texts already brought up
        // to date.
        AnnounceSampleRate(rate);
        break;
    }
    case SampleRateListOffset:
        ApplyRateList(value);
        break;
    case ClockSourceOffset:
        // Stored unchecked; the range test is made where the index is used, in SelectClockSource
        // and on the way back from a refused choice.
        mReportedClockIndex = value.GetInt32();
        if (mClockListKnown)
            SelectClockSource(value.GetInt32());
        else
            mPendingClockIndex = value.GetInt32();
        break;
    case ClockSourceListOffset:
        // A list with an unknown type does not count as known. If no complete list came before,
        // reported indexes go on waiting.
        if (SetClockSources(value) < 0)
            break;
        // The initial -1 means that no index is waiting. One beyond the list, such as 2 for two
        // items, is dropped rather than kept for a later list, as the list counts as known from
        // here on.
        if (!mClockListKnown && mPendingClockIndex >= 0 && HasClockList() && mPendingClockIndex < ClockItemCount())
            SelectClockSource(mPendingClockIndex);
        mClockListKnown = true;
        break;
    case ClockStatusOffset:
        SetExternalClockStatus(value.GetInt32());
        break;
    default:
        ThrowModuleLogicError(nullptr, "QV::LDriverStandardPropertiesPanel::SetParamValueLocal",
                              "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel", 320);
    }
    return 0;
}

// Example: [1, -1, 44100, 48000] shows 48000 and lets the user choose, while [0, 1, 44100, 48000]
// shows 48000 locked, the locked index taking precedence over the selected one.
void LDriverStandardPropertiesPanel::ApplyRateList(const VariantFast& list)
{
    const ULONG count = list.GetCount();
    // A list of just the two header elements names no rates, so the chooser keeps those it has.
    if (count <= RateListHeader || !mSampleRatePanel)
        return;
    Array<double> rates;
    for (ULONG i = RateListHeader; i < count; ++i)
        rates.Add(list.GetAt(i).GetDouble());
    const LONG selected = list.GetAt(0).GetInt32();
    const LONG locked = list.GetAt(1).GetInt32();
    // The cast turns a negative locked index into a very large number, so -1 fails this test and
    // means that no rate is locked.
    if (static_cast<ULONG>(locked) < rates.GetCount())
        mSampleRatePanel->SetRates(rates, static_cast<ULONG>(locked), false);
    else
        mSampleRatePanel->SetRates(rates, static_cast<ULONG>(selected), true);
}

void LDriverStandardPropertiesPanel::AnnounceSampleRate(double rate)
{
    // A notification carries its parameter as an object, so the plain number is wrapped; the size
    // and rate handlers below unwrap theirs with a dynamic_cast to the same kind of holder.
    const RCPtr<LHolder<double>> holder(new LHolder<double>());
    holder->SetValue(rate);
    Distribute(LNotification::Create(NID_SAMPLE_RATE_CHANGED, holder));
}

bool LDriverStandardPropertiesPanel::HasClockList() const
{
    return mClockCombo && mClockCombo->GetListBox();
}

// Gives 0 when the combo or its list box is absent, so an index check against it fails without a
// separate null test.
LONG LDriverStandardPropertiesPanel::ClockItemCount() const
{
    return HasClockList() ? static_cast<LONG>(mClockCombo->GetListBox()->GetItemCount()) : 0;
}

HRESULT LDriverStandardPropertiesPanel::SetClockSources(const VariantFast& list)
{
    const ULONG count = list.GetCount();
    // The item count is set in full before any type is checked. For three entries with an unknown
    // second one, three items remain but mClockTypes holds one type, so an index must be tested
    // against both.
    if (mClockCombo)
        mClockCombo->SetItemCount(count);
    mClockTypes.clear();
    for (ULONG i = 0; i < count; ++i)
    {
        // Each entry is a pair, of which just the first element, the type code, is read.
        const auto type = static_cast<ClockSourceType>(list.GetAt(i).GetAt(0).GetUInt32());
        const WCHAR* key = ClockSourceKey(type);
        if (key == nullptr)
            return E_FAIL;
        if (mClockCombo)
            mClockCombo->SetItemText(static_cast<LONG>(i), GetTableString(key));
        // Added after the unknown-type check, which keeps type i matched to item i. Types are
        // gathered even when there is no combo.
        mClockTypes.push_back(type);
    }
    return S_OK;
}

void LDriverStandardPropertiesPanel::SelectClockSource(LONG index)
{
    // An index the device reports may be negative or lie past the types a cut-short list left.
    if (index < 0 || index >= ClockItemCount() || static_cast<size_t>(index) >= mClockTypes.size())
        return;
    {
        // SetSelectedIndex raises the same notification as a user's pick. The flag is up just for
        // this block, so that OnClockSourceSelectionChange does not write the device's choice
        // back.
        const FlagScope selecting(mSelectingClock);
        mClockCombo->SetSelectedIndex(index);
    }
    const bool external = mClockTypes[static_cast<size_t>(index)] != 0;
    if (!mSampleRatePanel)
        return;
    mSampleRatePanel->SetExternalClock(external);
    // Rates can be chosen when the internal clock (type 0) is selected and the device is attached;
    // an external clock dictates the rate.
    mSampleRatePanel->SetEnabled(!external && mAttached);
}

void LDriverStandardPropertiesPanel::SetAttached(bool attached)
{
    // Stored first, because UpdateLatencyLabels at the end and later clock selections read it.
    mAttached = attached;
    if (mClockListKnown && mClockCombo && mSampleRatePanel)
    {
        const LONG selected = mClockCombo->GetSelectedIndex();
        // With nothing selected, or an item whose type is missing after a cut-short list, the kind
        // of clock is unknown and the rate chooser's state is left as it is.
        if (selected >= 0 && static_cast<size_t>(selected) < mClockTypes.size())
            mSampleRatePanel->SetEnabled(mClockTypes[static_cast<size_t>(selected)] == 0 && attached);
    }
    if (mClockCombo)
        mClockCombo->SetEnabled(attached);
    // Without a device a chosen size is refused and taken back: its controls look as they work.
    if (mBufferSizePanel)
        mBufferSizePanel->SetEnabled(attached);
    UpdateLatencyLabels();
}

void LDriverStandardPropertiesPanel::SetExternalClockStatus(LONG status)
{
    struct Warnings
    {
        bool absent;
        bool mismatch;
    };
    // By status: external clock absent, in order, rate mismatch.
    static constexpr Warnings ByStatus[] = {{true, false}, {false, false}, {false, true}};
    // The negative test comes before the cast. A status of -1 or 3 leaves both warnings as they
    // last were.
    if (status < 0 || static_cast<size_t>(status) >= std::size(ByStatus))
        return;
    Show(mExternalAbsentLabel, ByStatus[status].absent);
    Show(mRateMismatchLabel, ByStatus[status].mismatch);
}

void LDriverStandardPropertiesPanel::UpdateLatencyLabels()
{
    // The zeros remain when the device is detached, there is no engine, the read fails, or the
    // value is not a buffer of exactly eight bytes, so old figures are not left standing.
    LONG input = 0;
    LONG output = 0;
    LRootModuleEngine* engine = GetPanelEngine();
    if (mAttached && engine != nullptr)
    {
        VariantFast latencies;
        if (engine->GetParamValue(ParamDescriptor{LatencyParamID, VariantFast()}, latencies) >= 0 &&
            latencies.GetType() == VariantType::Buffer)
        {
            ULONG size = 0;
            const auto* bytes = static_cast<const unsigned char*>(latencies.GetData(size));
            if (bytes != nullptr && size == LatencyBytes)
            {
                input = ReadLittleEndian32(bytes);
                output = ReadLittleEndian32(bytes + 4);
            }
        }
    }
    // Added as doubles, so two large 32-bit counts cannot overflow. The bytes 00 01 00 00 80 00 00
    // 00 give 256, 128 and 384.
    const double values[] = {double(input), double(output), double(input) + double(output)};
    // Pairs each value with its label at positions 1, 3 and 5; the captions between them are not
    // touched.
    const size_t labels[] = {InputLatency, OutputLatency, RoundTripLatency};
    for (size_t i = 0; i < std::size(labels); ++i)
        if (mLatencyLabels[labels[i]])
            mLatencyLabels[labels[i]]->SetText(WideString::Format(LatencyFormat, values[i]));
}

LONG LDriverStandardPropertiesPanel::Write(LONG rootOffset, const VariantFast& value)
{
    const ControlRCPtr root = GetRootControl();
    // The main control is looked up for every write, so no pointer to it has to be kept valid. A
    // root of another kind gives E_FAIL, which the callers treat like a refusal.
    auto* main = dynamic_cast<LMainControl*>(root.Get());
    if (main == nullptr)
        return E_FAIL;
    const LONG id = static_cast<LONG>(static_cast<ULONG>(main->GetFirstParamID()) + static_cast<ULONG>(rootOffset));
    return main->SetParamValue(ParamDescriptor{id, VariantFast()}, value, false);
}

NHRESULT LDriverStandardPropertiesPanel::OnBufferSizeChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr& notification)
{
    VariantFast value;
    if (const auto* size = dynamic_cast<const LHolder<LONG>*>(notification->GetParameter().Get()))
        value.SetInt32(size->GetValue());
    // The chooser moved before it announced; a size nobody took must not stay shown, as no
    // report of the device's unchanged size follows to correct it.
    if (Write(BufferSizeParam, value) < 0 && mRangeKnown && mBufferSizePanel)
        mBufferSizePanel->SetBufferSize(static_cast<ULONG>(mReportedBufferSize));
    return NH_HANDLED;
}

NHRESULT LDriverStandardPropertiesPanel::OnSampleRateChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr& notification)
{
    VariantFast value;
    if (const auto* rate = dynamic_cast<const LHolder<double>*>(notification->GetParameter().Get()))
        value.SetDouble(rate->GetValue());
    // As with the size: a rate nobody took must not stay shown.
    if (Write(SampleRateParam, value) < 0 && mSampleRatePanel)
        mSampleRatePanel->ShowReportedRate();
    return NH_HANDLED;
}

NHRESULT LDriverStandardPropertiesPanel::OnClockSourceSelectionChange(const NotificationDistributorRCPtr&,
                                                                      const ConstNotificationRCPtr&)
{
    // The device's own choice being shown is no choice of the user's.
    if (mSelectingClock || !mClockCombo)
        return NH_HANDLED;
    // The notification's parameter is not needed: the combo already holds the new index, and that
    // index, not the type code, is what gets written.
    if (Write(ClockSourceParam, VariantFast(mClockCombo->GetSelectedIndex())) >= 0)
        return NH_HANDLED;
    // A clock nobody took must not stay shown, nor the rates be left as if it were chosen.
    if (mReportedClockIndex >= 0 && mReportedClockIndex < ClockItemCount())
        SelectClockSource(mReportedClockIndex);
    else
    {
        // No usable index was reported, so the combo is emptied. That too raises a selection
        // change, which the flag keeps from being written as index -1.
        const FlagScope selecting(mSelectingClock);
        mClockCombo->SetSelectedIndex(-1);
    }
    return NH_HANDLED;
}
} // namespace QV
