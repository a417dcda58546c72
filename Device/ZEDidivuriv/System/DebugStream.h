// The process's diagnostic output: a narrow and a wide output stream whose flushes go to the
// debugger, or as UDP datagrams to the host and port the user named on the command line, or
// to the console once one is opened. Each buffer has a lock, so threads may share a stream;
// the text of one flush is never torn.
#pragma once

#include "Device/ZEDidivuriv/ObjectBase/Locks.h"
#include "Platform/Win32/Win32Types.h"

#include <ostream>
#include <streambuf>
#include <string>

namespace QV
{
// What a flush of a debug buffer does with its text.
enum class DebugTarget
{
    DebuggerOrDatagram, // the debugger, or datagrams once a port is set
    Console,            // the standard error stream
};

template <class C> class basic_debugbuf : public std::basic_streambuf<C>
{
public:
    // Characters a bulk write collects before it flushes.
    static constexpr std::size_t Capacity = 1023;

    explicit basic_debugbuf(DebugTarget target = DebugTarget::DebuggerOrDatagram) : mTarget(target) {}
    ~basic_debugbuf() override;

protected:
    std::streamsize xsputn(const C* text, std::streamsize count) override;
    typename std::basic_streambuf<C>::int_type overflow(typename std::basic_streambuf<C>::int_type c) override;
    int sync() override;

private:
    int SyncLocked(); // with mLock held

    Mutex mLock; // guards mText
    std::basic_string<C> mText;
    const DebugTarget mTarget;
};

template <class C> class basic_dostream : public std::basic_ostream<C>
{
public:
    explicit basic_dostream(DebugTarget target = DebugTarget::DebuggerOrDatagram)
        : std::basic_ostream<C>(new basic_debugbuf<C>(target))
    {
    }
    ~basic_dostream() override
    {
        auto* buffer = this->rdbuf(nullptr);
        delete buffer;
    }
};

extern template class basic_debugbuf<char>;
extern template class basic_debugbuf<WCHAR>;

// Where narrow and wide diagnostics go now: the debug streams, or the console's.
std::basic_ostream<char>& DebugOut();
std::basic_ostream<WCHAR>& DebugOutW();

// From "-DEBUG_CONSOLE:port[:host]": flushes go as datagrams to that port of the host; when no
// host is given or it cannot be resolved, to this computer's address found by its own name, or
// to the loopback address when that cannot be found either. A port outside 1..65535 turns the
// datagrams off.
void SetDebugDatagramDestination(const char* host, LONG port);
// From "-DEBUG_CONSOLE": a console of 500 lines, which the current streams then write to.
void OpenDebugConsole();
// Creates the socket on first use (sending the three banner datagrams), then sends the text,
// when it is not empty, as one datagram. Failures are dropped.
void SendDebugDatagram(const char* host, LONG port, const char* text);
} // namespace QV
