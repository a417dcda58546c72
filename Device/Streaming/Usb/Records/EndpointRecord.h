// The endpoint record the device profile hands the device core for the transport: which
// alternate setting each streaming interface takes while the streams run, and whether the OUT
// stream follows an explicit feedback endpoint.
#pragma once

#include "Platform/Kernel/NtTypes.h"

struct EndpointRecord
{
    ULONG sampleBitDepth;
    UCHAR alternateSetting[8]; // per interface number 0 to 7; 0 leaves the interface alone
    ULONG feedbackEnabled;
    ULONG feedbackLossTolerated;
};
