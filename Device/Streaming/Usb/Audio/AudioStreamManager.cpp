/*
 * Couples audio clients to one streamer: render clients feed its ring, capture connections receive
 * frames from it, and the ASIO kind does both. A serviced period enters at ServiceClients, which
 * gives unplaced clients a place at the write position, writes waiting render blocks, passes
 * captured frames to AcceptCapture and returns a frame budget. Configuring comes before
 * activation, and a shared count of active clients decides what streaming is requested. Owners
 * answer callbacks by handing over the next block or target. Where locks nest, the order is
 * listLock, countLock, the client's claim or Lock, the client's spin lock, then configLock.
 */
#include "Device/Streaming/Usb/Audio/AudioStreamManager.h"

#include <cstring>
#include <new>
#include <utility>

namespace
{
// The largest block a client may ask for. A configuration that gives zero falls back to the
// default instead of refusing every block that has frames.
ULONG MaxBlockFrames(const AudioStreamerConfigurationContents& c)
{
    return c.maxBufferFrames ? c.maxBufferFrames : AudioStreamer::kDefaultMaxBlockFrames;
}

// The block, or its start, never reaches the device: the owner hears of it.
bool Refused(LONG writeResult)
{
    return writeResult == AudioStreamer::kTooFarAhead || writeResult == AudioStreamer::kTooLate;
}
} // namespace

// ---- StreamClient --------------------------------------------------------------------------------

StreamClient::StreamClient(StreamClientOwner* owner) : owner(owner)
{
    KeInitializeSpinLock(&lock);
}

// Sizes of 2 to 4 bytes become the top bit plus the size less one, so 3 bytes gives 0x80000002.
// Other sizes, zero among them, give the invalid value, which both Configure methods turn into
// E_INVALIDARG before they change a field.
SampleFormat StreamClient::FormatOf(ULONG bytesPerSample)
{
    return bytesPerSample >= 2 && bytesPerSample <= 4 ? 0x80000000u | (bytesPerSample - 1)
                                                      : SAMPLE_FORMAT_INVALID;
}

// Keeps the pointers, not the samples, so the buffers must stay valid as long as blocks are moved
// through them. The callers hold the lock. The cast is there because one array serves as source
// for render clients and as target for connections.
void StreamClient::StoreBuffer(const void* const* pointers)
{
    // Clearing first leaves no pointer of an earlier, longer list behind, and a null list simply
    // leaves the client without buffers.
    buffer.fill(nullptr);
    if (pointers)
        for (ULONG i = 0; i < BufferCount(); ++i)
            buffer[i] = const_cast<void*>(pointers[i]);
}

// An active client keeps its setup: it has to be stopped before a new configuration is accepted. A
// channel count of zero means the configuration's render channels, capped at kMaxBuffers.
HRESULT StreamClient::Configure(const AudioStreamerConfigurationContents& c, ULONG frames,
                                ULONG bytesPerSample, ULONG channels, ULONG first)
{
    InStackLock guard(lock);
    if (active || frames > MaxBlockFrames(c))
        return E_FAIL;
    const SampleFormat f = FormatOf(bytesPerSample);
    if (f == SAMPLE_FORMAT_INVALID)
        return E_INVALIDARG;
    configurationId = c.configurationId;
    blockFrames = frames;
    format = f;
    // Remembered apart from the count, because RenderClientWrite hands the streamer zero channels,
    // not channelCount, when the caller named none.
    explicitChannels = channels != 0;
    channelCount =
        channels ? channels : static_cast<ULONG>(std::min<ULONG64>(c.renderChannels.count, kMaxBuffers));
    firstChannel = first;
    return S_OK;
}

// Gives the block to be written next. Zero frames keeps the present block size.
HRESULT StreamClient::SetSourceBuffer(const void* const* source, ULONG frames)
{
    InStackLock guard(lock);
    // A ready block still waits for ServiceClients to write it, so its pointers and length must
    // not change until it has gone.
    if (ready)
        return E_FAIL;
    StoreBuffer(source);
    if (frames)
        blockFrames = frames;
    return S_OK;
}

// Forgets the place and the frames written ahead, but leaves active and ready alone: a waiting
// block is placed afresh by the next period that serves it. The claim is taken before the lock,
// the order RenderClientWrite and ProcessBlock use too; the reverse could deadlock with them.
void StreamClient::Reset()
{
    Acquire();
    {
        InStackLock guard(lock);
        position = AudioStreamer::kNotPlaced;
        pending = 0;
    }
    Release();
}

bool StreamClient::IsActive()
{
    InStackLock guard(lock);
    return active;
}

LONG StreamClient::GetPosition()
{
    InStackLock guard(lock);
    return position;
}

LONG StreamClient::GetPending()
{
    InStackLock guard(lock);
    return pending;
}

bool StreamClient::IsReady()
{
    InStackLock guard(lock);
    return ready;
}

// ---- StreamConnection ----------------------------------------------------------------------------

StreamConnection::StreamConnection(StreamClientOwner* owner) : StreamClient(owner)
{
    KeInitializeSpinLock(&connectionLock);
}

// Prepares the target layout, the channel selection and the overflow ring of an inactive
// connection. The group list is checked before a field changes, because its entries are later
// copied by count into the connection's own array. The block size is not held against the
// configuration's maximum here; ConfigureChecked does that.
HRESULT StreamConnection::Configure(const AudioStreamerConfigurationContents& c, ULONG frames,
                                    ULONG bytesPerSample, ULONG channels, ULONG first)
{
    const SampleFormat f = FormatOf(bytesPerSample);
    if (f == SAMPLE_FORMAT_INVALID || c.captureGroups.count > AudioStreamer::kMaxGroups ||
        (c.captureGroups.count && !c.captureGroups.groups))
        return E_INVALIDARG;
    {
        InStackLock guard(lock);
        if (active)
            return E_FAIL;
    }

    ULONG count =
        channels ? channels : static_cast<ULONG>(std::min<ULONG64>(c.captureChannels.count, kMaxBuffers));
    const bool isExplicit = channels != 0;
    std::array<ChannelGroup, kMaxLayoutGroups> newLayout{};
    ULONG newLayoutCount;
    // A named channel count gives one interleaved group, so 2 channels need one target pointer.
    // Otherwise each channel is a group of its own, so 2 channels need two pointers, and the count
    // is capped by the groups a layout can hold.
    if (isExplicit)
    {
        newLayout[0] = ChannelGroup{f, count, 0, 0};
        newLayoutCount = count ? 1 : 0;
    }
    else
    {
        count = std::min(count, kMaxLayoutGroups);
        newLayoutCount = count;
        std::fill_n(newLayout.begin(), count, ChannelGroup{f, 1, 0, 0});
    }
    // The larger of the block size and kMinOverflowFrames, so that small blocks still leave some
    // room for a reader that falls behind.
    const ULONG ringFrames = frames < kMinOverflowFrames + 1 ? kMinOverflowFrames : frames;
    const ChannelLayout captureLayout(c.captureGroups.groups, c.captureGroups.count);
    // Counts the channels the capture really brings; skipped ones hold a place in the layout but
    // carry nothing.
    ULONG64 carried = 0;
    for (const ChannelGroup& g : captureLayout)
        for (ULONG64 ch = 0; ch < g.channelCount; ++ch)
            carried += IsChannelSkipped(g, ch) ? 0 : 1;

    Lock();
    {
        InStackLock guard(lock);
        // Asked again because the lock was released after the first test, and the fields below
        // must not change under an active connection.
        if (!active)
        {
            configurationId = c.configurationId;
            captureGroupCount = static_cast<ULONG>(c.captureGroups.count);
            std::copy_n(c.captureGroups.groups, captureGroupCount, captureGroups.begin());
            format = f;
            blockFrames = frames;
            channelCount = count;
            explicitChannels = isExplicit;
            firstChannel = first;
            // How many of the wanted channels exist from firstChannel on. With 5 carried, first 2
            // and count 4, it is min(4, 3) = 3, and the fourth stays silent. The comparison comes
            // first because carried - first would wrap if first lay beyond the end.
            capturableChannels =
                first < carried ? static_cast<ULONG>(std::min<ULONG64>(count, carried - first)) : 0;
            renderChannels = static_cast<ULONG>(c.renderChannels.count);
            renderExplicit = isExplicit;
            layout = newLayout;
            layoutCount = newLayoutCount;
            lostFrames = 0;
            dropFrames = 0;
            placeMove = 0;
            outputDrop = 0;
            // No target has been handed over yet; the mark lets SetTargetBuffer accept the first
            // one, which its test for a partly filled target might otherwise refuse.
            filled = kNoTarget;
            configured = true;
        }
    }
    Unlock();
    // The ring allocates at PASSIVE_LEVEL, outside the locks; the owner does not activate a
    // connection while it configures it.
    const HRESULT hr =
        newLayoutCount ? overflow.Configure(ringFrames, newLayoutCount, newLayout.data(), 1) : S_OK;
    return SUCCEEDED(hr) ? S_OK : hr;
}

// Adds the block size limit that Configure does not apply.
HRESULT StreamConnection::ConfigureChecked(const AudioStreamerConfigurationContents& c, ULONG frames,
                                           ULONG bytesPerSample, ULONG channels, ULONG first)
{
    if (frames > MaxBlockFrames(c))
        return E_FAIL;
    return Configure(c, frames, bytesPerSample, channels, first);
}

// Clears part of the current target in each group that has a buffer. With 4 bytes to a frame,
// firstFrame 10 and 5 frames clear bytes 40 to 59. The caller holds the lock and keeps the range
// within the block, as nothing is checked here.
void StreamConnection::SilenceTarget(ULONG64 firstFrame, ULONG64 frames)
{
    if (frames == 0)
        return;
    for (ULONG g = 0; g < layoutCount; ++g)
        if (buffer[g])
        {
            const ULONG64 frameBytes = GroupFrameBytes(layout[g]);
            std::memset(static_cast<uint8_t*>(buffer[g]) + firstFrame * frameBytes, 0, frames * frameBytes);
        }
}

// Takes the next target and at once moves into it what has waited: first the ring's frames, then
// silence for the lost ones, which is the order they were captured in. A backlog of a block or
// more completes the target right here, without waiting for a period.
HRESULT StreamConnection::SetTargetBuffer(void* const* target, ULONG frames)
{
    bool complete = false;
    {
        InStackLock guard(lock);
        // A target that is only partly filled cannot be exchanged, since the frames already in it
        // would be lost to the client.
        if (!configured || (filled != kNoTarget && filled < blockFrames))
            return E_FAIL;
        if (frames)
            blockFrames = frames;
        StoreBuffer(target);
        const bool hasChannels = layoutCount != 0;
        const ULONG64 fill = hasChannels ? overflow.Used() : 0;
        // With a block of 128, 100 frames in the ring and 60 lost, 160 are available. The target
        // takes the 100 and then 28 of silence, and the excess of 32 stays in lostFrames for the
        // target after it.
        const ULONG64 available = lostFrames + fill;
        if (available == 0)
            filled = 0;
        else
        {
            complete = available >= blockFrames;
            const ULONG64 excess = complete ? available - blockFrames : 0;
            if (hasChannels)
            {
                const ULONG64 moved = std::min<ULONG64>(blockFrames, fill);
                if (moved)
                    overflow.Read(buffer.data(), 0, moved, false, false);
                // Silence may follow only once the ring is empty, because the lost frames are
                // younger than those it holds. If frames remain in it, the block was filled from
                // the ring alone and lostFrames keeps its value.
                if (overflow.Used() == 0)
                {
                    if (lostFrames > 0)
                    {
                        lostFrames = static_cast<ULONG>(excess);
                        if (excess == 0)
                            filled = static_cast<ULONG>(available);
                        else
                            filled = blockFrames;
                        // Frames lost reach the client as silence, never as what the buffer held.
                        SilenceTarget(moved, std::min<ULONG64>(filled, blockFrames) - moved);
                    }
                    else
                        filled = static_cast<ULONG>(moved);
                }
                else
                    filled = blockFrames;
            }
            else
            {
                // Without channels there is nothing to copy, and lostFrames simply counts the
                // frames that wait for a target.
                lostFrames = static_cast<ULONG>(excess);
                filled = static_cast<ULONG>(available - excess);
            }
        }
    }
    // Told after the lock is released, so that the owner can hand over another target from within
    // the callback, as SetTargetBuffer takes the same lock. If it does so while several blocks
    // wait, the calls nest.
    if (complete && owner)
        owner->OnBlockDone(this);
    return S_OK;
}

// Drops what the connection held from before a restart while it stays active. ServiceClients calls
// it in the period that places the connection again after a discontinuity.
void StreamConnection::RestartBlock()
{
    Lock();
    {
        InStackLock guard(lock);
        // A partly filled target begins again at its first frame, to be overwritten; a complete
        // one already belongs to the owner and keeps its state.
        if (filled < blockFrames)
            filled = 0;
        overflow.Reset();
        lostFrames = 0;
        // A slip that has not reached the capture yet went with it.
        dropFrames = 0;
        placeMove = 0;
        outputDrop = 0;
    }
    Unlock();
}

// True while the current target still has room for frames. It turns false when the target is
// complete.
bool StreamConnection::NeedsBuffer()
{
    InStackLock guard(lock);
    return filled < blockFrames;
}

ULONG StreamConnection::LostFrames()
{
    InStackLock guard(lock);
    return lostFrames;
}

ULONG64 StreamConnection::OverflowFrames()
{
    InStackLock guard(lock);
    return overflow.Used();
}

// Switching on changes nothing but the flag; the place comes from the next period that serves the
// connection. Switching off drops all that waits, so that a later start begins without old frames.
// The manager's count is not touched here: SetConnectionActive keeps it.
void StreamConnection::SetActive(bool on)
{
    InStackLock guard(lock);
    active = on;
    if (!on)
    {
        filled = kNoTarget;
        overflow.Reset();
        lostFrames = 0;
        dropFrames = 0;
        placeMove = 0;
        outputDrop = 0;
        position = AudioStreamer::kNotPlaced;
    }
}

// Frames still to come until the next block is complete: those the target lacks or, with no room
// in a target, those missing from a waiting block. With a block of 128, 100 waiting gives 28 and
// 200 waiting gives -72. ServiceClients raises zero and negative results to 1.
LONG StreamConnection::Remaining()
{
    InStackLock guard(lock);
    if (filled < blockFrames)
        return static_cast<LONG>(blockFrames - filled);
    return static_cast<LONG>(blockFrames) - static_cast<LONG>(lostFrames + overflow.Used());
}

// Appends captured frames to the ring, starting at firstFrame of the source. The caller holds the
// lock and has made sure there is room for them.
void StreamConnection::StoreOverflow(ULONG frames, ChannelLayout source, void* const* capturePointers,
                                     ULONG firstFrame, bool missing)
{
    const ULONG64 at = overflow.GetWritePosition();
    // Channels the capture does not bring would otherwise sound whatever the ring held at this
    // place before. The fill has to come before the write, or it would wipe out the channels that
    // do arrive.
    if (missing || capturableChannels < channelCount)
        overflow.FillFrames(at, frames);
    // With no capturable channel the filled frames still count as written, so that time goes on
    // for the client at the pace of the capture.
    if (capturableChannels)
        overflow.Write(frames, false, 0, source, capturePointers, firstChannel, capturableChannels, firstFrame);
    else
        overflow.SetWritePosition(at, frames, true);
}

// Shares one period's frames out in order: those a slip passes over, those that complete the
// target, then the rest to the ring. With 64 frames, 10 to pass over and 30 missing in the target,
// 24 go to the ring from source frame 40 on. The return value is the full count even when the
// connection is inactive or frames were lost.
LONG StreamConnection::AcceptCapture(ULONG frames, void* const* capturePointers, ULONG id)
{
    if (id != configurationId || !capturePointers)
        return E_FAIL;
    if (frames == 0)
        return 0;
    if (layoutCount && UsableChannels(ChannelLayout(captureGroups.data(), captureGroupCount)) == 0)
        return 1;
    bool complete = false;
    // Held until after OnBlockDone, while the spin lock is released before it. The callback can
    // therefore use SetTargetBuffer, which needs the spin lock alone; Configure and RestartBlock
    // also ask for Lock.
    Lock();
    {
        InStackLock guard(lock);
        if (active)
        {
            const ChannelLayout source(captureGroups.data(), captureGroupCount);
            const ChannelLayout target(layout.data(), layoutCount);
            bool missing = false;
            for (ULONG g = 0; g < captureGroupCount; ++g)
                missing |= capturePointers[g] == nullptr;
            // A slip's frames to pass over come before any of these is kept.
            const ULONG passed = static_cast<ULONG>(std::min<ULONG64>(frames, dropFrames));
            dropFrames -= passed;
            ULONG taken = 0;
            ULONG skipped = 0;
            if (filled < blockFrames)
            {
                taken = std::min(frames - passed, blockFrames - filled);
                if (layoutCount)
                {
                    // Conversion writes just the channels that exist, so the others must be
                    // silenced first or they keep what the client's buffer held.
                    if (missing || capturableChannels < channelCount)
                        SilenceTarget(filled, taken);
                    if (capturableChannels)
                        ConvertLayout(taken, capturableChannels, false, true, source, capturePointers,
                                      firstChannel, passed, target, buffer.data(), 0, filled, nullptr);
                }
                filled += taken;
                complete = filled == blockFrames;
            }
            ULONG rest = frames - passed - taken;
            // As long as nothing is lost, the ring takes frames in the order of capture. The first
            // that do not fit turn lostFrames nonzero, and from then on the next branch applies:
            // storing directly would put new frames ahead of the silence due before them.
            if (rest && layoutCount && lostFrames == 0)
            {
                const ULONG stored = static_cast<ULONG>(std::min<ULONG64>(rest, overflow.Room()));
                if (stored)
                    StoreOverflow(stored, source, capturePointers, passed + taken, missing);
                rest -= stored;
                if (rest)
                {
                    lostFrames += rest;
                    if (owner)
                        owner->OnFlags(this, kClientFlagFramesLost);
                }
            }
            else if (rest && layoutCount)
            {
                // Frames after frames lost reach the target behind the silence that stands for
                // them, never ahead of it. Where the ring cannot hold all that waits, its oldest
                // frames give way: else a reader slower than the capture would hear nothing but
                // the silence of frames it lost long ago.
                const ULONG64 capacity = overflow.Used() + overflow.Room();
                // With room for 1000, 900 held, 200 lost and 100 new, 1200 would wait. The 200
                // oldest leave the ring, 200 frames of silence and the 100 new ones follow, and
                // the ring is exactly full.
                const ULONG64 waiting = overflow.Used() + lostFrames + rest;
                if (waiting > capacity)
                {
                    const ULONG64 excess = waiting - capacity;
                    const ULONG64 held = std::min<ULONG64>(excess, overflow.Used());
                    if (held)
                        overflow.AdvanceRead(held, false, false);
                    // Once the ring has given all it held, the silence gives way, and last the
                    // oldest of the new frames. The oldest thus goes first at each stage.
                    const ULONG64 silence = std::min<ULONG64>(excess - held, lostFrames);
                    lostFrames -= static_cast<ULONG>(silence);
                    skipped = static_cast<ULONG>(excess - held - silence);
                    rest -= skipped;
                    // The client will not receive these frames, so an ASIO connection's output
                    // moves on by as many, and its input and output keep their distance.
                    OutputLater(excess);
                    if (owner)
                        owner->OnFlags(this, kClientFlagFramesLost);
                }
                if (lostFrames)
                {
                    // The silence so far existed as a count; here it becomes real frames in the
                    // ring. With lostFrames back at zero, later frames can be appended directly
                    // again.
                    const ULONG64 at = overflow.GetWritePosition();
                    overflow.FillFrames(at, lostFrames);
                    overflow.SetWritePosition(at, lostFrames, true);
                    lostFrames = 0;
                }
                if (rest)
                    StoreOverflow(rest, source, capturePointers, passed + taken + skipped, missing);
            }
            else if (rest)
                lostFrames += rest;
        }
    }
    if (complete && owner)
        owner->OnBlockDone(this);
    Unlock();
    return static_cast<LONG>(frames);
}

// ---- AsioStreamConnection ------------------------------------------------------------------------

AsioStreamConnection::AsioStreamConnection(StreamClientOwner* owner, ClientWriter* writer)
    : StreamConnection(owner), writer(writer)
{
    // Makes ServiceClients give the connection an output place at the write position, and
    // OnStreamEvent take it away again.
    syncToWritePosition = true;
}

// Takes the claim ProcessBlock holds while it writes, so that the connection is not switched off
// in the middle of an output block. The claim comes before the lock, as it does there.
void AsioStreamConnection::SetActive(bool on)
{
    Acquire();
    StreamConnection::SetActive(on);
    Release();
}

// Writes one output block at the connection's place. It fails at once when the claim is taken or
// the connection is inactive. A block dropped for a slip counts as success; a negative result of
// the write is reported to the owner as well as returned.
HRESULT AsioStreamConnection::ProcessBlock(const void* const* source)
{
    if (!writer || !TryAcquire())
        return E_FAIL;
    LONG result;
    {
        InStackLock guard(lock);
        if (!active)
        {
            Release();
            return E_FAIL;
        }
        // A block whose place lies well behind the ring's reader stays silent, as a lost one does.
        // The ring refuses a block that starts within its reserve behind the reader, but further
        // behind it takes the place for room far ahead and would sound the block a whole ring
        // late, summed with what is written there in time. Otherwise every render channel from
        // the first, one pointer each, is written.
        const bool placed = position >= 0;
        // With blocks of 128 and 300 frames to drop, two blocks are swallowed and the 44 left over
        // stay counted, to be joined by later slips. Neither position nor behind changes, which is
        // what lets the next block take this one's place.
        if (outputDrop >= blockFrames)
        {
            // A slip earlier: this block of the host's never sounds, and the next takes its place.
            outputDrop -= blockFrames;
            Release();
            return S_OK;
        }
        if (!source || (placed && behind > static_cast<LONG64>(lateLimit)))
        {
            // The place moves on as if the block had been written, so that the blocks after it
            // keep their time.
            if (placed)
                position = writer->SkipClientFrames(position, blockFrames);
            result = AudioStreamer::kTooLate;
        }
        else
            result = writer->WriteClientFrames(&position, source, blockFrames, format, 0, firstChannel);
        // behind tells how far the write position has run past the place: a served period adds its
        // frames, a block takes its own away, and a negative value means the place lies ahead. An
        // unplaced connection has no such distance, and ServiceClients sets it when it gives a
        // place.
        if (placed)
            behind -= blockFrames;
    }
    if (result < 0 && owner)
        owner->OnFlags(this, kClientFlagWriteFailed);
    Release();
    return result < 0 ? result : S_OK;
}

// Moves the capture against the client's blocks: positive drops frames, negative inserts silence.
// The caller holds the lock, and a true result obliges it to call OnBlockDone once the lock is
// released, because the silence completed the target.
bool StreamConnection::SlipCapture(LONG frames)
{
    if (frames > 0)
    {
        // The frames dropped are the oldest not yet in a target: those waiting, then those to come.
        ULONG64 rest = static_cast<ULONG64>(frames);
        // For a slip of 100 with 60 frames in the ring and 30 lost, the 60 and the 30 go now, and
        // dropFrames makes AcceptCapture pass over the next 10.
        const ULONG64 waiting = std::min<ULONG64>(rest, layoutCount ? overflow.Used() : 0);
        if (waiting)
            overflow.AdvanceRead(waiting, false, false);
        rest -= waiting;
        const ULONG lost = static_cast<ULONG>(std::min<ULONG64>(rest, lostFrames));
        lostFrames -= lost;
        dropFrames += rest - lost;
        return false;
    }
    // Silence from the current frame on: first instead of frames still to be passed over, then
    // into the target, then ahead of what comes next.
    ULONG64 rest = static_cast<ULONG64>(-static_cast<LONG64>(frames));
    // For a slip of -100 with 20 still to pass over and 50 missing in the target, 20 cancel out,
    // 50 become silence in the target and 30 join lostFrames.
    const ULONG64 cancelled = std::min(rest, dropFrames);
    dropFrames -= cancelled;
    rest -= cancelled;
    bool complete = false;
    if (rest && filled < blockFrames)
    {
        const ULONG taken = static_cast<ULONG>(std::min<ULONG64>(rest, blockFrames - filled));
        SilenceTarget(filled, taken);
        filled += taken;
        rest -= taken;
        complete = filled == blockFrames;
    }
    lostFrames += static_cast<ULONG>(rest);
    return complete;
}

// Called with the lock held. For 100 frames with 30 still to drop, the drop falls to zero and the
// place moves by 70. A connection without a place saves the move in placeMove, and ServiceClients
// applies it when it gives one.
void AsioStreamConnection::OutputLater(ULONG64 frames)
{
    // Its place moves on over frames it has not written, unless the blocks to come were to be
    // dropped: fewer of them are.
    const ULONG64 cancelled = std::min<ULONG64>(frames, static_cast<ULONG64>(outputDrop));
    outputDrop -= static_cast<LONG64>(cancelled);
    const ULONG64 move = frames - cancelled;
    if (move == 0)
        return;
    if (position >= 0)
    {
        position = writer->SkipClientFrames(position, static_cast<ULONG>(move));
        behind -= static_cast<LONG64>(move);
    }
    else
        placeMove += static_cast<LONG64>(move);
}

// Shifts input and output together by the same number of frames: positive drops capture and lays
// the output later, negative inserts silence and brings the output earlier. Zero, or an inactive
// connection, changes nothing.
void AsioStreamConnection::Slip(LONG frames)
{
    if (frames == 0)
        return;
    bool complete = false;
    {
        InStackLock guard(lock);
        if (!active)
            return;
        // The output first: a block the silence completes takes its output at the new place.
        // Later, its place moves on over frames it has not written; earlier, the blocks that
        // would have come next are dropped, not written over what the ring holds already.
        if (frames > 0)
            OutputLater(static_cast<ULONG64>(frames));
        else
        {
            // A later move not yet applied is taken back before blocks are dropped. For -100 with
            // a placeMove of 40, the move falls to zero and 60 frames of output are to be dropped.
            const LONG64 cancelled = std::min<LONG64>(-static_cast<LONG64>(frames), placeMove);
            placeMove -= cancelled;
            outputDrop += -static_cast<LONG64>(frames) - cancelled;
        }
        complete = SlipCapture(frames);
    }
    if (complete && owner)
        owner->OnBlockDone(this);
}

// ---- AudioStreamManager --------------------------------------------------------------------------

AudioStreamManager::AudioStreamManager(AudioStreamer* streamer) : streamer(streamer)
{
    KeInitializeSpinLock(&listLock);
    KeInitializeSpinLock(&countLock);
    KeInitializeSpinLock(&configLock);
    AudioStreamerConfigurationContents c;
    streamer->GetConfiguration(&c);
    {
        InStackLock guard(configLock);
        configuration = c;
    }
    // Registered last, so that a callback finds the locks initialised and a configuration in
    // place.
    streamer->SetListener(this);
}

AudioStreamManager::~AudioStreamManager()
{
    // The listener is withdrawn before the lists are emptied. The loops end because each destroy
    // call takes the head off its list.
    streamer->SetListener(nullptr);
    while (renderClients)
        DestroyRenderClient(renderClients);
    while (connections)
        DestroyConnection(static_cast<StreamConnection*>(connections));
}

void AudioStreamManager::GetCurrentConfiguration(AudioStreamerConfigurationContents* c)
{
    // Copied under the lock, so that the id and the channel counts come from one and the same
    // configuration.
    InStackLock guard(configLock);
    *c = configuration;
}

// Clients are used under spin locks, where paged memory could not be brought in, hence the
// nonpaged pool. A failed allocation gives null. The client is linked after its constructor has
// run, so that a walk of the list does not meet a half-built one; the newest stands first.
template <class T, class... Args> T* AudioStreamManager::Create(StreamClient** head, Args... args)
{
    void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T), kGeneralPoolTag);
    if (!memory)
        return nullptr;
    std::memset(memory, 0, sizeof(T));
    T* client = new (memory) T(args...);
    InStackLock guard(listLock);
    client->next = *head;
    *head = client;
    return client;
}

// Takes the client off the list before freeing it. ServiceClients holds listLock for its whole
// walk, so it has either finished with the client or no longer finds it. The callers stop the
// client first, while it still exists.
void AudioStreamManager::Unlink(StreamClient** head, StreamClient* client)
{
    {
        InStackLock guard(listLock);
        // Walking the links instead of the clients lets the head be replaced like any other link.
        for (StreamClient** link = head; *link; link = &(*link)->next)
            if (*link == client)
            {
                *link = client->next;
                break;
            }
    }
    client->~StreamClient();
    ExFreePoolWithTag(client, kGeneralPoolTag);
}

StreamClient* AudioStreamManager::CreateRenderClient(StreamClientOwner* owner)
{
    return Create<StreamClient>(&renderClients, owner);
}

StreamConnection* AudioStreamManager::CreateCaptureConnection(StreamClientOwner* owner)
{
    return Create<StreamConnection>(&connections, owner);
}

// Shares a list with the plain capture connections; ServiceClients tells the two apart by
// syncToWritePosition. The manager passes itself as writer, so output blocks come back through its
// own WriteClientFrames and SkipClientFrames.
AsioStreamConnection* AudioStreamManager::CreateAsioConnection(StreamClientOwner* owner)
{
    return Create<AsioStreamConnection>(&connections, owner, static_cast<ClientWriter*>(this));
}

// Stopping first gives the client's share of activeCount back, and lets streaming end if it was
// the last one.
void AudioStreamManager::DestroyRenderClient(StreamClient* client)
{
    StopRenderClient(client);
    Unlink(&renderClients, client);
}

void AudioStreamManager::DestroyConnection(StreamConnection* connection)
{
    SetConnectionActive(connection, false);
    Unlink(&connections, connection);
}

void AudioStreamManager::DestroyCaptureConnection(StreamConnection* connection)
{
    DestroyConnection(connection);
}

void AudioStreamManager::DestroyAsioConnection(AsioStreamConnection* connection)
{
    DestroyConnection(connection);
}

// Switches a connection and keeps the number of active clients in step. It returns 1 when there is
// nothing to change and E_FAIL for a block shorter than the streamer's minimum.
HRESULT AudioStreamManager::SetConnectionActive(StreamConnection* connection, bool on)
{
    const ULONG minimum = on ? streamer->GetMinimumBlockFrames() : 0;
    LONG before;
    bool wasCounted;
    {
        InStackLock count(countLock);
        // A reset connection is inactive but still counted: deactivating it releases its count.
        if (connection->IsActive() == on && (on || !connection->counted))
            return 1;
        if (on && connection->GetBlockFrames() < minimum)
            return E_FAIL;
        // The count before the change decides the request: the first client asks with 1, a further
        // one with 2, and the last to leave with 0. A connection that was reset is still counted,
        // so switching it on again neither counts it twice nor sends a request.
        before = activeCount;
        wasCounted = connection->counted;
        connection->SetActive(on);
        if (on && !wasCounted)
            ++activeCount;
        else if (!on && wasCounted)
            --activeCount;
        connection->counted = on;
    }
    // Requested after countLock is released, on the strength of the values noted under it.
    if (on && !wasCounted)
        streamer->RequestStreaming(before == 0 ? 1 : 2);
    else if (!on && wasCounted && before == 1)
        streamer->RequestStreaming(0);
    return S_OK;
}

// Drops the connection's frames and place but keeps it counted, so streaming goes on. It takes
// either SetConnectionActive(false) to give the count back or SetConnectionActive(true) to resume.
void AudioStreamManager::ResetConnection(StreamConnection* connection)
{
    InStackLock guard(countLock);
    connection->SetActive(false);
}

// Hands over a block, starting the client if it is not active yet. E_PENDING is no failure here:
// the block is marked ready and ServiceClients writes it later. While a block is still ready, a
// second one is refused.
HRESULT AudioStreamManager::StartRenderClient(StreamClient* client)
{
    LONG pending;
    {
        InStackLock guard(client->lock);
        if (client->ready)
            return E_FAIL;
    }
    // Stays -1 for a client that was active already, which is neither counted nor announced again.
    LONG before = -1;
    {
        // countLock comes before the client's lock, here as in StopRenderClient; taking them the
        // other way round could deadlock.
        InStackLock count(countLock);
        InStackLock guard(client->lock);
        if (!client->active)
        {
            client->position = AudioStreamer::kNotPlaced;
            client->active = true;
            before = activeCount++;
        }
        pending = client->pending;
    }
    if (before == 0)
        streamer->RequestStreaming(1);
    // With frames still ahead in the ring the block is not written now: it waits as ready until a
    // period finds pending used up.
    if (pending <= 0)
    {
        const LONG result = RenderClientWrite(client);
        if (Refused(result))
        {
            client->owner->OnFlags(client, kClientFlagWriteFailed);
            return result;
        }
        if (result != E_PENDING)
            return result;
    }
    InStackLock guard(client->lock);
    client->ready = true;
    return E_PENDING;
}

// Stops the client and asks for the end of streaming when it was the last active one. Returns 1 if
// it was not active. The old position stays, but the next start discards it.
HRESULT AudioStreamManager::StopRenderClient(StreamClient* client)
{
    LONG after;
    {
        InStackLock count(countLock);
        InStackLock guard(client->lock);
        if (!client->active)
            return 1;
        client->ready = false;
        client->pending = 0;
        client->active = false;
        after = --activeCount;
    }
    if (after == 0)
        streamer->RequestStreaming(0);
    return S_OK;
}

// Writes the client's current block. E_FAIL comes back when the claim is taken or the client is
// inactive, and then its block is left as it was.
LONG AudioStreamManager::RenderClientWrite(StreamClient* client)
{
    if (!client->TryAcquire())
        return E_FAIL;
    LONG result;
    {
        InStackLock guard(client->lock);
        if (!client->active)
            result = E_FAIL;
        else
        {
            result = streamer->WriteClientFrames(
                client->configurationId, &client->position, client->buffer.data(), client->blockFrames,
                client->format, client->explicitChannels ? client->channelCount : 0, client->firstChannel);
            // A result other than E_PENDING uses the block up, a refused one included: its frames
            // count as written ahead and ready falls. On E_PENDING both stay, so the same block
            // can be tried again.
            if (result != E_PENDING)
            {
                client->pending += static_cast<LONG>(client->blockFrames);
                client->ready = false;
            }
        }
    }
    client->Release();
    if (result == E_PENDING)
        streamer->RequestStreaming(2);
    return result;
}

LONG AudioStreamManager::GetActiveClientCount()
{
    InStackLock guard(countLock);
    return activeCount;
}

bool AudioStreamManager::IsAnyClientActive()
{
    return GetActiveClientCount() > 0;
}

// While streaming, the rate is left alone and the current one is returned, so a caller learns from
// the result whether its choice took effect.
ULONG AudioStreamManager::SetSampleRate(ULONG* configurationId, LONG rateIndex)
{
    if (IsStreaming())
        return streamer->GetCurrentSampleRate(configurationId, nullptr);
    return streamer->SelectSampleRate(configurationId, rateIndex);
}

// Moves the client's place on by frames that are not written, and behind with it. There must be a
// place to move, so an unplaced client gets E_FAIL.
HRESULT AudioStreamManager::QueryStreamerForClient(StreamConnection* client, ULONG frames)
{
    InStackLock guard(client->lock);
    if (client->position < 0)
        return E_FAIL;
    client->position = streamer->AdvancePosition(client->position, frames);
    if (client->syncToWritePosition)
        client->behind -= frames;
    return S_OK;
}

LONG AudioStreamManager::SkipClientFrames(LONG position, ULONG frames)
{
    return streamer->AdvancePosition(position, frames);
}

// The way output blocks of ASIO connections reach the streamer, under the id of the current
// configuration. ProcessBlock calls it with its connection's lock held, so configLock must stay
// the innermost: nothing that holds it may ask for a client's lock.
LONG AudioStreamManager::WriteClientFrames(LONG* position, const void* const* sources, ULONG frames,
                                           SampleFormat format, ULONG channelCount, ULONG firstChannel)
{
    ULONG id;
    {
        InStackLock guard(configLock);
        id = configuration.configurationId;
    }
    return streamer->WriteClientFrames(id, position, sources, frames, format, channelCount, firstChannel);
}

// Serves the clients for one period. Returns -1 when none is active or the caller's configuration
// is out of date, else the smallest number of frames a client still has to go, at most one
// second's worth. At a rate of 48000, with 96 frames pending for a render client and 32 missing in
// a connection's block, it is 32.
LONG AudioStreamManager::ServiceClients(ULONG configurationId, void* const* capturePointers, ULONG frames,
                                        ULONG writePosition, ULONG flags)
{
    ULONG id;
    {
        InStackLock count(countLock);
        {
            InStackLock guard(configLock);
            id = configuration.configurationId;
        }
        if (activeCount == 0 || configurationId != id)
            return -1;
    }
    ULONG rate;
    {
        ULONG ignored;
        rate = streamer->GetCurrentSampleRate(&ignored, nullptr);
    }
    LONG budget = static_cast<LONG>(rate);

    // Held to the end, so that no client is unlinked and freed during the walk. The owners'
    // callbacks run under it, so they must not create or destroy clients.
    InStackLock list(listLock);
    for (StreamClient* client = renderClients; client; client = client->next)
    {
        enum
        {
            Nothing,
            Changed,
            Write
        } action = Nothing;
        {
            InStackLock guard(client->lock);
            if (!client->active)
                continue;
            // pending is what the client has written ahead of the device; each period served uses
            // up its frames.
            client->pending -= static_cast<LONG>(frames);
            if (client->configurationId != id)
            {
                client->position = AudioStreamer::kNotPlaced;
                client->pending = 0;
                action = Changed;
            }
            else if (client->ready)
            {
                if (client->position < 0)
                {
                    // A waiting block without a place starts at this period's write position. A
                    // budget of 1 is the smallest the function returns for a served period, and
                    // nothing later raises it.
                    client->position = static_cast<LONG>(writePosition);
                    client->pending = 0;
                    budget = 1;
                    action = Write;
                }
                else if (client->pending > 0)
                    budget = std::min(budget, client->pending);
                else
                    action = Write;
            }
        }
        if (action == Changed)
            client->owner->OnClientConfigurationChanged(client, id);
        // A restart took the client's place (OnStreamEvent) and the first period places it again:
        // it only learns of the frames lost. Stopped and started by its owner instead, it would
        // be placed a second time, over the blocks it wrote meanwhile.
        else if ((flags & kFlagDiscontinuity) && client->owner)
            client->owner->OnFlags(client, kFlagDiscontinuity);
        if (action == Write)
        {
            const LONG result = RenderClientWrite(client);
            if (Refused(result))
                client->owner->OnFlags(client, kClientFlagWriteFailed);
            // A busy client keeps its block for the next transfer.
            if (result != E_FAIL && result != E_PENDING)
                client->owner->OnBlockDone(client);
        }
    }

    for (StreamClient* c = connections; c; c = c->next)
    {
        auto* connection = static_cast<StreamConnection*>(c);
        bool changed = false;
        {
            // Keeps SetConnectionActive and ResetConnection from switching the connection off
            // while it is served. OnFlags and OnBlockDone are called with it held, so an owner
            // must not change the active state from there.
            InStackLock count(countLock);
            if (!connection->IsActive())
                continue;
            if (connection->configurationId != id)
            {
                InStackLock guard(connection->lock);
                connection->position = AudioStreamer::kNotPlaced;
                changed = true;
            }
            else
            {
                // The period that gives a connection its place passes no captured frames on; its
                // capture begins with the following one.
                bool placed = false;
                if (connection->syncToWritePosition)
                {
                    InStackLock guard(connection->lock);
                    if (connection->position < 0)
                    {
                        connection->position = static_cast<LONG>(writePosition);
                        connection->behind = 0;
                        // The way from the ring's reader to the write position, and halfway into
                        // the reserve behind the reader, clear of the drift of the write position.
                        // The streamer's ring does not move while it serves its clients.
                        const ULONG64 length = streamer->RingLength();
                        // With a ring of 1000, the reader at 900 and the write position at 100,
                        // the lead is (100 + 1000 - 900) % 1000 = 200, and a reserve of 64 makes
                        // the limit 232. Adding the length first keeps the unsigned difference
                        // from wrapping, and an empty ring is not divided by.
                        const ULONG64 lead =
                            length ? (writePosition + length - streamer->Ring().GetReadPosition()) % length : 0;
                        connection->lateLimit = lead + streamer->RingReserveFrames() / 2;
                        // Placed anew after a restart, the capture starts again too: a slip
                        // made before went with it.
                        if (flags & kFlagDiscontinuity)
                            connection->placeMove = 0;
                        else if (connection->placeMove != 0)
                        {
                            // Applies the slip that came while there was no place. The place then
                            // lies ahead of the write position, so behind starts out negative by
                            // the same number.
                            connection->position =
                                streamer->AdvancePosition(connection->position, connection->placeMove);
                            connection->behind -= connection->placeMove;
                            connection->placeMove = 0;
                        }
                        placed = true;
                    }
                    else
                        connection->behind += frames;
                }
                // Placed again after a restart, the connection still learns of the frames lost.
                // What it held from before the restart is dropped: its next block then holds only
                // frames from the place on, and its owner lays its output from there.
                if (placed && (flags & kFlagDiscontinuity))
                {
                    connection->RestartBlock();
                    if (connection->owner)
                        connection->owner->OnFlags(connection, kFlagDiscontinuity);
                }
                if (!placed)
                {
                    // The flags go out before the frames, since accepting those may already
                    // complete a block.
                    if (flags && connection->owner)
                        connection->owner->OnFlags(connection, flags);
                    connection->AcceptCapture(frames, capturePointers, id);
                    const LONG remaining = connection->Remaining();
                    if (remaining < budget)
                        budget = std::max<LONG>(1, remaining);
                }
            }
        }
        // Told after countLock is released, as SetConnectionActive takes that lock; listLock is
        // still held. An active connection hears this in each period until it is stopped or
        // configured anew.
        if (changed && connection->owner)
            connection->owner->OnClientConfigurationChanged(connection, id);
    }
    return budget;
}

// Stores the new configuration, then takes the place from active clients set up for another one
// and tells their owners. The clients keep their old id, by which ServiceClients goes on holding
// them back until they are configured again.
void AudioStreamManager::OnConfigurationChanged(const AudioStreamerConfigurationContents& c)
{
    {
        InStackLock guard(configLock);
        configuration = c;
    }
    InStackLock list(listLock);
    for (StreamClient* lists : {renderClients, connections})
        for (StreamClient* client = lists; client; client = client->next)
        {
            bool tell = false;
            {
                InStackLock guard(client->lock);
                if (client->active && client->configurationId != c.configurationId)
                {
                    client->position = AudioStreamer::kNotPlaced;
                    // lists is a copy of a head pointer, so the comparison tells which of the two
                    // lists is being walked.
                    if (lists == renderClients)
                        client->pending = 0;
                    tell = true;
                }
            }
            if (tell && client->owner)
                client->owner->OnClientConfigurationChanged(client, c.configurationId);
        }
}

// The rate is passed on and not kept, since ServiceClients asks the streamer for it in each
// period.
void AudioStreamManager::OnSampleRateChanged(ULONG configurationId, ULONG rate)
{
    if (listener)
        listener->OnSampleRateChanged(configurationId, rate);
}

// Tells the listener first, then takes the place from ASIO connections and render clients alike.
// The code is not examined, so any event makes them wait for the next period that serves them.
void AudioStreamManager::OnStreamEvent(ULONG code, ULONG argument)
{
    if (listener)
        listener->OnStreamEvent(code, argument);
    InStackLock list(listLock);
    // The streams stop with an emptied ring and start with one whose positions begin again: a
    // place taken in the ring before would put the connection's next blocks, among them those of
    // a half its owner releases while the streams restart, where the reader comes only after a
    // wrap, under the blocks written once it is placed again.
    for (StreamClient* c = connections; c; c = c->next)
    {
        auto* connection = static_cast<StreamConnection*>(c);
        InStackLock guard(connection->lock);
        if (connection->syncToWritePosition)
            connection->position = AudioStreamer::kNotPlaced;
    }
    for (StreamClient* client = renderClients; client; client = client->next)
    {
        // Render clients likewise, at the stop too: a block their owner hands over before the
        // start then waits to be placed by the first period that serves it. The frames they had
        // written ahead went with the old ring.
        {
            InStackLock guard(client->lock);
            client->position = AudioStreamer::kNotPlaced;
            client->pending = 0;
        }
        // Called with the client's lock released but listLock held, so the owner may hand over a
        // block here but not destroy the client.
        if (client->owner)
            client->owner->OnClientStreamEvent(code);
    }
}
