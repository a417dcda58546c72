/*
 * Keeps the open render and capture connections, passes their data to and from the streamer, and
 * asks it for MIDI when the number of active connections leaves or returns to zero. Render data
 * goes from Send to the streamer, and the client gets its buffer back once the last reference is
 * released. Captured events are matched by configuration id and port, then offered to the client
 * or queued. The manager has separate spin locks for the lists, the counts and the configuration,
 * and its own code takes them one after another, never nested. Some client callbacks run with the
 * list lock held.
 */
#include "Device/Streaming/Usb/Midi/MidiEngine.h"

#include <cstring>
#include <new>

namespace
{
constexpr ULONG kManagerTag = PoolTag("PcNw");

// Holds a spin lock for the length of a scope. The processor stays at DISPATCH_LEVEL meanwhile, so
// nothing in that scope may wait or touch pageable memory. The handle is the lock's queue entry
// and must stay where it is, hence no copying.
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

// Nonpaged, because connections are used at DISPATCH_LEVEL. Returns null when the pool is
// exhausted.
void* ZeroedObject(size_t bytes)
{
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kManagerTag);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}
} // namespace

// ---- Render connection -----------------------------------------------------------------------

void* RenderConnection::operator new(size_t bytes) noexcept
{
    // As the operator is noexcept, a null result makes the whole new expression null without
    // running the constructor; the Create methods test for that.
    return ZeroedObject(bytes);
}
void RenderConnection::operator delete(void* p) noexcept
{
    if (p)
        ExFreePoolWithTag(p, kManagerTag);
}

RenderConnection::RenderConnection(MidiRenderClient* client, ULONG port, MidiStreamManager* manager)
    : MidiConnection(port, manager), mClient(client)
{
}

RenderConnection::~RenderConnection()
{
    // Frees the records in use as well as the spare ones, without calling the client. No lock is
    // taken, so nothing else may use the connection by now.
    for (Reference* list : {mReferences, mFreeReferences})
        while (list)
        {
            Reference* next = list->next;
            ExFreePoolWithTag(list, kManagerTag);
            list = next;
        }
}

HRESULT RenderConnection::Send(LONGLONG timestamp, const UCHAR* data, ULONG length)
{
    // Activation comes before queueing, so a connection with data waiting is already counted as
    // active. It stays active even if queueing then fails.
    mManager->ActivateRender(this);
    return mManager->Streamer()->QueueRenderData(mConfigurationId, mPort, timestamp, data, length, this);
}

void RenderConnection::HoldBuffer(LONG count, const UCHAR* buffer)
{
    if (count < 2)
        return; // a single reference needs no record: its release hands the buffer back
    Reference* r = nullptr;
    {
        // The lock is dropped before the pool is called, and taken again to link the record.
        Guard g(&mLock);
        if (mFreeReferences)
        {
            r = mFreeReferences;
            mFreeReferences = r->next;
        }
    }
    if (!r)
        r = static_cast<Reference*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Reference), kManagerTag));
    if (!r)
        return; // each release then hands the buffer back; the first one is early
    // Linked at the head: if one buffer has two records, releases use up the newer one first.
    Guard g(&mLock);
    r->buffer = buffer;
    r->count = count;
    r->next = mReferences;
    mReferences = r;
}

// Counts down the buffer's record and calls the client at zero. Held with count 3, the first two
// releases leave 2 and 1 and return quietly; the third retires the record and hands the buffer
// back. A buffer without a record is handed back at once.
void RenderConnection::ReleaseBuffer(const UCHAR* buffer)
{
    bool done = true;
    {
        Guard g(&mLock);
        for (Reference** at = &mReferences; *at; at = &(*at)->next)
        {
            Reference* r = *at;
            if (r->buffer != buffer)
                continue;
            if (--r->count > 0)
            {
                done = false;
            }
            else
            {
                *at = r->next;
                // Retired records are kept for the next HoldBuffer and freed only with the
                // connection.
                r->next = mFreeReferences;
                mFreeReferences = r;
            }
            break;
        }
    }
    // Called after the lock is released, so the client may send again from inside BufferDone.
    if (done && mClient)
        mClient->BufferDone(this, buffer);
}

// ---- Capture connection ----------------------------------------------------------------------

void* CaptureConnection::operator new(size_t bytes) noexcept
{
    return ZeroedObject(bytes);
}
void CaptureConnection::operator delete(void* p) noexcept
{
    if (p)
        ExFreePoolWithTag(p, kManagerTag);
}

CaptureConnection::CaptureConnection(MidiCaptureClient* client, ULONG port, MidiStreamManager* manager)
    : MidiConnection(port, manager), mClient(client)
{
}

// Delivers one event: straight to the client if it takes it, otherwise into the queue for Read.
// OnCaptureEvent calls this with the list lock held, so the client's callbacks must not create or
// destroy connections.
void CaptureConnection::PostCapture(LONGLONG timestamp, const UCHAR event[4])
{
    // Must be the bare code without a cable number, or the comparisons for system exclusive below
    // would not match.
    const UCHAR code = event[0];
    const ULONG length = UsbMidi::CinToLength(code);
    if (length == 0)
        return;
    InterlockedIncrement(&mPosted);
    InterlockedIncrement(&mInProgress);
    // part of a system exclusive, unless it is a one-byte system common message
    const bool complete = !(code == UsbMidi::kCinSysExStart || code == UsbMidi::kCinSysExEnd2 ||
                            code == UsbMidi::kCinSysExEnd3 ||
                            (code == UsbMidi::kCinSysExEnd1 && event[1] == UsbMidi::kSysExEnd));
    // Read before the push, so that the change from nothing pending to something pending can be
    // seen afterwards.
    const bool wasPending = mQueue.HasPendingEvents();
    bool taken = false;
    // Offered directly only when nothing is queued; otherwise a new event would overtake older
    // ones. Any result but 0 means the client refused it.
    if (mQueue.IsEmpty() && mClient)
        taken = mClient->TakeEvent(this, timestamp, event + 1, length, complete) == 0;
    if (!taken)
        mQueue.Push(timestamp, event + 1, length, complete);
    // Signalled on the change only, not for each event. A client that leaves events pending is not
    // called again for those that follow.
    if (!wasPending && mQueue.HasPendingEvents() && mClient)
        mClient->DataAvailable(this);
    InterlockedDecrement(&mInProgress);
}

LONG CaptureConnection::Read(LONGLONG* timestamp, UCHAR* buffer, ULONG length, bool* complete)
{
    return mQueue.Pop(timestamp, buffer, length, complete);
}

// ---- Manager ---------------------------------------------------------------------------------

MidiStreamManager::MidiStreamManager(MidiStreamer* streamer) : mStreamer(streamer)
{
    mConfiguration.configurationId = MidiStreamerConfiguration::kNoId;
    KeInitializeSpinLock(&mListLock);
    KeInitializeSpinLock(&mCountLock);
    KeInitializeSpinLock(&mConfigurationLock);
    // Done last, when the locks and the id are ready for a call from the streamer.
    if (mStreamer)
        mStreamer->SetListener(this);
}

MidiStreamManager::~MidiStreamManager()
{
    // Each call unlinks the head of the list, which ends the loop. The streamer must still exist,
    // since destroying a render connection flushes through it.
    while (mRenders)
        DestroyRenderConnection(mRenders);
    while (mCaptures)
        DestroyCaptureConnection(mCaptures);
    if (mStreamer)
        mStreamer->SetListener(nullptr);
}

ULONG MidiStreamManager::CurrentId()
{
    Guard g(&mConfigurationLock);
    return mConfiguration.configurationId;
}

// A negative group id marks a port as private. A port out of range or a configuration without
// group ids counts as not private.
bool MidiStreamManager::IsPrivate(bool capture, ULONG port)
{
    Guard g(&mConfigurationLock);
    const ULONG count = capture ? mConfiguration.captureCount : mConfiguration.renderCount;
    const LONG* groups = capture ? mConfiguration.captureGroupIds : mConfiguration.renderGroupIds;
    return port < count && groups && groups[port] < 0;
}

// Stores the new record before telling anyone, so CurrentId already gives the new id when clients
// hear of it. Connections keep their old id: a client has to open a new one to go on.
void MidiStreamManager::OnConfigurationChanged(const MidiStreamerConfigurationContents& record)
{
    {
        Guard g(&mConfigurationLock);
        mConfiguration = record;
    }
    // Held across the callbacks, so a client must not create or destroy connections from
    // ConfigurationChanged.
    Guard g(&mListLock);
    for (RenderConnection* c = mRenders; c; c = c->mNext)
        if (c->IsActive() && c->mConfigurationId != record.configurationId && c->mClient)
            c->mClient->ConfigurationChanged(c, record.configurationId);
    for (CaptureConnection* c = mCaptures; c; c = c->mNext)
        if (c->IsActive() && c->mConfigurationId != record.configurationId && c->mClient)
            c->mClient->ConfigurationChanged(c, record.configurationId);
}

// Returns -1 when nothing is active or the event belongs to another configuration. S_OK does not
// mean delivery: it is also the result when no active connection listens on the port.
HRESULT MidiStreamManager::OnCaptureEvent(ULONG configurationId, LONGLONG timestamp, ULONG port,
                                          const UCHAR event[4])
{
    if (!AnyActive() || configurationId != CurrentId())
        return -1;
    Guard g(&mListLock);
    for (CaptureConnection* c = mCaptures; c; c = c->mNext)
    {
        // A connection of an earlier configuration gets no data. With id 1 and an event of id 2,
        // its client is told of 2 again at each event while it stays active.
        if (c->mConfigurationId != configurationId)
        {
            if (c->IsActive() && c->mClient)
                c->mClient->ConfigurationChanged(c, configurationId);
            continue;
        }
        if (c->IsActive() && c->mPort == port)
            c->PostCapture(timestamp, event);
    }
    return S_OK;
}

bool MidiStreamManager::AnyActive()
{
    Guard g(&mCountLock);
    return mActiveRender + mActiveCapture != 0;
}

bool MidiStreamManager::AnyPrivateActive()
{
    Guard g(&mCountLock);
    return mActivePrivateRender + mActivePrivateCapture != 0;
}

// Counts private connections that exist, whether active or not; AnyPrivateActive counts the active
// ones.
bool MidiStreamManager::AnyPrivate()
{
    Guard g(&mCountLock);
    return mPrivateRender + mPrivateCapture != 0;
}

void MidiStreamManager::ReleaseBuffer(RenderConnection* connection, const UCHAR* buffer)
{
    if (connection)
        connection->ReleaseBuffer(buffer);
}

void MidiStreamManager::HoldBuffer(RenderConnection* connection, LONG count, const UCHAR* buffer)
{
    if (connection)
        connection->HoldBuffer(count, buffer);
}

// The pointer is only compared until it is found in the list, so one that is no longer listed
// gives null. The result is used after the lock is released, so the caller must see that the
// connection outlives that use.
MidiParseState* MidiStreamManager::GetParseState(RenderConnection* connection)
{
    Guard g(&mListLock);
    for (RenderConnection* c = mRenders; c; c = c->mNext)
        if (c == connection)
            return &c->mParse;
    return nullptr;
}

CaptureConnection* MidiStreamManager::CreateCaptureConnection(MidiCaptureClient* client, ULONG port)
{
    auto* c = new CaptureConnection(client, port, this);
    if (!c)
        return nullptr;
    const bool isPrivate = IsPrivate(true, port);
    // Set before the connection is linked, because OnCaptureEvent compares the id of whatever it
    // finds in the list.
    c->mConfigurationId = CurrentId();
    {
        Guard g(&mListLock);
        c->mNext = mCaptures;
        mCaptures = c;
    }
    if (isPrivate)
    {
        Guard g(&mCountLock);
        ++mPrivateCapture;
    }
    return c;
}

RenderConnection* MidiStreamManager::CreateRenderConnection(MidiRenderClient* client, ULONG port)
{
    auto* c = new RenderConnection(client, port, this);
    if (!c)
        return nullptr;
    const bool isPrivate = IsPrivate(false, port);
    c->mConfigurationId = CurrentId();
    {
        Guard g(&mListLock);
        c->mNext = mRenders;
        mRenders = c;
    }
    if (isPrivate)
    {
        Guard g(&mCountLock);
        ++mPrivateRender;
    }
    return c;
}

void MidiStreamManager::DestroyCaptureConnection(CaptureConnection* connection)
{
    if (!connection)
        return;
    // Takes the connection out of the active counts first, which also makes the request if it was
    // the last one.
    SetCaptureActive(connection, false);
    const bool isPrivate = IsPrivate(true, connection->mPort);
    {
        // OnCaptureEvent holds this lock while it posts, so once the connection is unlinked no
        // post to it is running and the queue and object can go.
        Guard g(&mListLock);
        for (CaptureConnection** at = &mCaptures; *at; at = &(*at)->mNext)
            if (*at == connection)
            {
                *at = connection->mNext;
                break;
            }
    }
    if (isPrivate)
    {
        Guard g(&mCountLock);
        --mPrivateCapture;
    }
    connection->mQueue.Flush();
    delete connection;
}

void MidiStreamManager::DestroyRenderConnection(RenderConnection* connection)
{
    if (!connection)
        return;
    // Does nothing for a connection stopped earlier, whose short messages may still wait; that is
    // why the flush below is made in either case.
    StopRenderConnection(connection);
    // its short messages may still wait: nothing may point at it once it is gone
    if (mStreamer)
        mStreamer->FlushConnection(connection, true);
    const bool isPrivate = IsPrivate(false, connection->mPort);
    {
        Guard g(&mListLock);
        for (RenderConnection** at = &mRenders; *at; at = &(*at)->mNext)
            if (*at == connection)
            {
                *at = connection->mNext;
                break;
            }
    }
    if (isPrivate)
    {
        Guard g(&mCountLock);
        --mPrivateRender;
    }
    // The flush took back what waited on the discarded lists; what a discard or the pump took
    // before it is being handed back on their threads now, to this connection and its client.
    while (InterlockedCompareExchange(&connection->mHandingBack, 0, 0) != 0)
        YieldProcessor();
    // Reached only when the hand-back count has read zero, as those threads still use the
    // connection until then.
    delete connection;
}

// Fails until the first configuration has arrived, and leaves `out` untouched in that case.
HRESULT MidiStreamManager::GetConfiguration(MidiStreamerConfigurationContents* out)
{
    Guard g(&mConfigurationLock);
    if (mConfiguration.configurationId == MidiStreamerConfiguration::kNoId)
        return E_FAIL;
    *out = mConfiguration;
    return S_OK;
}

// Returns 1 when the state changed, 0 when it was already so, and E_INVALIDARG for null.
LONG MidiStreamManager::SetCaptureActive(CaptureConnection* connection, bool active)
{
    if (!connection)
        return E_INVALIDARG;
    const bool isPrivate = IsPrivate(true, connection->mPort);
    bool edge = false;
    {
        Guard g(&mCountLock);
        if ((connection->mActive != 0) == active)
            return 0;
        const LONG before = mActiveRender + mActiveCapture;
        connection->mActive = active ? 1 : 0;
        const LONG step = active ? 1 : -1;
        mActiveCapture += step;
        if (isPrivate)
            mActivePrivateCapture += step;
        const LONG after = mActiveRender + mActiveCapture;
        // True only for a step from or to zero. With one render connection active, switching a
        // capture on goes from 1 to 2 and makes no request.
        edge = (before == 0 && after > 0) || (before > 0 && after == 0);
    }
    // Made after the count lock is released, so the core may query the counts in response.
    if (edge && mStreamer)
        mStreamer->RequestMidi();
    return 1;
}

void MidiStreamManager::ActivateRender(RenderConnection* connection)
{
    const bool isPrivate = IsPrivate(false, connection->mPort);
    bool first = false;
    {
        // The test and the change share one hold of the lock, so two sends at once count the
        // connection only once.
        Guard g(&mCountLock);
        if (connection->mActive)
            return;
        first = mActiveRender + mActiveCapture == 0;
        connection->mActive = 1;
        ++mActiveRender;
        if (isPrivate)
            ++mActivePrivateRender;
    }
    if (first && mStreamer)
        mStreamer->RequestMidi();
}

// Returns 0 when this call stopped the connection and 1 when there was nothing to stop.
LONG MidiStreamManager::StopRenderConnection(RenderConnection* connection)
{
    if (!connection || !connection->IsActive())
        return 1;
    if (mStreamer)
        mStreamer->FlushConnection(connection);
    const bool isPrivate = IsPrivate(false, connection->mPort);
    bool last = false;
    {
        Guard g(&mCountLock);
        // Checked again under the lock: another thread may have stopped it during the flush, and
        // the count must drop only once.
        if (!connection->mActive)
            return 1;
        connection->mActive = 0;
        --mActiveRender;
        if (isPrivate)
            --mActivePrivateRender;
        last = mActiveRender + mActiveCapture == 0;
    }
    if (last && mStreamer)
        mStreamer->RequestMidi();
    return 0;
}
