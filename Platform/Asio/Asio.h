// The ASIO driver interface and the host's callbacks, as the published interface describes them:
// a driver is a COM object whose interface pointer a host asks for with the driver's class id.
// Windows "long" is 32 bits, so every long of the interface is a LONG here.
#pragma once

#include "Platform/Com/Com.h"

using ASIOBool = LONG;
using ASIOError = LONG;
using ASIOSampleRate = double;
using ASIOSampleType = LONG;

// An ASIOBool is a four-byte LONG, so a one-byte bool in its place would change the layout of the
// structures below.
constexpr ASIOBool ASIOFalse = 0;
constexpr ASIOBool ASIOTrue = 1;

constexpr ASIOError ASE_OK = 0;
// A second success value, which the interface uses for answers of future. A test for ASE_OK alone
// would take it for a failure; the errors are the negative values.
constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;
constexpr ASIOError ASE_NotPresent = -1000;
constexpr ASIOError ASE_HWMalfunction = -999;
constexpr ASIOError ASE_InvalidParameter = -998;
constexpr ASIOError ASE_InvalidMode = -997;
constexpr ASIOError ASE_SPNotAdvancing = -996;
constexpr ASIOError ASE_NoClock = -995;
constexpr ASIOError ASE_NoMemory = -994;

constexpr ASIOSampleType ASIOSTInt32LSB = 18;

// 64-bit counts split in two 32-bit halves.
struct ASIOSamples
{
    // The high half comes first, so on a little-endian machine the pair can't be copied as one
    // 64-bit integer. The count is hi * 4294967296 + lo: 5000000000 is hi 1, lo 705032704.
    ULONG hi;
    ULONG lo;
};
using ASIOTimeStamp = ASIOSamples;

struct ASIOClockSource
{
    LONG index;
    LONG associatedChannel;
    LONG associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

// The host sets channel and isInput to choose a channel before it calls getChannelInfo; the driver
// fills in the rest.
struct ASIOChannelInfo
{
    LONG channel;
    ASIOBool isInput;
    ASIOBool isActive;
    LONG channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput;
    LONG channelNum;
    // Written by createBuffers: the two halves of the channel's double buffer, chosen by the
    // doubleBufferIndex of the callbacks.
    void* buffers[2];
};

struct AsioTimeInfo
{
    double speed;
    ASIOTimeStamp systemTime;
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    // Tells which of the members above hold valid values, so a reader checks the bit before using
    // the member.
    ULONG flags;
    char reserved[12];
};

struct ASIOTimeCode
{
    double speed;
    ASIOSamples timeCodeSamples;
    ULONG flags;
    char future[64];
};

struct ASIOTime
{
    LONG reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOInputMonitor
{
    LONG input;
    LONG output;
    LONG gain;
    ASIOBool state;
    LONG pan;
};

// Plain function pointers without a context argument, so a host has to find its own state by other
// means.
struct ASIOCallbacks
{
    void (*bufferSwitch)(LONG doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    LONG (*asioMessage)(LONG selector, LONG value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, LONG doubleBufferIndex, ASIOBool directProcess);
};

// Time-info and time-code flags.
constexpr ULONG kSystemTimeValid = 0x1;
constexpr ULONG kSamplePositionValid = 0x2;
constexpr ULONG kSampleRateValid = 0x4;
constexpr ULONG kSampleRateChanged = 0x10;
constexpr ULONG kClockSourceChanged = 0x20;
// These two belong to the flags of ASIOTimeCode. They have the same values as kSystemTimeValid and
// kSamplePositionValid, so the two sets must not be mixed.
constexpr ULONG kTcValid = 0x1;
constexpr ULONG kTcRunning = 0x2;

// Selectors of asioMessage.
constexpr LONG kAsioSelectorSupported = 1;
constexpr LONG kAsioEngineVersion = 2;
constexpr LONG kAsioResetRequest = 3;
constexpr LONG kAsioBufferSizeChange = 4;
constexpr LONG kAsioResyncRequest = 5;
constexpr LONG kAsioLatenciesChanged = 6;
constexpr LONG kAsioSupportsTimeInfo = 7;
constexpr LONG kAsioSupportsTimeCode = 8;

// Selectors of future.
constexpr LONG kAsioEnableTimeCodeRead = 1;
// Numbered apart from the asioMessage selectors: 2 means this in a call of future, but
// kAsioEngineVersion in a call of asioMessage.
constexpr LONG kAsioDisableTimeCodeRead = 2;
constexpr LONG kAsioSetInputMonitor = 3;
constexpr LONG kAsioTransport = 4;
constexpr LONG kAsioCanInputMonitor = 9;
constexpr LONG kAsioCanTimeInfo = 10;
constexpr LONG kAsioCanTimeCode = 11;

// The driver's interface; a host obtains it by asking the driver's object for the class id.
struct IASIO : IUnknown
{
    // The order of the virtual methods fixes their slots after the three of IUnknown, so none may
    // be moved, added or removed. The result here is an ASIOBool: 0 means failure, whereas 0 from
    // the ASIOError methods is ASE_OK.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;
    virtual LONG getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(LONG* numInputChannels, LONG* numOutputChannels) = 0;
    virtual ASIOError getLatencies(LONG* inputLatency, LONG* outputLatency) = 0;
    virtual ASIOError getBufferSize(LONG* minSize, LONG* maxSize, LONG* preferredSize, LONG* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    // On entry numSources holds the room in clocks, and on return the number of entries filled in.
    virtual ASIOError getClockSources(ASIOClockSource* clocks, LONG* numSources) = 0;
    virtual ASIOError setClockSource(LONG reference) = 0;
    virtual ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, LONG numChannels, LONG bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(LONG selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    // Protected, so that deleting through an IASIO pointer doesn't compile and the object's life
    // is left to Release. It isn't virtual, because a virtual destructor would add to the method
    // table.
    ~IASIO() = default;
};
