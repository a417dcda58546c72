/*
 * Replaces the driver's core with scripted objects: a descriptor parser with its configuration, a
 * device core with its two streamers, stream managers and filter factories. CoreDoubles creates
 * them around one shared CoreScript, from which they take their answers and into which they record
 * calls, so a change to the script shows in objects that already exist. A configuration is usable
 * only after Initialize has succeeded; its record is then built on request, handed to a streamer's
 * ApplyConfiguration and read back from there. Stream presence is answered only after a successful
 * SelectConfiguration. The filter factories are real kernel-streaming ones, which tie each audio
 * description to a factory's context.
 */
#include "Simulation/Machine/CoreDoubles.h"

#include "Device/Streaming/Ks/AVStreamDevice.h"
#include "Simulation/Machine/StreamManagerDouble.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace sim
{
namespace
{
// Upper case, without prefix or padding: 0x100 becomes "100". A 32-bit value has at most eight
// digits, so the buffer has room to spare.
std::string Hex(ULONG v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// A count and its values in hexadecimal, as a recorded call shows them.
template <typename T> std::string Values(ULONG count, const T* values)
{
    // The count is decimal and the values are hexadecimal: 16, 255 and 1 become "3 10 FF 1". The
    // cast makes a negative LONG show its 32 bits, so -1 reads FFFFFFFF. A count of 0 gives "0"
    // and leaves the pointer unread.
    std::string text = std::to_string(count);
    for (ULONG i = 0; i < count; ++i)
        text += " " + Hex(static_cast<ULONG>(values[i]));
    return text;
}

// The configurations as the descriptors and the profile's setters leave them.
class ConfigurationDouble final : public core::ConfigurationInterface
{
public:
    explicit ConfigurationDouble(std::shared_ptr<CoreScript> script) : s(std::move(script)) {}

    // False until Initialize has run with descriptorsValid set in the script. HasAudio and HasMidi
    // lean on the same flag, so both configuration getters return null before then.
    bool IsValid() override { return mBuilt; }
    PCWSTR GetProductName() override { return u"VANTOR 8"; }
    bool HasAudio() override { return mBuilt && s->hasAudio; }
    bool HasMidi() override { return mBuilt && s->hasMidi; }

    // The record is rebuilt at every call, so script changes and setter calls made since the last
    // one are seen. The returned pointer stays the same, but the arrays the record points to may
    // have moved, so pointers taken from an earlier call must not be kept.
    const core::AudioConfiguration* GetAudioConfiguration() override
    {
        if (!HasAudio())
            return nullptr;
        Refresh();
        return &mAudio;
    }

    const core::MidiConfiguration* GetMidiConfiguration() override
    {
        if (!HasMidi())
            return nullptr;
        // Rebuilt each time because SetMidiRenderPortNames may have replaced the strings. Ports
        // past the names that were set get the default: three groups with two names give the third
        // "MIDI".
        mMidiRenderNamePointers.clear();
        for (ULONG i = 0; i < s->midiRenderGroups.size(); ++i)
            mMidiRenderNamePointers.push_back(i < mMidiRenderNames.size() ? mMidiRenderNames[i].c_str()
                                                                          : u"MIDI");
        // The group arrays are not copied. The record points into the script's own vectors, so
        // resizing those makes this record stale until the next call.
        mMidi = {mId,
                 static_cast<ULONG>(s->midiCaptureGroups.size()),
                 s->midiCaptureGroups.data(),
                 s->midiSpyPorts ? 1u : 0u,
                 static_cast<ULONG>(s->midiRenderGroups.size()),
                 mMidiRenderNamePointers.data(),
                 s->midiRenderGroups.data()};
        return &mMidi;
    }

    ULONG GetSampleRateCount() override { return static_cast<ULONG>(Rates().size()); }
    // An index past the last rate gives 0 and no error.
    ULONG GetSampleRate(ULONG index) override { return index < Rates().size() ? Rates()[index] : 0; }
    LONG GetBufferGranularity(ULONG) override { return s->bufferGranularity; }
    NTSTATUS SetSampleRates(ULONG count, const ULONG* rates) override
    {
        s->Record("config.SetSampleRates " + std::to_string(count));
        mRates.assign(rates, rates + count);
        // A flag of its own, since an empty list set on purpose must be told apart from no list
        // set. Rates looks at it before falling back to the device's rates.
        mRatesSet = true;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMaxFramesPerPacket(ULONG count, const LONG*) override
    {
        s->Record("config.SetMaxFramesPerPacket " + std::to_string(count));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMinBufferFrames(ULONG count, const LONG* values) override
    {
        s->Record("config.SetMinBufferFrames " + std::to_string(count));
        // Kept in rate order and spread over the actual number of rates in Refresh, since that
        // number may still change.
        mMinBufferFrames.assign(values, values + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetBufferGranularity(ULONG count, const LONG*) override
    {
        s->Record("config.SetBufferGranularity " + std::to_string(count));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetCaptureChannelNames(ULONG count, PCWSTR const* names) override
    {
        s->Record("config.SetCaptureChannelNames " + std::to_string(count));
        // The vector builds its own strings here, so the caller's may go away after the call. The
        // pointers must not be null, since a string is constructed from each.
        mCaptureNames.assign(names, names + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetCaptureChannelTypes(ULONG count, const LONG* types) override
    {
        s->Record("config.SetCaptureChannelTypes " + Values(count, types));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRenderChannelTypes(ULONG count, const LONG* types) override
    {
        s->Record("config.SetRenderChannelTypes " + Values(count, types));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRenderChannelNames(ULONG count, PCWSTR const* names) override
    {
        s->Record("config.SetRenderChannelNames " + std::to_string(count));
        mRenderNames.assign(names, names + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetCaptureChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                   const GUID* ids) override
    {
        s->Record("config.SetCaptureChannelInfo " + std::to_string(count));
        // The three arrays must each hold count entries, as Info::Set reads all of them to the
        // same length.
        mCaptureInfo.Set(count, values, names, ids);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRenderChannelInfo(ULONG count, const ULONG64* values, PCWSTR const* names,
                                  const GUID* ids) override
    {
        s->Record("config.SetRenderChannelInfo " + std::to_string(count));
        mRenderInfo.Set(count, values, names, ids);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetRenderGroups(ULONG count, const core::ChannelGroup* groups) override
    {
        s->Record("config.SetRenderGroups " + std::to_string(count));
        mRenderGroups.assign(groups, groups + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetCaptureGroups(ULONG count, const core::ChannelGroup* groups) override
    {
        s->Record("config.SetCaptureGroups " + std::to_string(count));
        mCaptureGroups.assign(groups, groups + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMaxBufferFrames(ULONG frames) override
    {
        s->Record("config.SetMaxBufferFrames " + std::to_string(frames));
        mMaxBufferFrames = frames;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetBufferThresholdFrames(ULONG frames) override
    {
        s->Record("config.SetBufferThresholdFrames " + std::to_string(frames));
        mBufferThresholdFrames = frames;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMidiRenderPortNames(ULONG count, PCWSTR const* names) override
    {
        s->Record("config.SetMidiRenderPortNames " + std::to_string(count));
        mMidiRenderNames.assign(names, names + count);
        return STATUS_SUCCESS;
    }
    NTSTATUS SetMidiCapturePortNames(ULONG count, PCWSTR const*) override
    {
        s->Record("config.SetMidiCapturePortNames " + std::to_string(count));
        return STATUS_SUCCESS;
    }
    NTSTATUS SetAuxiliaryValue(ULONG64 value) override
    {
        // High half, colon, low half, neither of them padded: 0x0000000200000010 is recorded as
        // "2:10".
        s->Record("config.SetAuxiliaryValue " + Hex(static_cast<ULONG>(value >> 32)) + ":" +
                  Hex(static_cast<ULONG>(value)));
        return STATUS_SUCCESS;
    }
    // The answer of this method and of the next two is a number of entries and not a status, and
    // returning count says that every entry was taken.
    ULONG SetMidiRenderGroupIds(ULONG count, const LONG* ids) override
    {
        s->Record("config.SetMidiRenderGroupIds " + Values(count, ids));
        return count;
    }
    ULONG SetMidiCaptureGroupIds(ULONG count, const LONG* ids) override
    {
        s->Record("config.SetMidiCaptureGroupIds " + Values(count, ids));
        return count;
    }
    ULONG SetMidiRenderMaxBytesPerSec(ULONG count, const LONG* values) override
    {
        s->Record("config.SetMidiRenderMaxBytesPerSec " + Values(count, values));
        return count;
    }
    NTSTATUS DisableMidiRenderPorts(ULONG count, const ULONG* indexes) override
    {
        s->Record("config.DisableMidiRenderPorts " + Values(count, indexes));
        return STATUS_SUCCESS;
    }
    NTSTATUS DisableMidiCapturePorts(ULONG count, const ULONG* indexes) override
    {
        s->Record("config.DisableMidiCapturePorts " + Values(count, indexes));
        return STATUS_SUCCESS;
    }
    NTSTATUS Initialize(PVOID, PVOID) override
    {
        s->Record("config.Initialize");
        // Follows the script at each call, so a later Initialize with invalid descriptors makes a
        // valid configuration invalid again.
        mBuilt = s->descriptorsValid;
        return mBuilt ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }
    NTSTATUS SelectDriverConfiguration(ULONG index) override
    {
        s->Record("config.SelectDriverConfiguration " + std::to_string(index));
        // A new id tells records from before and after the selection apart: the first selection
        // moves it from 0x100 to 0x101. Records fetched from then on carry it, while copies
        // already held by a streamer keep the old one.
        ++mId;
        return STATUS_SUCCESS;
    }

private:
    // Owned copies of the channel info arrays, with pointer arrays beside them in the form that
    // the record wants. The pointers lead into this same object, so a copied Info would still
    // point into its source.
    struct Info
    {
        std::vector<ULONG64> values;
        std::vector<std::u16string> names;
        std::vector<PCWSTR> namePointers;
        std::vector<GUID> ids;
        std::vector<GUID*> idPointers;
        void Set(ULONG count, const ULONG64* v, PCWSTR const* n, const GUID* i)
        {
            values.assign(v, v + count);
            names.clear();
            ids.assign(i, i + count);
            for (ULONG k = 0; k < count; ++k)
                names.push_back(n[k]);
            namePointers.clear();
            idPointers.clear();
            // A second loop, because the strings must have reached their final places first.
            // Growing the names vector moves its strings, and a short string keeps its characters
            // inside itself, so pointers taken while it grew could dangle.
            for (ULONG k = 0; k < count; ++k)
            {
                namePointers.push_back(names[k].c_str());
                idPointers.push_back(&ids[k]);
            }
        }
    };

    // The script's configurationRates win if there are any, then the rates that were set, then the
    // device's own. Returning a reference lets Refresh point the record straight at the chosen
    // vector.
    const std::vector<ULONG>& Rates() const
    {
        if (!s->configurationRates.empty())
            return s->configurationRates;
        return mRatesSet ? mRates : s->deviceRates;
    }

    // One name per channel; channels past the names the profile set have none.
    static PCWSTR const* NamesFor(const std::vector<std::u16string>& names, std::vector<PCWSTR>& pointers,
                                  ULONG channels)
    {
        // The caller supplies the pointer array, so the result stays valid for as long as that
        // array is left alone. Four channels with two names give two pointers and two nulls.
        pointers.assign(channels, nullptr);
        for (ULONG i = 0; i < channels && i < names.size(); ++i)
            pointers[i] = names[i].c_str();
        return pointers.data();
    }

    // Fills the backing vectors first and then points the record into them. A vector must not
    // change size once its data pointer has been stored, or the record would point to freed
    // memory.
    void Refresh()
    {
        mRenderTypes =
            s->renderTypes.empty() ? std::vector<LONG>(s->renderChannels, core::kTypeLine) : s->renderTypes;
        mCaptureTypes = s->captureTypes.empty() ? std::vector<LONG>(s->captureChannels, core::kTypeLine)
                                                : s->captureTypes;
        mRenderGroups.clear();
        // Channels are grouped in pairs with a last group of one when the number is odd: 5
        // channels give 2, 2 and 1. The subtraction cannot wrap because c is below the channel
        // count.
        for (ULONG c = 0; c < s->renderChannels; c += 2)
            mRenderGroups.push_back({std::min<ULONG64>(2, s->renderChannels - c), 0});
        mCaptureGroups.clear();
        for (ULONG c = 0; c < s->captureChannels; c += 2)
            mCaptureGroups.push_back({std::min<ULONG64>(2, s->captureChannels - c), 0});
        mAudio = {};
        mAudio.configurationId = mId;
        mAudio.renderHardwareChannels = s->renderChannels;
        // The info arrays carry their own count, which may differ from the channel count; it is 0
        // until channel info has been set. The name array is always stretched to the channel
        // count.
        mAudio.renderChannels = {s->renderChannels,
                                 mRenderTypes.data(),
                                 mRenderInfo.values.size(),
                                 mRenderInfo.values.data(),
                                 mRenderInfo.namePointers.data(),
                                 mRenderInfo.idPointers.data(),
                                 NamesFor(mRenderNames, mRenderNamePointers, s->renderChannels)};
        // The record holds its groups in a fixed array, so groups past kMaxChannelGroups are left
        // out instead of being written beyond its end.
        mAudio.renderGroupCount = std::min<size_t>(mRenderGroups.size(), core::kMaxChannelGroups);
        std::copy_n(mRenderGroups.begin(), mAudio.renderGroupCount, mAudio.renderGroups);
        mAudio.auxiliaryValue = s->auxiliaryValue;
        mAudio.captureHardwareChannels = s->captureChannels;
        mAudio.captureChannels = {s->captureChannels,
                                  mCaptureTypes.data(),
                                  mCaptureInfo.values.size(),
                                  mCaptureInfo.values.data(),
                                  mCaptureInfo.namePointers.data(),
                                  mCaptureInfo.idPointers.data(),
                                  NamesFor(mCaptureNames, mCaptureNamePointers, s->captureChannels)};
        mAudio.captureGroupCount = std::min<size_t>(mCaptureGroups.size(), core::kMaxChannelGroups);
        std::copy_n(mCaptureGroups.begin(), mAudio.captureGroupCount, mAudio.captureGroups);
        mAudio.rateCount = static_cast<ULONG>(Rates().size());
        mAudio.rates = Rates().data();
        // Per rate, as the configuration record keeps them; 16 frames unless the profile set more.
        mMinBufferFramesPerRate.assign(Rates().size(), mMinBufferFrames.empty() ? 16 : mMinBufferFrames[0]);
        // Values given per rate replace the fill, and rates without one keep the first: 4 rates
        // with 32 and 64 become 32, 64, 32, 32. Values past the last rate are ignored.
        for (size_t i = 0; i < mMinBufferFrames.size() && i < mMinBufferFramesPerRate.size(); ++i)
            mMinBufferFramesPerRate[i] = mMinBufferFrames[i];
        mAudio.minBufferFrames = mMinBufferFramesPerRate.data();
        // One value in the script overrides all rates. The vector keeps its size, so its storage
        // stays where the pointer stored just above expects it.
        if (s->minBufferFrames)
            mMinBufferFramesPerRate.assign(Rates().size(), s->minBufferFrames);
        // Zero in the script means no override here, and likewise for the threshold below. The
        // value from the setter applies then, or the member's initial value if no setter was
        // called.
        mAudio.maxBufferFrames = s->maxBufferFrames ? s->maxBufferFrames : mMaxBufferFrames;
        mAudio.bufferThresholdFrames =
            s->bufferThresholdFrames ? s->bufferThresholdFrames : mBufferThresholdFrames;
    }

    std::shared_ptr<CoreScript> s;
    bool mBuilt = false;
    ULONG mId = 0x100;
    bool mRatesSet = false;
    std::vector<ULONG> mRates;
    std::vector<LONG> mMinBufferFrames, mMinBufferFramesPerRate;
    std::vector<std::u16string> mCaptureNames, mRenderNames;
    std::vector<PCWSTR> mCaptureNamePointers, mRenderNamePointers;
    ULONG mMaxBufferFrames = 2048;
    ULONG mBufferThresholdFrames = 512;
    Info mRenderInfo, mCaptureInfo;
    std::vector<LONG> mRenderTypes, mCaptureTypes;
    std::vector<core::ChannelGroup> mRenderGroups, mCaptureGroups;
    core::AudioConfiguration mAudio{};
    std::vector<std::u16string> mMidiRenderNames;
    std::vector<PCWSTR> mMidiRenderNamePointers;
    core::MidiConfiguration mMidi{};
};

// Owns the configuration as a member, so the pointer from GetConfigurationInterface lives as long
// as the parser and must not be deleted. The remaining answers come straight from the script,
// except for a configuration count that is 1 for any kind.
class ParserDouble final : public core::DescriptorParser
{
public:
    explicit ParserDouble(std::shared_ptr<CoreScript> script) : s(script), mConfiguration(script) {}
    core::ConfigurationInterface* GetConfigurationInterface() override { return &mConfiguration; }
    core::DeviceDescriptorFields GetDeviceDescriptor() override
    {
        return {true, s->vendorId, s->productId, s->bcdDevice};
    }
    ULONG GetAudioClassVersionOfKind(core::FunctionKind) override { return s->audioClassVersion; }
    ULONG GetConfigurationCount(core::FunctionKind) override { return 1; }
    ULONG GetAudioControlInterfaceNumber() override { return s->audioControlInterface; }
    core::StreamingInterfaces GetStreamingInterfaces(ULONG) override { return s->interfaces; }
    ULONG GetSampleBitDepth() override { return s->sampleBitDepth; }
    bool HasFeedbackEndpoint() override { return s->feedbackEndpoint; }

private:
    std::shared_ptr<CoreScript> s;
    ConfigurationDouble mConfiguration;
};

class AudioStreamerDouble final : public core::AudioStreamer
{
public:
    // Each cell starts with a value of its own, such as 2 * 64 + 3 = 131 for row 2, column 3, so a
    // read from the wrong row or column shows in the result.
    explicit AudioStreamerDouble(std::shared_ptr<CoreScript> script) : s(std::move(script))
    {
        for (ULONG r = 0; r < 64; ++r)
            for (ULONG c = 0; c < 64; ++c)
                mMatrix[r][c] = r * 64 + c;
    }
    // The rate index is recorded and otherwise unused: GetCurrentRateIndex answers from the
    // script, whatever was asked for here.
    LONG ApplyConfiguration(const core::AudioConfiguration& configuration, LONG rateIndex) override
    {
        s->Record("streamer.ApplyConfiguration " + Hex(configuration.configurationId) + " " +
                  std::to_string(rateIndex));
        LONG result = 0;
        // Scripted results are used up one per call, in order. Once the queue is empty the answer
        // is 0, so a test needs to list results only up to the last one that matters.
        if (!s->streamerApply.empty())
        {
            result = s->streamerApply.front();
            s->streamerApply.pop_front();
        }
        // A negative result leaves the former configuration in force. The exception is a streamer
        // that holds none with rates yet, which keeps the new one even on failure. The copy is
        // shallow: its array pointers still lead into the configuration object that built it.
        if (result >= 0 || mCurrent.rateCount == 0)
            mCurrent = configuration;
        return result;
    }
    LONG GetCurrentRateIndex(ULONG* configurationId) override
    {
        *configurationId = mCurrent.configurationId;
        return static_cast<LONG>(s->currentRateIndex);
    }
    void GetCurrentConfiguration(core::AudioConfiguration* configuration) override
    {
        *configuration = mCurrent;
    }
    void SetStartDelay(ULONG ms) override { s->Record("streamer.SetStartDelay " + std::to_string(ms)); }
    bool IsAnyClientStreaming() override { return s->clientStreaming; }
    HRESULT ReadMatrixEntries(ULONG row, ULONG first, ULONG count, LONG64* gains) override
    {
        // The check that first is at most 64 comes before the subtraction, which would otherwise
        // wrap. With first at 60 a count of 4 passes and 5 is refused; first at 64 passes with a
        // count of 0 and copies nothing.
        if (s->streamerFails || row >= 64 || first > 64 || count > 64 - first)
            return E_INVALIDARG;
        std::copy_n(&mMatrix[row][first], count, gains);
        return S_OK;
    }
    HRESULT WriteMatrixEntries(ULONG row, ULONG first, ULONG count, const LONG64* gains) override
    {
        // The same bounds as for reading, checked before anything is copied, so a refused write
        // leaves the matrix whole.
        if (s->streamerFails || row >= 64 || first > 64 || count > 64 - first)
            return E_INVALIDARG;
        std::copy_n(gains, count, &mMatrix[row][first]);
        return S_OK;
    }
    HRESULT ReadCapturePeaks(ULONG levels[64]) override
    {
        if (s->streamerFails)
            return E_FAIL;
        // Capture peaks run from 0x100 to 0x13F and render peaks from 0x200 to 0x23F. The ranges
        // do not meet, so a caller that mixes up the two directions is noticed.
        for (ULONG i = 0; i < 64; ++i)
            levels[i] = 0x100 + i;
        return S_OK;
    }
    HRESULT ReadRenderPeaks(ULONG levels[64]) override
    {
        if (s->streamerFails)
            return E_FAIL;
        for (ULONG i = 0; i < 64; ++i)
            levels[i] = 0x200 + i;
        return S_OK;
    }
    HRESULT GetAlwaysStream(bool* on) override
    {
        // A scripted failure returns before the output is written, so the caller's variable keeps
        // what it had.
        if (s->streamerFails)
            return E_FAIL;
        *on = mAlwaysStream;
        return S_OK;
    }
    HRESULT SetAlwaysStream(bool on) override
    {
        if (s->streamerFails)
            return E_FAIL;
        mAlwaysStream = on;
        return S_OK;
    }

private:
    std::shared_ptr<CoreScript> s;
    core::AudioConfiguration mCurrent{};
    LONG64 mMatrix[64][64]; // row r, column c holds r * 64 + c until written
    bool mAlwaysStream = false;
};

class MidiStreamerDouble final : public core::MidiStreamer
{
public:
    explicit MidiStreamerDouble(std::shared_ptr<CoreScript> script) : s(std::move(script)) {}
    void SetupPorts(ULONG first, ULONG second) override
    {
        s->Record("midi.SetupPorts " + std::to_string(first) + " " + std::to_string(second));
    }
    NTSTATUS ApplyConfiguration(const core::MidiConfiguration& configuration) override
    {
        s->Record("midi.ApplyConfiguration");
        // Only a successful answer replaces the configuration. Unlike the audio streamer, this one
        // makes no exception for the first call, so after a failed first apply GetConfiguration
        // still gives an empty record.
        if (NT_SUCCESS(s->midiApply))
            mCurrent = configuration;
        return s->midiApply;
    }
    void GetConfiguration(core::MidiConfiguration* configuration) override { *configuration = mCurrent; }

private:
    std::shared_ptr<CoreScript> s;
    core::MidiConfiguration mCurrent{};
};

// Holds both streamers as members, so the pointers from GetAudioStreamer and GetMidiStreamer are
// valid only while the core lives. They share its script, so their calls and the core's land in
// one list in the order they were made.
class DeviceCoreDouble final : public core::DeviceCore
{
public:
    explicit DeviceCoreDouble(std::shared_ptr<CoreScript> script) : s(script), mAudio(script), mMidi(script)
    {
    }
    void Stop(ULONG reason) override
    {
        s->Record("core.Stop " + std::to_string(reason));
        // The reason is kept as a number as well, so that it can be compared without taking the
        // recorded text apart.
        s->stopReasons.push_back(reason);
    }
    NTSTATUS SelectConfiguration(ULONG configuration, ULONG tag) override
    {
        s->Record("core.SelectConfiguration " + Hex(configuration) + " " + std::to_string(tag));
        // The one configuration value whose answer is scripted and which changes mSelected. A
        // failure here also undoes an earlier success, while other values succeed and leave the
        // flag as it was.
        if (configuration == 0x7FFFFFFF)
        {
            mSelected = NT_SUCCESS(s->selectLastConfiguration);
            return s->selectLastConfiguration;
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS ReadSampleRateRanges(ULONG* count, ULONG* rates, ULONG capacity) override
    {
        s->Record("core.ReadSampleRateRanges");
        *count = static_cast<ULONG>(std::min<size_t>(capacity, s->deviceRates.size()));
        // Copies no more than the caller has room for: 7 rates and a capacity of 4 give a count of
        // 4, still with STATUS_SUCCESS.
        std::copy_n(s->deviceRates.begin(), *count, rates);
        return STATUS_SUCCESS;
    }
    NTSTATUS Initialize(ULONG family, ULONG flags, ULONG ac) override
    {
        s->Record("core.Initialize " + std::to_string(family) + " " + std::to_string(flags) + " " +
                  std::to_string(ac));
        return s->coreInitialize;
    }
    // Recorded only. GetCurrentSampleRate goes by the script's currentRateIndex, so the current
    // rate does not move unless the script is changed.
    NTSTATUS SetRateIndex(LONG index) override
    {
        s->Record("core.SetRateIndex " + std::to_string(index));
        return STATUS_SUCCESS;
    }
    ULONG GetCurrentSampleRate() override
    {
        // The index is looked up in the device's rates and not in those of the configuration; one
        // out of range gives 0.
        return s->currentRateIndex < s->deviceRates.size() ? s->deviceRates[s->currentRateIndex] : 0;
    }
    void GetLatencyFrames(ULONG, ULONG* input, ULONG* output) override
    {
        *input = s->deviceInputLatency;
        *output = s->deviceOutputLatency;
    }
    bool IsHighSpeed() override { return true; }
    NTSTATUS GetStreamPresence(bool* hasAudio, bool* hasMidi) override
    {
        s->Record("core.GetStreamPresence");
        // Without a successful selection both outputs stay unwritten, so the status has to be
        // checked before they are read.
        if (!mSelected)
            return STATUS_UNSUCCESSFUL;
        *hasAudio = s->audioEndpoints;
        *hasMidi = s->midiEndpoints;
        return STATUS_SUCCESS;
    }
    ULONG GetCallbackDelay() override { return s->callbackDelay; }
    void SetCallbackDelay(ULONG delay) override
    {
        s->Record("core.SetCallbackDelay " + std::to_string(delay));
        // Written back to the script, from which GetCallbackDelay reads, so the new delay is
        // visible both to the next caller and to whoever holds the script.
        s->callbackDelay = delay;
    }
    NTSTATUS ClassRequest(bool deviceToHost, UCHAR request, USHORT value, USHORT index, PVOID data,
                          ULONG length, ULONG* transferred) override
    {
        // Request, value and index are recorded in hexadecimal and the length in decimal. An
        // inbound request 0x81 with value 0x100, index 0x200 and 4 bytes reads "core.ClassRequest
        // in 81 100 200 4".
        s->Record(std::string("core.ClassRequest ") + (deviceToHost ? "in " : "out ") + Hex(request) + " " +
                  Hex(value) + " " + Hex(index) + " " + std::to_string(length));
        *transferred = NT_SUCCESS(s->classRequest) ? length : 0;
        // Only a successful read fills the buffer, with a recognisable pattern over the full
        // length. After a failure the data is untouched and the transferred count is 0.
        if (deviceToHost && NT_SUCCESS(s->classRequest))
            std::fill_n(static_cast<UCHAR*>(data), length, UCHAR{0xA5});
        return s->classRequest;
    }
    void SetSpyBit(LONG port, ULONG bit, bool set) override
    {
        // Setting and clearing share one number: setting bit 3 is kept as 3, clearing it as -4.
        // The extra -1 is needed for bit 0, where set gives 0 and clear gives -1; a plain minus
        // sign could not tell them apart.
        s->spyBits.emplace_back(port, set ? static_cast<LONG>(bit) : -static_cast<LONG>(bit) - 1);
    }
    // The object's own address serves as a pointer that is not null once a configuration is
    // selected. There is no USB record behind it, so it may be tested but not read as one. The
    // next method does the same.
    PVOID GetUsbConfiguration() override { return mSelected ? this : nullptr; }
    PVOID GetUsbConfigurationRecord() override { return mSelected ? this : nullptr; }
    core::AudioStreamer* GetAudioStreamer() override { return &mAudio; }
    core::MidiStreamer* GetMidiStreamer() override { return &mMidi; }

private:
    std::shared_ptr<CoreScript> s;
    bool mSelected = false;
    AudioStreamerDouble mAudio;
    MidiStreamerDouble mMidi;
};

// Passes the question on to the streamer and keeps no configuration of its own. The streamer is
// borrowed and must outlive this object.
class MidiStreamManagerDouble final : public core::MidiStreamManager
{
public:
    explicit MidiStreamManagerDouble(core::MidiStreamer* streamer) : mStreamer(streamer) {}
    void GetConfiguration(core::MidiConfiguration* configuration) override
    {
        mStreamer->GetConfiguration(configuration);
    }

private:
    core::MidiStreamer* mStreamer;
};

// Audio and MIDI filter factories as the filter code makes them: real factories of the
// kernel-streaming stand-in, with the description as the factory context.
constexpr ULONG kAudioDescriptorTag = PoolTag("AFCx");
constexpr ULONG kMidiDescriptorTag = PoolTag("MFCx");

// Lives in raw pool memory: it is filled by assignment, and its memory is freed without a
// destructor call. Its members must therefore stay plain data that needs neither construction nor
// cleanup.
struct AudioFactoryContext
{
    core::AudioFilterDescription description;
    bool disabled;
};

// Runs when an audio filter is opened. The device is told of the opening before it gets the
// filter, and AudioFilterClose undoes the two steps in reverse, so the filter is registered only
// while it counts as open.
NTSTATUS AudioFilterCreate(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = AVStreamDevice::FromKsDevice(KsGetDevice(filter));
    device->FilterOpened();
    device->RegisterAudioFilter(filter);
    return STATUS_SUCCESS;
}

NTSTATUS AudioFilterClose(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = AVStreamDevice::FromKsDevice(KsGetDevice(filter));
    // Taken off the device's list before the opening is given back, so that the device holds no
    // registration for a filter that no longer counts as open.
    device->UnregisterAudioFilter(filter);
    device->FilterClosed();
    return STATUS_SUCCESS;
}

// The same pairing as for audio filters, but through the device's MIDI registration. A MIDI filter
// must go through MidiFilterClose, or it would be removed from the wrong list.
NTSTATUS MidiFilterCreate(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = AVStreamDevice::FromKsDevice(KsGetDevice(filter));
    device->FilterOpened();
    device->RegisterMidiFilter(filter);
    return STATUS_SUCCESS;
}

NTSTATUS MidiFilterClose(PKSFILTER filter, PIRP)
{
    AVStreamDevice* device = AVStreamDevice::FromKsDevice(KsGetDevice(filter));
    device->UnregisterMidiFilter(filter);
    device->FilterClosed();
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kAudioDispatch{AudioFilterCreate, AudioFilterClose, nullptr, nullptr};
// Audio filters carry the control-change event, so that a host may hear of the device raising
// it; the device alone raises it, so the event has no handlers.
const KSEVENT_ITEM kControlChangeEvent[] = {
    {KSEVENT_CONTROL_CHANGE, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr}};
const KSEVENT_SET kAudioEventSets[] = {{&ksguid::KSEVENTSETID_AudioControlChange, 1, kControlChangeEvent}};
// No property sets and one event set. The item sizes are given for both kinds, even where the
// count is 0.
const KSAUTOMATION_TABLE kAudioAutomation{0, sizeof(KSPROPERTY_ITEM), nullptr,         0,      0, nullptr,
                                          1, sizeof(KSEVENT_ITEM),    kAudioEventSets, nullptr};
const KSFILTER_DISPATCH kMidiDispatch{MidiFilterCreate, MidiFilterClose, nullptr, nullptr};
const GUID kRenderCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_RENDER};
const GUID kCaptureCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_CAPTURE};
const GUID kMidiCategories[] = {ksguid::KSCATEGORY_AUDIO, ksguid::KSCATEGORY_RENDER,
                                ksguid::KSCATEGORY_CAPTURE};
// A descriptor without pins, nodes or connections: filters made from it can be opened and carry
// events, but offer no pin. The category count must match the length of the category array. The
// reference GUID is what AudioContext later recognises an audio factory by.
const KSFILTER_DESCRIPTOR kRenderFilter{&kAudioDispatch,
                                        &kAudioAutomation,
                                        KSFILTER_DESCRIPTOR_VERSION,
                                        0,
                                        &CoreDoubles::kAudioFilterReference,
                                        0,
                                        sizeof(KSPIN_DESCRIPTOR_EX),
                                        nullptr,
                                        2,
                                        kRenderCategories,
                                        0,
                                        sizeof(KSNODE_DESCRIPTOR),
                                        nullptr,
                                        0,
                                        nullptr,
                                        nullptr};
// Differs from the render descriptor in its categories alone; the dispatch, the events and the
// reference GUID are shared.
const KSFILTER_DESCRIPTOR kCaptureFilter{&kAudioDispatch,
                                         &kAudioAutomation,
                                         KSFILTER_DESCRIPTOR_VERSION,
                                         0,
                                         &CoreDoubles::kAudioFilterReference,
                                         0,
                                         sizeof(KSPIN_DESCRIPTOR_EX),
                                         nullptr,
                                         2,
                                         kCaptureCategories,
                                         0,
                                         sizeof(KSNODE_DESCRIPTOR),
                                         nullptr,
                                         0,
                                         nullptr,
                                         nullptr};
// Has no automation table, and its reference GUID is a different one, which keeps MIDI factories
// out of the searches for audio descriptions.
const KSFILTER_DESCRIPTOR kMidiFilter{&kMidiDispatch,
                                      nullptr,
                                      KSFILTER_DESCRIPTOR_VERSION,
                                      0,
                                      &CoreDoubles::kMidiFilterReference,
                                      0,
                                      sizeof(KSPIN_DESCRIPTOR_EX),
                                      nullptr,
                                      3,
                                      kMidiCategories,
                                      0,
                                      sizeof(KSNODE_DESCRIPTOR),
                                      nullptr,
                                      0,
                                      nullptr,
                                      nullptr};

// Called by the object bag for a context that DescribeAudioFilter put there. The tag must be the
// one used for the allocation.
void FreeAudioContext(PVOID p)
{
    ExFreePoolWithTag(p, kAudioDescriptorTag);
}

std::u16string ReferenceOf(const WCHAR* name)
{
    std::u16string out;
    for (; *name; ++name)
    {
        char16_t c = *name;
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out += c;
    }
    return out;
}

} // namespace

class FilterFactoriesDouble final : public core::FilterFactories
{
public:
    explicit FilterFactoriesDouble(std::shared_ptr<CoreScript> script) : s(std::move(script)) {}

    // Describing a filter again reuses its factory. A match on direction and name gets the new
    // description, loses its disabled mark and has its device classes turned on; a new factory is
    // created only when none matches. The name is recorded either way.
    NTSTATUS DescribeAudioFilter(PKSDEVICE device, const core::AudioFilterDescription& d) override
    {
        s->audioFiltersDescribed.push_back(d.name);
        for (PKSFILTERFACTORY f = KsDeviceGetFirstChildFilterFactory(device); f;
             f = KsFilterFactoryGetNextSiblingFilterFactory(f))
        {
            // Null for a MIDI factory, which the search then passes over. The names are compared
            // as strings because comparing the pointers would only compare addresses.
            auto* c = static_cast<AudioFactoryContext*>(AudioContext(f));
            if (c && c->description.capture == d.capture &&
                std::u16string(c->description.name) == std::u16string(d.name))
            {
                c->description = d;
                c->disabled = false;
                return KsFilterFactorySetDeviceClassesState(f, TRUE);
            }
        }
        PKSFILTERFACTORY factory;
        NTSTATUS status = KsCreateFilterFactory(
            device->FunctionalDeviceObject, d.capture ? &kCaptureFilter : &kRenderFilter,
            ReferenceOf(d.name).c_str(), nullptr, KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory);
        if (!NT_SUCCESS(status))
            return status;
        auto* c = static_cast<AudioFactoryContext*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(AudioFactoryContext), kAudioDescriptorTag));
        if (!c)
            return STATUS_INSUFFICIENT_RESOURCES;
        *c = {d, false};
        // From here the bag owns the context and frees it along with the factory, so nothing else
        // may free it. Later lookups go through the Context pointer set next.
        KsAddItemToObjectBag(factory->Bag, c, FreeAudioContext);
        factory->Context = c;
        return STATUS_SUCCESS;
    }

    NTSTATUS CreateMidiFilter(PKSDEVICE device, ULONG kind, LONG capture, LONG render) override
    {
        s->midiFilters.push_back({kind, capture, render});
        // The kind becomes one character after "MIDI", so kind 1 gives "MIDI1". The sum yields a
        // digit only for kinds 0 to 9.
        std::u16string reference = u"MIDI" + std::u16string(1, static_cast<char16_t>(u'0' + kind));
        PKSFILTERFACTORY factory;
        NTSTATUS status =
            KsCreateFilterFactory(device->FunctionalDeviceObject, &kMidiFilter, reference.c_str(), nullptr,
                                  KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, &factory);
        if (!NT_SUCCESS(status))
            return status;
        auto* c = ExAllocatePoolWithTag(NonPagedPool, 16, kMidiDescriptorTag);
        // Without a free function of its own the item is released by the bag with ExFreePool. The
        // block is never filled here, and AudioContext keeps it from being read as an audio
        // context.
        KsAddItemToObjectBag(factory->Bag, c, nullptr);
        factory->Context = c;
        return status;
    }

    // Points into the factory's context and is no copy: a later description or SetFirstChannel
    // shows through it, and it ends with the factory. The answer is null for a factory that is not
    // an audio one.
    const core::AudioFilterDescription* AudioDescriptionOf(PKSFILTERFACTORY factory) override
    {
        auto* c = static_cast<AudioFactoryContext*>(AudioContext(factory));
        return c ? &c->description : nullptr;
    }

    // Sets the mark and nothing more; the device classes stay as they are. DescribeAudioFilter
    // clears the mark when the filter is described again.
    void MarkDisabled(PKSFILTERFACTORY factory) override
    {
        if (auto* c = static_cast<AudioFactoryContext*>(AudioContext(factory)))
            c->disabled = true;
    }

    void SetFirstChannel(PKSFILTERFACTORY factory, ULONG firstChannel) override
    {
        if (auto* c = static_cast<AudioFactoryContext*>(AudioContext(factory)))
            c->description.firstChannel = firstChannel;
    }

    // One scripted answer for whichever filter is asked about.
    bool HasActiveStream(PKSFILTER) override { return s->audioFilterStreaming; }

private:
    // The guard before each cast to AudioFactoryContext. A MIDI factory's context is a bare
    // 16-byte block, so the reference GUID is checked first, and a factory without one counts as
    // not audio.
    static PVOID AudioContext(PKSFILTERFACTORY f)
    {
        const GUID* reference = f->FilterDescriptor->ReferenceGuid;
        return reference && *reference == CoreDoubles::kAudioFilterReference ? f->Context : nullptr;
    }

    std::shared_ptr<CoreScript> s;
};

// Counts the calls that begin with the prefix, since rfind from position 0 can match only there.
// "config.SetRenderChannel" takes in the types, names and info setters together, while a longer
// prefix with a trailing space and arguments narrows it to one form of a call. An empty prefix
// counts every call.
size_t CoreScript::Count(const std::string& prefix) const
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// The filter factories are handed the script, so mScript must be declared before mFilters in the
// class; members are built in that order, whatever this list says.
CoreDoubles::CoreDoubles()
    : mScript(std::make_shared<CoreScript>()), mFilters(std::make_unique<FilterFactoriesDouble>(mScript))
{
}

CoreDoubles::~CoreDoubles() = default;

// Makes a new parser at each call, which the caller then owns. Its configuration starts out
// invalid, but it shares the script with whatever was created before.
core::DescriptorParser* CoreDoubles::CreateDescriptorParser()
{
    return new ParserDouble(mScript);
}

// The device argument is not used. A new core starts with no configuration selected, even if an
// earlier one had selected its own.
core::DeviceCore* CoreDoubles::CreateDeviceCore(PKSDEVICE)
{
    return new DeviceCoreDouble(mScript);
}

core::AudioStreamManager* CoreDoubles::CreateAudioStreamManager(core::AudioStreamer* streamer)
{
    // No streamer, no manager: the caller gets null and must be ready for it. The MIDI counterpart
    // below acts alike.
    return streamer ? new AudioStreamManagerDouble(mScript, streamer) : nullptr;
}

core::MidiStreamManager* CoreDoubles::CreateMidiStreamManager(core::MidiStreamer* streamer)
{
    return streamer ? new MidiStreamManagerDouble(streamer) : nullptr;
}

// The same object at each call, owned by CoreDoubles. Unlike the results of the Create methods, it
// must not be deleted by the caller.
core::FilterFactories* CoreDoubles::GetFilterFactories()
{
    return mFilters.get();
}
} // namespace sim
