/*
 * Carries audio between the streaming clients and the device's USB transfers by way of one render
 * ring. Clients write ahead of the reader, FillRender hands OUT transfers pointers into the ring,
 * and ProcessCapture runs once a period to move the reader, serve the clients and clear what has
 * been played. ApplyConfiguration comes first, because it builds the engine copy, ring, gain
 * matrix and level tables that the other methods index. Ring, engine and positions change under
 * streamerLock, while captureLock keeps a running period apart from reconfiguration. Transfers are
 * told apart by bus frame keys, which also decide whether a client block comes too late.
 */
#include "Device/Streaming/Usb/Audio/AudioStreamer.h"

#include <algorithm>

namespace
{
// Stands in when a configuration gives no positive minimum: 44100 yields 16, 88200 yields 32 and
// 192000 yields 64.
ULONG DefaultMinimumBlock(ULONG rate)
{
    return rate <= 48000 ? 16 : rate <= 96000 ? 32 : 64;
}

// Eight channels with two skipped leave six. The comparison guards the unsigned subtraction, which
// would wrap if more were skipped than exist.
ULONG64 Usable(const ChannelGroup& g)
{
    return g.channelCount > g.skippedChannels ? g.channelCount - g.skippedChannels : 0;
}
} // namespace

AudioStreamer::AudioStreamer(StreamerCore* core) : core(core)
{
    // Where locks nest, captureLock is outermost, then streamerLock, then a level lock. Taking
    // them in another order can deadlock against ProcessCapture or ApplyConfiguration.
    KeInitializeSpinLock(&streamerLock);
    KeInitializeSpinLock(&captureLock);
    KeInitializeSpinLock(&captureLevelLock);
    KeInitializeSpinLock(&renderLevelLock);
    KeInitializeSpinLock(&alwaysStreamLock);
}

AudioStreamer::~AudioStreamer() = default;

// ProcessCapture holds captureLock for its whole run, so the listener cannot change in the middle
// of a period, and this call waits for a running period to end.
void AudioStreamer::SetListener(StreamerListener* l)
{
    Lock capture(captureLock);
    listener = l;
}

// Validates before it writes, so a refused configuration leaves *e untouched. Too many groups or
// rates are refused, but channel counts are clamped to kMaxChannels. The rate list is required;
// the per-rate limit arrays may be null and then get defaults.
bool AudioStreamer::CopyEngine(const AudioStreamerConfigurationContents& c, Engine* e)
{
    if (c.renderGroups.count > kMaxGroups || c.captureGroups.count > kMaxGroups || c.rateCount > kMaxRates ||
        (c.renderGroups.count && !c.renderGroups.groups) ||
        (c.captureGroups.count && !c.captureGroups.groups) || !c.rates)
        return false;
    *e = Engine{};
    e->configurationId = c.configurationId;
    e->renderChannels = static_cast<ULONG>(std::min<ULONG64>(c.renderChannels.count, kMaxChannels));
    e->renderGroupCount = static_cast<ULONG>(c.renderGroups.count);
    std::copy_n(c.renderGroups.groups, e->renderGroupCount, e->renderGroups.begin());
    e->captureHardwareChannels =
        static_cast<ULONG>(std::min<ULONG64>(c.captureHardwareChannels, kMaxChannels));
    e->captureChannels = static_cast<ULONG>(std::min<ULONG64>(c.captureChannels.count, kMaxChannels));
    e->captureGroupCount = static_cast<ULONG>(c.captureGroups.count);
    std::copy_n(c.captureGroups.groups, e->captureGroupCount, e->captureGroups.begin());
    // Capture groups are hardware inputs until their running total passes the hardware channel
    // count; the first one beyond it begins the loopback groups. With 8 hardware channels and
    // groups of 4, 4 and 2, the totals are 4, 8 and 10, so group 2 is the first loopback group and
    // two groups are hardware.
    ULONG64 total = 0;
    for (ULONG g = 0; g < e->captureGroupCount; ++g)
    {
        total += e->captureGroups[g].channelCount;
        if (total > c.captureHardwareChannels)
        {
            e->loopbackGroup = g;
            break;
        }
        e->hardwareCaptureGroups = g + 1;
        e->hardwareCaptureUsable += static_cast<ULONG>(Usable(e->captureGroups[g]));
    }
    e->rateCount = c.rateCount;
    for (ULONG i = 0; i < c.rateCount; ++i)
    {
        const ULONG rate = c.rates[i];
        e->rates[i] = rate;
        const LONG fpp = c.maxFramesPerPacket ? c.maxFramesPerPacket[i] : 0;
        // The default is one millisecond of frames plus two: 44100 gives 46 and 48000 gives 50.
        e->maxFramesPerPacket[i] = fpp > 0 ? static_cast<ULONG>(fpp) : rate / 1000 + 2;
        const LONG minimum = c.minBufferFrames ? c.minBufferFrames[i] : 0;
        e->minBlockFrames[i] = minimum > 0 ? static_cast<ULONG>(minimum) : DefaultMinimumBlock(rate);
    }
    // Zero counts as not given, here and for the threshold below, and keeps the value Engine
    // starts with.
    if (c.maxBufferFrames)
        e->maxBlockFrames = c.maxBufferFrames;
    if (c.bufferThresholdFrames)
        e->reserveFrames = c.bufferThresholdFrames;
    return true;
}

ULONG AudioStreamer::MaxFramesPerPacket() const
{
    // The largest of all rates, so that a ring sized once holds every rate of the list.
    ULONG frames = 0;
    for (ULONG i = 0; i < engine.rateCount; ++i)
        frames = std::max(frames, engine.maxFramesPerPacket[i]);
    return frames;
}

// Needs streamerLock, since it reads the engine. A delay of 5 counts as 8 transfers unless
// kMaxCallbackDelay is lower; with 50 frames per packet and a reserve of 32 the length is 8 * 50 +
// 3 * 32 = 496. The overhang follows the highest rate, so a rate switch needs no new ring.
void AudioStreamer::SizeRing(ULONG64* length, ULONG64* overhang, ULONG callbackDelay) const
{
    const ULONG transfers = std::min<ULONG>(StreamerCore::kMaxCallbackDelay, callbackDelay + 3);
    *length = ULONG64{transfers} * MaxFramesPerPacket() + 3ull * engine.reserveFrames;
    ULONG highest = 0;
    for (ULONG i = 0; i < engine.rateCount; ++i)
        highest = std::max(highest, engine.rates[i]);
    *overhang = core->GetOverhang(highest);
}

// Refused while the core is streaming. A negative newRateIndex asks to keep the current rate; an
// index beyond the list falls back to entry 0. A failed ring or allocation does not stop the
// installation: the listener and core are still told, and the failure is returned at the end.
LONG AudioStreamer::ApplyConfiguration(const AudioStreamerConfigurationContents& c, LONG newRateIndex)
{
    if (core->IsStreaming() || c.rateCount == 0)
        return E_FAIL;
    // Built outside the locks, so a configuration that fails validation leaves the previous one in
    // force.
    Engine copy;
    if (!CopyEngine(c, &copy))
        return E_FAIL;

    LONG result = 0;
    bool outOfMemory = false;
    bool rateChanged = false;
    ULONG id = 0, rate = 0;
    {
        // Both locks are needed: captureLock keeps ProcessCapture from using ring pointers while
        // the ring is replaced, and streamerLock keeps out client writes and FillRender.
        Lock capture(captureLock);
        Lock lock(streamerLock);
        configuration = c;
        engine = copy;
        LONG index = 0;
        if (newRateIndex < 0)
        {
            // If the current rate is 48000 and the new list is 44100, 48000, 96000, index 1 is
            // chosen. A rate missing from the new list leaves index 0.
            for (ULONG i = 0; i < engine.rateCount; ++i)
                if (engine.rates[i] == sampleRate)
                {
                    index = static_cast<LONG>(i);
                    break;
                }
        }
        else if (static_cast<ULONG>(newRateIndex) < engine.rateCount)
            index = newRateIndex;
        rateIndex = index;

        ULONG64 length = 0, overhang = 0;
        SizeRing(&length, &overhang, core->GetCallbackDelay());
        const bool hasRender = engine.renderChannels > 0 && engine.renderGroupCount > 0;
        ringOverhang = hasRender ? overhang : 0;
        // The other methods take a ring length of zero to mean that there is no render ring.
        if (!hasRender)
            ring.Allocate(0, 0, nullptr, 0);
        else if (FAILED(
                     ring.Configure(length, engine.renderGroupCount, engine.renderGroups.data(), overhang)))
            result = kRingFailed;

        const ULONG64 columns =
            UsableChannels(ChannelLayout(engine.renderGroups.data(), engine.renderGroupCount));
        // Client render channels take the first rows and the usable hardware inputs follow. With 8
        // render channels and 4 inputs, rows 0 to 7 belong to clients and rows 8 to 11 to
        // monitoring. The input rows are filled with 0, so inputs stay out of the output until a
        // gain is written.
        const ULONG64 rows = ULONG64{engine.renderChannels} + engine.hardwareCaptureUsable;
        if (!matrix.Resize(rows, columns))
            outOfMemory = true;
        else if (engine.hardwareCaptureUsable && columns)
            matrix.FillBlock(engine.renderChannels, engine.hardwareCaptureUsable, 0, columns,
                             GainMatrix::FillAll, 0);

        {
            Lock levels(captureLevelLock);
            if (!captureLevels.Resize(ULONG64{engine.captureChannels} + engine.renderChannels))
                outOfMemory = true;
        }
        {
            Lock levels(renderLevelLock);
            if (!renderLevels.Resize(columns))
                outOfMemory = true;
        }

        // Compared before sampleRate is overwritten. The id and rate are copied to locals because
        // the listener is called after the locks are released.
        rateChanged = sampleRate != engine.rates[static_cast<ULONG>(rateIndex)];
        sampleRate = engine.rates[static_cast<ULONG>(rateIndex)];
        id = engine.configurationId;
        rate = sampleRate;
        // These positions index the old ring. The not-placed value is negative, which makes
        // ProcessCapture place both anew.
        monitorPosition = loopbackPosition = kNotPlaced;
        fillKey = ~0u;
        fillFrames = 0;
        fillPosition = 0;
        ForgetTransfers();
        clearPosition = clearDeficit = 0;
    }

    // Called with no lock held, because a listener may call back into methods such as
    // GetConfiguration, and a spin lock cannot be taken twice by the same thread.
    if (listener)
        listener->OnConfigurationChanged(c);
    {
        // Follows the listener call, so frames written to the ring up to then are dropped as well.
        Lock lock(streamerLock);
        ring.Reset();
    }
    core->ApplyAudioConfiguration(c);
    if (rateChanged && listener)
        listener->OnSampleRateChanged(id, rate);
    // Running out of memory takes precedence over a ring failure.
    return outOfMemory ? E_OUTOFMEMORY : result;
}

LONG AudioStreamer::GetConfiguration(AudioStreamerConfigurationContents* c)
{
    // Property requests read it on their own threads while a new configuration is installed.
    Lock lock(streamerLock);
    *c = configuration;
    return 0;
}

// Either pointer may be null. Id, index and rate are read under one lock, so they belong to the
// same configuration.
ULONG AudioStreamer::GetCurrentSampleRate(ULONG* configurationId, LONG* index)
{
    Lock lock(streamerLock);
    if (configurationId)
        *configurationId = engine.configurationId;
    if (index)
        *index = rateIndex;
    return sampleRate;
}

ULONG AudioStreamer::GetMinimumBlockFrames()
{
    Lock lock(streamerLock);
    return engine.rateCount ? engine.minBlockFrames[static_cast<ULONG>(rateIndex)] : 0;
}

ULONG AudioStreamer::GetMaximumBlockFrames()
{
    Lock lock(streamerLock);
    return engine.maxBlockFrames;
}

// Switches in three steps: check under the lock, switch the device without it, then check again
// and commit. A stale id, an index out of range or the index already in use returns at once
// without touching the device. The result is the rate in force, whether or not the switch worked,
// and *configurationId is brought up to date.
ULONG AudioStreamer::SelectSampleRate(ULONG* configurationId, LONG index)
{
    ULONG id;
    {
        Lock lock(streamerLock);
        if (*configurationId != engine.configurationId || index < 0 ||
            static_cast<ULONG>(index) >= engine.rateCount || index == rateIndex)
        {
            *configurationId = engine.configurationId;
            return sampleRate;
        }
        id = engine.configurationId;
    }

    // The switch waits on the device, so no spin lock is held across it; always-stream is paused
    // around it the same way.
    bool paused = false;
    bool stop = false;
    {
        // Only the active flag is dropped; alwaysStream keeps the request, so streaming can resume
        // afterwards. The core is stopped only when no client is streaming.
        Lock always(alwaysStreamLock);
        if (alwaysStream)
        {
            paused = true;
            alwaysStreamActive = false;
            stop = !AnyClientStreaming();
        }
    }
    if (stop)
        core->SetStreamingEnabled(false);

    const LONG switched = core->SetRateIndex(id, index);
    bool changed = false;
    ULONG rate;
    {
        Lock lock(streamerLock);
        // The configuration may have been replaced while no lock was held, in which case the index
        // would refer to another rate list.
        if (switched >= 0 && engine.configurationId == id && static_cast<ULONG>(index) < engine.rateCount)
        {
            // If the index was already installed during the switch, the listener is not told a
            // second time.
            changed = rateIndex != index;
            rateIndex = index;
            sampleRate = engine.rates[static_cast<ULONG>(index)];
        }
        rate = sampleRate;
        *configurationId = engine.configurationId;
    }

    if (paused)
    {
        bool resume = false;
        {
            // The request is read again, because SetAlwaysStream may have withdrawn it during the
            // switch.
            Lock always(alwaysStreamLock);
            if (alwaysStream)
                resume = alwaysStreamActive = true;
        }
        if (resume)
            core->SetStreamingEnabled(true);
    }
    if (changed && listener)
        listener->OnSampleRateChanged(id, rate);
    return rate;
}

// Acts only on a change. At most one of start and stop is set, so passing start to the core means
// true for starting and false for stopping. Turning it off while a client streams leaves the core
// running.
HRESULT AudioStreamer::SetAlwaysStream(bool on)
{
    bool start = false, stop = false;
    {
        Lock always(alwaysStreamLock);
        if (alwaysStream != on)
        {
            alwaysStream = on;
            alwaysStreamActive = on;
            start = on;
            stop = !on && !AnyClientStreaming();
        }
    }
    if (start || stop)
        core->SetStreamingEnabled(start);
    return 0;
}

HRESULT AudioStreamer::GetAlwaysStream(bool* on)
{
    Lock always(alwaysStreamLock);
    *on = alwaysStream;
    return 0;
}

// Kind 0 asks to stop, which is ignored while always-stream is active; kinds 1 and 2 both start
// streaming.
HRESULT AudioStreamer::RequestStreaming(ULONG kind)
{
    switch (kind)
    {
    case 0:
    {
        Lock always(alwaysStreamLock);
        if (!alwaysStreamActive)
            core->SetStreamingEnabled(false);
        return 0;
    }
    case 1:
    case 2:
        core->SetStreamingEnabled(true);
        return 0;
    default:
        return E_FAIL;
    }
}

bool AudioStreamer::IsStreamingWanted()
{
    {
        Lock always(alwaysStreamLock);
        if (alwaysStreamActive)
            return true;
    }
    return AnyClientStreaming();
}

bool AudioStreamer::AnyClientStreaming()
{
    return listener && listener->IsAnyClientActive();
}

// The first read switches metering on, so levels are gathered only from then on. A read clears the
// whole table, including entries that did not fit the caller's buffer, so two readers take levels
// away from each other. On return *count holds the number copied.
LONG AudioStreamer::ReadCapturePeaks(ULONG* values, ULONG* count)
{
    meteringOn = true;
    Lock lock(streamerLock);
    Lock levels(captureLevelLock);
    const ULONG n = static_cast<ULONG>(std::min<ULONG64>(*count, captureLevels.Count()));
    std::copy_n(captureLevels.Values(), n, values);
    std::fill_n(captureLevels.Values(), captureLevels.Count(), 0u);
    *count = n;
    return 1;
}

// Works like ReadCapturePeaks, on levels that ClearBehindReader gathers just before it clears
// played frames.
LONG AudioStreamer::ReadRenderPeaks(ULONG* values, ULONG* count)
{
    meteringOn = true;
    Lock lock(streamerLock);
    Lock levels(renderLevelLock);
    const ULONG n = static_cast<ULONG>(std::min<ULONG64>(*count, renderLevels.Count()));
    std::copy_n(renderLevels.Values(), n, values);
    std::fill_n(renderLevels.Values(), renderLevels.Count(), 0u);
    *count = n;
    return 1;
}

HRESULT AudioStreamer::ReadMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, LONG64* gains)
{
    Lock lock(streamerLock);
    // The sum is widened to 64 bits, because a first column of 0xFFFFFFFF plus a count of 2 would
    // wrap to 1 and pass the check.
    if (row >= matrix.RowCount() || ULONG64{firstColumn} + count > matrix.ColumnCount())
        return E_INVALIDARG;
    std::copy_n(matrix.Row(row) + firstColumn, count, gains);
    return 0;
}

HRESULT AudioStreamer::WriteMatrixEntries(ULONG row, ULONG firstColumn, ULONG count, const LONG64* gains)
{
    Lock lock(streamerLock);
    if (row >= matrix.RowCount() || ULONG64{firstColumn} + count > matrix.ColumnCount())
        return E_INVALIDARG;
    // From here on client blocks go through the matrix and ProcessCapture runs MixMonitor; until
    // then blocks are written straight to the ring.
    matrixOn = true;
    return SUCCEEDED(matrix.SetRow(row, firstColumn, count, gains)) ? 0 : E_INVALIDARG;
}

// Accepts negative distances. In a ring of 480, position 470 plus 20 gives 10, while 10 minus 20
// gives a remainder of -10, which is raised to 470 because % keeps the sign of the dividend.
LONG AudioStreamer::AdvancePosition(LONG position, LONG64 frames) const
{
    const LONG64 length = static_cast<LONG64>(ring.GetLength());
    // Without a ring positions mean nothing; they stay non-negative so that they never read as
    // "not placed".
    if (length == 0)
        return static_cast<LONG>((position + frames) & 0x7FFFFFFF);
    LONG64 p = (position + frames) % length;
    if (p < 0)
        p += length;
    return static_cast<LONG>(p);
}

ULONG64 AudioStreamer::Room(LONG position) const
{
    return ring.Room(static_cast<ULONG64>(position));
}

// Returns E_PENDING for a position not yet placed or a stale configuration id, and 0 without a
// ring; the position stays put in those cases. Otherwise *position moves on by the full block,
// even when the block is refused or dropped, so the client keeps pace with the stream.
LONG AudioStreamer::WriteClientFrames(ULONG configurationId, LONG* position, const void* const* sources,
                                      ULONG frames, SampleFormat format, ULONG channelCount,
                                      ULONG firstChannel)
{
    Lock lock(streamerLock);
    if (*position < 0 || configurationId != engine.configurationId)
        return E_PENDING;
    if (ring.GetLength() == 0)
        return 0;

    const ULONG64 room = Room(*position);
    ring.SetWritePosition(static_cast<ULONG64>(*position), 0, true);
    // Too little room refuses the whole block, so lateness is worked out, and counted in
    // lateFrames, only when the room suffices.
    const ULONG64 late = room < engine.reserveFrames ? 0 : FramesAlreadyDue(*position, frames);
    lateFrames += late;
    LONG result;
    if (room < engine.reserveFrames)
        result = kTooFarAhead;
    else if (late && late == frames)
        result = kTooLate;
    else
    {
        // What came too late is dropped; the rest keeps its place in the stream.
        const ULONG64 at = (static_cast<ULONG64>(*position) + late) % ring.GetLength();
        // For 64 frames at position 100 of which 10 are late, 54 frames go in at 110. The late
        // count is also passed to the ring's write calls, so that the dropped frames are skipped
        // in the source.
        const ULONG64 onTime = frames - late;
        ring.SetWritePosition(at, 0, true);
        std::array<ChannelGroup, kMaxChannels> groups;
        ULONG groupCount;
        ULONG count;
        // A nonzero channelCount describes one interleaved buffer of that many channels. Zero
        // means one single-channel buffer for each render channel, which fits the array because
        // CopyEngine clamps renderChannels to kMaxChannels.
        if (channelCount)
        {
            groups[0] = ChannelGroup{format, channelCount, 0, 0};
            groupCount = 1;
            count = channelCount;
        }
        else
        {
            groupCount = count = engine.renderChannels;
            std::fill_n(groups.begin(), groupCount, ChannelGroup{format, 1, 0, 0});
        }
        const ULONG64 ringChannels = UsableChannels(ring.Layout());
        // Clips the block to the ring's channels: first channel 6 with 4 channels in a ring of 8
        // leaves 2. Testing firstChannel first keeps the subtraction from wrapping.
        count = firstChannel < ringChannels
                    ? static_cast<ULONG>(std::min<ULONG64>(count, ringChannels - firstChannel))
                    : 0;
        const ChannelLayout layout(groups.data(), groupCount);

        HRESULT hr = S_OK;
        if (count == 0)
            hr = ring.SetWritePosition(at, onTime, false);
        else if (!matrixOn)
            hr = ring.Write(onTime, true, firstChannel, layout, sources, 0, count, late);
        else
        {
            // One bit per matrix row, as in ZeroRows and IdentityRows: first channel 2 with 2
            // channels gives binary 1100. A count of 64 needs its own case, since shifting by the
            // full width is undefined. Rows from 64 up give no mask and take the general mixing
            // path.
            const ULONG64 rows =
                firstChannel < 64 ? (count >= 64 ? ~0ull : (1ull << count) - 1) << firstChannel : 0;
            // Rows with zero gain need no samples and identity rows need only a copy, so mixing is
            // left for the remaining cases.
            if (rows && (matrix.ZeroRows() & rows) == rows)
                hr = ring.SetWritePosition(at, onTime, false);
            else if (rows && (matrix.IdentityRows() & rows) == rows)
                hr = ring.Write(onTime, true, firstChannel, layout, sources, 0, count, late);
            else
                hr = ring.MixWrite(onTime, late, layout, sources, 0, count, matrix, firstChannel);
        }
        // A ring failure outranks lateness, and lateness outranks the fill warning. With 100
        // frames of room, a block of 80 and a reserve of 32, the remaining 20 report kNearlyFull
        // although the block was written.
        if (FAILED(hr))
            result = static_cast<LONG>(hr);
        else if (late)
            result = kTooLate;
        else
            result = room - frames < engine.reserveFrames ? kNearlyFull : static_cast<LONG>(hr);
    }
    *position = AdvancePosition(*position, frames);
    return result;
}

// The index is only checked for range. The size needed comes from the largest rate of the list, so
// each valid index gets the same answer.
bool AudioStreamer::IsRingLargeEnough(LONG index, ULONG callbackDelay)
{
    Lock lock(streamerLock);
    if (index < 0 || static_cast<ULONG>(index) >= engine.rateCount)
        return false;
    ULONG64 length = 0, overhang = 0;
    SizeRing(&length, &overhang, callbackDelay);
    return engine.renderChannels == 0 || ring.GetLength() >= length;
}

// Rebuilds the ring for the core's present callback delay. Stored positions and remembered
// transfers refer to the old ring, so they are dropped under both locks before the new one is set
// up.
LONG AudioStreamer::ResizeRing()
{
    Lock capture(captureLock);
    Lock lock(streamerLock);
    if (engine.renderChannels == 0 || engine.renderGroupCount == 0)
        return 0;
    ULONG64 length = 0, overhang = 0;
    SizeRing(&length, &overhang, core->GetCallbackDelay());
    fillPosition = 0;
    ForgetTransfers();
    clearPosition = 0;
    monitorPosition = loopbackPosition = kNotPlaced;
    ringOverhang = overhang;
    return SUCCEEDED(ring.Configure(length, engine.renderGroupCount, engine.renderGroups.data(), overhang))
               ? 0
               : kRingFailed;
}

void AudioStreamer::ResetForStart(bool restart, ULONG argument, ULONG /*framesPerPacket*/)
{
    {
        Lock capture(captureLock);
        Lock lock(streamerLock);
        fillKey = ~0u;
        fillFrames = 0;
        ForgetTransfers();
        completedKnown = false;
        lateFrames = 0;
        capturedSinceStart = 0;
        renderedTotal = 0;
        monitorPosition = loopbackPosition = kNotPlaced;
        clearPosition = clearDeficit = 0;
        // Read before started is cleared below. Only a restart of a stream that had been served
        // leaves the mark, which ProcessCapture passes on with the next period it serves.
        if (restart && started)
            discontinuity = true;
        started = false;
    }
    if (listener)
        listener->OnStreamEvent(kStreamEventStarted, argument);
}

void AudioStreamer::StopStreams(ULONG stopFlag)
{
    // The listener first: its clients give up their places before the ring is emptied, so that a
    // block handed over meanwhile goes with the old ring or waits to be placed, and never lands in
    // the emptied ring at a place of the stream that stopped.
    if (listener)
        listener->OnStreamEvent(stopFlag, 0);
    // Waits for a period still inside ProcessCapture, which may be using pointers into the ring.
    Lock capture(captureLock);
    Lock lock(streamerLock);
    ring.Reset();
    fillPosition = 0;
    ForgetTransfers();
}

// The caller holds captureLock, which keeps the engine from changing. Entries begin after the
// render channels and advance even for a group without data, so a group keeps its place: with 8
// render channels and groups of 4 and 2, they start at 8 and 12.
void AudioStreamer::MeasureCapture(void* const* capturePointers, ULONG inFrames)
{
    Lock levels(captureLevelLock);
    ULONG64 entry = engine.renderChannels;
    for (ULONG g = 0; g < engine.captureGroupCount; ++g)
    {
        const ChannelGroup& group = engine.captureGroups[g];
        const ULONG64 channels = group.channelCount;
        if (capturePointers[g] && inFrames && entry + channels <= captureLevels.Count())
            MeasureLevels(inFrames,
                          ChannelRun{group.format, static_cast<uint32_t>(channels), 0,
                                     static_cast<uint32_t>(channels), g},
                          capturePointers[g], captureLevels.Values() + entry);
        entry += channels;
    }
}

// Needs streamerLock. A span that crosses the ring's end is measured in two pieces: 20 frames at
// 470 in a ring of 480 become 10 at the end and 10 from the start. Only usable channels get
// entries, matching the matrix columns.
void AudioStreamer::MeasureRender(ULONG64 position, ULONG64 frames)
{
    const ULONG64 length = ring.GetLength();
    if (frames == 0 || length == 0)
        return;
    position %= length;
    frames = std::min(frames, length);
    Lock levels(renderLevelLock);
    ULONG64 entry = 0;
    for (ULONG g = 0; g < ring.GetBufferCount(); ++g)
    {
        const ChannelGroup& group = engine.renderGroups[g];
        const ULONG64 usable = Usable(group);
        if (usable && entry + usable <= renderLevels.Count())
        {
            const ChannelRun run{group.format, static_cast<uint32_t>(group.channelCount), 0,
                                 static_cast<uint32_t>(usable), g};
            const ULONG64 first = std::min(frames, length - position);
            MeasureLevels(first, run, ring.Buffer(g) + position * ring.FrameBytes(g),
                          renderLevels.Values() + entry);
            if (frames > first)
                MeasureLevels(frames - first, run, ring.Buffer(g), renderLevels.Values() + entry);
        }
        entry += usable;
    }
}

void AudioStreamer::MixMonitor(void* const* capturePointers, ULONG inFrames)
{
    const ULONG64 room = Room(monitorPosition);
    // With the reserve already used up, this period's input is skipped but the position still
    // advances.
    if (room < engine.reserveFrames)
    {
        monitorPosition = AdvancePosition(monitorPosition, inFrames);
        return;
    }
    // The second test covers unsigned wrap: with 40 frames of room and 48 coming in, the
    // difference is a huge number that would pass the first test.
    if (room - inFrames < engine.reserveFrames || room < inFrames)
        return;
    const ULONG64 rows = engine.hardwareCaptureUsable;
    const ULONG64 first = engine.renderChannels;
    const ULONG64 mask = (rows >= 64 ? ~0ull : (1ull << rows) - 1) << first;
    // With 8 render channels and 4 inputs the mask is 0xF00. When those rows are all zero there is
    // nothing to mix, and only the write position moves.
    const bool monitoring = first < 64 && (matrix.ZeroRows() & mask) != mask;
    ring.SetWritePosition(static_cast<ULONG64>(monitorPosition), 0, true);
    if (monitoring && rows)
        ring.MixWrite(inFrames, 0, ChannelLayout(engine.captureGroups.data(), engine.hardwareCaptureGroups),
                      capturePointers, 0, rows, matrix, first);
    else
        ring.SetWritePosition(static_cast<ULONG64>(monitorPosition), inFrames, true);
    monitorPosition = AdvancePosition(monitorPosition, inFrames);
}

void AudioStreamer::ClearBehindReader(ULONG64 frames)
{
    if (frames == 0 || ring.GetLength() == 0)
        return;
    // Levels are taken first, because the fill below overwrites the samples.
    if (meteringOn)
        MeasureRender(clearPosition, frames);
    ring.FillFrames(clearPosition, frames);
    clearPosition = (clearPosition + frames) % ring.GetLength();
}

// Holds captureLock throughout but takes streamerLock only in short stretches. The listener runs
// without streamerLock, so it can call WriteClientFrames, but it must not call methods that take
// captureLock, such as ResizeRing. Returns kStarting during the start delay, the listener's result
// when clients are active, or -1 when nothing wants the stream.
LONG AudioStreamer::ProcessCapture(ULONG key, PUCHAR const* capturePointers, ULONG inFrames, ULONG flags,
                                   ULONG outFrames, ULONG lead)
{
    Lock capture(captureLock);
    std::array<void*, kMaxGroups> pointers{};
    ULONG64 readIndex = 0;
    ULONG64 clear;
    ULONG writePosition;
    ULONG rate;
    bool hasRing;
    {
        Lock lock(streamerLock);
        rate = sampleRate;
        if (capturePointers)
            std::copy_n(capturePointers, engine.captureGroupCount, pointers.begin());
        hasRing = ring.GetLength() != 0;
        // This period's frame has passed on the bus, and its OUT transfer leaves the ring with
        // the frames the reader moves past.
        if (!completedKnown || static_cast<LONG>(key - completedFrame) > 0)
            completedFrame = key;
        completedKnown = true;
        // Transfers up to this key are finished. The signed difference survives counter wrap: key
        // 0xFFFFFFFF compared with 1 gives -2 and counts as passed.
        while (handedCount && static_cast<LONG>(handed[handedFirst].key - key) <= 0)
        {
            handedFirst = (handedFirst + 1) % kTrackedTransfers;
            --handedCount;
        }
        capturedSinceStart += inFrames;
        if (hasRing)
        {
            // Taken before the reader moves, because loopback starts with the frames now leaving
            // and the client write position is measured from here.
            readIndex = ring.GetReadPosition();
            ring.AdvanceRead(outFrames, false, true);
            renderedTotal += outFrames;
            const ULONG packet =
                engine.rateCount ? engine.maxFramesPerPacket[static_cast<ULONG>(rateIndex)] : 0;
            // The drift between captured and rendered frames corrects the distance: a lead of 96,
            // a packet of 50, 4800 captured and 4794 rendered give 152. The cast turns a wrapped
            // difference back into a negative one.
            const LONG64 ahead =
                LONG64{lead} + packet + static_cast<LONG64>(capturedSinceStart - renderedTotal);
            clientWritePosition = static_cast<ULONG>(AdvancePosition(static_cast<LONG>(readIndex), ahead));
        }
        writePosition = clientWritePosition;

        // Loopback reads the ring at the pace of inFrames, so clearing must not run ahead of it.
        // With 44 in and 48 out, 44 are cleared and 4 are owed; with 50 in and 48 out next, 2 of
        // those are paid, 50 are cleared and 2 remain owed.
        if (inFrames > outFrames)
        {
            const ULONG64 paid = std::min<ULONG64>(clearDeficit, inFrames - outFrames);
            clear = outFrames + paid;
            clearDeficit -= paid;
        }
        else
        {
            clear = inFrames;
            clearDeficit += outFrames - inFrames;
        }
    }

    LONG result = kStarting;
    bool serve = true;
    if (!started)
    {
        // Clients wait until enough input has arrived: a delay of 10 ms at 48000 takes 480
        // captured frames, this period's included.
        if (capturedSinceStart < ULONG64{startDelayMs.load()} * rate / 1000)
            serve = false;
        else
        {
            started = true;
            if (discontinuity)
            {
                discontinuity = false;
                flags |= kFlagDiscontinuity;
            }
        }
    }

    if (serve)
    {
        {
            Lock lock(streamerLock);
            if (hasRing && engine.loopbackGroup < engine.captureGroupCount)
            {
                // These pointers are used after streamerLock is released. They stay valid because
                // replacing the ring also takes captureLock.
                if (loopbackPosition < 0)
                    loopbackPosition = static_cast<LONG>(readIndex);
                for (ULONG g = engine.loopbackGroup; g < engine.captureGroupCount; ++g)
                    // A loopback group without a ring buffer carries nothing: the connection
                    // writes silence for a missing pointer.
                    pointers[g] =
                        g < ring.GetBufferCount()
                            ? ring.Buffer(g) + static_cast<ULONG64>(loopbackPosition) * ring.FrameBytes(g)
                            : nullptr;
                loopbackPosition = AdvancePosition(loopbackPosition, inFrames);
            }
        }
        // Runs after the loopback pointers are filled in, so loopback groups are measured too.
        if (meteringOn)
            MeasureCapture(pointers.data(), inFrames);
        if (hasRing)
        {
            Lock lock(streamerLock);
            // Monitoring joins the stream at the clients' write position and afterwards advances
            // on its own.
            if (monitorPosition < 0)
                monitorPosition = static_cast<LONG>(clientWritePosition);
            if (matrixOn)
                MixMonitor(pointers.data(), inFrames);
        }

        if (!listener)
            result = -1;
        else if (listener->IsAnyClientActive())
            result = listener->ServiceClients(engine.configurationId, pointers.data(), inFrames,
                                              writePosition, flags);
        else
        {
            Lock always(alwaysStreamLock);
            // Always-stream without clients reports one millisecond of frames, 48 at 48000, so the
            // stream goes on.
            result = alwaysStreamActive ? static_cast<LONG>(rate / 1000) : -1;
        }
    }

    if (hasRing)
    {
        // Comes last, because the loopback pointers given to the listener refer to frames that
        // this clears. It also runs in periods that were not served.
        Lock lock(streamerLock);
        ClearBehindReader(clear);
    }
    return result;
}

// Places a transfer by its key. Asking again for the newest key, as for another group, gives the
// same position; a later key moves on, and an earlier one is answered only if it is the remembered
// skipped transfer. Without a ring or a known place the buffer is null.
void AudioStreamer::FillRender(ULONG key, ULONG frames, ULONG group, PUCHAR* buffer, ULONG /*copy*/,
                               ULONG previousKey, ULONG previousFrames)
{
    Lock lock(streamerLock);
    const ULONG64 length = ring.GetLength();
    if (length == 0 || ring.GetBufferCount() == 0)
    {
        *buffer = nullptr;
        return;
    }
    // Zero fillFrames means that nothing has been handed out yet, so a transfer has to count as at
    // least one frame.
    if (frames == 0)
        frames = 1;
    ULONG64 position = fillPosition;
    const LONG age = static_cast<LONG>(key - fillKey);
    // A repeated key may ask for more frames; growing the span keeps the next transfer from
    // overlapping it.
    if (key == fillKey && frames > fillFrames)
    {
        fillFrames = frames;
        TrackTransfer(key, (fillPosition + fillFrames) % length);
    }
    if (fillFrames == 0)
    {
        fillKey = key;
        fillFrames = frames;
        TrackTransfer(key, (fillPosition + fillFrames) % length);
    }
    else if (age > 0)
    {
        if (previousKey == fillKey)
            fillPosition = (fillPosition + fillFrames) % length;
        else
        {
            // A transfer the streamer never saw lies between the last one served and this one.
            altKey = previousKey;
            // If key 10 had 48 frames at 100 and key 12 arrives with previous key 11 of 44 frames,
            // key 11 gets 148 and key 12 starts at 192. A later call for key 11 then finds its
            // place.
            altFrames = previousFrames;
            altPosition = (fillPosition + fillFrames) % length;
            fillPosition = (altPosition + previousFrames) % length;
            // Recorded only when its key lies strictly between the two, which keeps the queue in
            // key order for the code that reads it from either end.
            if (static_cast<LONG>(previousKey - fillKey) > 0 && static_cast<LONG>(key - previousKey) > 0)
                TrackTransfer(previousKey, fillPosition);
        }
        fillKey = key;
        fillFrames = frames;
        position = fillPosition;
        TrackTransfer(key, (fillPosition + fillFrames) % length);
    }
    else if (age < 0)
    {
        if (key != altKey)
        {
            *buffer = nullptr;
            return;
        }
        position = altPosition;
    }
    if (group >= ring.GetBufferCount())
        group = 0;
    *buffer = ring.Buffer(group) + position * ring.FrameBytes(group);
}

// Keeps a circular queue of transfer keys and the ring positions where they end. A repeat of the
// newest key only updates its end, and a full queue drops its oldest entry.
void AudioStreamer::TrackTransfer(ULONG key, ULONG64 end)
{
    if (handedCount)
    {
        HandedTransfer& newest = handed[(handedFirst + handedCount - 1) % kTrackedTransfers];
        if (newest.key == key)
        {
            newest.end = end;
            return;
        }
    }
    if (handedCount == kTrackedTransfers)
    {
        handedFirst = (handedFirst + 1) % kTrackedTransfers;
        --handedCount;
    }
    handed[(handedFirst + handedCount) % kTrackedTransfers] = HandedTransfer{key, end};
    ++handedCount;
}

// An empty queue makes FramesAlreadyDue report nothing late until FillRender hands out transfers
// again.
void AudioStreamer::ForgetTransfers()
{
    handedFirst = handedCount = 0;
}

// The frames at the start of a client block at `position` that lie in OUT transfers whose bus
// frame has come: the bus is taking them or has taken them. The current frame's transfer is off
// limits too, because the bus reads a packet's data during its frame, not at its end.
ULONG64 AudioStreamer::FramesAlreadyDue(LONG position, ULONG64 frames)
{
    const ULONG64 length = ring.GetLength();
    if (handedCount == 0 || length == 0)
        return 0;
    // A completed frame means the bus has reached at least the next one. The core's live frame
    // number replaces this only when it is further on, or when no frame has completed yet.
    ULONG now = completedFrame + 1;
    bool known = completedKnown;
    ULONG busFrame;
    if (core->GetCurrentFrame(&busFrame) && (!known || static_cast<LONG>(busFrame - now) > 0))
    {
        now = busFrame;
        known = true;
    }
    if (!known)
        return 0;
    const HandedTransfer* due = nullptr;
    // Searched from newest to oldest, so the first match is the latest transfer already due.
    for (ULONG i = handedCount; i-- > 0 && !due;)
    {
        const HandedTransfer& t = handed[(handedFirst + i) % kTrackedTransfers];
        if (static_cast<LONG>(t.key - now) <= 0)
            due = &t;
    }
    if (!due)
        return 0;
    const ULONG64 reader = ring.GetReadPosition();
    // Distances are measured forward from the reader: in a ring of 480 with the reader at 460, an
    // end at 40 is 60 frames ahead.
    const ULONG64 dueSpan = (due->end + length - reader) % length;
    // An end the reader has passed wraps to a long distance: with the reader at 50, a due end at
    // 40 gives 470, more than the 80 of a newest end at 130, so nothing is counted.
    const ULONG64 newestEnd = handed[(handedFirst + handedCount - 1) % kTrackedTransfers].end;
    // Frames the reader has already passed are not the transfers remembered here.
    if (dueSpan > (newestEnd + length - reader) % length)
        return 0;
    // With that span of 60 and a block at 470, the offset is 10 and up to 50 frames are late,
    // limited to the block's length.
    const ULONG64 offset = (static_cast<ULONG64>(position) + length - reader) % length;
    return offset < dueSpan ? std::min(dueSpan - offset, frames) : 0;
}

// Nothing to do here, since ProcessCapture retires transfers and advances the reader.
void AudioStreamer::OnRenderComplete(ULONG /*key*/, ULONG /*streamIndex*/, PUCHAR /*buffer*/) {}
