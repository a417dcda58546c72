/*
 * Runs the device's audio streaming driver end to end on the simulated machine and checks what a
 * client sees: published filters, format negotiation, pin states, positions and the samples that
 * cross the bus. The fixture loads the driver and plugs the device; a test then opens an
 * AudioClient, gets or builds a format, opens the pin, moves it to RUN and queues frames.
 * Simulated time moves when a test advances it, so waits are loops of short steps with an upper
 * bound. Data tests send or expect a numbered counter, which makes a lost, repeated or swapped
 * frame show up as a wrong number.
 */
#include "Simulation/AudioClient/AudioClient.h"

#include "Platform/Kernel/KernelTestSupport.h"
#include "Platform/Kernel/Registry.h"
#include "Platform/Usb/UsbBus.h"
#include "Device/Streaming/Ks/PrivateProperties.h"
#include "Simulation/Machine/SimulatedMachine.h"
#include "Simulation/Vantor8/VirtualVantor8.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <string>

using namespace platform;
using sim::AudioClient;
using sim::AudioRange;

namespace
{
constexpr ULONG kRate = 44100;

// The WAVEFORMATEXTENSIBLE of a format the intersection gave (WAVEFORMATEX specifier).
WAVEFORMATEXTENSIBLE WaveOf(const std::vector<uint8_t>& format, bool dsound = false)
{
    // Zeroed first, so a format too short to hold the structure comes back as all zeros and fails
    // the caller's comparisons instead of being read past its end.
    WAVEFORMATEXTENSIBLE w{};
    // The DSOUND specifier puts 8 more bytes between the KSDATAFORMAT and the wave format: the
    // wave part starts at 64 for WAVEFORMATEX and at 72 for DSOUND.
    const size_t at = sizeof(KSDATAFORMAT) + (dsound ? 8 : 0);
    if (format.size() >= at + sizeof w)
        std::memcpy(&w, format.data() + at, sizeof w);
    return w;
}

// A PCM format of the caller's own making.
std::vector<uint8_t> PcmFormat(USHORT channels, USHORT container, USHORT valid, ULONG rate, ULONG formatSize = 104)
{
    // The buffer holds at least the 64-byte header even when formatSize is smaller, so the copy of
    // the header below stays in bounds.
    std::vector<uint8_t> bytes(std::max<ULONG>(formatSize, sizeof(KSDATAFORMAT)), 0);
    KSDATAFORMAT header{formatSize, 0, 0, 0, ksguid::KSDATAFORMAT_TYPE_AUDIO, ksguid::KSDATAFORMAT_SUBTYPE_PCM,
                        ksguid::KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    std::memcpy(bytes.data(), &header, sizeof header);
    WAVEFORMATEXTENSIBLE w{};
    w.Format = {WAVE_FORMAT_EXTENSIBLE, channels, rate, 0, static_cast<USHORT>(channels * container / 8), container, 22};
    // Derived from the block size set just above: 2 channels of 32 bits give 8 bytes a frame, and
    // at 44100 Hz that is 352800 bytes a second.
    w.Format.nAvgBytesPerSec = rate * w.Format.nBlockAlign;
    w.wValidBitsPerSample = valid;
    w.dwChannelMask = channels == 2 ? KSAUDIO_SPEAKER_STEREO : 0;
    w.SubFormat = ksguid::KSDATAFORMAT_SUBTYPE_PCM;
    // A small formatSize cuts the wave format off on purpose: 70 leaves 6 bytes of it, 90 leaves
    // 26, and 104 holds all 40. A larger one leaves zeros after it.
    const size_t room = bytes.size() - sizeof header;
    std::memcpy(bytes.data() + sizeof header, &w, std::min(room, sizeof w));
    return bytes;
}

// Gives each test a freshly loaded driver and one plugged device. Clients are locals of the test
// bodies, so they are destroyed before TearDown unplugs the device and unloads the driver.
class AudioPins : public platform::testing::KernelTest
{
protected:
    // The order matters: the package and driver are in place before the machine exists, so the
    // plugged device finds its driver. A failed step ends SetUp early, and TearDown still runs
    // after it.
    void SetUp() override
    {
        KernelTest::SetUp();
        sim::InstallPackage();
        ASSERT_EQ(sim::LoadDriver(), STATUS_SUCCESS);
        machine.emplace();
        ASSERT_EQ(machine->PlugVantor8(u"0001", &plugged), STATUS_SUCCESS);
    }
    // Undoes SetUp in reverse. The machine is tested first because SetUp may have stopped before
    // making it.
    void TearDown() override
    {
        if (machine)
            machine->Unplug(plugged);
        machine.reset();
        // Lets work left over from the unplug finish while the driver's code is still loaded.
        Machine::RunUntilIdle();
        sim::UnloadDriver();
        KernelTest::TearDown();
    }

    // Opens the pin of a filter with the format the intersection gives for the range, and runs it.
    void Start(AudioClient& client, const AudioRange& range)
    {
        ASSERT_TRUE(client.IsOpen());
        std::vector<uint8_t> format;
        ASSERT_EQ(client.Intersect(range, &format), STATUS_SUCCESS);
        ASSERT_EQ(client.OpenPin(format), STATUS_SUCCESS);
        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    }

    // Optional, so that it can be built after the driver is loaded and destroyed before the driver
    // is unloaded, rather than with the fixture.
    std::optional<sim::VantorMachine> machine;
    sim::PluggedDevice plugged;
    Process host;
};

TEST_F(AudioPins, TheDevicePublishesARenderFilterPerChannelGroupAndACaptureFilter)
{
    // A reference is listed once per category it is published in. Interfaces in other categories
    // fall through both branches and are ignored.
    std::set<std::u16string> render, capture;
    for (const auto& i : ks::Interfaces(plugged.device))
        if (i.reference == u"VANTOR8")
            continue; // the MIDI filter, published in both categories
        else if (i.category == ksguid::KSCATEGORY_RENDER)
            render.insert(i.reference);
        else if (i.category == ksguid::KSCATEGORY_CAPTURE)
            capture.insert(i.reference);
    EXPECT_EQ(render, (std::set<std::u16string>{u"MULTICHANNELO", u"LINE12O", u"LINE34O"}));
    EXPECT_EQ(capture, (std::set<std::u16string>{u"LINE12I"}));
}

TEST_F(AudioPins, EachFiltersInterfaceNamesTheProxyClassAndTheGroupsName)
{
    struct Case
    {
        const char16_t* reference;
        const char16_t* friendlyName;
    } cases[] = {{u"LINE12O", u"Line 1/2O"}, {u"LINE34O", u"Line 3/4O"}, {u"LINE12I", u"Line 1/2I"},
                 {u"MULTICHANNELO", u"MultichannelO"}};
    for (const Case& c : cases)
    {
        // Narrows the reference one character at a time for the trace text, which works because
        // these names are plain ASCII.
        SCOPED_TRACE(std::string(c.reference, c.reference + std::char_traits<char16_t>::length(c.reference)));
        // The factory's link is the interface of its first category.
        const auto interfaces = ks::Interfaces(plugged.device);
        // One reference has several interfaces, so the category is matched too; it settles which
        // path, and so which registry key, is read.
        auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const ks::InterfaceInfo& i)
                               { return i.reference == c.reference && i.category == ksguid::KSCATEGORY_AUDIO; });
        ASSERT_NE(it, interfaces.end());
        const std::u16string key = Registry::DeviceInterfaceKey(it->path);
        EXPECT_EQ(Registry::GetString(key, u"CLSID"), u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}");
        EXPECT_EQ(Registry::GetString(key, u"FriendlyName"), c.friendlyName);
    }
}

TEST_F(AudioPins, IntersectionGivesTheFormatBothSidesTake)
{
    // The rows show how the channel count is settled. On the 4-channel filter, 3 asked gives 4,
    // while 2 asked gives 2. Mono on a stereo filter still gives 2 channels, but with mask 0
    // instead of 3. Rows that name three numbers keep the default rate range of 8000 to 192000,
    // which holds 44100; the last row's 48000 to 96000 does not.
    struct Case
    {
        const char* what;
        const char16_t* filter;
        AudioRange range;
        NTSTATUS status;
        USHORT channels, container, valid;
        ULONG mask;
    } cases[] = {
        {"stereo filter, 6 channels asked", u"LINE12O", {6, 16, 32}, STATUS_SUCCESS, 2, 32, 24, 3},
        {"4-channel filter, 4 asked", u"MULTICHANNELO", {4, 16, 32}, STATUS_SUCCESS, 4, 32, 24, 0},
        {"4-channel filter, 3 asked", u"MULTICHANNELO", {3, 16, 32}, STATUS_SUCCESS, 4, 32, 24, 0},
        {"4-channel filter, 6 asked", u"MULTICHANNELO", {6, 16, 32}, STATUS_SUCCESS, 4, 32, 24, 0},
        {"4-channel filter, 2 asked", u"MULTICHANNELO", {2, 16, 32}, STATUS_SUCCESS, 2, 32, 24, 3},
        {"stereo filter, mono asked", u"LINE12O", {1, 16, 32}, STATUS_SUCCESS, 2, 32, 24, 0},
        // 24 valid bits in a 32-bit container fit a caller that takes at most 24 bits
        {"24-bit caller", u"LINE12I", {2, 16, 24}, STATUS_SUCCESS, 2, 32, 24, 3},
        {"16-bit caller", u"LINE12I", {2, 16, 16}, STATUS_SUCCESS, 2, 16, 16, 3},
        {"rate outside the caller's range", u"LINE12O", {2, 16, 32, 48000, 96000}, STATUS_NO_MATCH, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClient client(host, plugged.device, c.filter);
        ASSERT_TRUE(client.IsOpen());
        std::vector<uint8_t> format;
        ASSERT_EQ(client.Intersect(c.range, &format), c.status);
        // A refused range leaves no format to decode.
        if (c.status != STATUS_SUCCESS)
            continue;
        // 64 bytes of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE.
        ASSERT_EQ(format.size(), 104u);
        const WAVEFORMATEXTENSIBLE w = WaveOf(format);
        EXPECT_EQ(w.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ(w.Format.nChannels, c.channels);
        EXPECT_EQ(w.Format.wBitsPerSample, c.container);
        EXPECT_EQ(w.wValidBitsPerSample, c.valid);
        EXPECT_EQ(w.dwChannelMask, c.mask);
        EXPECT_EQ(w.Format.nSamplesPerSec, kRate);
        // Worked from the row: 2 channels in 32 bits give 8 bytes, 2 in 16 bits give 4, and 4 in
        // 32 bits give 16.
        EXPECT_EQ(w.Format.nBlockAlign, c.channels * c.container / 8);
        EXPECT_EQ(w.Format.nAvgBytesPerSec, kRate * w.Format.nBlockAlign);
    }
}

TEST_F(AudioPins, IntersectionSizesByItsSpecifierAndRefusesOtherSubformats)
{
    AudioClient client(host, plugged.device, u"LINE12O");
    for (bool dsound : {false, true})
    {
        const KSDATARANGE_AUDIO range = sim::MakeRange({2, 16, 32, 8000, 192000, dsound});
        ULONG size = 0;
        // A null buffer of length 0 is a size query: the call reports the needed size and answers
        // STATUS_BUFFER_OVERFLOW, which is a warning rather than an error.
        EXPECT_EQ(ks::DataIntersection(host, client.Filter(), 0, &range.DataRange, sizeof range, nullptr, 0, &size),
                  STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size, dsound ? 112u : 104u);
        // Shorter than both 104 and 112, so either specifier must be refused. A buffer that is
        // present but too small gets a different status from the size query.
        uint8_t small[100];
        EXPECT_EQ(ks::DataIntersection(host, client.Filter(), 0, &range.DataRange, sizeof range, small, sizeof small,
                                       &size),
                  STATUS_BUFFER_TOO_SMALL);
    }
    KSDATARANGE_AUDIO ac3 = sim::MakeRange({});
    // The range stays valid in everything but its subformat, so the refusal can come from nothing
    // else.
    ac3.DataRange.SubFormat = ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF;
    ULONG size = 0;
    EXPECT_EQ(ks::DataIntersection(host, client.Filter(), 0, &ac3.DataRange, sizeof ac3, nullptr, 0, &size),
              STATUS_INVALID_PARAMETER);
    // A caller range of the header only has no limits to intersect with.
    KSDATARANGE shortRange = sim::MakeRange({}).DataRange;
    // The size in the header is made to agree with the bytes sent; otherwise the range would claim
    // limits that are not there.
    shortRange.FormatSize = sizeof shortRange;
    uint8_t out[104];
    EXPECT_EQ(ks::DataIntersection(host, client.Filter(), 0, &shortRange, sizeof shortRange, out, sizeof out, &size),
              STATUS_NO_MATCH);
}

TEST_F(AudioPins, FilterReportsTheDriversComponentId)
{
    AudioClient client(host, plugged.device, u"LINE12O");
    KSPROPERTY request{ksguid::KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
    KSCOMPONENTID id{};
    ULONG returned = 0;
    ASSERT_EQ(ks::DeviceIoControl(host, client.Filter(), IOCTL_KS_PROPERTY, &request, sizeof request, &id, sizeof id,
                                  &returned),
              STATUS_SUCCESS);
    const GUID manufacturer{0xD5A48096, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
    const GUID package{0xCBD765D0, 0x3E45, 0x4FCE, {0x80, 0x7F, 0x20, 0x7E, 0x98, 0x00, 0x55, 0xD5}};
    EXPECT_EQ(returned, sizeof id);
    EXPECT_EQ(id.Manufacturer, manufacturer);
    EXPECT_EQ(id.Product, package);
    EXPECT_EQ(id.Component, GUID{});
    EXPECT_EQ(id.Name, GUID{});
    EXPECT_EQ(id.Version, 0x00070000u);
    EXPECT_EQ(id.Revision, 3504u);
    // One byte less than the structure must fail. The exact status is left open; any failure will
    // do.
    KSCOMPONENTID shortData{};
    EXPECT_FALSE(NT_SUCCESS(ks::DeviceIoControl(host, client.Filter(), IOCTL_KS_PROPERTY, &request, sizeof request,
                                                &shortData, sizeof shortData - 1)));
}

// A proposed format: the KSDATAFORMAT of `format`, sent as `dataLength` bytes (all of it when 0).
NTSTATUS Propose(AudioClient& client, ULONG pinId, std::vector<uint8_t> format, ULONG dataLength = 0)
{
    // Resizing cuts or zero-pads the bytes but leaves FormatSize in the header alone, so a case
    // can claim one length and send another. The vector is taken by value, which keeps the
    // caller's format intact.
    if (dataLength)
        format.resize(dataLength, 0);
    KSP_PIN request{{ksguid::KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}, pinId, 0};
    return ks::DeviceIoControl(client.Process(), client.Filter(), IOCTL_KS_PROPERTY, &request, sizeof request,
                               format.data(), static_cast<ULONG>(format.size()));
}

TEST_F(AudioPins, ProposedFormatsAreCheckedAsThePinWouldTakeThem)
{
    // Edits the wave part of a copy, so `good` can seed several rows. The structure is copied out
    // and back because the byte buffer promises no alignment for it.
    auto with = [](std::vector<uint8_t> format, auto change)
    {
        WAVEFORMATEXTENSIBLE w;
        std::memcpy(&w, format.data() + sizeof(KSDATAFORMAT), sizeof w);
        change(w);
        std::memcpy(format.data() + sizeof(KSDATAFORMAT), &w, sizeof w);
        return format;
    };
    // The same for the KSDATAFORMAT at the front: the copy is changed and the wave format behind
    // it stays as it was.
    auto header = [](std::vector<uint8_t> format, auto change)
    {
        KSDATAFORMAT h;
        std::memcpy(&h, format.data(), sizeof h);
        change(h);
        std::memcpy(format.data(), &h, sizeof h);
        return format;
    };
    // The accepted baseline. Rows built from it differ in one respect, so a refusal points at that
    // respect.
    const std::vector<uint8_t> good = PcmFormat(2, 32, 24, kRate);
    // In two rows the claimed and the sent lengths differ. FormatSize 70 goes out padded to 104
    // bytes, so it claims less than was sent. The row with 82 sends 64 bytes of header and the 18
    // of a bare WAVEFORMATEX while claiming 104. Both are accepted here, although a pin refuses to
    // open with a cut wave format.
    struct Case
    {
        const char* what;
        const char16_t* filter;
        ULONG pinId;
        std::vector<uint8_t> format;
        NTSTATUS status;
        ULONG dataLength = 0;
    } cases[] = {
        {"32-bit container, 24 valid", u"LINE12O", 0, good, STATUS_SUCCESS},
        {"16 bits", u"LINE12I", 0, PcmFormat(2, 16, 16, kRate), STATUS_SUCCESS},
        {"24-bit packed", u"LINE12O", 0, PcmFormat(2, 24, 24, kRate), STATUS_NO_MATCH},
        {"unlisted rate", u"LINE12O", 0, PcmFormat(2, 32, 24, 48000), STATUS_NO_MATCH},
        {"bytes per second not block times rate", u"LINE12O", 0,
         with(good, [](WAVEFORMATEXTENSIBLE& w) { w.Format.nAvgBytesPerSec += 1; }), STATUS_NO_MATCH},
        {"all four channels of the filter", u"MULTICHANNELO", 0, PcmFormat(4, 32, 24, kRate), STATUS_SUCCESS},
        {"four channels on a stereo filter", u"LINE12O", 0, PcmFormat(4, 32, 24, kRate), STATUS_NO_MATCH},
        {"no channels", u"LINE12O", 0, PcmFormat(0, 32, 24, kRate), STATUS_NO_MATCH},
        {"extensible with a short cbSize", u"LINE12O", 0,
         with(good, [](WAVEFORMATEXTENSIBLE& w) { w.Format.cbSize = 0; }), STATUS_NO_MATCH},
        {"plain PCM, stereo", u"LINE12O", 0,
         with(good, [](WAVEFORMATEXTENSIBLE& w) { w.Format.wFormatTag = WAVE_FORMAT_PCM, w.Format.cbSize = 0; }),
         STATUS_SUCCESS},
        {"plain PCM with extra bytes", u"LINE12O", 0,
         with(good, [](WAVEFORMATEXTENSIBLE& w) { w.Format.wFormatTag = WAVE_FORMAT_PCM; }), STATUS_NO_MATCH},
        {"a format too short to hold a wave format", u"LINE12O", 0, PcmFormat(2, 32, 24, kRate, 70),
         STATUS_SUCCESS, 104},
        // FormatSize may claim more than the caller sent; nothing past the data is read.
        {"extensible claimed, only the basic form sent", u"LINE12O", 0, good, STATUS_SUCCESS, 82},
        {"another major format", u"LINE12O", 0,
         header(good, [](KSDATAFORMAT& h) { h.MajorFormat = ksguid::KSDATAFORMAT_SUBTYPE_PCM; }), STATUS_NO_MATCH},
        {"AC-3 at the PCM pin", u"LINE12O", 0,
         header(PcmFormat(2, 16, 16, kRate), [](KSDATAFORMAT& h) { h.SubFormat = ksguid::KSDATAFORMAT_SUBTYPE_AC3_SPDIF; }),
         STATUS_NO_MATCH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClient client(host, plugged.device, c.filter);
        ASSERT_TRUE(client.IsOpen());
        EXPECT_EQ(Propose(client, c.pinId, c.format, c.dataLength), c.status);
    }
    AudioClient client(host, plugged.device, u"LINE12O");
    // 64 + 17 is 81 bytes, one less than the 82 accepted in the table, which marks the lower edge
    // of what the property takes.
    EXPECT_FALSE(NT_SUCCESS(Propose(client, 0, good, sizeof(KSDATAFORMAT) + 17))) << "below the item's minimum data";
}

TEST_F(AudioPins, PinFormatChecksRefuseBadFormatsWithoutACrash)
{
    // These formats go to the pin itself, not to the proposal property. The cut rows end inside
    // the wave format: 10 bytes do not fill the 18-byte WAVEFORMATEX, and 90 - 64 = 26 bytes hold
    // that much but not the 40 of the extensible form. Three channels are refused on the 4-channel
    // filter, where 4 are taken.
    struct Case
    {
        const char* what;
        const char16_t* filter;
        std::vector<uint8_t> format;
        NTSTATUS status;
    } cases[] = {
        {"32-bit container, 24 valid", u"LINE12O", PcmFormat(2, 32, 24, kRate), STATUS_SUCCESS},
        {"16 bits", u"LINE12O", PcmFormat(2, 16, 16, kRate), STATUS_SUCCESS},
        {"24-bit packed", u"LINE12O", PcmFormat(2, 24, 24, kRate), STATUS_NO_MATCH},
        {"no channels", u"LINE12O", PcmFormat(0, 32, 24, kRate), STATUS_NO_MATCH},
        {"three channels", u"MULTICHANNELO", PcmFormat(3, 32, 24, kRate), STATUS_NO_MATCH},
        {"all four channels", u"MULTICHANNELO", PcmFormat(4, 32, 24, kRate), STATUS_SUCCESS},
        {"unlisted rate", u"LINE12O", PcmFormat(2, 32, 24, 48000), STATUS_NO_MATCH},
        {"truncated wave format", u"LINE12O", PcmFormat(2, 32, 24, kRate, sizeof(KSDATAFORMAT) + 10), STATUS_NO_MATCH},
        {"extensible cut short", u"LINE12I", PcmFormat(2, 32, 24, kRate, 90), STATUS_NO_MATCH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        AudioClient client(host, plugged.device, c.filter);
        EXPECT_EQ(client.OpenPin(c.format), c.status);
    }
}

// The device's counter signal, channel c at frame k, as a 32-bit container with 24 valid bits.
uint32_t Sample(const uint8_t* frame, ULONG channel)
{
    // Copied rather than cast because the pointer is into plain bytes. The shift drops the empty
    // low byte of the container: 0x12345600 becomes 0x123456.
    uint32_t v;
    std::memcpy(&v, frame + 4 * channel, 4);
    return v >> 8;
}

// Runs the capture pin with frames of `frameFrames` frames kept queued, and checks that what came
// back is the device's counter on each channel without a gap, a repeat or a reorder.
void CaptureWithoutLoss(AudioClient& client, ULONG frameFrames, size_t wanted)
{
    // Two channels of 4 bytes; the arithmetic below and Sample both rely on this layout.
    const ULONG align = client.BlockAlign();
    ASSERT_EQ(align, 8u);
    // The outer vector may grow while frames are queued. Moving the inner vectors keeps their
    // storage where it is, so the pointers already given to the client stay valid.
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint32_t> samples[2];
    size_t next = 0;
    auto queue = [&]
    {
        // The fill value cannot pass for data: 0xEEEEEEEE read as a sample is 0xEEEEEE, whose top
        // two bits are 3, and the channels checked here carry 0 and 1 there.
        buffers.emplace_back(size_t{frameFrames} * align, 0xEE);
        client.Queue(buffers.back().data(), static_cast<ULONG>(buffers.back().size()));
    };
    // Keeps plenty of room ahead of the device. Even the smallest frames used, 8 samples long, add
    // up to 512 samples, about 11.6 ms at 44100 Hz.
    for (int i = 0; i < 64; ++i)
        queue();
    // 2000 ms would bring 88200 frames at this rate, far more than the callers ask for, so
    // reaching the limit means the stream stalled.
    for (int ms = 0; ms < 2000 && samples[0].size() < wanted; ++ms)
    {
        Machine::AdvanceMs(1);
        // Frames are taken strictly in queue order, and nothing is dropped from the client, so
        // `next` indexes both its frames and `buffers`. A new frame replaces each one read, which
        // keeps 64 outstanding.
        while (next < buffers.size() && client.FrameAt(next).IsDone())
        {
            const ks::Frame& f = client.FrameAt(next);
            ASSERT_EQ(f.Status(), STATUS_SUCCESS);
            ASSERT_EQ(f.Header().DataUsed, frameFrames * align);
            for (ULONG k = 0; k < frameFrames; ++k)
                for (ULONG c = 0; c < 2; ++c)
                    samples[c].push_back(Sample(buffers[next].data() + size_t{k} * align, c));
            ++next;
            queue();
        }
    }
    ASSERT_GE(samples[0].size(), wanted);
    for (ULONG c = 0; c < 2; ++c)
    {
        SCOPED_TRACE(c);
        const uint32_t first = samples[c][0];
        // The 24-bit sample has the channel number in its top two bits and the counter in the 22
        // below, so swapped channels are caught here.
        EXPECT_EQ(first >> 22, c) << "the channel's own signal";
        // The counter's start is taken from the first sample, since the device's counter need not
        // begin at a known number when the pin starts. From there sample k must be exactly k
        // further on.
        for (size_t k = 0; k < samples[c].size(); ++k)
            ASSERT_EQ(samples[c][k], vantor8::InSignal(c, (first & 0x3FFFFF) + k)) << "frame " << k;
    }
    client.ClosePin(); // the frames still queued go before their buffers
}

TEST_F(AudioPins, CaptureOfLargeClientFramesCarriesTheDeviceCounterWithoutLoss)
{
    AudioClient client(host, plugged.device, u"LINE12I");
    Start(client, {2, 16, 32});
    CaptureWithoutLoss(client, 480, 20000);
}

TEST_F(AudioPins, CaptureOfFramesShorterThanABlockGoesThroughTheBounceBufferWithoutLoss)
{
    // Both lengths are far below the 480 used above; 4000 samples take 500 frames of 8 or 308 of
    // 13, so frame boundaries are crossed very often.
    for (ULONG frames : {8u, 13u})
    {
        SCOPED_TRACE(frames);
        AudioClient client(host, plugged.device, u"LINE12I");
        Start(client, {2, 16, 32});
        CaptureWithoutLoss(client, frames, 4000);
    }
}

TEST_F(AudioPins, RenderTakesLongZeroLengthAndPartialFramesAndTheDeviceGetsThemInOrder)
{
    // Room for the whole run: the test renders 1200 + 100 + 37 * 441 = 17617 frames, which is
    // 211404 bytes at the device's 12 bytes a frame. Set before the stream starts.
    machine->Function(0).SetOutRecordLimit(1 << 20);
    AudioClient client(host, plugged.device, u"LINE12O");
    Start(client, {2, 16, 32});
    const ULONG align = client.BlockAlign();
    ASSERT_EQ(align, 8u);
    // A counter on both channels, 24 bits in the top of each 32-bit sample.
    uint32_t counter = 1;
    // The counter is shared by all calls, so numbering runs on from one buffer to the next and the
    // device's record can be checked as a single sequence.
    auto fill = [&](std::vector<uint8_t>& b, ULONG frames)
    {
        b.assign(size_t{frames} * align, 0);
        for (ULONG k = 0; k < frames; ++k, ++counter)
            for (ULONG c = 0; c < 2; ++c)
            {
                // Bit 22 marks the second channel: counter 1 gives 0x00000100 on channel 0 and
                // 0x40000100 on channel 1. The count stays far below that bit.
                const uint32_t v = (counter | (c << 22)) << 8;
                std::memcpy(b.data() + size_t{k} * align + 4 * c, &v, 4);
            }
    };
    std::vector<std::vector<uint8_t>> buffers(40);
    fill(buffers[0], 1200);
    // The references stay good while more frames are queued, because the client owns each frame
    // through its own pointer and none is dropped here.
    ks::Frame& longFrame = client.Queue(buffers[0].data(), static_cast<ULONG>(buffers[0].size()));
    ks::Frame& empty = client.Queue(buffers[1].data(), 0);
    fill(buffers[2], 100);
    // The frame is now 803 bytes, 100 whole sample frames and 3 bytes over. The tail gets no
    // counter value, and the check at the end expects no gap or extra frame where it was.
    buffers[2].resize(buffers[2].size() + 3); // a tail shorter than one sample frame
    ks::Frame& partial = client.Queue(buffers[2].data(), static_cast<ULONG>(buffers[2].size()));
    for (size_t i = 3; i < buffers.size(); ++i)
    {
        fill(buffers[i], 441);
        client.Queue(buffers[i].data(), static_cast<ULONG>(buffers[i].size()));
    }
    // 17617 frames last about 400 ms at 44100 Hz, so 600 ms leaves slack without hiding a pin that
    // hangs.
    for (int ms = 0; ms < 600 && client.DoneFrames() < buffers.size(); ++ms)
        Machine::AdvanceMs(1);
    ASSERT_EQ(client.DoneFrames(), buffers.size()) << "every frame completes, none livelocks the pin";
    EXPECT_EQ(longFrame.Status(), STATUS_SUCCESS);
    EXPECT_EQ(empty.Status(), STATUS_SUCCESS);
    EXPECT_EQ(partial.Status(), STATUS_SUCCESS);

    // What the device received on output 1/2: the counter in order after the silence before it.
    Machine::AdvanceMs(50);
    const vantor8::OutStreamRecord record = machine->Function(0).OutStream();
    // The device receives packed 24-bit samples, four channels to a frame, so 12 bytes; the first
    // two channels are the ones this filter plays.
    const size_t frames = record.bytes.size() / 12;
    auto sample = [&](size_t frame, ULONG c)
    {
        const uint8_t* p = record.bytes.data() + frame * 12 + 3 * c;
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    // Skips the silence that comes before the client's data. The counter starts at 1, so no client
    // frame reads as 0 on channel 0.
    size_t start = 0;
    while (start < frames && sample(start, 0) == 0)
        ++start;
    ASSERT_LT(start, frames);
    // The counter holds the next unused number, so the last one sent is one less.
    const uint32_t expected = counter - 1;
    ASSERT_GE(frames - start, expected);
    for (uint32_t k = 0; k < expected; ++k)
        for (ULONG c = 0; c < 2; ++c)
            ASSERT_EQ(sample(start + k, c), (k + 1) | (c << 22)) << "frame " << k << " channel " << c;
    KSAUDIO_POSITION position{};
    ASSERT_EQ(client.Position(&position), STATUS_SUCCESS);
    // Everything queued has been played, so the two offsets must have met.
    EXPECT_EQ(position.PlayOffset, position.WriteOffset);
}

// A render client plays a counter through restarts of the streams, one failed IN transfer each,
// at moments that walk across the whole render ring and the client's blocks. A restart loses what
// the ring held; everything the device plays is silence or the client's frames once, in order.
TEST_F(AudioPins, RenderThroughStreamRestartsPlaysEachFrameOnceInOrderOrSilence)
{
    vantor8::VirtualVantor8& device = machine->Function(0);
    AudioClient client(host, plugged.device, u"LINE12O");
    Start(client, {2, 16, 32});
    const ULONG align = client.BlockAlign();
    ASSERT_EQ(align, 8u);

    uint32_t counter = 1; // the next frame's number; 0 reads as silence
    // Adding at the back and removing at the front of a deque leaves the other elements in place,
    // so the reference taken below and the queued pointers stay valid.
    std::deque<std::vector<uint8_t>> buffers;
    ULONG frameFrames = 0;
    // Retires finished frames and tops the queue up to three. It reads `frameFrames` when it runs,
    // so a new size applies to frames queued from then on, and older ones keep theirs.
    auto keepQueued = [&]
    {
        while (client.Queued() && client.FrameAt(0).IsDone())
        {
            ASSERT_EQ(client.FrameAt(0).Status(), STATUS_SUCCESS);
            client.DropDone();
            // Buffers and client frames are in the same order, one to one, so the surplus at the
            // front belongs to the frames just dropped. It is freed after they are forgotten, not
            // before.
            while (buffers.size() > client.Queued())
                buffers.pop_front();
        }
        while (client.Queued() < 3)
        {
            std::vector<uint8_t>& b = buffers.emplace_back(size_t{frameFrames} * align);
            for (ULONG k = 0; k < frameFrames; ++k, ++counter)
                for (ULONG c = 0; c < 2; ++c)
                {
                    // The mask keeps the counter out of bit 22, which tells the channels apart.
                    const uint32_t v = ((counter & 0x3FFFFF) | (c << 22)) << 8;
                    std::memcpy(b.data() + size_t{k} * align + 4 * c, &v, 4);
                }
            client.Queue(b.data(), static_cast<ULONG>(b.size()));
        }
    };

    // The device keeps a record of its current OUT stream only: each one is taken just before the
    // next replaces it.
    std::vector<uint8_t> heard;
    std::vector<size_t> streamEnds; // in frames of `heard`
    vantor8::OutStreamRecord kept;
    // A record shorter than the last one seen means a new stream has begun, so the last one is
    // complete and is appended: after 900 frames, a record of 30 moves the 900 into `heard`. It
    // must run before a new stream outgrows the old record, or the change would go unnoticed.
    auto take = [&]
    {
        vantor8::OutStreamRecord record = device.OutStream();
        if (record.sampleFrames < kept.sampleFrames)
        {
            heard.insert(heard.end(), kept.bytes.begin(), kept.bytes.end());
            streamEnds.push_back(heard.size() / 12);
        }
        kept = std::move(record);
    };

    frameFrames = 96;
    for (int ms = 0; ms < 1000 && kept.sampleFrames == 0; ++ms)
    {
        Machine::AdvanceMs(1);
        keepQueued();
        take();
    }

    // The OUT stream follows the IN stream after its warm-up; a restart fails an IN transfer once
    // the client's frames play. The ring spans some 50 ms at this rate: each restart comes 3 ms
    // further into its stream than the one before, which walks its moment across the ring and
    // across the client's blocks.
    constexpr uint64_t kFirstFault = 240;
    // Sixteen steps of 3 put the faults at 240, 243 and so on to 285, a walk of 45 frames over a
    // ring of some 50 ms.
    constexpr uint64_t kMoments = 16;
    constexpr uint64_t kStep = 3;
    size_t restarts = 0;
    // From about 2.2 ms to 22.7 ms per client frame, so the restarts fall at different places
    // within the client's blocks.
    for (ULONG frames : {96u, 441u, 512u, 1000u})
    {
        SCOPED_TRACE(frames);
        frameFrames = frames;
        for (uint64_t moment = 0; moment < kMoments; ++moment)
        {
            // The first frame number identifies the IN stream; the wait below ends when it
            // changes. Fault numbers count from it, which is why the bus frame is compared with
            // `stream + fault`.
            const uint64_t stream = device.InStream().firstFrame;
            vantor8::Vantor8Faults faults;
            const uint64_t fault = kFirstFault + moment * kStep;
            faults.inFrames[fault] = {vantor8::InFrameFault::PacketError};
            device.SetFaults(faults);
            int ms = 0;
            for (; ms < 1000 && device.InStream().firstFrame == stream; ++ms)
            {
                Machine::AdvanceMs(1);
                keepQueued();
                // Near the fault, every millisecond, so that nothing the old stream played is lost.
                if (ms % 4 == 0 || machine->UsbBus().CurrentFrame() + 3 >= stream + fault)
                    take();
            }
            // The loop may end on a step that did not take the record, so it is taken again before
            // the next stream grows.
            take();
            ASSERT_LT(ms, 1000) << "the streams restarted, moment " << moment;
            // Nothing is left armed when the loops end, so the closing 100 ms run undisturbed.
            device.SetFaults({});
            ++restarts;
        }
    }
    for (int ms = 0; ms < 100; ++ms)
    {
        Machine::AdvanceMs(1);
        keepQueued();
        take();
    }
    // The last stream has no successor to push it out of `kept`, so it is added by hand.
    heard.insert(heard.end(), kept.bytes.begin(), kept.bytes.end());
    const size_t received = heard.size() / 12;
    auto sample = [&](size_t frame, ULONG c)
    {
        const uint8_t* p = heard.data() + frame * 12 + 3 * c;
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
    };
    uint32_t last = 0;
    size_t played = 0, gaps = 0;
    // Turns an index in `heard` into a stream and a frame within it for messages. With ends at 900
    // and 1500, frame 900 is past the first end, so it reads as stream 1 frame 0.
    auto where = [&](size_t f)
    {
        const size_t stream = static_cast<size_t>(
            std::upper_bound(streamEnds.begin(), streamEnds.end(), f) - streamEnds.begin());
        const size_t begin = stream ? streamEnds[stream - 1] : 0;
        return "stream " + std::to_string(stream) + " frame " + std::to_string(f - begin);
    };
    for (size_t f = 0; f < received; ++f)
    {
        const uint32_t left = sample(f, 0), right = sample(f, 1);
        // Silence is zero on both channels. If one channel alone is zero, the frame goes on to the
        // next check and fails there.
        if (left == 0 && right == 0)
            continue;
        const uint32_t n = left & 0x3FFFFF;
        // Both channels must carry the same number, and the right one bit 22 as well, so halves of
        // different frames or a slipped channel are caught.
        ASSERT_TRUE(left >> 22 == 0 && right == (n | 1u << 22))
            << where(f) << ": 0x" << std::hex << left << " 0x" << right << ", after frame 0x" << last
            << std::dec << " (" << played << " played, " << gaps << " gaps)";
        // Strictly rising numbers rule out repeats and reordering. The 22 bits last about 95 s at
        // 44100 Hz, and the loops advance 65.1 s at most, so the number does not wrap.
        ASSERT_GT(n, last) << where(f) << " steps back (" << played << " played, " << gaps << " gaps)";
        // A jump counts once, however many frames it skips; the first frame heard is not a gap
        // because `last` is still 0.
        gaps += last && n != last + 1;
        last = n;
        ++played;
    }
    EXPECT_EQ(restarts, 4 * kMoments);
    // Half is enough: a restart can fall where it costs no client frame, but that must not be the
    // rule.
    EXPECT_GE(gaps, restarts / 2) << "restarts lose what the ring held";
    EXPECT_GT(played, size_t{counter} / 2) << "and the client plays on after each";
    // Up to three frames are still queued, and `buffers` is destroyed before `client`, which was
    // declared earlier. Closing here gives the frames up while their memory exists.
    client.ClosePin();
}

TEST_F(AudioPins, StatesHoldTheRateWhileRunningAndStopDestroysTheClient)
{
    AudioClient client(host, plugged.device, u"LINE12O");
    Start(client, {2, 16, 32});
    // 441 frames of 8 bytes, 10 ms of silence. The test is about states, so the content does not
    // matter.
    std::vector<uint8_t> b(441 * 8, 0);
    client.Queue(b.data(), static_cast<ULONG>(b.size()));
    Machine::AdvanceMs(20);
    PKSPIN pin = ks::PinOf(host, client.Pin());
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS) << "RUN again after PAUSE";
    Machine::AdvanceMs(20);
    EXPECT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(ks::PinState(host, client.Pin()), KSSTATE_STOP);
    // Close while running: the pin walks down and closes.
    EXPECT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    Machine::AdvanceMs(5);
    client.ClosePin();
    Machine::AdvanceMs(5);
}

// Whether an audio client of the device streams, as the control filter reports it: the index of
// the rate it streams at, or -1.
LONG StreamingIndex(Process& host, const sim::PluggedDevice& plugged)
{
    // Failure to open or read gives -2, which matches neither the -1 nor the 0 the tests expect,
    // so it cannot pass for an idle device.
    HANDLE control = nullptr;
    if (!NT_SUCCESS(ks::OpenFilter(host, plugged.controlPath, &control)))
        return -2;
    KSPROPERTY request{control::PROPSETID_DeviceControl, control::device_control::kRateEntry, KSPROPERTY_TYPE_GET};
    control::RateEntryRecord entry{};
    const NTSTATUS status =
        ks::DeviceIoControl(host, control, IOCTL_KS_PROPERTY, &request, sizeof request, &entry, sizeof entry);
    // Closed before the status is looked at, so the handle does not leak when the request fails.
    host.CloseHandle(control);
    // The zeroed record would read as index 0, a streaming device, so the status decides first.
    return NT_SUCCESS(status) ? entry.streamingIndex : -2;
}

TEST_F(AudioPins, RenderPinStreamsInRunStopsWhenPausedToAcquireAndStopAndCloseEndIt)
{
    AudioClient client(host, plugged.device, u"LINE12O");
    // All buffers exist up front and are used once each, four per run(); at() throws if a longer
    // test uses them up.
    std::vector<std::vector<uint8_t>> buffers(64, std::vector<uint8_t>(441 * 8, 0));
    size_t queued = 0;
    // Goes to RUN, adds four frames and gives the engine 5 ms to react. `queued` keeps the total
    // over all calls, to compare with the frames done. The first call asks for RUN on a pin
    // already running, which must succeed.
    auto run = [&]
    {
        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        for (int i = 0; i < 4; ++i, ++queued)
            client.Queue(buffers.at(queued).data(), static_cast<ULONG>(buffers[queued].size()));
        Machine::AdvanceMs(5);
    };
    Start(client, {2, 16, 32});
    EXPECT_EQ(StreamingIndex(host, plugged), -1) << "running without a frame";
    run();
    EXPECT_EQ(StreamingIndex(host, plugged), 0);

    // PAUSE keeps the client; the next RUN goes on from a reset position.
    ASSERT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    // A render pin goes on streaming in PAUSE; the capture test below expects the opposite.
    EXPECT_EQ(StreamingIndex(host, plugged), 0);
    run();
    for (int ms = 0; ms < 1000 && client.DoneFrames() < queued; ++ms)
        Machine::AdvanceMs(1);
    EXPECT_EQ(client.DoneFrames(), queued) << "frames complete after PAUSE and RUN again";
    EXPECT_EQ(StreamingIndex(host, plugged), 0);

    // Down to ACQUIRE the client stops; STOP destroys it; both end the stream.
    ASSERT_EQ(client.SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(StreamingIndex(host, plugged), -1);
    run();
    EXPECT_EQ(StreamingIndex(host, plugged), 0);
    ASSERT_EQ(client.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(StreamingIndex(host, plugged), -1);
    // The last run() queued 40 ms of data and advanced 5 ms, so most of those frames cannot have
    // played: STOP itself must have completed them.
    EXPECT_EQ(client.DoneFrames(), queued) << "STOP gives every frame back";

    // Closed while running: the pin ends its stream on the way down.
    run();
    EXPECT_EQ(StreamingIndex(host, plugged), 0);
    client.ClosePin();
    EXPECT_EQ(StreamingIndex(host, plugged), -1);
    Machine::AdvanceMs(5);
}

TEST_F(AudioPins, CapturePinStreamsWithAFrameAndPauseOrCloseEndsIt)
{
    AudioClient client(host, plugged.device, u"LINE12I");
    // 480 frames last about 10.9 ms, longer than the 5 ms a step below advances, so a frame is
    // still being filled when the test changes the state.
    std::vector<std::vector<uint8_t>> buffers(64, std::vector<uint8_t>(480 * 8, 0));
    size_t queued = 0;
    auto queue = [&]
    {
        for (int i = 0; i < 4; ++i, ++queued)
            client.Queue(buffers.at(queued).data(), static_cast<ULONG>(buffers[queued].size()));
        Machine::AdvanceMs(5);
    };
    Start(client, {2, 16, 32});
    Machine::AdvanceMs(5);
    EXPECT_EQ(StreamingIndex(host, plugged), -1) << "no frame to fill yet";
    queue();
    EXPECT_EQ(StreamingIndex(host, plugged), 0);
    ASSERT_EQ(client.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(StreamingIndex(host, plugged), -1);
    // No frame can be full after 5 ms, so one that is done was handed back part-filled by PAUSE.
    EXPECT_GE(client.DoneFrames(), 1u) << "PAUSE gives back the frame the engine held";
    ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    queue();
    EXPECT_EQ(StreamingIndex(host, plugged), 0);
    client.ClosePin();
    EXPECT_EQ(StreamingIndex(host, plugged), -1);
    Machine::AdvanceMs(5);
}

TEST_F(AudioPins, AcquireIsRefusedWhenThePinsEngineClientCannotBeMadeAndWorksOnceItCan)
{
    for (const char16_t* filter : {u"LINE12I", u"LINE12O"})
    {
        SCOPED_TRACE(filter[6] == u'I' ? "capture" : "render");
        AudioClient client(host, plugged.device, filter);
        std::vector<uint8_t> format;
        ASSERT_EQ(client.Intersect({2, 16, 32}, &format), STATUS_SUCCESS);
        ASSERT_EQ(client.OpenPin(format), STATUS_SUCCESS);
        // Set after the pin is open, so the failure strikes the step to ACQUIRE, and cleared
        // before the checks, so everything later can allocate again.
        Machine::FailAllAllocations(PoolTag("PcNw"));
        const NTSTATUS refused = client.SetState(KSSTATE_ACQUIRE);
        Machine::ClearFaults();
        EXPECT_FALSE(NT_SUCCESS(refused)) << "no engine client, no ACQUIRE";
        // A refused step must leave the pin where it was, or the RUN below would start from a
        // half-made state.
        EXPECT_EQ(ks::PinState(host, client.Pin()), KSSTATE_STOP);

        ASSERT_EQ(client.SetState(KSSTATE_RUN), STATUS_SUCCESS);
        std::vector<uint8_t> buffer(480 * 8, 0);
        client.Queue(buffer.data(), static_cast<ULONG>(buffer.size()));
        // The one frame is about 10.9 ms long; its completion shows the retry made a working
        // engine client, not just a state that reads as RUN.
        for (int ms = 0; ms < 1000 && client.DoneFrames() == 0; ++ms)
            Machine::AdvanceMs(1);
        EXPECT_EQ(client.DoneFrames(), 1u);
        EXPECT_EQ(client.FrameAt(0).Status(), STATUS_SUCCESS);
        client.ClosePin();
    }
}

TEST_F(AudioPins, PositionSetRoundsTheWriteOffsetToWholeFrames)
{
    AudioClient client(host, plugged.device, u"LINE12O");
    std::vector<uint8_t> format;
    ASSERT_EQ(client.Intersect({2, 16, 32}, &format), STATUS_SUCCESS);
    ASSERT_EQ(client.OpenPin(format), STATUS_SUCCESS);
    // With 8-byte frames 1001 rounds down to 125 * 8 = 1000. The play offset of 100 is no multiple
    // of 8 either and comes back unchanged: the rounding applies to the write offset. The pin is
    // not running, so nothing else moves the offsets.
    ASSERT_EQ(client.SetPosition({100, 1001}), STATUS_SUCCESS);
    KSAUDIO_POSITION position{};
    ASSERT_EQ(client.Position(&position), STATUS_SUCCESS);
    EXPECT_EQ(position.PlayOffset, 100u);
    EXPECT_EQ(position.WriteOffset, 1000u);
}

TEST_F(AudioPins, SurpriseRemovalCompletesTheFramesWithDeviceNotConnected)
{
    AudioClient client(host, plugged.device, u"LINE12I");
    Start(client, {2, 16, 32});
    std::vector<std::vector<uint8_t>> buffers(8, std::vector<uint8_t>(480 * 8));
    for (auto& b : buffers)
        client.Queue(b.data(), static_cast<ULONG>(b.size()));
    // 30 ms is at most 1323 frames, fewer than three buffers of 480, so the device goes away with
    // frames still waiting and one in progress.
    Machine::AdvanceMs(30);
    ks::SurpriseRemoveDevice(plugged.device);
    Machine::AdvanceMs(5);
    // Calls the pin's process routine directly to see the status it gives once the device is gone.
    EXPECT_EQ(ks::PinOf(host, client.Pin())->Descriptor->Dispatch->Process(ks::PinOf(host, client.Pin())),
              STATUS_DEVICE_NOT_CONNECTED);
    // The result is not checked; what matters is that the frames come back.
    client.SetState(KSSTATE_STOP);
    size_t notConnected = 0;
    for (size_t i = 0; i < client.Queued(); ++i)
    {
        // After STOP none may stay pending, whatever its status: those filled before the removal
        // may have succeeded, so the count below asks for at least one with the removal's status.
        ASSERT_TRUE(client.FrameAt(i).IsDone());
        notConnected += client.FrameAt(i).Status() == STATUS_DEVICE_NOT_CONNECTED;
    }
    EXPECT_GE(notConnected, 1u) << "the frame the engine held went back with that status";
    client.ClosePin();
}
} // namespace
