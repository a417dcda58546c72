// The capture ring of one capture connection: timestamped events, short ones inline, system
// exclusive collected in chained byte blocks. Posting runs at DISPATCH_LEVEL from the device's
// input path; readers at PASSIVE or DISPATCH_LEVEL.
#pragma once

#include "Platform/Kernel/Wdm.h"

// A chain of 256-byte blocks; four are made with it and more when they fill.
class SysExBuffer
{
public:
    static constexpr ULONG kBlockBytes = 256;

    static SysExBuffer* Create(); // null when the pool is exhausted
    static void Destroy(SysExBuffer* buffer);

    // Bytes stored (fewer when the pool ran out).
    ULONG Write(const UCHAR* bytes, ULONG length);
    ULONG Read(UCHAR* out, ULONG length);
    bool Drained() const { return mFirst == mLast && mReadPosition == mWritePosition; }
    bool ReadEnded() const { return mReadEnded; }
    bool WriteEnded() const { return mWriteEnded; }

private:
    struct Block
    {
        Block* next;
        UCHAR* data;
    };

    SysExBuffer() = default;
    Block* NewBlock();

    Block* mFirst = nullptr;
    Block* mLast = nullptr;
    Block* mSpare = nullptr;
    ULONG mReadPosition = 0;
    ULONG mWritePosition = 0;
    KSPIN_LOCK mLock;
    bool mReadEnded = false;
    bool mWriteEnded = false;
};

class MidiEventQueue
{
public:
    static constexpr ULONG kEntries = 1024;

    MidiEventQueue();
    ~MidiEventQueue();
    MidiEventQueue(const MidiEventQueue&) = delete;
    MidiEventQueue& operator=(const MidiEventQueue&) = delete;

    // Entries in the ring afterwards, or E_INVALIDARG.
    LONG Push(LONGLONG timestamp, const UCHAR* bytes, ULONG length, bool complete);
    // Bytes read; 0 with timestamp 0 when empty; E_INVALIDARG when an inline event does not fit.
    LONG Pop(LONGLONG* timestamp, UCHAR* buffer, ULONG length, bool* complete);
    bool HasPendingEvents();
    bool IsEmpty();
    ULONG Count();
    void Flush();

private:
    struct Entry
    {
        LONGLONG timestamp;
        UCHAR length;
        UCHAR bytes[3];
        SysExBuffer* sysEx;
        ULONG64 word;
    };

    static void Clear(Entry& e);
    Entry& TakeNewEntry(LONGLONG timestamp);
    bool EmptyLocked() const { return mRead == mWrite; }
    Entry* NewestLocked() { return EmptyLocked() ? nullptr : &mEntries[(mWrite + kEntries - 1) % kEntries]; }

    Entry mEntries[kEntries];
    ULONG64 mRead = 0;
    ULONG64 mWrite = 0;
    KSPIN_LOCK mLock;
};
