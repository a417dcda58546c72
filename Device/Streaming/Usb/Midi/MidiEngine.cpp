#include "Device/Streaming/Usb/Midi/MidiEngine.h"

#include <limits>
#include <new>

namespace
{
constexpr ULONG kObjectTag = PoolTag("PcNw");
constexpr ULONG kPortArrayTag = PoolTag("AdPw");
constexpr LONGLONG kForever = std::numeric_limits<LONGLONG>::max();

class Guard
{
public:
    explicit Guard(KSPIN_LOCK* lock) { KeAcquireInStackQueuedSpinLock(lock, &mHandle); }
    ~Guard() { KeReleaseInStackQueuedSpinLock(&mHandle); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    KLOCK_QUEUE_HANDLE mHandle;
};

bool IsRealTimeByte(UCHAR b)
{
    return b >= 0xF8;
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
    if (status < 0x80)
        return 0;
    if (status < 0xF0)
        return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
    case 0xF7:
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 1;
    default:
        return 0;
    }
}

UCHAR UsbMidi::StatusToCin(UCHAR status)
{
    if (status < 0x80)
        return kNoEvent;
    if (status < 0xF0)
        return status >> 4;
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 2;
    case 0xF2:
        return 3;
    case 0xF6:
    case 0xF7:
        return 5;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return 15;
    default:
        return kNoEvent;
    }
}

UCHAR UsbMidi::CinToLength(UCHAR code)
{
    if (code == kNoEvent)
        return 0;
    if (code & 0x80)
        return code & 3;
    switch (code)
    {
    case 2:
    case 6:
    case 12:
    case 13:
        return 2;
    case 3:
    case 4:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 14:
        return 3;
    case 5:
    case 15:
        return 1;
    default:
        return 0;
    }
}

// ---- Messages --------------------------------------------------------------------------------

bool MidiMessage::IsComplete() const
{
    if (sysEx)
        return false;
    if (code == 15)
        return true;
    if (status < 0x80)
        return false;
    switch (code)
    {
    case 2:
    case 3:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return true;
    case 5:
        return status != 0xF7;
    default:
        return false;
    }
}

int MidiMessage::Parse(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
                       MidiStreamer* streamer)
{
    ULONG& pos = *position;
    while (pos < length)
    {
        const UCHAR b = data[pos];
        if (IsRealTimeByte(b))
            return 0;
        if (sysEx)
            return ParseSysEx(data, length, position, state, streamer);
        if (code == UsbMidi::kNoEvent)
        {
            if (b < 0x80)
            {
                if (state->runningStatus)
                {
                    status = state->runningStatus;
                    code = kAwaitFirst; // the byte is taken below as the first data byte
                    continue;
                }
                status = b;
                code = 15;
                ++pos;
                return 1;
            }
            if (b >= 0xF0)
            {
                state->runningStatus = 0;
                if (b == 0xF0)
                    return ParseSysEx(data, length, position, state, streamer);
            }
            else
            {
                state->runningStatus = b;
            }
            ++pos;
            status = b;
            const UCHAR bytes = UsbMidi::StatusToLength(b);
            if (bytes == 0 || b == 0xF7)
            {
                // undefined statuses and a stray end of exclusive carry nothing to send
                code = UsbMidi::kNoEvent;
                continue;
            }
            if (bytes == 1)
            {
                code = UsbMidi::StatusToCin(b);
                return 1;
            }
            code = kAwaitFirst;
            continue;
        }
        if (b >= 0x80)
            return -1;
        ++pos;
        if (code == kAwaitFirst)
        {
            data1 = b;
            if (UsbMidi::StatusToLength(status) == 2)
            {
                code = UsbMidi::StatusToCin(status);
                return 1;
            }
            code = kAwaitSecond;
            continue;
        }
        data2 = b;
        code = UsbMidi::StatusToCin(status);
        return 1;
    }
    return 0;
}

int MidiMessage::ParseSysEx(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
                            MidiStreamer* streamer)
{
    ULONG& pos = *position;
    MidiSegment* last = segments;
    while (last && last->next)
        last = last->next;
    if (!sysEx)
    {
        if (data[pos] != 0xF0)
            return -1;
        sysEx = true;
        status = 0xF0;
        code = kSysEx | kOpen;
    }
    if (!last || last->write != state->write)
    {
        MidiSegment* s = streamer->Pool()->TakeSegment();
        if (!s)
        {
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
    while (pos < length)
    {
        const UCHAR b = data[pos];
        if (IsRealTimeByte(b))
        {
            last->end = pos;
            return 0;
        }
        if (b == 0xF7)
        {
            ++pos;
            last->end = pos;
            code &= ~kOpen;
            return 1;
        }
        if (b >= 0x80 && !(b == 0xF0 && pos == last->start && last == segments))
        {
            last->end = pos;
            code &= ~kOpen;
            needsEnd = true;
            return -1;
        }
        ++pos;
    }
    last->end = pos;
    return 0;
}

ULONG MidiMessage::CountReady(ULONG most) const
{
    ULONG n = code & 3;
    for (const MidiSegment* s = segments; s && n < most; s = s->next)
        for (ULONG i = s->read; i < s->end && n < most; ++i)
            if (!IsRealTimeByte(s->buffer[i]))
                ++n;
    if (needsEnd && n < most)
        ++n;
    return n < most ? n : most;
}

UCHAR MidiMessage::TakeByte(MidiSegment** done)
{
    const UCHAR carried = code & 3;
    if (carried)
    {
        const UCHAR b = data1;
        data1 = data2;
        code = static_cast<UCHAR>((code & ~3) | (carried - 1));
        return b;
    }
    while (segments)
    {
        MidiSegment* s = segments;
        while (s->read < s->end && IsRealTimeByte(s->buffer[s->read]))
            ++s->read;
        if (s->read < s->end)
        {
            const UCHAR b = s->buffer[s->read++];
            while (s->read < s->end && IsRealTimeByte(s->buffer[s->read]))
                ++s->read;
            if (s->read == s->end)
            {
                segments = s->next;
                s->next = *done;
                *done = s;
            }
            return b;
        }
        segments = s->next;
        s->next = *done;
        *done = s;
    }
    needsEnd = false;
    return 0xF7;
}

bool MidiMessage::ExtractPacket(UCHAR out[4], MidiSegment** done)
{
    if (!sysEx)
    {
        out[0] = code;
        out[1] = status;
        if (UsbMidi::CinToLength(code) >= 2)
            out[2] = data1;
        if (UsbMidi::CinToLength(code) >= 3)
            out[3] = data2;
        return true;
    }
    const ULONG ready = CountReady(4);
    const bool open = IsOpen();
    if (ready == 0 || (open && ready < 3))
        return false;
    const ULONG take = ready < 3 ? ready : 3;
    for (ULONG i = 0; i < take; ++i)
        out[1 + i] = TakeByte(done);
    if (take == 3)
        out[0] = open || ready > 3 ? 4 : 7;
    else
        out[0] = take == 1 ? 5 : 6;
    // A short remainder rides in the message, so that its client buffer can go back now.
    const ULONG rest = CountReady(3);
    if (rest > 0 && rest < 3)
    {
        UCHAR b[2];
        for (ULONG i = 0; i < rest; ++i)
            b[i] = TakeByte(done);
        data1 = b[0];
        data2 = rest == 2 ? b[1] : 0;
        code = static_cast<UCHAR>((code & ~3) | rest);
    }
    return true;
}

// ---- Node pool -------------------------------------------------------------------------------

MidiNodePool::MidiNodePool()
{
    KeInitializeSpinLock(&mMessageLock);
    KeInitializeSpinLock(&mSegmentLock);
}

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

MidiMessage* MidiNodePool::TakeMessage(LONGLONG timestamp, MidiStreamer* owner, RenderConnection* connection)
{
    MidiMessage* m = nullptr;
    {
        Guard g(&mMessageLock);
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
    Guard g(&mMessageLock);
    message->next = mFreeMessages;
    mFreeMessages = message;
}

MidiSegment* MidiNodePool::TakeSegment()
{
    {
        Guard g(&mSegmentLock);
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
    Guard g(&mSegmentLock);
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

HRESULT MidiPortQueue::QueueRenderData(LONGLONG timestamp, const UCHAR* data, ULONG length,
                                       RenderConnection* connection)
{
    if (!mOwner || !connection || (!data && length))
        return E_INVALIDARG;
    MidiParseState* state = mOwner->GetParseState(connection);
    if (!state)
        return E_INVALIDARG;
    MidiMessage* current = state->pending;
    state->pending = nullptr;
    ++state->write;
    state->newSegments = 0;
    state->failed = false;
    if (current)
    {
        Guard g(&mLock);
        if (mSending == current)
            mSending = nullptr;
        Unlink(&mMain, current);
    }

    MidiMessage* batch = nullptr; // linked through `prev` until inserted
    auto join = [&](MidiMessage* m)
    {
        m->prev = batch;
        batch = m;
    };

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
        if (IsRealTimeByte(b))
        {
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
            rt->code = UsbMidi::StatusToCin(b);
            ++pos;
            if (rt->code == UsbMidi::kNoEvent)
                mPool->ReturnMessage(rt); // 0xF9 and 0xFD are undefined
            else
                join(rt);
            continue;
        }
        const int result = current->Parse(data, length, &pos, state, mOwner);
        if (result == 1)
        {
            join(current);
            current = nullptr;
        }
        else if (result < 0)
        {
            if (current->sysEx && current->segments)
                join(current);
            else
                Dispose(current, state->write, state);
            current = nullptr;
        }
    }

    if (state->failed && current)
    {
        // the pool ran dry: drop what was not complete
        Dispose(current, state->write, state);
        current = nullptr;
    }
    if (current)
    {
        if (current->HasBegun())
        {
            state->pending = current;
            join(current);
        }
        else
        {
            mPool->ReturnMessage(current);
        }
    }

    const LONG references = state->newSegments;
    if (references > 0)
        mOwner->HoldBuffer(connection, references, data);

    bool earliest = false;
    {
        Guard g(&mLock);
        // the batch is in reverse; insert oldest first so equal times keep their order
        MidiMessage* ordered = nullptr;
        while (batch)
        {
            MidiMessage* m = batch;
            batch = m->prev;
            m->prev = ordered;
            ordered = m;
        }
        while (ordered)
        {
            MidiMessage* m = ordered;
            ordered = m->prev;
            m->prev = m->next = nullptr;
            m->linked = false;
            const bool realTime = m->IsRealTime() && !m->segments;
            if (Insert(realTime ? &mRealTime : &mMain, m) == 1)
                earliest = true;
        }
    }
    if (references <= 0 && data)
        mOwner->ReleaseBuffer(connection, data); // nothing of it is held
    if (earliest)
        mOwner->RequestMidi();
    return S_OK;
}

void MidiPortQueue::GetNextEvent(LONGLONG now, UCHAR event[4], LONGLONG* wait)
{
    event[0] = UsbMidi::kNoEvent;
    *wait = kForever;
    MidiSegment* done = nullptr;
    MidiMessage* finished = nullptr;
    RenderConnection* source = nullptr;
    {
        Guard g(&mLock);
        if (MidiMessage* rt = mRealTime)
        {
            if (rt->timestamp <= now)
            {
                Unlink(&mRealTime, rt);
                event[0] = rt->code;
                event[1] = rt->status;
                event[2] = event[3] = 0;
                finished = rt;
                if (mRealTime)
                    *wait = mRealTime->timestamp > now ? mRealTime->timestamp - now : 0;
            }
            else
            {
                *wait = rt->timestamp - now;
            }
        }
        if (event[0] == UsbMidi::kNoEvent)
        {
            LONGLONG mainWait = kForever;
            if (MidiMessage* m = mSending)
            {
                source = m->connection;
                const bool made = m->ExtractPacket(event, &done);
                if (!made)
                    event[0] = UsbMidi::kNoEvent;
                if (m->IsSent())
                {
                    Unlink(&mMain, m);
                    mSending = nullptr;
                    finished = m;
                }
                mainWait = !made || (m->IsOpen() && m->CountReady(3) < 3) ? 1 : 0;
            }
            else
            {
                MidiMessage* n = mMain;
                while (n && !n->IsComplete() && !n->sysEx)
                    n = n->next;
                if (n && n->timestamp <= now)
                {
                    source = n->connection;
                    const bool made = n->ExtractPacket(event, &done);
                    if (!made)
                        event[0] = UsbMidi::kNoEvent;
                    if (!n->sysEx || n->IsSent())
                    {
                        Unlink(&mMain, n);
                        finished = n;
                    }
                    else
                    {
                        mSending = n;
                    }
                    n = mMain;
                    while (n && !n->IsComplete() && !n->sysEx)
                        n = n->next;
                    if (mSending)
                        mainWait = !made || (mSending->IsOpen() && mSending->CountReady(3) < 3) ? 1 : 0;
                    else if (n)
                        mainWait = n->timestamp > now ? n->timestamp - now : 0;
                }
                else if (n)
                {
                    mainWait = n->timestamp - now;
                }
            }
            if (mainWait < *wait)
                *wait = mainWait;
        }
        mNextDue = *wait == kForever ? kForever : now + *wait;
    }
    while (done)
    {
        MidiSegment* s = done;
        done = s->next;
        mOwner->ReleaseBuffer(source, s->buffer);
        mPool->ReturnSegment(s);
    }
    if (finished)
        mPool->ReturnMessage(finished);
}

void MidiPortQueue::DropConnection(RenderConnection* connection, bool all)
{
    MidiMessage* dropped = nullptr;
    {
        Guard g(&mLock);
        for (MidiMessage** list : {&mRealTime, &mMain})
        {
            MidiMessage* m = *list;
            while (m)
            {
                MidiMessage* next = m->next;
                const bool mine = !connection || m->connection == connection;
                if (mine && (all || m->sysEx || !m->IsComplete()))
                {
                    if (mSending == m)
                        mSending = nullptr;
                    Unlink(list, m);
                    m->next = dropped;
                    dropped = m;
                }
                m = next;
            }
        }
    }
    while (dropped)
    {
        MidiMessage* m = dropped;
        dropped = m->next;
        if (MidiParseState* state = m->connection ? mOwner->GetParseState(m->connection) : nullptr)
            if (state->pending == m)
                state->pending = nullptr;
        Dispose(m, 0, nullptr);
    }
}

void MidiPortQueue::DropAllSysEx()
{
    MidiMessage* dropped = nullptr;
    {
        Guard g(&mLock);
        MidiMessage* m = mMain;
        while (m)
        {
            MidiMessage* next = m->next;
            if (m->sysEx)
            {
                if (mSending == m)
                    mSending = nullptr;
                Unlink(&mMain, m);
                m->next = dropped;
                dropped = m;
            }
            m = next;
        }
    }
    while (dropped)
    {
        MidiMessage* m = dropped;
        dropped = m->next;
        if (MidiParseState* state = m->connection ? mOwner->GetParseState(m->connection) : nullptr)
            if (state->pending == m)
                state->pending = nullptr;
        Dispose(m, 0, nullptr);
    }
}

// ---- Streamer --------------------------------------------------------------------------------

void* MidiStreamer::operator new(size_t bytes) noexcept
{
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
    mListener = nullptr; // the manager may be gone already
    for (ULONG i = 0; i < mPortCount; ++i)
    {
        mPorts[i]->~MidiPortQueue();
        ExFreePoolWithTag(mPorts[i], kObjectTag);
    }
    if (mPorts)
        ExFreePoolWithTag(mPorts, kPortArrayTag);
}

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
    Guard g(&mLock);
    if (mConfiguration.configurationId == MidiStreamerConfiguration::kNoId)
        return E_FAIL;
    *out = mConfiguration;
    return S_OK;
}

HRESULT MidiStreamer::QueueRenderData(ULONG configurationId, ULONG port, LONGLONG timestamp,
                                      const UCHAR* data, ULONG length, RenderConnection* connection)
{
    MidiPortQueue* queue;
    {
        Guard g(&mLock);
        if (configurationId != mConfiguration.configurationId || port >= mConfiguration.renderCount ||
            port >= mPortCount)
            return E_PENDING;
        queue = mPorts[port];
    }
    return queue->QueueRenderData(timestamp, data, length, connection);
}

HRESULT MidiStreamer::SetConfiguration(const MidiStreamerConfigurationContents& record)
{
    if (mCore && mCore->IsMidiRunning())
        return E_FAIL;
    {
        Guard g(&mLock);
        mConfiguration = record;
    }
    if (ListenerUse listener(*this); listener)
        listener->OnConfigurationChanged(record);
    if (mCore)
        mCore->ApplyMidiConfiguration(record);
    return S_OK;
}

HRESULT MidiStreamer::GetNextEvent(LONGLONG now, ULONG port, UCHAR event[4], LONGLONG* wait)
{
    MidiPortQueue* queue;
    {
        Guard g(&mLock);
        if (port >= mConfiguration.renderCount || port >= mPortCount)
            return E_INVALIDARG;
        queue = mPorts[port];
    }
    queue->GetNextEvent(now, event, wait);
    // what stopped connections left queued still goes out before MIDI stops
    if (event[0] != UsbMidi::kNoEvent)
        return S_OK;
    ListenerUse listener(*this);
    if (!listener || !listener->AnyActive())
        return -1;
    return S_OK;
}

HRESULT MidiStreamer::PostCapture(LONGLONG timestamp, ULONG port, const UCHAR event[4])
{
    ListenerUse listener(*this);
    if (!listener)
        return -1;
    ULONG id;
    {
        Guard g(&mLock);
        id = mConfiguration.configurationId;
    }
    return listener->OnCaptureEvent(id, timestamp, port, event);
}

void MidiStreamer::FlushConnection(RenderConnection* connection, bool all)
{
    for (ULONG i = mPortCount; i-- > 0;)
        mPorts[i]->DropConnection(connection, all);
}

void MidiStreamer::FlushAllSysEx()
{
    for (ULONG i = 0; i < mPortCount; ++i)
        mPorts[i]->DropAllSysEx();
}
