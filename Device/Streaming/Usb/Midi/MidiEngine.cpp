/*
 * Turns raw MIDI bytes written by clients into timed four-byte USB-MIDI packets, with one queue
 * per port. A write is parsed into messages without the queue's lock, then inserted by timestamp;
 * the pump takes one packet at a time, due real-time messages before the rest. Short messages hold
 * their own bytes, while system exclusive points into the client's buffer through segments, so a
 * buffer is counted once per segment and released as segments are read. Calls to the listener are
 * made outside the queue lock. Ports are allocated once and live until the streamer is destroyed.
 */
#include "Device/Streaming/Usb/Midi/MidiEngine.h"

#include <limits>
#include <new>

namespace
{
using namespace UsbMidi;

constexpr ULONG kObjectTag = PoolTag("PcNw");
constexpr ULONG kPortArrayTag = PoolTag("AdPw");
constexpr LONGLONG kForever = std::numeric_limits<LONGLONG>::max();

// Holds a spin lock for one scope. Acquiring it raises the processor to DISPATCH_LEVEL, so guarded
// code must not touch pageable memory or wait, and taking the same lock again on that path would
// hang.
class EngineGuard
{
public:
    explicit EngineGuard(KSPIN_LOCK* lock) { KeAcquireInStackQueuedSpinLock(lock, &mHandle); }
    ~EngineGuard() { KeReleaseInStackQueuedSpinLock(&mHandle); }
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE mHandle;
};

// The length counts the status byte itself; the code is the USB-MIDI code index number of the
// finished message.
struct StatusRow
{
    UCHAR length;
    UCHAR code;
};

// Channel statuses 0x80-0xEF by their high nibble.
constexpr StatusRow kChannelStatuses[] = {
    {3, 8}, {3, 9}, {3, 10}, {3, 11}, {2, 12}, {2, 13}, {3, 14},
};

// System statuses 0xF0-0xFF. Those of length 0 carry nothing the device is sent.
constexpr StatusRow kSystemStatuses[] = {
    {0, kNoEvent}, {2, 2},        {3, 3},  {2, 2},  {0, kNoEvent}, {0, kNoEvent}, {1, 5},  {1, 5},
    {1, 15},       {0, kNoEvent}, {1, 15}, {1, 15}, {1, 15},       {0, kNoEvent}, {1, 15}, {1, 15},
};

constexpr UCHAR kCinLengths[kCinCount] = {0, 0, 2, 3, 3, 1, 2, 3, 3, 3, 3, 3, 2, 2, 3, 1};

// Codes that end a short message once its status is known (5 only for a status other than 0xF7).
constexpr bool kCinCompletes[kCinCount] = {false, false, true, true, false, true, false, false,
                                           true,  true,  true, true, true,  true, true,  true};

// Null for a data byte. 0x93 gives 9 - 8 = 1, the row {3, 9}; 0xF2 gives row 2 of the system
// table, {3, 3}.
const StatusRow* RowOf(UCHAR status)
{
    if (!IsStatus(status))
        return nullptr;
    if (status >= kFirstSystemStatus)
        return &kSystemStatuses[status - kFirstSystemStatus];
    return &kChannelStatuses[(status >> 4) - (kStatusBit >> 4)];
}

template <typename T> T* NewInPool(ULONG tag)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(T), tag);
    return p ? new (p) T{} : nullptr;
}
} // namespace

// ---- Tables ----------------------------------------------------------------------------------

UCHAR UsbMidi::StatusToLength(UCHAR status)
{
    const StatusRow* row = RowOf(status);
    return row ? row->length : 0;
}

UCHAR UsbMidi::StatusToCin(UCHAR status)
{
    const StatusRow* row = RowOf(status);
    return row ? row->code : kNoEvent;
}

UCHAR UsbMidi::CinToLength(UCHAR code)
{
    if (code == kNoEvent)
        return 0;
    // For system exclusive the code holds flags in its high bits and the number of carried bytes
    // in its low ones, so the length is that number.
    if (code & kStatusBit)
        return code & MidiMessage::kCarried;
    return code < kCinCount ? kCinLengths[code] : 0;
}

// ---- Messages --------------------------------------------------------------------------------

bool MidiMessage::IsComplete() const
{
    if (sysEx)
        return false;
    if (code == kCinSingleByte)
        return true;
    if (!UsbMidi::IsStatus(status) || code >= kCinCount)
        return false;
    // This code is shared: with status 0xF6 it is a whole one-byte message, with 0xF7 it is the
    // tail of an exclusive one.
    if (code == kCinSysExEnd1)
        return status != kSysExEnd;
    return kCinCompletes[code];
}

// Returns 1 when the message is complete, 0 when more bytes are needed or a real-time byte stands
// in the way, and -1 when a status byte cuts the message short. The position stays on the byte
// that stopped it, for the caller to deal with. 90 3C 40 sets the status, then data1 = 3C, then
// data2 = 40 and code 9; a following 3E 40 becomes a second note through running status.
int MidiMessage::Parse(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
                       MidiStreamer* streamer)
{
    ULONG& pos = *position;
    while (pos < length)
    {
        const UCHAR b = data[pos];
        if (UsbMidi::IsRealTime(b))
            return 0;
        if (sysEx)
            return ParseSysEx(data, length, position, state, streamer);
        if (code == kNoEvent)
        {
            if (!UsbMidi::IsStatus(b))
            {
                if (state->runningStatus)
                {
                    status = state->runningStatus;
                    code = kAwaitFirst; // the byte is taken below as the first data byte
                    continue;
                }
                status = b;
                code = kCinSingleByte;
                ++pos;
                return 1;
            }
            if (b >= kFirstSystemStatus)
            {
                // System common and exclusive messages cancel running status; the real-time bytes
                // returned above leave it as it is.
                state->runningStatus = 0;
                if (b == kSysExStart)
                    return ParseSysEx(data, length, position, state, streamer);
            }
            else
            {
                state->runningStatus = b;
            }
            ++pos;
            status = b;
            if (b == kSysExEnd)
            {
                code = kNoEvent; // a stray end of exclusive carries nothing to send
                continue;
            }
            if (StatusToLength(b) == 1)
            {
                code = StatusToCin(b);
                return 1;
            }
            code = kAwaitFirst; // 0xF4 and 0xF5 too, though no data completes them
            continue;
        }
        if (UsbMidi::IsStatus(b))
            return -1;
        ++pos;
        const UCHAR bytes = StatusToLength(status);
        if (bytes == 0)
            continue; // the data of an undefined status is never sent
        if (code == kAwaitFirst)
        {
            data1 = b;
            if (bytes == 2)
            {
                code = StatusToCin(status);
                return 1;
            }
            code = kAwaitSecond;
            continue;
        }
        data2 = b;
        code = StatusToCin(status);
        return 1;
    }
    return 0;
}

// Extends the message by one segment per write instead of copying bytes. Returns 1 at 0xF7, 0 at
// the end of the data, at a real-time byte or when no segment is available, and -1 at another
// status byte.
int MidiMessage::ParseSysEx(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
                            MidiStreamer* streamer)
{
    ULONG& pos = *position;
    MidiSegment* last = segments;
    while (last && last->next)
        last = last->next;
    const bool opening = !sysEx;
    if (opening)
    {
        if (data[pos] != kSysExStart)
            return -1;
        sysEx = true;
        status = kSysExStart;
        code = kSysEx | kOpen;
    }
    // After a real-time byte the same write goes on in the same segment. For F0 01 F8 02 F7 the
    // end is first 2, then 5, so the range includes F8 and readers have to skip it.
    if (!last || last->write != state->write)
    {
        MidiSegment* s = streamer->Pool()->TakeSegment();
        if (!s)
        {
            // The position has not advanced here; the flag is what ends the caller's loop and has
            // the message disposed of.
            state->failed = true;
            return 0;
        }
        *s = MidiSegment{data, pos, pos, pos, state->write, nullptr};
        if (last)
            last->next = s;
        else
            segments = s;
        last = s;
        ++state->newSegments;
    }
    if (opening)
        ++pos; // past its 0xF0: any later status byte ends it, another 0xF0 too
    while (pos < length)
    {
        const UCHAR b = data[pos];
        if (UsbMidi::IsRealTime(b))
        {
            last->end = pos;
            return 0;
        }
        if (b == kSysExEnd)
        {
            ++pos;
            last->end = pos;
            code &= ~kOpen;
            return 1;
        }
        if (UsbMidi::IsStatus(b))
        {
            last->end = pos;
            code &= ~kOpen;
            // No 0xF7 was received, so TakeByte adds one after the last segment. The status byte
            // stays unread for the next message.
            needsEnd = true;
            return -1;
        }
        ++pos;
    }
    last->end = pos;
    return 0;
}

// Bytes that could be sent now, counted no further than most: carried ones, unread ones without
// real-time bytes, and the 0xF7 still to be added. It changes nothing, so it can be asked before
// deciding to take any.
ULONG MidiMessage::CountReady(ULONG most) const
{
    ULONG n = code & kCarried;
    for (const MidiSegment* s = segments; s && n < most; s = s->next)
        for (ULONG i = s->read; i < s->end && n < most; ++i)
            if (!UsbMidi::IsRealTime(s->buffer[i]))
                ++n;
    if (needsEnd && n < most)
        ++n;
    return n < most ? n : most;
}

// Takes the next byte in sending order: carried bytes, then segments, then the added 0xF7. Call it
// only for bytes CountReady has reported, because with nothing left it still returns 0xF7.
// Segments read to the end move to done, whose buffers are handed back once the queue lock is
// released.
UCHAR MidiMessage::TakeByte(MidiSegment** done)
{
    const UCHAR carried = code & kCarried;
    if (carried)
    {
        const UCHAR b = data1;
        data1 = data2;
        code = static_cast<UCHAR>((code & ~kCarried) | (carried - 1));
        return b;
    }
    while (segments)
    {
        MidiSegment* s = segments;
        while (s->read < s->end && UsbMidi::IsRealTime(s->buffer[s->read]))
            ++s->read;
        if (s->read < s->end)
        {
            const UCHAR b = s->buffer[s->read++];
            // Trailing real-time bytes are skipped at once, so a segment with nothing more to send
            // does not keep its buffer until the next packet.
            while (s->read < s->end && UsbMidi::IsRealTime(s->buffer[s->read]))
                ++s->read;
            if (s->read == s->end)
            {
                segments = s->next;
                s->next = *done;
                *done = s;
            }
            return b;
        }
        // There is nothing to send in this one, as when a write starts with the status byte that
        // ends the message; its buffer still has to go back.
        segments = s->next;
        s->next = *done;
        *done = s;
    }
    needsEnd = false;
    return kSysExEnd;
}

void MidiMessage::CarryRemainder(ULONG count, MidiSegment** done)
{
    // Collected aside first, because TakeByte itself reads and shifts data1 and data2. There is
    // room for two bytes, so count must not exceed 2.
    UCHAR b[2] = {};
    for (ULONG i = 0; i < count; ++i)
        b[i] = TakeByte(done);
    data1 = b[0];
    data2 = b[1];
    code = static_cast<UCHAR>((code & ~kCarried) | count);
}

// Builds one packet and reports whether there was one. An open exclusive message waits until it
// has three bytes; a closed one ends with whatever is left. F0 01 02 03 F7 gives F0 01 02, then 03
// F7 with the two-byte end code.
bool MidiMessage::ExtractPacket(UCHAR out[4], MidiSegment** done)
{
    if (!sysEx)
    {
        out[0] = code;
        out[1] = status;
        if (CinToLength(code) >= 2)
            out[2] = data1;
        if (CinToLength(code) >= 3)
            out[3] = data2;
        return true;
    }
    const ULONG ready = CountReady(kPacketBytes);
    const bool open = IsOpen();
    if (ready == 0 || (open && ready < kPacketDataBytes))
        return false;
    const ULONG take = ready < kPacketDataBytes ? ready : kPacketDataBytes;
    for (ULONG i = 0; i < take; ++i)
        out[1 + i] = TakeByte(done);
    // Three bytes of an open message are not its end, even if nothing follows yet, since its 0xF7
    // is still to come.
    if (take == kPacketDataBytes)
        out[0] = open || ready > kPacketDataBytes ? kCinSysExStart : kCinSysExEnd3;
    else
        out[0] = take == 1 ? kCinSysExEnd1 : kCinSysExEnd2;
    // A short remainder rides in the message, so that its client buffer can go back now.
    const ULONG rest = CountReady(kPacketDataBytes);
    if (rest > 0 && rest < kPacketDataBytes)
        CarryRemainder(rest, done);
    return true;
}

// ---- Node pool -------------------------------------------------------------------------------

MidiNodePool::MidiNodePool()
{
    KeInitializeSpinLock(&mMessageLock);
    KeInitializeSpinLock(&mSegmentLock);
}

// Frees only the nodes on the free lists, so messages and segments in use have to be returned
// before. The streamer's destructor sees to that by destroying its ports first.
MidiNodePool::~MidiNodePool()
{
    while (mFreeMessages)
    {
        MidiMessage* m = mFreeMessages;
        mFreeMessages = m->next;
        ExFreePoolWithTag(m, kObjectTag);
    }
    while (mFreeSegments)
    {
        MidiSegment* s = mFreeSegments;
        mFreeSegments = s->next;
        ExFreePoolWithTag(s, kObjectTag);
    }
}

// Reuses a returned node before it allocates, and resets it whole, as a reused node still holds
// its former message. Null when the pool is exhausted.
MidiMessage* MidiNodePool::TakeMessage(LONGLONG timestamp, MidiStreamer* owner, RenderConnection* connection)
{
    MidiMessage* m = nullptr;
    {
        EngineGuard g(&mMessageLock);
        if (mFreeMessages)
        {
            m = mFreeMessages;
            mFreeMessages = m->next;
        }
    }
    if (!m)
        m = static_cast<MidiMessage*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiMessage), kObjectTag));
    if (!m)
        return nullptr;
    *m = MidiMessage{};
    m->timestamp = timestamp;
    m->code = UsbMidi::kNoEvent;
    m->owner = owner;
    m->connection = connection;
    return m;
}

void MidiNodePool::ReturnMessage(MidiMessage* message)
{
    EngineGuard g(&mMessageLock);
    message->next = mFreeMessages;
    mFreeMessages = message;
}

MidiSegment* MidiNodePool::TakeSegment()
{
    {
        EngineGuard g(&mSegmentLock);
        if (mFreeSegments)
        {
            MidiSegment* s = mFreeSegments;
            mFreeSegments = s->next;
            return s;
        }
    }
    return static_cast<MidiSegment*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiSegment), kObjectTag));
}

void MidiNodePool::ReturnSegment(MidiSegment* segment)
{
    EngineGuard g(&mSegmentLock);
    segment->next = mFreeSegments;
    mFreeSegments = segment;
}

// ---- Port queue ------------------------------------------------------------------------------

MidiPortQueue::MidiPortQueue(MidiStreamer* owner, MidiNodePool* pool) : mOwner(owner), mPool(pool)
{
    KeInitializeSpinLock(&mLock);
}

MidiPortQueue::~MidiPortQueue()
{
    DropConnection(nullptr, true);
}

// Keeps the list ordered by timestamp, equal times in order of arrival, and returns 1 when the
// message became the first or was linked already. Into 10, 20 a second 10 goes between them and
// gives 0; a 5 goes in front and gives 1.
int MidiPortQueue::Insert(MidiMessage** list, MidiMessage* message)
{
    if (message->linked)
        return 1;
    MidiMessage* before = nullptr;
    MidiMessage* after = *list;
    while (after && after->timestamp <= message->timestamp)
    {
        before = after;
        after = after->next;
    }
    message->prev = before;
    message->next = after;
    if (before)
        before->next = message;
    else
        *list = message;
    if (after)
        after->prev = message;
    message->linked = true;
    return !before && (!after || message->timestamp < after->timestamp) ? 1 : 0;
}

void MidiPortQueue::Unlink(MidiMessage** list, MidiMessage* message)
{
    if (!message->linked)
        return;
    if (message->prev)
        message->prev->next = message->next;
    else
        *list = message->next;
    if (message->next)
        message->next->prev = message->prev;
    message->prev = message->next = nullptr;
    message->linked = false;
}

// Returns a message and its segments to the pool. Segments of the write being parsed were not
// counted on their buffer yet, so they only lower the count; the others hand their buffer back.
void MidiPortQueue::Dispose(MidiMessage* message, ULONG currentWrite, MidiParseState* state)
{
    while (MidiSegment* s = message->segments)
    {
        message->segments = s->next;
        if (state && s->write == currentWrite)
            --state->newSegments;
        else
            mOwner->ReleaseBuffer(message->connection, s->buffer);
        mPool->ReturnSegment(s);
    }
    mPool->ReturnMessage(message);
}

// Joining A, B and C leaves C first, linked through prev to B and A; TakeOldestFirst turns the
// chain round to A, B, C.
void MidiPortQueue::Batch::Join(MidiMessage* message)
{
    message->prev = mNewest;
    mNewest = message;
}

MidiMessage* MidiPortQueue::Batch::TakeOldestFirst()
{
    MidiMessage* ordered = nullptr;
    while (mNewest)
    {
        MidiMessage* m = mNewest;
        mNewest = m->prev;
        m->prev = ordered;
        ordered = m;
    }
    return ordered;
}

// Starts a write: the connection's unfinished message leaves its list while it is parsed on.
MidiMessage* MidiPortQueue::ResumePending(MidiParseState* state)
{
    // The new number marks the segments of this write, which tells them from earlier ones whose
    // buffer is already counted.
    ++state->write;
    state->newSegments = 0;
    state->failed = false;
    EngineGuard g(&mLock);
    // Taken with the list, so that a discard cannot have taken it out of the list meanwhile.
    MidiMessage* current = state->pending;
    state->pending = nullptr;
    if (current)
    {
        // A part-sent message goes on later from its read position; until it is listed again the
        // pump must not use it, as parsing changes it without the lock.
        if (mSending == current)
            mSending = nullptr;
        Unlink(&mMain, current);
    }
    return current;
}

// Parses the write into `batch`; returns the message still being parsed at its end, if any.
MidiMessage* MidiPortQueue::ParseWrite(LONGLONG timestamp, const UCHAR* data, ULONG length,
                                       RenderConnection* connection, MidiParseState* state,
                                       MidiMessage* current, Batch& batch)
{
    ULONG pos = 0;
    while (pos < length && !state->failed)
    {
        if (!current)
        {
            current = mPool->TakeMessage(timestamp, mOwner, connection);
            if (!current)
                break;
        }
        const UCHAR b = data[pos];
        if (UsbMidi::IsRealTime(b))
        {
            // a real-time byte never joins the message around it
            MidiMessage* rt = current;
            if (current->HasBegun())
            {
                rt = mPool->TakeMessage(timestamp, mOwner, connection);
                if (!rt)
                    break;
            }
            else
            {
                current = nullptr;
            }
            rt->status = b;
            rt->code = StatusToCin(b);
            ++pos;
            if (rt->code == kNoEvent)
                mPool->ReturnMessage(rt); // 0xF9 and 0xFD are undefined
            else
                batch.Join(rt);
            continue;
        }
        // A result of 0 leaves current as it is: either the data ran out or the next round takes
        // out a real-time byte.
        const int result = current->Parse(data, length, &pos, state, mOwner);
        if (result == 1)
        {
            batch.Join(current);
            current = nullptr;
        }
        else if (result < 0)
        {
            // A cut-off exclusive message is still sent, with an added 0xF7, whereas half a short
            // message is dropped: of 90 3C 80 3C 00 only the second message remains.
            if (current->sysEx && current->segments)
                batch.Join(current);
            else
                Dispose(current, state->write, state);
            current = nullptr;
        }
    }
    return current;
}

// Lists a begun message as well as noting it as pending: an open exclusive one can already be sent
// in part, and the next write finds either kind to go on with.
void MidiPortQueue::KeepUnfinished(MidiMessage* current, MidiParseState* state, Batch& batch)
{
    if (!current)
        return;
    if (state->failed)
    {
        // the pool ran dry: drop what was not complete
        Dispose(current, state->write, state);
    }
    else if (current->HasBegun())
    {
        {
            EngineGuard g(&mLock);
            state->pending = current;
        }
        batch.Join(current);
    }
    else
    {
        mPool->ReturnMessage(current);
    }
}

bool MidiPortQueue::InsertBatch(Batch& batch)
{
    bool earliest = false;
    EngineGuard g(&mLock);
    // oldest first, so that equal times keep their order
    MidiMessage* ordered = batch.TakeOldestFirst();
    while (ordered)
    {
        MidiMessage* m = ordered;
        ordered = m->prev;
        m->prev = m->next = nullptr;
        m->linked = false;
        // Real-time messages have a list of their own, so that they can go out between the packets
        // of a long exclusive one.
        const bool realTime = m->IsRealTime() && !m->segments;
        if (Insert(realTime ? &mRealTime : &mMain, m) == 1)
            earliest = true;
    }
    return earliest;
}

HRESULT MidiPortQueue::QueueRenderData(LONGLONG timestamp, const UCHAR* data, ULONG length,
                                       RenderConnection* connection)
{
    if (!mOwner || !connection || (!data && length))
        return E_INVALIDARG;
    MidiParseState* state = mOwner->GetParseState(connection);
    if (!state)
        return E_INVALIDARG;
    Batch batch;
    MidiMessage* current = ResumePending(state);
    current = ParseWrite(timestamp, data, length, connection, state, current, batch);
    KeepUnfinished(current, state, batch);

    // One reference per new segment: F0 01 F7 F0 02 F7 makes two messages and a count of 2. They
    // are taken before the insertion, since from then on the pump may read a segment and release
    // the buffer.
    const LONG references = state->newSegments;
    if (references > 0)
        mOwner->HoldBuffer(connection, references, data);
    const bool earliest = InsertBatch(batch);
    if (references <= 0 && data)
        mOwner->ReleaseBuffer(connection, data); // nothing of it is held
    // The pump may be waiting for a later time than that of the new first message.
    if (earliest)
        mOwner->RequestMidi();
    return S_OK;
}

// The lock must be held. Short messages that still lack data are passed over, so later ones can
// overtake them; exclusive ones count as soon as they are listed.
MidiMessage* MidiPortQueue::FirstSendable() const
{
    MidiMessage* n = mMain;
    while (n && !n->IsComplete() && !n->sysEx)
        n = n->next;
    return n;
}

// The earliest real-time message when due. Either way `wait` becomes the time until the next.
bool MidiPortQueue::TakeRealTime(LONGLONG now, UCHAR event[4], LONGLONG* wait, Taken& taken)
{
    MidiMessage* rt = mRealTime;
    if (!rt)
        return false;
    if (rt->timestamp > now)
    {
        *wait = rt->timestamp - now;
        return false;
    }
    Unlink(&mRealTime, rt);
    event[0] = rt->code;
    event[1] = rt->status;
    event[2] = event[3] = 0;
    taken.finished = rt;
    if (mRealTime)
        *wait = mRealTime->timestamp > now ? mRealTime->timestamp - now : 0;
    return true;
}

namespace
{
// A message being sent is looked at again in a tick when it could not give a whole packet.
LONGLONG SendingWait(const MidiMessage* m, bool made)
{
    return !made || (m->IsOpen() && m->CountReady(kPacketDataBytes) < kPacketDataBytes) ? 1 : 0;
}
} // namespace

// Once begun, an exclusive message keeps the main list to itself until it is sent or taken out for
// more parsing; only real-time messages get in between.
LONGLONG MidiPortQueue::ContinueSending(UCHAR event[4], Taken& taken)
{
    MidiMessage* m = mSending;
    taken.source = m->connection;
    const bool made = m->ExtractPacket(event, &taken.done);
    if (!made)
        event[0] = kNoEvent;
    if (m->IsSent())
    {
        Unlink(&mMain, m);
        mSending = nullptr;
        taken.finished = m;
    }
    return SendingWait(m, made);
}

// Takes a packet from the first sendable message if it is due and returns the time until the list
// is worth asking again: with now at 100 and the next message at 150, that is 50.
LONGLONG MidiPortQueue::TakeFromMain(LONGLONG now, UCHAR event[4], Taken& taken)
{
    MidiMessage* n = FirstSendable();
    if (!n)
        return kForever;
    if (n->timestamp > now)
        return n->timestamp - now;
    taken.source = n->connection;
    const bool made = n->ExtractPacket(event, &taken.done);
    if (!made)
        event[0] = kNoEvent;
    // A short message is done after one packet, and so is an exclusive one that fitted; a longer
    // one stays listed and becomes mSending.
    if (!n->sysEx || n->IsSent())
    {
        Unlink(&mMain, n);
        taken.finished = n;
    }
    else
    {
        mSending = n;
    }
    if (mSending)
        return SendingWait(mSending, made);
    n = FirstSendable();
    if (!n)
        return kForever;
    return n->timestamp > now ? n->timestamp - now : 0;
}

// A short message still lacking data does not count, as it may never be completed and would keep
// the queue from looking empty.
bool MidiPortQueue::HasQueued()
{
    EngineGuard g(&mLock);
    return mRealTime || mSending || FirstSendable();
}

void MidiPortQueue::HandBack(Taken& taken)
{
    const bool counted = taken.done && taken.source;
    while (MidiSegment* s = taken.done)
    {
        taken.done = s->next;
        mOwner->ReleaseBuffer(taken.source, s->buffer);
        mPool->ReturnSegment(s);
    }
    // Comes after the last release, as the connection may be destroyed once the count falls.
    if (counted)
        taken.source->EndHandBack();
    if (taken.finished)
        mPool->ReturnMessage(taken.finished);
}

void MidiPortQueue::GetNextEvent(LONGLONG now, UCHAR event[4], LONGLONG* wait)
{
    event[0] = kNoEvent;
    *wait = kForever;
    Taken taken;
    {
        EngineGuard g(&mLock);
        if (!TakeRealTime(now, event, wait, taken))
        {
            const LONGLONG mainWait = mSending ? ContinueSending(event, taken) : TakeFromMain(now, event, taken);
            if (mainWait < *wait)
                *wait = mainWait;
        }
        // Adding now to kForever could overflow.
        mNextDue = *wait == kForever ? kForever : now + *wait;
        // Counted while the lock is held: the finished segments are no longer in the message, so a
        // destruction that drops the connection's messages could not otherwise know that they are
        // still to be released.
        if (taken.done && taken.source)
            taken.source->BeginHandBack();
    }
    HandBack(taken);
}

// Takes every listed message `drop` picks out of the lists, then disposes of them unlocked.
template <typename Test> void MidiPortQueue::Drop(RenderConnection* owner, Test drop)
{
    {
        EngineGuard g(&mLock);
        for (MidiMessage** list : {&mRealTime, &mMain})
        {
            MidiMessage* m = *list;
            while (m)
            {
                MidiMessage* next = m->next;
                if (drop(m))
                {
                    if (mSending == m)
                        mSending = nullptr;
                    // A listed message's connection is still there: its destruction takes them all.
                    if (m->connection && m->connection->ParseState()->pending == m)
                        m->connection->ParseState()->pending = nullptr;
                    Unlink(list, m);
                    m->next = mDiscarded;
                    mDiscarded = m;
                }
                m = next;
            }
        }
    }
    DisposeDiscarded(owner);
}

// One message at a time leaves the discarded list, counted on its connection while it is handed
// back, so that the connection's destruction finds every other one still there. The hand-back
// runs at DISPATCH_LEVEL, as the pump's does: a destruction spinning on the same processor
// cannot have preempted it.
void MidiPortQueue::DisposeDiscarded(RenderConnection* owner)
{
    for (;;)
    {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        MidiMessage* m = nullptr;
        {
            EngineGuard g(&mLock);
            // With an owner, this takes whatever any call discarded for that connection, not just
            // the latest one; without, it takes everything.
            for (MidiMessage** at = &mDiscarded; *at; at = &(*at)->next)
                if (!owner || (*at)->connection == owner)
                {
                    m = *at;
                    *at = m->next;
                    break;
                }
            if (m && m->connection)
                m->connection->BeginHandBack();
        }
        if (!m)
        {
            KeLowerIrql(irql);
            return;
        }
        // Kept aside, because Dispose returns the message to the pool, where another write can
        // take it.
        RenderConnection* connection = m->connection;
        Dispose(m, 0, nullptr);
        if (connection)
            connection->EndHandBack();
        KeLowerIrql(irql);
    }
}

// A null connection matches every message. Without all, complete short messages stay queued and
// are still sent, such as a last note off, while exclusive and unfinished ones go.
void MidiPortQueue::DropConnection(RenderConnection* connection, bool all)
{
    Drop(connection, [&](const MidiMessage* m)
         { return (!connection || m->connection == connection) && (all || m->sysEx || !m->IsComplete()); });
}

void MidiPortQueue::DropAllSysEx()
{
    // real-time messages never carry system exclusive
    Drop(nullptr, [](const MidiMessage* m) { return m->sysEx; });
}

// ---- Streamer --------------------------------------------------------------------------------

void* MidiStreamer::operator new(size_t bytes) noexcept
{
    // Null is a valid result: as this operator is noexcept, a failed new expression yields null
    // and skips the constructor.
    return ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kObjectTag);
}

void MidiStreamer::operator delete(void* p) noexcept
{
    if (p)
        ExFreePoolWithTag(p, kObjectTag);
}

// Counts a caller of the listener for as long as it may use it. The count goes up before the
// pointer is read, so SetListener(nullptr) either sees the count or the caller sees null.
class MidiStreamer::ListenerUse
{
public:
    explicit ListenerUse(MidiStreamer& streamer) : mStreamer(streamer)
    {
        InterlockedIncrement(&mStreamer.mListenerUsers);
        mListener = static_cast<MidiStreamManager*>(InterlockedCompareExchangePointer(
            reinterpret_cast<PVOID volatile*>(&mStreamer.mListener), nullptr, nullptr));
    }
    ~ListenerUse() { InterlockedDecrement(&mStreamer.mListenerUsers); }
    ListenerUse(const ListenerUse&) = delete;
    ListenerUse& operator=(const ListenerUse&) = delete;
    MidiStreamManager* operator->() const { return mListener; }
    explicit operator bool() const { return mListener != nullptr; }

private:
    MidiStreamer& mStreamer;
    MidiStreamManager* mListener;
};

// Clearing the listener returns only when no call to the old one is under way. It must not be done
// from inside such a call, which would then wait for itself.
void MidiStreamer::SetListener(MidiStreamManager* listener)
{
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&mListener), listener);
    if (listener)
        return;
    // The pump or a completion may be inside a call to the manager that is about to go.
    while (InterlockedCompareExchange(&mListenerUsers, 0, 0) != 0)
    {
    }
}

MidiStreamer::MidiStreamer(MidiCoreLink* core) : mCore(core)
{
    KeInitializeSpinLock(&mLock);
    mConfiguration.configurationId = MidiStreamerConfiguration::kNoId;
}

MidiStreamer::~MidiStreamer()
{
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&mListener), nullptr); // may be gone already
    // Placement new built the ports, so each is destroyed and freed by hand. Their leftover
    // messages go back to mPool; with the listener cleared, no buffer is released to it.
    for (ULONG i = 0; i < mPortCount; ++i)
    {
        mPorts[i]->~MidiPortQueue();
        ExFreePoolWithTag(mPorts[i], kObjectTag);
    }
    if (mPorts)
        ExFreePoolWithTag(mPorts, kPortArrayTag);
}

// Works once. After a failure midway mPorts stays set, so a further call fails too, and the ports
// built so far are left to the destructor.
HRESULT MidiStreamer::AllocatePorts(ULONG count, ULONG /*value*/)
{
    if (mPorts || count == 0)
        return E_FAIL;
    mPorts = static_cast<MidiPortQueue**>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiPortQueue*) * count, kPortArrayTag));
    if (!mPorts)
        return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i)
    {
        void* p = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MidiPortQueue), kObjectTag);
        if (!p)
            return E_OUTOFMEMORY;
        mPorts[i] = new (p) MidiPortQueue(this, &mPool);
        mPortCount = i + 1;
    }
    return S_OK;
}

void MidiStreamer::RequestMidi()
{
    if (mCore)
        mCore->RequestMidi();
}

void MidiStreamer::ReleaseBuffer(RenderConnection* connection, const UCHAR* buffer)
{
    ListenerUse listener(*this);
    if (listener && connection)
        listener->ReleaseBuffer(connection, buffer);
}

MidiParseState* MidiStreamer::GetParseState(RenderConnection* connection)
{
    ListenerUse listener(*this);
    return listener ? listener->GetParseState(connection) : nullptr;
}

void MidiStreamer::HoldBuffer(RenderConnection* connection, LONG count, const UCHAR* buffer)
{
    ListenerUse listener(*this);
    if (listener)
        listener->HoldBuffer(connection, count, buffer);
}

HRESULT MidiStreamer::GetConfiguration(MidiStreamerConfigurationContents* out)
{
    EngineGuard g(&mLock);
    if (mConfiguration.configurationId == MidiStreamerConfiguration::kNoId)
        return E_FAIL;
    *out = mConfiguration;
    return S_OK;
}

// E_PENDING answers data meant for another configuration or for a port outside the current one.
// The lock covers the lookup alone, as ports stay until the streamer goes.
HRESULT MidiStreamer::QueueRenderData(ULONG configurationId, ULONG port, LONGLONG timestamp,
                                      const UCHAR* data, ULONG length, RenderConnection* connection)
{
    MidiPortQueue* queue;
    {
        EngineGuard g(&mLock);
        if (configurationId != mConfiguration.configurationId || port >= mConfiguration.renderCount ||
            port >= mPortCount)
            return E_PENDING;
        queue = mPorts[port];
    }
    return queue->QueueRenderData(timestamp, data, length, connection);
}

// Refused while MIDI runs. The record is stored first, then announced to the listener and the core
// without the lock, so that they may call GetConfiguration, which takes it.
HRESULT MidiStreamer::SetConfiguration(const MidiStreamerConfigurationContents& record)
{
    if (mCore && mCore->IsMidiRunning())
        return E_FAIL;
    {
        EngineGuard g(&mLock);
        mConfiguration = record;
    }
    if (ListenerUse listener(*this); listener)
        listener->OnConfigurationChanged(record);
    if (mCore)
        mCore->ApplyMidiConfiguration(record);
    return S_OK;
}

// S_OK without an event means that more may come; -1 means no packet, no active connection and
// nothing queued at any port.
HRESULT MidiStreamer::GetNextEvent(LONGLONG now, ULONG port, UCHAR event[4], LONGLONG* wait)
{
    MidiPortQueue* queue;
    {
        EngineGuard g(&mLock);
        if (port >= mConfiguration.renderCount || port >= mPortCount)
            return E_INVALIDARG;
        queue = mPorts[port];
    }
    queue->GetNextEvent(now, event, wait);
    if (event[0] != UsbMidi::kNoEvent)
        return S_OK;
    if (ListenerUse listener(*this); listener && listener->AnyActive())
        return S_OK;
    // what stopped connections left queued, even far ahead, still goes out before MIDI stops
    return AnyQueued() ? S_OK : -1;
}

// Locks one port after another, so the answer is not a snapshot of all ports at one moment.
bool MidiStreamer::AnyQueued()
{
    for (ULONG i = 0; i < mPortCount; ++i)
        if (mPorts[i]->HasQueued())
            return true;
    return false;
}

HRESULT MidiStreamer::PostCapture(LONGLONG timestamp, ULONG port, const UCHAR event[4])
{
    ListenerUse listener(*this);
    if (!listener)
        return -1;
    ULONG id;
    {
        // The id is copied out, so that the listener is called without the lock.
        EngineGuard g(&mLock);
        id = mConfiguration.configurationId;
    }
    return listener->OnCaptureEvent(id, timestamp, port, event);
}

void MidiStreamer::FlushConnection(RenderConnection* connection, bool all)
{
    // Counts down without wrapping below zero: with three ports i is 2, 1, 0.
    for (ULONG i = mPortCount; i-- > 0;)
        mPorts[i]->DropConnection(connection, all);
}

void MidiStreamer::FlushAllSysEx()
{
    for (ULONG i = 0; i < mPortCount; ++i)
        mPorts[i]->DropAllSysEx();
}
