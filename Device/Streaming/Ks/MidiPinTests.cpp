/*
 * Checks how a captured message is laid out in a stream frame, calling the writer directly on
 * plain buffers with no pin, device or engine. The cases cover the fit of a message in both
 * formats, the millisecond offset, the flag for partial messages and the source of the frame time.
 */
#include "Device/Streaming/Ks/MidiPin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A reference clock with a recognisable time, so a test can tell it from the message's stamp. It
// lives on the stack, so the reference counts are constants and nothing is freed.
struct FixedClock final : IKsReferenceClock
{
    LONGLONG GetTime() override { return 777; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

TEST(MidiCaptureWriter, FramesTakeAMessageOnlyWhenItFitsInTheirFormat)
{
    // Cases use the first length bytes of this array; only the number of bytes matters to the fit.
    const UCHAR bytes[8] = {0xF0, 1, 2, 3, 4, 5, 6, 0xF7};
    struct Case
    {
        const char* what;
        ULONG format;
        ULONG frame;
        ULONG length;
        HRESULT result;
        ULONG used;
    } cases[] = {
        {"MIDI: length + 8 fits", midi::kMidiFormat, 11, 3, S_OK, 11},
        {"MIDI: one byte short", midi::kMidiFormat, 10, 3, E_FAIL, 0},
        {"DirectMusic: 3 bytes in 24", midi::kDirectMusicFormat, 24, 3, S_OK, 24},
        {"DirectMusic: 5 bytes need 32", midi::kDirectMusicFormat, 24, 5, E_FAIL, 0},
        {"DirectMusic: 8 bytes in 32", midi::kDirectMusicFormat, 32, 8, S_OK, 32},
        {"a message of no bytes", midi::kMidiFormat, 64, 0, E_INVALIDARG, 0},
        {"a frame of no bytes", midi::kDirectMusicFormat, 0, 3, E_FAIL, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One byte more than the frame, so a write past the extent shows up, and a frame of no
        // bytes still has a valid data pointer.
        std::vector<UCHAR> data(c.frame + 1, 0xAA);
        KSSTREAM_HEADER header{sizeof header};
        header.Data = data.data();
        header.FrameExtent = c.frame;
        EXPECT_EQ(midi::WriteCaptureFrame(&header, c.format, 0, nullptr, {0, bytes, c.length, true}), c.result);
        // On a failure the expected 0 is the value the header started with, as the writer leaves
        // it alone.
        EXPECT_EQ(header.DataUsed, c.used);
        EXPECT_EQ(data[c.frame], 0xAA) << "nothing beyond the frame";
        if (FAILED(c.result))
        {
            // For the frame of no bytes this is the guard byte itself.
            EXPECT_EQ(data[0], 0xAA) << "nothing written";
        }
    }
}

TEST(MidiCaptureWriter, MidiFormatCarriesMillisecondsSinceRunAndTheBytes)
{
    const UCHAR note[3] = {0x90, 0x3C, 0x40};
    UCHAR data[16] = {};
    KSSTREAM_HEADER header{sizeof header};
    header.Data = data;
    header.FrameExtent = sizeof data;
    // The message comes 250000 units of 100 ns after the start, and 250000 / 10000 is 25 ms.
    ASSERT_EQ(midi::WriteCaptureFrame(&header, midi::kMidiFormat, 1000000, nullptr, {1250000, note, 3, true}), S_OK);
    KSMUSICFORMAT music;
    std::memcpy(&music, data, sizeof music);
    EXPECT_EQ(music.TimeDeltaMs, 25u);
    EXPECT_EQ(music.ByteCount, 3u);
    EXPECT_EQ(std::memcmp(data + 8, note, 3), 0);
}

TEST(MidiCaptureWriter, DirectMusicMarksSystemExclusiveFragments)
{
    const UCHAR part[3] = {0xF0, 0x01, 0x02};
    for (bool complete : {true, false})
    {
        // An exact fit: 20 bytes of header and 3 of message, padded to 24.
        UCHAR data[24] = {};
        KSSTREAM_HEADER header{sizeof header};
        header.Data = data;
        header.FrameExtent = sizeof data;
        ASSERT_EQ(midi::WriteCaptureFrame(&header, midi::kDirectMusicFormat, 0, nullptr, {5, part, 3, complete}),
                  S_OK);
        DMUS_EVENTHEADER event;
        std::memcpy(&event, data, sizeof event);
        EXPECT_EQ(event.cbEvent, 3u);
        // The flag marks a part of a longer message, so a complete one carries none.
        EXPECT_EQ(event.dwFlags, complete ? 0u : DMUS_EVENT_STRUCTURED);
        EXPECT_EQ(std::memcmp(data + 20, part, 3), 0);
    }
}

TEST(MidiCaptureWriter, TheFrameTimeComesFromTheClockOrElseFromTheFormatsRule)
{
    const UCHAR note[3] = {0x90, 0x3C, 0x40};
    FixedClock clock;
    struct Case
    {
        const char* what;
        ULONG format;
        bool withClock;
        LONGLONG time;
        ULONG flags;
    } cases[] = {
        {"MIDI with a clock", midi::kMidiFormat, true, 777, KSSTREAM_HEADER_OPTIONSF_TIMEVALID},
        {"DirectMusic with a clock", midi::kDirectMusicFormat, true, 777, KSSTREAM_HEADER_OPTIONSF_TIMEVALID},
        {"MIDI without", midi::kMidiFormat, false, 0, 0},
        {"DirectMusic without: the message's time", midi::kDirectMusicFormat, false, 5000,
         KSSTREAM_HEADER_OPTIONSF_TIMEVALID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        UCHAR data[32] = {};
        KSSTREAM_HEADER header{sizeof header};
        header.Data = data;
        header.FrameExtent = sizeof data;
        // Starts at a value other than 0 to show that the writer resets it.
        header.Duration = 9;
        // The stamp of 5000 differs from the clock's 777 and from 0, so each of the three possible
        // sources gives its own result.
        ASSERT_EQ(midi::WriteCaptureFrame(&header, c.format, 0, c.withClock ? &clock : nullptr, {5000, note, 3, true}),
                  S_OK);
        EXPECT_EQ(header.PresentationTime.Time, c.time);
        EXPECT_EQ(header.OptionsFlags, c.flags);
        EXPECT_EQ(header.Duration, 0);
        EXPECT_EQ(header.PresentationTime.Numerator, 1u);
        EXPECT_EQ(header.PresentationTime.Denominator, 1u);
    }
}
} // namespace
