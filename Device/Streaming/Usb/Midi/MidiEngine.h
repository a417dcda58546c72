// The MIDI engine: client byte streams parsed into timestamped messages that wait in per-port,
// time-ordered queues until the device core's 1 ms pump takes them out as 4-byte USB-MIDI event
// packets; incoming events handed to every capture connection of their port, straight to the
// client or through the connection's ring.
//
// System-exclusive output is never copied: a queued message points into the client's buffer,
// and the buffer is handed back (the render client's BufferDone) exactly once, after its last
// byte has been taken, when its connection stops, or at once when it held no system exclusive.
//
// Counters and pointers shared without a lock use the platform's interlocked calls throughout
// this folder, never std::atomic.
#pragma once

#include "Device/Streaming/Usb/Descriptors/DriverConfigurations.h"
#include "Device/Streaming/Usb/Midi/MidiEventQueue.h"
#include "Platform/Kernel/Wdm.h"

namespace UsbMidi
{
constexpr UCHAR kNoEvent = 255;

constexpr UCHAR kStatusBit = 0x80;
constexpr UCHAR kFirstSystemStatus = 0xF0;
constexpr UCHAR kSysExStart = 0xF0;
constexpr UCHAR kSysExEnd = 0xF7;
constexpr UCHAR kFirstRealTime = 0xF8;

// Code index numbers of USB-MIDI event packets (byte 0, low nibble).
constexpr UCHAR kCinSysExStart = 4; // start or continue: three bytes
constexpr UCHAR kCinSysExEnd1 = 5;  // also a one-byte system common message
constexpr UCHAR kCinSysExEnd2 = 6;
constexpr UCHAR kCinSysExEnd3 = 7;
constexpr UCHAR kCinSingleByte = 15;
constexpr UCHAR kCinCount = 16;

constexpr ULONG kPacketBytes = 4;
constexpr ULONG kPacketDataBytes = 3;

inline bool IsStatus(UCHAR b)
{
    return b >= kStatusBit;
}
inline bool IsRealTime(UCHAR b)
{
    return b >= kFirstRealTime;
}

UCHAR StatusToLength(UCHAR status);
UCHAR StatusToCin(UCHAR status);
// Also the engine's own codes (bit 7 set): their low two bits.
UCHAR CinToLength(UCHAR code);
} // namespace UsbMidi

class MidiStreamer;
class MidiStreamManager;
class MidiConnection;
class RenderConnection;
class CaptureConnection;
class MidiPortQueue;

// What the engine needs of the device core.
class MidiCoreLink
{
public:
    virtual void RequestMidi() = 0;
    virtual bool IsMidiRunning() = 0;
    virtual void ApplyMidiConfiguration(const MidiStreamerConfigurationContents& configuration) = 0;

protected:
    ~MidiCoreLink() = default;
};

class MidiRenderClient
{
public:
    virtual void BufferDone(RenderConnection* connection, const UCHAR* buffer) = 0;
    virtual void ConfigurationChanged(RenderConnection* connection, ULONG newId) = 0;

protected:
    ~MidiRenderClient() = default;
};

class MidiCaptureClient
{
public:
    // 0 when taken; otherwise the event goes into the connection's ring.
    virtual LONG TakeEvent(CaptureConnection* connection, LONGLONG timestamp, const UCHAR* bytes,
                           ULONG length, bool complete) = 0;
    virtual void DataAvailable(CaptureConnection* connection) = 0;
    virtual void ConfigurationChanged(CaptureConnection* connection, ULONG newId) = 0;

protected:
    ~MidiCaptureClient() = default;
};

struct MidiSegment
{
    const UCHAR* buffer;
    ULONG start;
    ULONG read;
    ULONG end;
    ULONG write; // the connection's write that made it
    MidiSegment* next;
};

struct MidiParseState;

struct MidiMessage
{
    static constexpr UCHAR kAwaitFirst = 0x91;
    static constexpr UCHAR kAwaitSecond = 0x92;
    static constexpr UCHAR kSysEx = 0x84;
    static constexpr UCHAR kOpen = 0x10;
    static constexpr UCHAR kCarried = 0x03; // bytes carried over into the next packet

    LONGLONG timestamp;
    UCHAR code;
    UCHAR status;
    UCHAR data1;
    UCHAR data2;
    bool sysEx;
    bool needsEnd; // ended by a foreign status: a closing 0xF7 is sent after its bytes
    MidiSegment* segments;
    MidiStreamer* owner;
    RenderConnection* connection;
    MidiMessage* prev;
    MidiMessage* next;
    bool linked;

    bool HasBegun() const { return code != UsbMidi::kNoEvent; }
    bool IsOpen() const { return sysEx && (code & kOpen); }
    bool IsComplete() const;
    bool IsRealTime() const { return !sysEx && UsbMidi::IsRealTime(status) && code == UsbMidi::kCinSingleByte; }
    // 1 complete, 0 waiting for more (end of data or a real-time byte), -1 interrupted by a status.
    int Parse(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
              MidiStreamer* streamer);
    int ParseSysEx(const UCHAR* data, ULONG length, ULONG* position, MidiParseState* state,
                   MidiStreamer* streamer);
    // false when nothing can be sent yet. Segments read to their end move onto `done`.
    bool ExtractPacket(UCHAR out[4], MidiSegment** done);
    bool IsSent() const { return sysEx && !IsOpen() && (code & kCarried) == 0 && !segments && !needsEnd; }
    // Bytes of system exclusive ready to send, at most `most`.
    ULONG CountReady(ULONG most) const;

private:
    UCHAR TakeByte(MidiSegment** done);
    // Keeps a remainder of one or two bytes in the message itself.
    void CarryRemainder(ULONG count, MidiSegment** done);
};

// A render connection's parse state, used by one of its writes at a time. `pending` is guarded by
// the port queue's lock too: a discard on another thread takes that message out of the lists.
struct MidiParseState
{
    UCHAR runningStatus;
    MidiMessage* pending; // the port queue's lock
    ULONG write;
    LONG newSegments; // references on the buffer of the write being parsed
    bool failed;      // pool exhausted during the write
};

// Free messages and segments shared by every port of a streamer.
class MidiNodePool
{
public:
    MidiNodePool();
    ~MidiNodePool();
    MidiMessage* TakeMessage(LONGLONG timestamp, MidiStreamer* owner, RenderConnection* connection);
    void ReturnMessage(MidiMessage* message); // its segments must be gone
    MidiSegment* TakeSegment();
    void ReturnSegment(MidiSegment* segment);

private:
    // The two locks are never held together.
    KSPIN_LOCK mMessageLock;
    KSPIN_LOCK mSegmentLock;
    MidiMessage* mFreeMessages = nullptr; // mMessageLock
    MidiSegment* mFreeSegments = nullptr; // mSegmentLock
};

class MidiPortQueue
{
public:
    MidiPortQueue(MidiStreamer* owner, MidiNodePool* pool);
    ~MidiPortQueue();

    HRESULT QueueRenderData(LONGLONG timestamp, const UCHAR* data, ULONG length,
                            RenderConnection* connection);
    // event: code 255 when nothing is due; wait: 100-ns units until something may be due.
    void GetNextEvent(LONGLONG now, UCHAR event[4], LONGLONG* wait);
    // Drops the connection's system-exclusive and incomplete messages; all of them when `all`.
    void DropConnection(RenderConnection* connection, bool all);
    void DropAllSysEx();
    // Something is listed that can still be sent, due or not.
    bool HasQueued();
    LONGLONG NextDue() const { return mNextDue; }

private:
    // Messages of one write, newest first, linked through `prev` until they are inserted.
    class Batch
    {
    public:
        void Join(MidiMessage* message);
        MidiMessage* TakeOldestFirst(); // the whole batch, oldest first, linked through `prev`

    private:
        MidiMessage* mNewest = nullptr;
    };
    // What taking an event leaves to hand back once the lock is released.
    struct Taken
    {
        MidiSegment* done = nullptr;
        MidiMessage* finished = nullptr;
        RenderConnection* source = nullptr;
    };

    int Insert(MidiMessage** list, MidiMessage* message);
    void Unlink(MidiMessage** list, MidiMessage* message);
    void Dispose(MidiMessage* message, ULONG currentWrite, MidiParseState* state);

    MidiMessage* ResumePending(MidiParseState* state);
    MidiMessage* ParseWrite(LONGLONG timestamp, const UCHAR* data, ULONG length, RenderConnection* connection,
                            MidiParseState* state, MidiMessage* current, Batch& batch);
    void KeepUnfinished(MidiMessage* current, MidiParseState* state, Batch& batch);
    bool InsertBatch(Batch& batch); // true when a message became the earliest of its list
    // Takes what `drop` picks out of the lists; `owner` then hands back only its own (null: all).
    template <typename Test> void Drop(RenderConnection* owner, Test drop);
    void DisposeDiscarded(RenderConnection* owner);

    MidiMessage* FirstSendable() const; // incomplete short messages are passed over
    bool TakeRealTime(LONGLONG now, UCHAR event[4], LONGLONG* wait, Taken& taken);
    LONGLONG ContinueSending(UCHAR event[4], Taken& taken);
    LONGLONG TakeFromMain(LONGLONG now, UCHAR event[4], Taken& taken);
    void HandBack(Taken& taken);

    MidiStreamer* mOwner;
    MidiNodePool* mPool;
    KSPIN_LOCK mLock; // the lists, the message being sent and the next due time
    MidiMessage* mRealTime = nullptr;
    MidiMessage* mMain = nullptr;
    MidiMessage* mSending = nullptr;
    // Off the lists and not yet handed back, through `next`: a connection that goes takes its
    // own from here rather than leave them to a discard running on another thread.
    MidiMessage* mDiscarded = nullptr;
    LONGLONG mNextDue = 0;
};

class MidiStreamer
{
public:
    explicit MidiStreamer(MidiCoreLink* core);
    virtual ~MidiStreamer();
    MidiStreamer(const MidiStreamer&) = delete;
    MidiStreamer& operator=(const MidiStreamer&) = delete;

    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* p) noexcept;

    virtual void RequestMidi();
    virtual void ReleaseBuffer(RenderConnection* connection, const UCHAR* buffer);
    virtual MidiParseState* GetParseState(RenderConnection* connection);
    virtual void HoldBuffer(RenderConnection* connection, LONG count, const UCHAR* buffer);
    virtual HRESULT GetConfiguration(MidiStreamerConfigurationContents* out);
    virtual HRESULT QueueRenderData(ULONG configurationId, ULONG port, LONGLONG timestamp, const UCHAR* data,
                                    ULONG length, RenderConnection* connection);
    virtual HRESULT SetConfiguration(const MidiStreamerConfigurationContents& record);

    HRESULT AllocatePorts(ULONG count, ULONG value);
    // -1 when no connection is active and nothing is queued on any port, due or not.
    HRESULT GetNextEvent(LONGLONG now, ULONG port, UCHAR event[4], LONGLONG* wait);
    HRESULT PostCapture(LONGLONG timestamp, ULONG port, const UCHAR event[4]);
    void FlushConnection(RenderConnection* connection, bool all = false);
    void FlushAllSysEx();
    // Clearing the listener waits until no caller is still inside a call to the old one.
    void SetListener(MidiStreamManager* listener);
    MidiNodePool* Pool() { return &mPool; }
    ULONG PortCount() const { return mPortCount; }

private:
    class ListenerUse;

    bool AnyQueued();

    KSPIN_LOCK mLock; // the configuration; released before a port queue is entered
    MidiStreamManager* mListener = nullptr; // interlocked
    LONG mListenerUsers = 0;                // interlocked: callers inside a call to the listener
    MidiStreamerConfigurationContents mConfiguration{};
    MidiPortQueue** mPorts = nullptr;
    MidiCoreLink* mCore;
    MidiNodePool mPool;
    ULONG mPortCount = 0;
};

class MidiConnection
{
public:
    ULONG ConfigurationId() const { return mConfigurationId; }
    ULONG Port() const { return mPort; }
    bool IsActive() const { return mActive != 0; }
    void SetOwnerId(ULONG id) { mConfigurationId = id; }

protected:
    MidiConnection(ULONG port, MidiStreamManager* manager) : mPort(port), mManager(manager)
    {
        KeInitializeSpinLock(&mLock);
    }

    ULONG mConfigurationId = MidiStreamerConfiguration::kNoId;
    ULONG mPort;
    UCHAR mActive = 0;
    KSPIN_LOCK mLock;
    MidiStreamManager* mManager;

    friend class MidiStreamManager;
};

class RenderConnection : public MidiConnection
{
public:
    RenderConnection(MidiRenderClient* client, ULONG port, MidiStreamManager* manager);
    ~RenderConnection();
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* p) noexcept;

    // Queues a write; the buffer stays the engine's until BufferDone, unless this fails.
    HRESULT Send(LONGLONG timestamp, const UCHAR* data, ULONG length);
    void HoldBuffer(LONG count, const UCHAR* buffer);
    void ReleaseBuffer(const UCHAR* buffer);
    MidiParseState* ParseState() { return &mParse; }
    MidiRenderClient* Client() const { return mClient; }
    // Brackets a hand-back of what was taken from a port queue for this connection, begun under
    // that queue's lock; the end is the last touch of the connection.
    void BeginHandBack() { InterlockedIncrement(&mHandingBack); }
    void EndHandBack() { InterlockedDecrement(&mHandingBack); }

private:
    struct Reference
    {
        const UCHAR* buffer;
        LONG count;
        Reference* next;
    };

    MidiRenderClient* mClient;
    RenderConnection* mNext = nullptr;
    MidiParseState mParse{};
    Reference* mReferences = nullptr;
    Reference* mFreeReferences = nullptr;
    volatile LONG mHandingBack = 0; // interlocked: hand-backs under way on other threads

    friend class MidiStreamManager;
};

class CaptureConnection : public MidiConnection
{
public:
    CaptureConnection(MidiCaptureClient* client, ULONG port, MidiStreamManager* manager);
    static void* operator new(size_t bytes) noexcept;
    static void operator delete(void* p) noexcept;

    void PostCapture(LONGLONG timestamp, const UCHAR event[4]);
    // Bytes read, or E_INVALIDARG when an inline event does not fit (it stays).
    LONG Read(LONGLONG* timestamp, UCHAR* buffer, ULONG length, bool* complete);
    bool HasPendingEvents() { return mQueue.HasPendingEvents(); }
    MidiEventQueue& Queue() { return mQueue; }
    LONG PostedEvents() { return InterlockedCompareExchange(&mPosted, 0, 0); }

private:
    MidiCaptureClient* mClient;
    CaptureConnection* mNext = nullptr;
    MidiEventQueue mQueue;
    volatile LONG mPosted = 0;     // interlocked
    volatile LONG mInProgress = 0; // interlocked: posts running now

    friend class MidiStreamManager;
};

class MidiStreamManager
{
public:
    explicit MidiStreamManager(MidiStreamer* streamer);
    virtual ~MidiStreamManager();
    MidiStreamManager(const MidiStreamManager&) = delete;
    MidiStreamManager& operator=(const MidiStreamManager&) = delete;

    virtual void OnConfigurationChanged(const MidiStreamerConfigurationContents& record);
    virtual HRESULT OnCaptureEvent(ULONG configurationId, LONGLONG timestamp, ULONG port,
                                   const UCHAR event[4]);
    virtual bool AnyActive();
    virtual bool AnyPrivateActive();
    virtual bool AnyPrivate();
    virtual void ReleaseBuffer(RenderConnection* connection, const UCHAR* buffer);
    virtual void HoldBuffer(RenderConnection* connection, LONG count, const UCHAR* buffer);
    virtual MidiParseState* GetParseState(RenderConnection* connection);

    CaptureConnection* CreateCaptureConnection(MidiCaptureClient* client, ULONG port);
    RenderConnection* CreateRenderConnection(MidiRenderClient* client, ULONG port);
    void DestroyCaptureConnection(CaptureConnection* connection);
    void DestroyRenderConnection(RenderConnection* connection);
    HRESULT GetConfiguration(MidiStreamerConfigurationContents* out);
    LONG SetCaptureActive(CaptureConnection* connection, bool active);
    LONG StopRenderConnection(RenderConnection* connection);

    // Counts a render connection active; the first active connection asks for MIDI.
    void ActivateRender(RenderConnection* connection);
    MidiStreamer* Streamer() const { return mStreamer; }
    ULONG CurrentId();

private:
    bool IsPrivate(bool capture, ULONG port);

    // The three locks are never held together: what is needed of the configuration or the
    // counts is read and that lock released before the next is taken. Under mListLock a
    // connection's own locks (its ring, its references) may be taken, and clients are called.
    MidiStreamerConfigurationContents mConfiguration{}; // mConfigurationLock
    MidiStreamer* mStreamer;
    CaptureConnection* mCaptures = nullptr; // mListLock
    RenderConnection* mRenders = nullptr;   // mListLock
    LONG mActiveRender = 0;                 // mCountLock, as are the connections' active flags
    LONG mActiveCapture = 0;                // mCountLock
    LONG mPrivateRender = 0;                // mCountLock
    LONG mPrivateCapture = 0;               // mCountLock
    LONG mActivePrivateRender = 0;          // mCountLock
    LONG mActivePrivateCapture = 0;         // mCountLock
    KSPIN_LOCK mListLock;
    KSPIN_LOCK mCountLock;
    KSPIN_LOCK mConfigurationLock;
};
