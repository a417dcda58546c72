#include <cstdio>

int main()
{
    std::printf("vantor demo: nothing to run yet\n");
    return 0;
}
