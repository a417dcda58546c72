// The demo: the package's parts at work on the simulated machine, one tour after another.
#include "Demos.h"
#include "UsbDemo.h"

#include <cstdio>

int main()
{
    std::printf("VANTOR 8 driver package on the simulated machine\n\n");
    demo::KernelTour();
    demo::UsbTour();
    demo::DriverTour();
    return 0;
}
