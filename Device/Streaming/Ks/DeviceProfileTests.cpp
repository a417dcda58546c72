/*
 * Checks the device profile against simulated doubles of the core, the streamer and the
 * configuration, and then inside a whole simulated driver. The doubles answer from a script and
 * write the calls they get as text into one shared list. A profile test sets the script first,
 * then calls the profile and compares its answers and the recorded calls. The script outlives the
 * single profile, so tests that loop over cases set or restore its values and often build a new
 * profile. The last two fixtures load the driver and look at the registry and at event handles.
 */
#include "Device/Streaming/Ks/DriverTestSupport.h"

#include "Platform/Kernel/Registry.h"
#include "Platform/Kernel/RegistryView.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

using namespace platform;
using namespace platform::ks;
using driver::testing::DriverTest;

namespace
{
// The device object as the profile sees it: started, with a remove lock.
class Link : public ProfileDeviceLink
{
public:
    // The lock has no time limit for its holders, and its high-water mark is 1000 acquisitions.
    Link() { IoInitializeRemoveLock(&mLock, PoolTag("EDAM"), 0, 1000); }
    bool AcquireRemoveLock() override { return NT_SUCCESS(IoAcquireRemoveLock(&mLock, nullptr)); }
    void ReleaseRemoveLock() override { IoReleaseRemoveLock(&mLock, nullptr); }
    // The answer does not change when a test stops the profile, so IsStarted has to reflect the
    // profile's own state and not that of the device.
    DevicePnpState GetPnpState() const override { return Started; }
    PDEVICE_OBJECT GetFunctionalDeviceObject() override { return &mFdo; }
    // These tests have no KS device behind the profile. What needs one is tested through the
    // DriverTest fixtures further down.
    PKSDEVICE GetKsDevice() override { return nullptr; }

private:
    IO_REMOVE_LOCK mLock;
    DEVICE_OBJECT mFdo{};
};

// Records the name indexes the default naming chooses before describing the channels.
class RecordingProfile : public UsbDeviceProfile
{
public:
    using UsbDeviceProfile::UsbDeviceProfile;
    // Keeps a copy of the indexes and then does the real work, so the calls to the configuration
    // are still recorded. Each call replaces the copy, which leaves the latest set.
    NTSTATUS DescribeRenderChannels(ULONG flag, const ULONG* indexes, ULONG count) override
    {
        render.assign(indexes, indexes + count);
        return UsbDeviceProfile::DescribeRenderChannels(flag, indexes, count);
    }
    NTSTATUS DescribeCaptureChannels(ULONG flag, const ULONG* indexes, ULONG count) override
    {
        capture.assign(indexes, indexes + count);
        return UsbDeviceProfile::DescribeCaptureChannels(flag, indexes, count);
    }
    // Lets a test put its own configuration, for instance a rate list, in place of the streamer's.
    // The structure is copied but its pointers are not followed, so the arrays behind it must live
    // as long as the profile may read them.
    void GetStreamerConfiguration(core::AudioConfiguration* configuration) override
    {
        if (streamerConfiguration)
            *configuration = *streamerConfiguration;
        else
            UsbDeviceProfile::GetStreamerConfiguration(configuration);
    }
    std::vector<ULONG> render, capture;
    // Not owned. While it is null the profile uses the real streamer configuration.
    const core::AudioConfiguration* streamerConfiguration = nullptr;
};

// Gives each test a fresh profile that is not started yet, on top of the scripted doubles.
class Profile : public platform::testing::KernelTest
{
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        mProfile = std::make_unique<RecordingProfile>(&mLink, u"");
    }
    void TearDown() override
    {
        // The profile goes before the base fixture is torn down, the reverse of the order in
        // SetUp.
        mProfile.reset();
        KernelTest::TearDown();
    }
    sim::CoreScript& Core() { return mCore.Script(); }

    sim::CoreDoubles mCore;
    Link mLink;
    std::unique_ptr<RecordingProfile> mProfile;
};

// The whole list of calls is compared, so an added, dropped or moved step fails the test. MIDI is
// set up before the audio names, and the core is initialised after the streamer has its
// configuration.
TEST_F(Profile, StartRunsItsStepsInTheirFixedOrder)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    // The script's default is four render and two capture channels. Four give three descriptions,
    // one for all and two pairs; two give a single one.
    const std::vector<std::string> expected = {
        "core.SelectConfiguration 7FFFFFFF 1",
        "config.Initialize",
        "config.SelectDriverConfiguration 0",
        "config.SetMidiRenderPortNames 1",
        "config.SetMidiCapturePortNames 1",
        "midi.SetupPorts 1 2",
        "midi.ApplyConfiguration",
        "config.SetCaptureChannelNames 2",
        "config.SetRenderChannelNames 4",
        "config.SetMaxBufferFrames 1024",
        "config.SetBufferThresholdFrames 512",
        "config.SetRenderChannelInfo 3",
        "config.SetCaptureChannelInfo 1",
        "core.SelectConfiguration 0 0",
        "core.ReadSampleRateRanges",
        "config.SetSampleRates 1",
        "config.SetSampleRates 1",
        "config.SetMaxFramesPerPacket 1",
        "config.SetMinBufferFrames 1",
        "config.SetBufferGranularity 1",
        "streamer.ApplyConfiguration 101 -1",
        "streamer.SetStartDelay 15",
        "core.Initialize 3 0 0",
        "core.SetRateIndex 0",
    };
    EXPECT_EQ(Core().calls, expected);
    EXPECT_TRUE(mProfile->IsStarted());
    EXPECT_FALSE(mProfile->ReadsRateFromHardware()) << "the internal clock stays selected";
    ULONG count;
    const ULONG* rates;
    mProfile->GetRateList(&count, &rates);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(rates[0], 44100u);

    // The list is emptied so that what follows shows the calls of the second start alone.
    Core().calls.clear();
    EXPECT_EQ(mProfile->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(Core().calls.empty()) << "a second start does nothing";
    mProfile->Stop(5);
    EXPECT_FALSE(mProfile->IsStarted());
    // The reason given to Stop reaches the core unchanged, and it arrives once.
    EXPECT_EQ(Core().stopReasons, std::vector<ULONG>{5});
}

// The PnP thread stops the profile while a request on another handle asks whether it is ready.
TEST_F(Profile, AStopOnOneThreadAndTheReadyQuestionOnAnotherDoNotRace)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    std::atomic<bool> asking{true};
    // Adding up the answers makes use of the result. The sum itself is not checked, because it
    // depends on how the two threads interleave.
    size_t answeredStarted = 0;
    platform::testing::Background requests(
        [&]
        {
            while (asking.load())
                answeredStarted += mProfile->IsStarted();
        });
    mProfile->Stop(Removed);
    asking = false;
    // The thread must have ended before the test does, since it uses the profile that TearDown
    // destroys.
    requests.Join();
    EXPECT_FALSE(mProfile->IsStarted());
}

// After the failure there is one more call, which selects configuration 0. Its second argument is
// 1 here, while the same step of a successful start passes 0. The status returned is that of the
// first call.
TEST_F(Profile, FailingConfigurationSelectStillSelectsTheControlInterfaceAndReportsTheFailure)
{
    Core().selectLastConfiguration = STATUS_IO_TIMEOUT;
    EXPECT_EQ(mProfile->Start(), STATUS_IO_TIMEOUT);
    const std::vector<std::string> expected = {
        "core.SelectConfiguration 7FFFFFFF 1",
        "core.SelectConfiguration 0 1",
    };
    EXPECT_EQ(Core().calls, expected);
    EXPECT_FALSE(mProfile->IsStarted());
}

// Both failures come after the device configuration was selected. In either case the streamer has
// still been given its configuration once, and the profile does not count as started.
TEST_F(Profile, FailuresAfterTheConfigurationFailTheStart)
{
    struct Case
    {
        const char* what;
        NTSTATUS midi, core;
        NTSTATUS expected;
        size_t streamerApplied;
    } cases[] = {
        {"MIDI configuration refused", STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS,
         STATUS_INSUFFICIENT_RESOURCES, 1},
        {"device core not initialised", STATUS_SUCCESS, STATUS_DEVICE_NOT_CONNECTED,
         STATUS_DEVICE_NOT_CONNECTED, 1},
    };
    for (auto& c : cases)
    {
        // A new profile for each case keeps the state of a failed start out of the next one. Both
        // statuses are set every time because the script is shared.
        mProfile = std::make_unique<RecordingProfile>(&mLink, u"");
        Core().calls.clear();
        Core().midiApply = c.midi;
        Core().coreInitialize = c.core;
        EXPECT_EQ(mProfile->Start(), c.expected) << c.what;
        EXPECT_FALSE(mProfile->IsStarted()) << c.what;
        EXPECT_EQ(Core().Count("streamer.ApplyConfiguration"), c.streamerApplied) << c.what;
        // The audio names are set after the MIDI step, so they are absent when MIDI fails and
        // present when only the core fails.
        EXPECT_EQ(Core().Count("config.SetRenderChannelNames"), NT_SUCCESS(c.midi) ? 1u : 0u)
            << c.what << ": no audio customisation after a MIDI failure";
    }
}

// The descriptors and the endpoints are scripted to say the opposite of each other, audio without
// MIDI against MIDI without audio. The answer therefore shows which of the two was asked.
TEST_F(Profile, FunctionFlagsComeFromTheDescriptorsOrElseFromTheCoresEndpoints)
{
    struct Case
    {
        const char* what;
        bool descriptorsValid;
        bool configurationSelected;
        ULONG audio, midi;
    } cases[] = {
        {"valid descriptors: what they say", true, true, 1, 0},
        {"descriptors not valid: the core's endpoints", false, true, 0, 1},
        {"neither: nothing", false, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Core().hasAudio = true; // the descriptors
        Core().hasMidi = false;
        Core().audioEndpoints = false; // the pipes
        Core().midiEndpoints = true;
        Core().descriptorsValid = c.descriptorsValid;
        Core().selectLastConfiguration = c.configurationSelected ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        mProfile = std::make_unique<RecordingProfile>(&mLink, u"");
        // The result is ignored on purpose: in the last case the start fails, and the flags must
        // still be answered.
        mProfile->Start();
        // Starting from a value that is neither 0 nor 1 proves that both flags are written, even
        // when the answer is zero.
        ULONG audio = 0xDEAD, midi = 0xDEAD;
        mProfile->GetFunctionFlags(&audio, &midi);
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(midi, c.midi);
    }
}

// FindRateIndex returns the index of the closest rate and also gives the rate and the
// configuration id. Asked for 46100 it compares distances of 2000 and 1900 and takes 48000; at
// 46050 both are 1950 and the lower rate wins.
TEST_F(Profile, NearestRateIsFoundInTheStreamerRateList)
{
    const ULONG twoRates[] = {44100, 48000};
    const ULONG threeRates[] = {44100, 48000, 96000};
    struct Case
    {
        const ULONG* rates;
        ULONG count;
        ULONG asked;
        ULONG index, rate;
    } cases[] = {
        {twoRates, 2, 46100, 1, 48000}, // the upper rate is strictly closer
        {twoRates, 2, 46050, 0, 44100}, // equal distance goes to the lower rate
        {twoRates, 2, 46000, 0, 44100},  {twoRates, 2, 48000, 1, 48000},   {twoRates, 2, 8000, 0, 44100},
        {twoRates, 2, 192000, 1, 48000}, {threeRates, 3, 48000, 1, 48000}, {threeRates, 3, 80000, 2, 96000},
        {nullptr, 0, 32000, 0, 32000}, // no list: the rate itself
    };
    for (auto& c : cases)
    {
        core::AudioConfiguration configuration{};
        // The id has to come back in every case, also when there is no rate list.
        configuration.configurationId = 7;
        configuration.rateCount = c.count;
        configuration.rates = c.rates;
        // The configuration lives for one pass of the loop, so the pointer is set again before the
        // profile next reads it.
        mProfile->streamerConfiguration = &configuration;
        ULONG id = 0, rate = 0;
        EXPECT_EQ(mProfile->FindRateIndex(c.asked, &id, &rate), c.index) << c.asked;
        EXPECT_EQ(rate, c.rate) << c.asked;
        EXPECT_EQ(id, 7u);
    }
    core::AudioConfiguration listed{};
    listed.rateCount = 2;
    listed.rates = twoRates;
    mProfile->streamerConfiguration = &listed;
    // Unlike the search for the nearest rate, this question needs an exact match: 46000 is refused
    // although a close rate exists.
    EXPECT_TRUE(mProfile->IsSampleRateSupported(48000));
    EXPECT_FALSE(mProfile->IsSampleRateSupported(46000));
    // A streaming client narrows the answer to the current rate. 48000 is still in the list but is
    // refused now.
    Core().clientStreaming = true;
    EXPECT_FALSE(mProfile->IsSampleRateSupported(48000)) << "while a client streams only the current rate";
    EXPECT_TRUE(mProfile->IsSampleRateSupported(44100));
}

// The device delay is 10 frames for input and 12 for output. At 44100 the extra delay is the
// table's 85 frames; two milliseconds would be about 88. At 48000 it is 96 and at 96000 it is 192.
TEST_F(Profile, LatenciesAddTheDeviceDelayTheExtraDelayAndTheBuffer)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    struct Case
    {
        ULONG rate, buffer;
        ULONG input, output;
    } cases[] = {
        {44100, 512, 10 + 85 + 512, 12 + 85 + 512},
        {48000, 256, 10 + 96 + 256, 12 + 96 + 256}, // no table entry: 2 ms of frames
        {96000, 0, 10 + 192, 12 + 192},
    };
    for (auto& c : cases)
    {
        ULONG in = 0, out = 0;
        EXPECT_EQ(mProfile->GetLatencies(c.rate, c.buffer, &in, &out), S_OK) << c.rate;
        EXPECT_EQ(in, c.input) << c.rate;
        EXPECT_EQ(out, c.output) << c.rate;
    }
    // Without audio the call fails but still fills both results, with the device delay left out:
    // 96 + 64 = 160.
    Core().hasAudio = false;
    ULONG in = 0, out = 0;
    EXPECT_EQ(mProfile->GetLatencies(48000, 64, &in, &out), E_FAIL);
    EXPECT_EQ(in, 96u + 64);
    EXPECT_EQ(out, 96u + 64);
}

// The high byte of the version gives one number from its two decimal digits, and each half of the
// low byte gives another, so 0x1234 becomes 12, 3, 4 and a fixed 0.
TEST_F(Profile, VersionValuesAndDeviceIdTextComeFromTheDescriptor)
{
    struct Case
    {
        USHORT bcd;
        ULONG values[4];
    } versions[] = {{0x1234, {12, 3, 4, 0}}, {0x0100, {1, 0, 0, 0}}, {0x9999, {99, 9, 9, 0}}};
    for (auto& c : versions)
    {
        Core().bcdDevice = c.bcd;
        ULONG v[4];
        mProfile->GetVersionValues(v);
        EXPECT_EQ(std::vector<ULONG>(v, v + 4), std::vector<ULONG>(c.values, c.values + 4))
            << std::hex << c.bcd;
    }
    // The vendor and product ids stand in the middle of the text as 32-bit values, lowest byte
    // first. 0x1209 is written as 09120000 and 0x12345678 as 78563412.
    struct Id
    {
        ULONG vendor, product;
        std::u16string text;
    } ids[] = {
        {0x1209, 0x0001, u"010203040912000001000000DECAFBAD"},
        {0x0000, 0x0000, u"010203040000000000000000DECAFBAD"},
        {0x12345678, 0xABCDEF01,
         u"0102030478563412"
         u"01EFCDABDECAFBAD"},
    };
    for (auto& c : ids)
    {
        WCHAR text[40];
        EXPECT_EQ(FormatDeviceIdText(text, std::size(text), c.vendor, c.product), STATUS_SUCCESS);
        EXPECT_EQ(std::u16string(text), c.text);
    }
    EXPECT_EQ(mProfile->GetVendorId(), 0x1209u) << "the default before the descriptors are read";
    // The new id is scripted before Start because the start is what reads the descriptor; until
    // then the default answers.
    Core().vendorId = 0x0499;
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    EXPECT_EQ(mProfile->GetVendorId(), 0x0499u);
}

// Goes through the answers of ApplyStreamerConfiguration: an error for two rates, 1 for a
// configuration that is in place already, and the streamer's own error when it refuses.
TEST_F(Profile, StreamerConfigurationIsInstalledOnceAndRetriedEmptyWhenRefused)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    const ULONG rates[] = {44100, 48000};
    core::AudioConfiguration tooMany{};
    tooMany.configurationId = 0x200;
    tooMany.rateCount = 2;
    tooMany.rates = rates;
    EXPECT_EQ(mProfile->ApplyStreamerConfiguration(tooMany, -1), E_INVALIDARG);

    core::AudioConfiguration same{};
    // This is the id that Start installed, as the recorded call with 101 in the start test shows.
    // The profile recognises it and does not go to the streamer again.
    same.configurationId = 0x101;
    same.rateCount = 1;
    same.rates = rates;
    Core().calls.clear();
    EXPECT_EQ(mProfile->ApplyStreamerConfiguration(same, 0), 1) << "already installed";
    EXPECT_TRUE(Core().calls.empty());

    core::AudioConfiguration refused = same;
    refused.configurationId = 0x90000000;
    refused.renderChannels.count = 4;
    // The first answer is for the configuration itself and the second for the retry. The caller
    // gets -3 although the retry succeeds.
    Core().streamerApply = {-3, 0};
    EXPECT_EQ(mProfile->ApplyStreamerConfiguration(refused, 0), -3);
    // The id of the retry wraps in 32 bits: 0x90000000 + 0x7FFFFFFF leaves 0x0FFFFFFF, which is
    // recorded without its leading zero.
    const std::vector<std::string> expected = {"streamer.ApplyConfiguration 90000000 0",
                                               "streamer.ApplyConfiguration FFFFFFF -1"};
    EXPECT_EQ(Core().calls, expected) << "retried once, emptied, under id + 0x7FFFFFFF";
}

// One row of the naming table: a channel count with optional types, and the name indexes expected
// for it. With no types the pairs are named as lines.
struct NamingCase
{
    const char* what;
    bool render;
    ULONG channels;
    std::vector<LONG> types;
    std::vector<ULONG> indexes;
};

TEST_F(Profile, DefaultNamesFollowTheChannelTypes)
{
    const LONG L = core::kTypeLine, S = core::kTypeSpdf, O = core::kTypeSpdo;
    // The indexes point into the pin-name table. More than 10 channels switch the first five pairs
    // from entries 2 to 6 to the zero-padded 7 to 11. With 26 channels there are 13 pairs but 12
    // line names, so the last pair falls back to entry 1. Both S/PDIF types share entry 20, and an
    // odd last channel gets 26 for render or 27 for capture.
    const NamingCase cases[] = {
        {"4 line render", true, 4, {}, {1, 2, 3}},
        {"2 line capture", false, 2, {}, {2}},
        {"3 line render", true, 3, {}, {1, 2, 26}},
        {"3 line capture", false, 3, {}, {1, 2, 27}},
        {"12 line render", true, 12, {}, {1, 7, 8, 9, 10, 11, 12}},
        {"8 line render", true, 8, {}, {1, 2, 3, 4, 5}},
        {"line and S/PDIF", true, 6, {L, L, S, S, O, O}, {1, 2, 20, 20}},
        {"26 line render", true, 26, {}, {1, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 1}},
    };
    for (auto& c : cases)
    {
        // A started profile ignores another Start, so each case needs its own.
        mProfile = std::make_unique<RecordingProfile>(&mLink, u"");
        (c.render ? Core().renderChannels : Core().captureChannels) = c.channels;
        (c.render ? Core().renderTypes : Core().captureTypes) = c.types;
        ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS) << c.what;
        // This compares the chosen names as they were before grouping. How they become
        // descriptions is the subject of DescriptionsGroupTheChannelsThatExist.
        EXPECT_EQ(c.render ? mProfile->render : mProfile->capture, c.indexes) << c.what;
        // A case changes one direction, so the default counts and types of both are put back for
        // the next.
        Core().renderChannels = 4;
        Core().captureChannels = 2;
        Core().renderTypes.clear();
        Core().captureTypes.clear();
    }
}

// A channel description in readable form. The defaulted comparison lets whole lists be checked at
// once.
struct Entry
{
    std::u16string name;
    ULONG first, count;
    bool operator==(const Entry&) const = default;
};

// Unpacks the descriptions with the same layout that DescribeChannels packs: the first channel in
// the low 32 bits and the count in the high 32 bits. The value 0x0000000200000002 is two channels
// starting at channel 2.
std::vector<Entry> Entries(const core::ChannelList& list)
{
    std::vector<Entry> out;
    for (ULONG64 i = 0; i < list.infoCount; ++i)
        out.push_back({list.infoNames[i], static_cast<ULONG>(list.infoValues[i]),
                       static_cast<ULONG>(list.infoValues[i] >> 32)});
    return out;
}

TEST_F(Profile, DescriptionsGroupTheChannelsThatExist)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    const core::AudioConfiguration* audio = mProfile->Configuration()->GetAudioConfiguration();
    EXPECT_EQ(Entries(audio->renderChannels),
              (std::vector<Entry>{{u"Multichannel", 0, 4}, {u"Line 1/2", 0, 2}, {u"Line 3/4", 2, 2}}));
    EXPECT_EQ(Entries(audio->captureChannels), (std::vector<Entry>{{u"Line 1/2", 0, 2}}));
    // The id must come from the same table entry as the name, because the registry keys are made
    // from these ids.
    EXPECT_EQ(*audio->renderChannels.infoIds[0], product::kPinNames[1].id);

    // Three channels: no entry may claim a fourth.
    Core().renderChannels = 3;
    // Three names fit three channels: one for all, one pair and one for the odd channel.
    const ULONG three[] = {1, 2, 26};
    mProfile->DescribeRenderChannels(0, three, 3);
    // The configuration is fetched again after each change, so the check does not rely on an older
    // pointer.
    audio = mProfile->Configuration()->GetAudioConfiguration();
    EXPECT_EQ(Entries(audio->renderChannels),
              (std::vector<Entry>{{u"Multichannel", 0, 3}, {u"Line 1/2", 0, 2}, {u"Output", 2, 1}}));

    // A name count that does not fit the groups gives one entry with the first name.
    Core().renderChannels = 4;
    // Four channels with the multichannel name in front need 4 / 2 + 1 = 3 names, so two do not
    // fit.
    const ULONG two[] = {1, 2};
    mProfile->DescribeRenderChannels(0, two, 2);
    audio = mProfile->Configuration()->GetAudioConfiguration();
    EXPECT_EQ(Entries(audio->renderChannels), (std::vector<Entry>{{u"Multichannel", 0, 4}}));
}

TEST_F(Profile, EndpointRecordTakesTheAlternateSettingsOfBothDirections)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    struct Case
    {
        const char* what;
        // The order is render interface, render alternate, capture interface, capture alternate,
        // and -1 means that there is no interface.
        core::StreamingInterfaces interfaces;
        std::vector<std::pair<int, int>> settings; // interface, alternate
    } cases[] = {
        {"both", {1, 1, 2, 3}, {{1, 1}, {2, 3}}},
        {"render wins on a shared interface", {1, 2, 1, 4}, {{1, 2}}},
        {"no capture", {1, 1, -1, 0}, {{1, 1}}},
        {"interface 8 and above are left alone", {8, 1, 7, 2}, {{7, 2}}},
        {"alternate 0 leaves the interface alone", {3, 0, 2, 1}, {{2, 1}}},
    };
    for (auto& c : cases)
    {
        Core().interfaces = c.interfaces;
        EndpointRecord record;
        mProfile->GetEndpointRecord(0, &record);
        // Interfaces that a case does not list are expected to be 0, so a stray write into another
        // place of the record fails the comparison too.
        UCHAR expected[8] = {};
        for (auto [i, a] : c.settings)
            expected[i] = static_cast<UCHAR>(a);
        EXPECT_EQ(std::memcmp(record.alternateSetting, expected, 8), 0) << c.what;
        EXPECT_EQ(record.sampleBitDepth, 24u) << c.what;
        EXPECT_EQ(record.feedbackEnabled, 0u) << c.what;
    }
    // Feedback is reported when both conditions hold: there is a feedback endpoint and no capture
    // channel. The first check has the endpoint alone, the second has both.
    Core().feedbackEndpoint = true;
    EndpointRecord record;
    mProfile->GetEndpointRecord(0, &record);
    EXPECT_EQ(record.feedbackEnabled, 0u) << "capture channels give the rate";
    Core().captureChannels = 0;
    mProfile->GetEndpointRecord(0, &record);
    EXPECT_EQ(record.feedbackEnabled, 1u) << "nothing captured: the feedback endpoint is needed";
}

// Each port has a count of opens, and the mask changes when that count leaves zero or returns to
// it. Port 2 is opened twice and closed twice but appears as one set and one clear.
TEST_F(Profile, MidiPortCountsReachTheSpyMaskOnlyOnTheirFirstOpenAndLastClose)
{
    Core().midiRenderGroups = {1, 2};
    // There are four capture ports. The last two, listed with -1, are the ones that get a target
    // below: port 2 has target 0 and port 3 has target 1.
    Core().midiCaptureGroups = {1, 2, -1, -1};
    Core().midiSpyPorts = true;
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    EXPECT_TRUE(mProfile->MidiPortOpened(2));
    EXPECT_TRUE(mProfile->MidiPortOpened(2));
    EXPECT_TRUE(mProfile->MidiPortOpened(3));
    EXPECT_TRUE(mProfile->MidiPortOpened(0)); // not a spy port: no target
    EXPECT_TRUE(mProfile->MidiPortOpened(16)) << "beyond the counted ports";
    EXPECT_TRUE(mProfile->MidiPortClosed(2));
    EXPECT_TRUE(mProfile->MidiPortClosed(2));
    // Each pair is a target and a bit. Port 0 has no target and is recorded with -1, port 16
    // leaves no record, and the first close of port 2 leaves none either. The last entry is the
    // clearing of bit 2, written as -(2 + 1).
    const std::vector<std::pair<LONG, ULONG>> expected = {
        {0, 2}, {1, 3}, {-1, 0}, {0, static_cast<ULONG>(-3)}}; // cleared bits are recorded as -(bit + 1)
    ASSERT_EQ(Core().spyBits.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(Core().spyBits[i].first, expected[i].first) << i;
        EXPECT_EQ(static_cast<ULONG>(Core().spyBits[i].second), expected[i].second) << i;
    }
    // Without a MIDI function the profile refuses to count an open at all.
    Core().hasMidi = false;
    EXPECT_FALSE(mProfile->MidiPortOpened(1));
}

// ---- Through the whole device ---------------------------------------------------------------------

TEST_F(Profile, CallbackDelayIsTheCoresAndASetGoesToTheCore)
{
    Core().callbackDelay = 6;
    EXPECT_EQ(mProfile->GetCallbackDelay(), 6u);
    // The values include 0, which must be passed on like any other number and not be taken for "no
    // change".
    for (ULONG delay : {0u, 4u, 25u})
    {
        mProfile->SetCallbackDelay(delay);
        EXPECT_EQ(Core().calls.back(), "core.SetCallbackDelay " + std::to_string(delay));
        EXPECT_EQ(mProfile->GetCallbackDelay(), delay);
    }
}

TEST_F(Profile, ClockSourcesListOnlyTheInternalClockAsTheCurrentOne)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    control::ClockSourceList list;
    // The list is filled with a pattern first, so any byte that the profile leaves unwritten shows
    // up in the checks below.
    std::memset(&list, 0xCD, sizeof list);
    ASSERT_EQ(mProfile->GetClockSources(&list), STATUS_SUCCESS);
    EXPECT_EQ(list.count, 1u);
    const control::ClockSourceEntry& entry = list.entries[0];
    EXPECT_EQ(entry.index, 0);
    EXPECT_EQ(entry.associatedChannel, 0);
    EXPECT_EQ(entry.associatedGroup, 0);
    EXPECT_EQ(entry.isCurrentSource, 1);
    EXPECT_STREQ(entry.name, "Internal");
    // The name field must be zero from the end of the text to its last byte, not just terminated.
    for (size_t i = std::strlen("Internal"); i < sizeof entry.name; ++i)
        EXPECT_EQ(entry.name[i], 0) << i;
    // The 11 entries after the first are unused and must be zero as well, although the count
    // already excludes them.
    const auto* rest = reinterpret_cast<const UCHAR*>(&list.entries[1]);
    EXPECT_TRUE(
        std::all_of(rest, rest + 11 * sizeof(control::ClockSourceEntry), [](UCHAR b) { return b == 0; }));
}

// The request fields must arrive at the core unchanged, and the core's status must come back
// unchanged. In the recorded text the length is decimal and the other numbers are hexadecimal.
TEST_F(Profile, AuxiliaryRequestsAreClassRequestsOfTheCore)
{
    struct Case
    {
        bool get;
        UCHAR request;
        USHORT value, index;
        ULONG length;
        NTSTATUS coreStatus;
        const char* call;
    } cases[] = {
        {true, 0x01, 0x0100, 0x0A00, 4, STATUS_SUCCESS, "core.ClassRequest in 1 100 A00 4"},
        {false, 0x01, 0x0200, 0x0B01, 2, STATUS_SUCCESS, "core.ClassRequest out 1 200 B01 2"},
        {true, 0x02, 0x0000, 0x0000, 128, STATUS_SUCCESS, "core.ClassRequest in 2 0 0 128"},
        {true, 0x81, 0xFFFF, 0xFFFF, 0, STATUS_UNSUCCESSFUL, "core.ClassRequest in 81 FFFF FFFF 0"},
        {false, 0x01, 0x0100, 0x0A00, 16, STATUS_DEVICE_NOT_CONNECTED, "core.ClassRequest out 1 100 A00 16"},
    };
    for (auto& c : cases)
    {
        Core().classRequest = c.coreStatus;
        control::AuxRequest request{};
        request.marker = control::aux_control::kMarker;
        request.request = c.request;
        request.value = c.value;
        request.index = c.index;
        request.length = c.length;
        // The buffer is longer than the longest request of 128 bytes, so a transfer past the
        // requested length would be noticed.
        UCHAR data[160];
        std::memset(data, 0x11, sizeof data);
        ULONG transferred = 0;
        NTSTATUS status = c.get ? mProfile->AuxGet(request, data, &transferred)
                                : mProfile->AuxSet(request, data, &transferred);
        EXPECT_EQ(status, c.coreStatus) << c.call;
        EXPECT_EQ(Core().calls.back(), c.call);
        // A successful read fills the requested bytes with 0xA5. A write or a failed read must
        // leave the buffer as it was.
        const UCHAR filled = c.get && NT_SUCCESS(c.coreStatus) ? 0xA5 : 0x11;
        for (ULONG i = 0; i < sizeof data; ++i)
            ASSERT_EQ(data[i], i < c.length ? filled : 0x11) << c.call << " byte " << i;
    }
}

TEST_F(Profile, MatrixRowsAreReadAndWrittenAtTheirPlaceInTheRecord)
{
    // Rows and columns are each a start and a count within 64. 63 + 2 and 60 + 5 both end at 65
    // and are refused. 0xFFFFFFFF + 2 is 1 in 32 bits, so a plain sum would look valid; it must be
    // refused too. A count of zero succeeds and moves nothing.
    struct Case
    {
        ULONG firstRow, rowCount, firstColumn, columnCount;
        NTSTATUS status;
    } cases[] = {
        {0, 1, 0, 64, STATUS_SUCCESS},
        {2, 3, 5, 4, STATUS_SUCCESS},
        {63, 1, 63, 1, STATUS_SUCCESS},
        {10, 0, 0, 64, STATUS_SUCCESS},
        {63, 2, 0, 1, STATUS_UNSUCCESSFUL},
        {0, 1, 60, 5, STATUS_UNSUCCESSFUL},
        {0xFFFFFFFF, 2, 0, 1, STATUS_UNSUCCESSFUL}, // wraps in 32 bits
        {0, 1, 1, 0xFFFFFFFF, STATUS_UNSUCCESSFUL},
    };
    // A marker that the matrix itself does not hold: its cells start as row * 64 + column, at most
    // 4095.
    constexpr LONG64 kUntouched = 0x5A5A5A5A5A5A5A5A;
    // The gains alone take 64 * 64 * 8 = 32768 bytes, so the records are kept on the heap.
    auto record = std::make_unique<control::GainMatrixRecord>();
    // Tells whether a case covers a cell. The start is compared before it is subtracted, so the
    // unsigned difference cannot wrap, and a refused case covers no cell.
    auto inside = [](const Case& c, ULONG r, ULONG col)
    {
        return NT_SUCCESS(c.status) && r >= c.firstRow && r - c.firstRow < c.rowCount &&
               col >= c.firstColumn && col - c.firstColumn < c.columnCount;
    };
    for (auto& c : cases)
    {
        const std::string label = std::to_string(c.firstRow) + "+" + std::to_string(c.rowCount) + " x " +
                                  std::to_string(c.firstColumn) + "+" + std::to_string(c.columnCount);
        *record = {c.firstRow, c.rowCount, c.firstColumn, c.columnCount, {}};
        for (auto& row : record->gains)
            std::fill(std::begin(row), std::end(row), kUntouched);
        ASSERT_EQ(mProfile->ReadMatrix(record.get()), c.status) << label;
        // A cell keeps its own row and column in the record and is not packed to the front. For
        // the case that starts at row 2 and column 5, the first value read is 2 * 64 + 5 = 133, at
        // gains[2][5].
        for (ULONG r = 0; r < control::kMatrixSize; ++r)
            for (ULONG col = 0; col < control::kMatrixSize; ++col)
                ASSERT_EQ(record->gains[r][col], inside(c, r, col) ? LONG64{r * 64 + col} : kUntouched)
                    << label << " at " << r << "," << col;

        // What is written comes back from the same places; nothing else changes.
        for (ULONG r = 0; r < control::kMatrixSize; ++r)
            for (ULONG col = 0; col < control::kMatrixSize; ++col)
                record->gains[r][col] = 0x100000000LL + r * 1000 + col;
        ASSERT_EQ(mProfile->WriteMatrix(record.get()), c.status) << label;
        // The whole matrix is read into a second record to show that the cells outside the window
        // kept their old values.
        auto whole = std::make_unique<control::GainMatrixRecord>();
        *whole = {0, 64, 0, 64, {}};
        ASSERT_EQ(mProfile->ReadMatrix(whole.get()), STATUS_SUCCESS);
        for (ULONG r = 0; r < control::kMatrixSize; ++r)
            for (ULONG col = 0; col < control::kMatrixSize; ++col)
                ASSERT_EQ(whole->gains[r][col],
                          inside(c, r, col) ? 0x100000000LL + r * 1000 + col : LONG64{r * 64 + col})
                    << label << " at " << r << "," << col;
        // Put the matrix back for the next case.
        *whole = {0, 64, 0, 64, {}};
        for (ULONG r = 0; r < control::kMatrixSize; ++r)
            for (ULONG col = 0; col < control::kMatrixSize; ++col)
                whole->gains[r][col] = r * 64 + col;
        ASSERT_EQ(mProfile->WriteMatrix(whole.get()), STATUS_SUCCESS);
    }
}

// Runs the same calls with a working and a failing streamer, to show that its failure is passed on
// and changes nothing.
TEST_F(Profile, PeaksAndTheAlwaysStreamFlagComeFromTheStreamerAndFailWithIt)
{
    for (bool fails : {false, true})
    {
        // The flag is first cleared while the streamer works, so that both passes start from the
        // same known state.
        Core().streamerFails = false;
        ASSERT_EQ(mProfile->SetAlwaysStream(false), STATUS_SUCCESS);
        Core().streamerFails = fails;
        const NTSTATUS expected = fails ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
        ULONG levels[control::kLevelCount] = {};
        EXPECT_EQ(mProfile->ReadCapturePeaks(levels), expected) << fails;
        // The simulated capture levels count up from 0x100, so entry 63 is 0x13F; the render
        // levels count up from 0x200. On failure the array keeps its zeros.
        EXPECT_EQ(levels[0], fails ? 0u : 0x100u);
        EXPECT_EQ(levels[63], fails ? 0u : 0x13Fu);
        EXPECT_EQ(mProfile->ReadRenderPeaks(levels), expected) << fails;
        EXPECT_EQ(levels[63], fails ? 0u : 0x23Fu);
        EXPECT_EQ(mProfile->SetAlwaysStream(true), expected) << fails;
        // Starting from true shows that a failed read sets the result to false and does not leave
        // it alone.
        bool on = true;
        EXPECT_EQ(mProfile->GetAlwaysStream(&on), expected) << fails;
        EXPECT_EQ(on, !fails);
        // The streamer has to work again here, since this read asks what the flag really holds
        // after the refused set.
        Core().streamerFails = false;
        ASSERT_EQ(mProfile->GetAlwaysStream(&on), STATUS_SUCCESS);
        EXPECT_EQ(on, !fails) << "a refused set leaves the flag";
    }
}

TEST_F(Profile, DeviceRatesAndPinOptionsAreRefused)
{
    ASSERT_EQ(mProfile->Start(), STATUS_SUCCESS);
    // The refusal does not depend on the value: even 44100, the rate already in use, is refused.
    for (ULONG value : {0u, 44100u, 48000u, 0xFFFFFFFFu})
    {
        EXPECT_EQ(mProfile->OnDeviceRate(value), STATUS_UNSUCCESSFUL) << value;
        EXPECT_EQ(mProfile->SetPinOption(value), STATUS_UNSUCCESSFUL) << value;
    }
    EXPECT_EQ(mProfile->GetCurrentSampleRate(), 44100u);
}

TEST_F(Profile, ConfigurationSettersForwardTheirArgumentsAndAnswers)
{
    const LONG types[] = {core::kTypeLine, core::kTypeSpdf};
    const LONG ids[] = {1, 2, 3};
    const ULONG indexes[] = {0, 5};
    struct Case
    {
        // The calls go through the base class, as a caller that knows only DeviceProfile would
        // make them.
        std::function<ULONG(DeviceProfile&)> call;
        ULONG answer;
        // The text holds the count followed by the values. Several cases pass a pointer into the
        // middle of an array, so a setter that ignored its pointer would record the wrong numbers.
        // The group id and data rate setters answer with the count, the others with a status.
        const char* recorded;
    } cases[] = {
        {[&](DeviceProfile& p) { return p.SetCaptureChannelTypes(2, types); }, STATUS_SUCCESS,
         "config.SetCaptureChannelTypes 2 6C696E65 73706466"},
        {[&](DeviceProfile& p) { return p.SetRenderChannelTypes(1, types + 1); }, STATUS_SUCCESS,
         "config.SetRenderChannelTypes 1 73706466"},
        {[](DeviceProfile& p) { return p.SetAuxiliaryValue(0x123456789ABCull); }, STATUS_SUCCESS,
         "config.SetAuxiliaryValue 1234:56789ABC"},
        {[&](DeviceProfile& p) { return p.SetMidiRenderGroupIds(3, ids); }, 3,
         "config.SetMidiRenderGroupIds 3 1 2 3"},
        {[&](DeviceProfile& p) { return p.SetMidiCaptureGroupIds(2, ids + 1); }, 2,
         "config.SetMidiCaptureGroupIds 2 2 3"},
        {[&](DeviceProfile& p) { return p.SetMidiRenderMaxBytesPerSec(1, ids + 2); }, 1,
         "config.SetMidiRenderMaxBytesPerSec 1 3"},
        {[&](DeviceProfile& p) { return p.DisableMidiRenderPorts(2, indexes); }, STATUS_SUCCESS,
         "config.DisableMidiRenderPorts 2 0 5"},
        {[&](DeviceProfile& p) { return p.DisableMidiCapturePorts(1, indexes + 1); }, STATUS_SUCCESS,
         "config.DisableMidiCapturePorts 1 5"},
    };
    for (auto& c : cases)
    {
        EXPECT_EQ(c.call(*mProfile), c.answer) << c.recorded;
        EXPECT_EQ(Core().calls.back(), c.recorded);
    }
}

// Brings the driver up on a machine where the package key does not exist, which is the state the
// publisher has to wait out.
class Publishing : public DriverTest
{
protected:
    void Script(sim::CoreScript&) override
    {
        // The package is not installed yet when the device arrives.
        mKey = ViewPath(sim::kPackageKey, Bitness::Bits32);
    }
    void SetUp() override
    {
        // The steps of DriverTest are replaced here, so its base is called directly. The script
        // has to run before the driver loads, and the key can be deleted only after plugging has
        // written to it.
        KernelTest::SetUp();
        Script(mCore.Script());
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        mPlugStatus = sim::Plug(u"0001", &mPlugged);
        Registry::DeleteKey(mKey); // what plugging recorded under it goes too
    }
    std::u16string mKey;
};

// Follows the simulated clock. The tick comes every 1000 ms and the package is installed at 3500
// ms, so nothing is there at 3999 ms and everything is at 4000 ms.
TEST_F(Publishing, MidiPortsArePublishedOnceThePackageKeyExistsRetryingEverySecond)
{
    ASSERT_EQ(mPlugStatus, STATUS_SUCCESS);
    // The key of a device is named by its id text, the same form that the id test checks.
    const std::u16string deviceKey = mKey + u"\\010203040912000001000000DECAFBAD";
    EXPECT_TRUE(mKey.find(u"Wow6432Node") != std::u16string::npos);
    for (int second = 0; second < 3; ++second)
    {
        Machine::AdvanceMs(1000);
        EXPECT_FALSE(Registry::KeyExists(deviceKey)) << second;
        EXPECT_TRUE(Device()->GetProfile()->Publisher().IsTimerRunning()) << second;
    }
    Machine::AdvanceMs(500);
    sim::InstallPackage();
    Machine::AdvanceMs(499);
    EXPECT_FALSE(Registry::KeyExists(deviceKey)) << "not before the next tick";
    Machine::AdvanceMs(1);
    EXPECT_EQ(Registry::GetDword(deviceKey, u"MidiRenderPortCount"), 1u);
    EXPECT_EQ(Registry::GetString(deviceKey, u"RenderPort0"), u"VANTOR 8");
    EXPECT_TRUE(Device()->GetProfile()->Publisher().IsDone());
    EXPECT_FALSE(Device()->GetProfile()->Publisher().IsTimerRunning()) << "stops once published";
    // The path is given without the redirected part here, and the 32-bit view has to lead to the
    // same key.
    EXPECT_EQ(RegistryView(Bitness::Bits32)
                  .GetDword(std::u16string(sim::kPackageKey) + u"\\010203040912000001000000DECAFBAD",
                            u"MidiRenderPortCount"),
              1u)
        << "a 32-bit reader finds it under the name it knows";
}

TEST_F(Publishing, PinNamesAreWrittenUnderMediaCategories)
{
    const std::u16string root = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories";
    // The table has 46 entries and the first is skipped.
    EXPECT_EQ(Registry::SubKeys(root).size(), 45u);
    const std::u16string key = root + u"\\{6E7982E0-055C-4684-808A-6E481F5FA041}";
    EXPECT_EQ(Registry::GetString(key, u"Name"), u"Multichannel");
    auto display = Registry::GetValue(key, u"Display");
    ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->type, REG_BINARY);
    EXPECT_EQ(display->data, std::vector<uint8_t>(4, 0));
    // This is the last entry of the table, so it shows that the loop reaches the end.
    EXPECT_EQ(Registry::GetString(root + u"\\{9A201529-769D-454A-93C2-69D0921E6867}", u"Name"), u"HEADPHONE");
    EXPECT_FALSE(Registry::KeyExists(root + u"\\{00000000-0000-0000-0000-000000000000}"))
        << "entry 0 is not published";
}

class StartCompletion : public DriverTest
{
};

// Events are enabled on an open control handle, and then the device is stopped and started again.
// The start is what must signal them; the stop leaves the auxiliary event quiet.
TEST_F(StartCompletion, RaisesTheAuxiliaryEventOnEveryControlHandle)
{
    Process host;
    HANDLE h = OpenControl(host);
    HANDLE aux = host.CreateEvent(false, false);
    HANDLE change = host.CreateEvent(false, false);
    // Registers an event handle for event 0 of a set. The request goes in as the input buffer and
    // the notification data as the output buffer, as KS expects.
    auto enable = [&](const GUID& set, HANDLE event)
    {
        KSEVENT request{set, 0, KSEVENT_TYPE_ENABLE};
        KSEVENTDATA data{};
        data.NotificationType = KSEVENTF_EVENT_HANDLE;
        data.EventHandle.Event = event;
        return DeviceIoControl(host, h, IOCTL_KS_ENABLE_EVENT, &request, sizeof request, &data, sizeof data);
    };
    ASSERT_EQ(enable(control::PROPSETID_AuxControl, aux), STATUS_SUCCESS);
    ASSERT_EQ(enable(control::PROPSETID_DeviceControl, change), STATUS_SUCCESS);
    StopDevice(KsDevice());
    EXPECT_FALSE(host.IsSignalled(aux));
    ASSERT_EQ(StartDevice(KsDevice()), STATUS_SUCCESS);
    EXPECT_TRUE(host.IsSignalled(aux));
    EXPECT_TRUE(host.IsSignalled(change)) << "the factory update tells of the change";
    // The control handle is closed first, because the events enabled on it still refer to the two
    // event handles.
    host.CloseHandle(h);
    host.CloseHandle(aux);
    host.CloseHandle(change);
}
} // namespace
